// oblanto-miravelle: the standalone instrument.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/standalone/app_host.h"
#include "app/standalone/command_line.h"
#include "app/standalone/diagnostics.h"
#include "app/standalone/main_window.h"
#include "app/standalone/single_instance.h"

namespace {

int gSignalPipe[2] = {-1, -1};

// Runs inside a signal handler, where few calls besides write are allowed, so the real work is
// left to the notifier. The byte's value does not matter; if the pipe is full the write fails, and
// the bytes already waiting still wake the notifier.
void onTerminate(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &c, 1);
}

// SIGTERM and SIGINT (Ctrl-C in a terminal) close the window as the Quit command does, so
// that the stream fades out and the ports close.
void watchTerminationSignals(QObject* owner, std::function<void()> onSignal) {
  // Non-blocking on both ends: the handler cannot hang on a full pipe, and the read loop below
  // ends once it is empty. If no pipe can be made, the signals keep the action they had.
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
    char buf[16];
    // Emptying the pipe folds several waiting signals into one call of onSignal.
    while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
    onSignal();
  });
}

// Device problems are told in a box that does not stop the program: the window comes up
// behind it and the instrument keeps running.
void showMessageBox(const std::string& caption, const std::string& text) {
  oblanto::app::reportProblem(caption + ": " + text);
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oblanto::app;
  // Options are handled before QApplication exists, so --help and --version work without a
  // display.
  const CommandLine options = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Oblanto Miravelle"));
  QApplication::setApplicationVersion(QStringLiteral(OBLANTO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("oblanto-miravelle"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("oblanto-miravelle")));

  // The instance check comes before AppHost is built, so a second start returns without opening
  // the host's devices.
  SingleInstance instance;
  bool raised = false;
  if (instance.acquire(&raised) == SingleInstance::Result::AlreadyRunning) {
    std::fputs(raised ? "Oblanto Miravelle is already running; its window was brought to the front.\n"
                      : "Oblanto Miravelle is already running.\n",
               stdout);
    return 0;
  }
  // A QPointer turns null when the window is deleted, which happens by itself on closing; the two
  // callbacks below test it before use.
  QPointer<MainWindow> window;
  bool raiseWhenShown = false;
  instance.listen([&] {
    if (window) {
      window->raiseToFront();
    } else {
      raiseWhenShown = true;
    }
  });
  watchTerminationSignals(&app, [&] {
    if (window) {
      window->close();
    } else {
      QCoreApplication::quit();
    }
  });

  try {
    AppHost::Options hostOptions;
    hostOptions.noIo = options.noIo;
    hostOptions.screenshotPath = options.screenshotPath;
    auto host = std::make_unique<AppHost>(hostOptions);
    // Set before init() and chooseDevicesAndOpen(), so that it is in place while they run.
    host->showMessage = showMessageBox;
    host->init();
    host->chooseDevicesAndOpen();
    window = new MainWindow(std::move(host), QString::fromStdString(options.screenshotPath));
    window->setAttribute(Qt::WA_DeleteOnClose);
  } catch (const std::exception& e) {
    reportProblem(std::string("cannot start: ") + e.what());
    return 1;
  }
  window->showCentred();
  if (raiseWhenShown) window->raiseToFront();
  const int rc = QApplication::exec();
  // A no-op if the window has already deleted itself; otherwise it goes here, while QApplication
  // still exists, as widgets require.
  delete window.data();
  return rc;
}
