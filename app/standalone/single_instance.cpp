#include "app/standalone/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "app/standalone/diagnostics.h"

namespace oblanto::app {
namespace {

constexpr int kConnectTimeoutMs = 5000;  // the first instance may still be starting
constexpr int kAnswerTimeoutMs = 10000;  // or opening its devices

// $XDG_RUNTIME_DIR is private to the user; without it, a folder of our own in the temporary
// folder, which must be a real folder owned by us and closed to others.
QString runtimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && xdg.startsWith('/')) {
    struct stat st {};
    if (stat(xdg.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return QFile::decodeName(xdg);
  }
  const QString folder = QDir::tempPath() + QStringLiteral("/OblantoMiravelle-") + QString::number(getuid());
  const QByteArray path = QFile::encodeName(folder);
  mkdir(path.constData(), 0700);
  struct stat st {};
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace

SingleInstance::SingleInstance() : mFolder(runtimeFolder()) {}

SingleInstance::~SingleInstance() {
  if (mServer) mServer->close();
  if (mLockFd >= 0) close(mLockFd);  // releases the lock
}

SingleInstance::Result SingleInstance::acquire(bool* raised) {
  if (raised) *raised = false;
  if (mFolder.isEmpty()) {
    reportProblem("no private runtime folder (XDG_RUNTIME_DIR); running without the single-instance check");
    return Result::Unavailable;
  }
  const QByteArray lock = QFile::encodeName(lockPath());
  mLockFd = open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (mLockFd < 0) {
    reportProblem("cannot open " + lock.toStdString() + ": " + std::strerror(errno) +
                  "; running without the single-instance check");
    return Result::Unavailable;
  }
  if (flock(mLockFd, LOCK_EX | LOCK_NB) == 0) return Result::First;
  close(mLockFd);
  mLockFd = -1;

  // Another instance runs: ask it to raise its window. It listens right after taking the
  // lock, so a connection can fail for a moment while it starts.
  QLocalSocket socket;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(500)) break;
    if (clock.elapsed() > kConnectTimeoutMs) return Result::AlreadyRunning;
    QThread::msleep(50);
  }
  socket.write("raise\n");
  socket.waitForBytesWritten(1000);
  QByteArray answer;
  while (!answer.contains('\n') && clock.elapsed() < kConnectTimeoutMs + kAnswerTimeoutMs) {
    if (!socket.waitForReadyRead(200)) {
      if (socket.state() != QLocalSocket::ConnectedState) break;
      continue;
    }
    answer += socket.readAll();
  }
  if (raised) *raised = answer.startsWith("raised");
  return Result::AlreadyRunning;
}

void SingleInstance::listen(std::function<void()> onRaise) {
  if (mLockFd < 0) return;
  mOnRaise = std::move(onRaise);
  mServer = std::make_unique<QLocalServer>();
  mServer->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket left there belongs to an instance that has ended.
  QLocalServer::removeServer(socketPath());
  if (!mServer->listen(socketPath())) {
    reportProblem("cannot listen on " + socketPath().toStdString() + ": " + mServer->errorString().toStdString() +
                  "; a second launch will not find this window");
    return;
  }
  QObject::connect(mServer.get(), &QLocalServer::newConnection, mServer.get(), [this] {
    while (QLocalSocket* client = mServer->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > 64) client->disconnectFromServer();  // not one of ours
          return;
        }
        const QByteArray line = client->readLine().trimmed();
        if (line == "raise") {
          if (mOnRaise) mOnRaise();
          client->write("raised\n");
          client->flush();
        }
        client->disconnectFromServer();
      });
    }
  });
}

}  // namespace oblanto::app
