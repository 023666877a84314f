#pragma once

#include <QImage>
#include <cstddef>
#include <string>

// A decoded picture, drawn 1:1 in logical units.
namespace oblanto::ui {

struct IBitmap {
  QImage image;  // RGBA; null when the picture is missing
  std::string name;

  bool IsValid() const noexcept { return !image.isNull(); }
  int W() const noexcept { return image.width(); }
  int H() const noexcept { return image.height(); }
};

// Decodes a JPEG or PNG held in memory with stb_image. A missing or undecodable picture gives
// an invalid bitmap and a warning naming it on the diagnostic output.
IBitmap DecodeBitmap(const void* data, size_t size, const char* name);

}  // namespace oblanto::ui
