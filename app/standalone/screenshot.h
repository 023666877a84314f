#pragma once

#include <QString>

class QWidget;

namespace oblanto::app {

// Saves what the widget shows (its whole client area, at the screen's pixel density) as a
// PNG file. False when there is no widget or path, the widget has no area, the picture
// cannot be encoded, or the file cannot be written completely.
bool captureWidgetToPng(QWidget* widget, const QString& path);

// "<temporary folder>/Oblanto Miravelle_screenshot_<YYYYmmdd_HHMMSS>.png" for the local time.
QString screenshotPathForNow();

}  // namespace oblanto::app
