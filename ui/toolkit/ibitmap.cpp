/*
 * Turns encoded picture bytes into a QImage by letting stb_image expand them to four-channel
 * pixels, which Qt then converts to premultiplied ARGB. On every failure path the returned bitmap
 * keeps its name and a null image, and a warning goes to stderr.
 */
#include "ui/toolkit/ibitmap.h"

#include <climits>
#include <cstdio>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace oblanto::ui {

IBitmap DecodeBitmap(const void* data, size_t size, const char* name) {
  IBitmap bitmap;
  bitmap.name = name ? name : "";
  // The size is narrowed to int for stb below, so anything above INT_MAX is turned away here.
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) {
    std::fprintf(stderr, "oblanto: picture \"%s\" is missing; drawing the plain backdrop instead\n",
                 bitmap.name.c_str());
    return bitmap;
  }
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for RGBA whatever the source holds, which makes w * 4 the right row length
  // below.
  stbi_uc* pixels = stbi_load_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h,
                                          &channels, 4);
  if (!pixels || w <= 0 || h <= 0) {
    std::fprintf(stderr, "oblanto: picture \"%s\" could not be decoded (%s); drawing the plain backdrop instead\n",
                 bitmap.name.c_str(), stbi_failure_reason() ? stbi_failure_reason() : "unknown error");
    if (pixels) stbi_image_free(pixels);
    return bitmap;
  }
  // Copy out of stb's buffer so that the QImage owns its pixels.
  bitmap.image = QImage(pixels, w, h, w * 4, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  stbi_image_free(pixels);
  return bitmap;
}

}  // namespace oblanto::ui
