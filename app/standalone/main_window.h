#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

class QTimer;

namespace oblanto::ui {
class PluginEditor;
}

namespace oblanto::app {

class AppHost;

// The program's window, captioned "Oblanto Miravelle": the instrument's editor fills its
// client area, with the "&File" and "&Help" menus above it. It owns the AppHost: closing the
// window closes the editor, stops the stream and the ports, then ends the program.
//
// With a screenshot path, it saves a picture of the editor half a second after it is shown
// and closes by itself.
class MainWindow final : public QMainWindow {
 public:
  static constexpr int kMinClientWidth = 306, kMinClientHeight = 173;
  static constexpr int kMaxClientWidth = 2760, kMaxClientHeight = 1560;

  MainWindow(std::unique_ptr<AppHost> host, QString screenshotPath);
  ~MainWindow() override;

  // Sizes the window so that its client area is the editor's size, centres it on the
  // primary screen and shows it (starting the screenshot timer in screenshot mode).
  void showCentred();
  // A later launch asked for the window.
  void raiseToFront();

  QWidget* clientArea() const noexcept { return mClient; }
  ui::PluginEditor* editor() const noexcept { return mEditor.get(); }
  AppHost* host() const noexcept { return mHost.get(); }

  // Menu commands.
  void openPreferences();
  void showAbout();
  void showManual();
  void saveScreenshot();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildMenus();
  void setClientSize(int width, int height);
  void tearDown();

  std::unique_ptr<AppHost> mHost;
  QWidget* mClient = nullptr;
  std::unique_ptr<ui::PluginEditor> mEditor;
  QString mScreenshotPath;
  QTimer* mDiagnosticsTimer = nullptr;
  bool mScreenConnected = false;
};

}  // namespace oblanto::app
