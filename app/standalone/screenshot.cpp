/*
 * Renders a widget to a picture, encodes it as PNG in memory and writes it in one go, so an
 * encoding failure never touches the file. A separate helper builds a time-stamped path in the
 * temporary folder.
 */
#include "app/standalone/screenshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace oblanto::app {

bool captureWidgetToPng(QWidget* widget, const QString& path) {
  if (!widget || path.isEmpty() || widget->width() <= 0 || widget->height() <= 0) return false;
  // The widget renders its full content into the picture, covered or not.
  const QPixmap picture = widget->grab();
  if (picture.isNull()) return false;
  // Red-green-blue-alpha byte order with every alpha byte at 255.
  const QImage image = picture.toImage().convertToFormat(QImage::Format_RGBX8888);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;

  int size = 0;
  // The row stride comes from the image, and 4 is the bytes per pixel of the format chosen above.
  unsigned char* png = stbi_write_png_to_mem(image.constBits(), static_cast<int>(image.bytesPerLine()), image.width(),
                                             image.height(), 4, &size);
  if (!png) return false;
  bool ok = false;
  if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb")) {
    ok = std::fwrite(png, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    // fclose() stands first so that it runs even after a short write; it can also report buffered
    // data that failed to reach the disk.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(QFile::encodeName(path).constData());  // no half-written picture
  }
  // The encoder's buffer belongs to the caller and is released whether or not the file was
  // written.
  STBIW_FREE(png);
  return ok;
}

QString screenshotPathForNow() {
  QString folder = QDir::tempPath();
  // A root folder already ends in a slash.
  if (!folder.endsWith('/')) folder += '/';
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
  return folder + QStringLiteral("Oblanto Miravelle_screenshot_") + stamp + QStringLiteral(".png");
}

}  // namespace oblanto::app
