/*
 * Puts the piano's editor in a window with menus and keeps the two the same size. Sizes travel
 * both ways: the editor asks through onResizeHostWindow, which ends in setClientSize, and a resize
 * of the client area reaches the editor through the event filter. The window owns the host and the
 * editor built on its instrument; closing releases both and ends the event loop, which is why
 * several methods test the pointers first. A screenshot path makes showCentred take one picture
 * and close.
 */
#include "app/standalone/main_window.h"

#include <QAction>
#include <algorithm>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/standalone/app_host.h"
#include "app/standalone/diagnostics.h"
#include "app/standalone/preferences_dialog.h"
#include "app/standalone/screenshot.h"
#include "ui/plugin_editor.h"

#ifndef OBLANTO_VERSION
#define OBLANTO_VERSION "1.0.0"
#endif
#ifndef OBLANTO_BUILD_DATE
#define OBLANTO_BUILD_DATE "unknown"
#endif

namespace oblanto::app {
namespace {

// The usage text promises half a second; change both together.
constexpr int kScreenshotDelayMs = 500;
constexpr int kDiagnosticsIntervalMs = 500;

QAction* makeAction(QWidget* owner, const char* id, const QString& text, const QKeySequence& keys = {}) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(id));
  if (!keys.isEmpty()) {
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  owner->addAction(a);  // the shortcut works whether or not a menu shows the action
  return a;
}

}  // namespace

MainWindow::MainWindow(std::unique_ptr<AppHost> host, QString screenshotPath)
    : mHost(std::move(host)), mScreenshotPath(std::move(screenshotPath)) {
  setWindowTitle(QStringLiteral("Oblanto Miravelle"));
  setObjectName(QStringLiteral("40001"));

  mClient = new QWidget(this);
  mClient->setObjectName(QStringLiteral("clientArea"));
  // Logical pixels: the limits scale with the screen's device-pixel ratio like the editor.
  mClient->setMinimumSize(kMinClientWidth, kMinClientHeight);
  mClient->setMaximumSize(kMaxClientWidth, kMaxClientHeight);
  setCentralWidget(mClient);

  mEditor = std::make_unique<ui::PluginEditor>(mHost->instrument(), mClient);
  mEditor->widget()->move(0, 0);
  // The size is captured by value because the call runs later. With this as the timer's context,
  // the call is dropped if the window is destroyed first.
  mEditor->onResizeHostWindow = [this](int w, int h) {
    // Later, not from inside the resize that asked for it.
    QTimer::singleShot(0, this, [this, w, h] { setClientSize(w, h); });
  };
  // The client area is watched rather than the window, since its size excludes the menu bar.
  mClient->installEventFilter(this);
  buildMenus();

  mDiagnosticsTimer = new QTimer(this);
  connect(mDiagnosticsTimer, &QTimer::timeout, this, [this] {
    if (mHost) mHost->pollDiagnostics();
  });
  mDiagnosticsTimer->start(kDiagnosticsIntervalMs);
}

MainWindow::~MainWindow() { tearDown(); }

void MainWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("menuFile"));
  QAction* prefs = makeAction(this, "40006", QStringLiteral("&Preferences..."), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  QAction* quit = makeAction(this, "40007", QStringLiteral("&Quit"));
  file->addAction(prefs);
  file->addAction(quit);
  connect(prefs, &QAction::triggered, this, &MainWindow::openPreferences);
  connect(quit, &QAction::triggered, this, &QWidget::close);

  // The debug menu is built and then taken off the menu bar: its commands stay reachable
  // through their shortcuts only.
  QMenu* debug = menuBar()->addMenu(QStringLiteral("&Debug"));
  debug->setObjectName(QStringLiteral("menuDebug"));
  const struct {
    const char* id;
    const char* text;
    QKeySequence keys;
  } debugCommands[] = {
      {"40025", "&Live Edit Mode", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {"40028", "&Show Control Bounds", QKeySequence(Qt::CTRL | Qt::Key_B)},
      {"40026", "&Show Drawn Area", QKeySequence(Qt::CTRL | Qt::Key_D)},
      {"40027", "&Show FPS", QKeySequence(Qt::CTRL | Qt::Key_F)},
  };
  for (const auto& c : debugCommands) {
    // Nothing to toggle in this editor: the commands do nothing.
    debug->addAction(makeAction(this, c.id, QString::fromLatin1(c.text), c.keys));
  }
  debug->addSeparator();
  QAction* shot = makeAction(this, "40029", QStringLiteral("&Save Screenshot"),
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  debug->addAction(shot);
  connect(shot, &QAction::triggered, this, &MainWindow::saveScreenshot);
  // The shortcuts survive this because makeAction added the actions to the window as well.
  menuBar()->removeAction(debug->menuAction());

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("menuHelp"));
  QAction* about = makeAction(this, "40005", QStringLiteral("&About"));
  QAction* manual = makeAction(this, "40008", QStringLiteral("&Read Manual"));
  help->addAction(about);
  help->addAction(manual);
  connect(about, &QAction::triggered, this, &MainWindow::showAbout);
  connect(manual, &QAction::triggered, this, &MainWindow::showManual);
}

void MainWindow::setClientSize(int width, int height) {
  // Requests are ignored while minimised; changeEvent passes the client size to the editor after
  // restoring.
  if (isMinimized()) return;
  width = std::clamp(width, kMinClientWidth, kMaxClientWidth);
  height = std::clamp(height, kMinClientHeight, kMaxClientHeight);
  // The window's own parts (the menu bar) around the client area.
  const int extraW = isVisible() ? this->width() - mClient->width() : 0;
  // The difference between window and client height is added back: a window 630 high around a
  // client of 600 gives 30, so a request for 700 resizes to 730. While the window is hidden the
  // layout may not have run, so the menu bar's size hint stands in; a native menu bar takes no
  // room in the window and leaves 0.
  int extraH = isVisible() ? this->height() - mClient->height() : 0;
  if (!isVisible() && !menuBar()->isNativeMenuBar()) extraH = menuBar()->sizeHint().height();
  resize(width + extraW, height + extraH);
}

void MainWindow::showCentred() {
  // Sizing comes before moving because the centre is worked out from the window's width and
  // height.
  setClientSize(mEditor->width(), mEditor->height());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  // The menu bar's real height is known once shown; put the client area right.
  setClientSize(mEditor->width(), mEditor->height());
  // windowHandle() is null until the native window exists, so the connection waits for show(). The
  // flag keeps a second call from connecting twice.
  if (!mScreenConnected && windowHandle()) {
    mScreenConnected = true;
    // A move to a screen of another pixel density: Qt rescales the window; keep the client
    // area at the editor's size.
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen*) {
      if (mEditor) setClientSize(mEditor->width(), mEditor->height());
    });
  }
  if (!mScreenshotPath.isEmpty()) {
    // The delay gives the window time to paint. It closes even when the picture could not be
    // written, so a failed run does not stay open.
    QTimer::singleShot(kScreenshotDelayMs, this, [this] {
      if (!captureWidgetToPng(mClient, mScreenshotPath)) {
        reportProblem("cannot write the screenshot " + mScreenshotPath.toStdString());
      }
      close();
    });
  }
}

void MainWindow::raiseToFront() {
  // raise() and activateWindow() do not restore a minimised window, so that comes first.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Sizes seen while minimised are withheld from the editor and made up for in changeEvent. The
  // event is passed on in any case, so Qt's own handling goes on.
  if (watched == mClient && event->type() == QEvent::Resize && mEditor && !isMinimized()) {
    mEditor->OnHostWindowResize(mClient->width(), mClient->height());
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Back from minimised: the editor learns the size it missed.
  if (event->type() == QEvent::WindowStateChange && !isMinimized() && mEditor) {
    mEditor->OnHostWindowResize(mClient->width(), mClient->height());
  }
}

void MainWindow::openPreferences() {
  if (!mHost) return;
  PreferencesDialog dialog(*mHost, this);
  // UserChoice lets the save replace a settings file that was protected at launch. Cancelling
  // saves nothing here.
  if (dialog.exec() == QDialog::Accepted) mHost->saveSettings(SettingsFile::Why::UserChoice);
}

void MainWindow::showAbout() {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Oblanto Miravelle"),
                  QStringLiteral("Oblanto, version " OBLANTO_VERSION "\nBuilt " OBLANTO_BUILD_DATE), QMessageBox::Ok,
                  this);
  if (mHost) box.setInformativeText(QString::fromStdString(mHost->latency().describe()));
  box.exec();
}

void MainWindow::showManual() {
  QMessageBox::information(this, QStringLiteral("Oblanto Miravelle"), QStringLiteral("See the manual"));
}

void MainWindow::saveScreenshot() {
  const QString path = screenshotPathForNow();
  // Takes the client area alone, without the menu bar or the window frame.
  if (!captureWidgetToPng(mClient, path)) {
    QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to save screenshot"));
    return;
  }
  const auto answer = QMessageBox::question(this, QStringLiteral("Screenshot Saved"),
                                            QStringLiteral("Screenshot saved to:\n%1\n\nOpen it?").arg(path),
                                            QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Runs from closeEvent and again from the destructor, where the second pass finds empty pointers
// and changes nothing. The timer stops first because it polls the host, and the editor goes before
// the host whose instrument it was given.
void MainWindow::tearDown() {
  if (mDiagnosticsTimer) mDiagnosticsTimer->stop();
  mEditor.reset();
  mHost.reset();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The editor and the host are released at once, not left to the destructor, and only then is the
  // event loop told to end.
  tearDown();
  QCoreApplication::quit();
}

}  // namespace oblanto::app
