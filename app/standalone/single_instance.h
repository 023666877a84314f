#pragma once

#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace oblanto::app {

// One running instance per user: a lock file held for the life of the process and a local
// socket named "OblantoMiravelle" beside it, in $XDG_RUNTIME_DIR (else a private folder in
// the temporary folder). A second launch finds the lock taken, asks the first instance
// through the socket to raise its window, and ends.
class SingleInstance {
 public:
  enum class Result {
    First,         // this process holds the lock and answers later launches
    AlreadyRunning,  // another instance holds it (it was asked to raise its window)
    Unavailable,   // no lock could be taken; the program runs without the check
  };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, or asks the instance that holds it to raise its window. For a second
  // launch, raised tells whether the first instance answered (within a few seconds).
  Result acquire(bool* raised = nullptr);

  // First instance: called on the main thread whenever a later launch asks for the window.
  void listen(std::function<void()> onRaise);

  QString folder() const { return mFolder; }
  QString socketPath() const { return mFolder + QStringLiteral("/OblantoMiravelle"); }
  QString lockPath() const { return mFolder + QStringLiteral("/OblantoMiravelle.lock"); }

 private:
  QString mFolder;
  int mLockFd = -1;
  std::unique_ptr<QLocalServer> mServer;
  std::function<void()> mOnRaise;
};

}  // namespace oblanto::app
