/*
 * Builds the real main window over a host with no I/O and checks it from outside, through Qt's
 * object tree and simulated key presses. Both tests get their window from one helper and show it
 * before checking it. The first compares menus, commands and size limits with fixed values; the
 * second sends a shortcut, answers the message box it raises, then looks for the picture on disk.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "app/standalone/app_host.h"
#include "app/standalone/main_window.h"
#include "standalone_test_support.h"

// The main window: its client area is the editor, its menus are File and Help, and the
// screenshot shortcut works without a Debug menu.
namespace oblanto::app {
namespace {

using testing::TempFolder;

// The QApplication has to exist before any widget, and the host is initialised before the window
// takes ownership of it. Callers declare the folder first, so it is destroyed after the window.
std::unique_ptr<MainWindow> makeWindow(const TempFolder& tmp) {
  testing::qtApp();
  AppHost::Options o;
  o.noIo = true;
  o.settingsFolder = tmp.path();
  auto host = std::make_unique<AppHost>(o);
  host->init();
  return std::make_unique<MainWindow>(std::move(host), QString());
}

TEST(MainWindow, ShowsTheEditorUnderFileAndHelpMenus) {
  TempFolder tmp;
  auto window = makeWindow(tmp);
  window->showCentred();
  EXPECT_EQ(window->windowTitle(), "Oblanto Miravelle");
  EXPECT_EQ(window->clientArea()->size(), QSize(920, 520));
  QStringList menus;
  for (QAction* a : window->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Help"}));
  struct Command {
    const char* id;
    const char* text;
    QKeySequence keys;
  };
  const Command commands[] = {
      {"40006", "&Preferences...", QKeySequence("Ctrl+,")}, {"40007", "&Quit", {}},
      {"40005", "&About", {}}, {"40008", "&Read Manual", {}},
      {"40029", "&Save Screenshot", QKeySequence("Ctrl+Shift+S")}, {"40025", "&Live Edit Mode", QKeySequence("Ctrl+E")},
      {"40028", "&Show Control Bounds", QKeySequence("Ctrl+B")}, {"40026", "&Show Drawn Area", QKeySequence("Ctrl+D")},
      {"40027", "&Show FPS", QKeySequence("Ctrl+F")},
  };
  for (const Command& c : commands) {
    QAction* a = window->findChild<QAction*>(c.id);
    // Stops here on a missing id, since the next lines dereference the action.
    ASSERT_NE(a, nullptr) << c.id;
    EXPECT_EQ(a->text(), c.text);
    // An empty sequence in the table demands that the command has no shortcut.
    EXPECT_EQ(a->shortcut(), c.keys) << c.id;
  }
  // The client area stays within its limits.
  EXPECT_EQ(window->clientArea()->minimumSize(), QSize(306, 173));
  // Three times 920 x 520; the minimum is a third of it, rounded down.
  EXPECT_EQ(window->clientArea()->maximumSize(), QSize(2760, 1560));
}

TEST(MainWindow, CtrlShiftSSavesAScreenshotInTheTemporaryFolder) {
  TempFolder tmp;
  const QByteArray oldTmp = qgetenv("TMPDIR");
  // Set before the key press, because Qt looks up the temporary folder from this variable.
  qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
  auto window = makeWindow(tmp);
  window->showCentred();
  QApplication::setActiveWindow(window.get());
  QStringList seen;
  // Answers the "Screenshot Saved" box with No whenever it is up.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen << box->windowTitle() + "|" + box->text();
      if (QAbstractButton* no = box->button(QMessageBox::No)) {
        no->click();
      } else {
        box->close();
      }
    }
  });
  // Must run before the key press: the modal box holds up that call until a tick answers it.
  answer.start(20);
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);  // nothing happens
  answer.stop();
  qputenv("TMPDIR", oldTmp);

  const QStringList files = QDir(QString::fromStdString(tmp.path())).entryList({"*.png"});
  ASSERT_EQ(files.size(), 1) << seen.join(";").toStdString();
  EXPECT_TRUE(QRegularExpression("^Oblanto Miravelle_screenshot_\\d{8}_\\d{6}\\.png$").match(files[0]).hasMatch())
      << files[0].toStdString();
  const QString path = QString::fromStdString(tmp.path()) + "/" + files[0];
  // A second box, or one that outlived its click, would add another entry.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0], "Screenshot Saved|Screenshot saved to:\n" + path + "\n\nOpen it?");
}

}  // namespace
}  // namespace oblanto::app
