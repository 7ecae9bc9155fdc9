#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {
constexpr char kActivate[] = "activate\n";
constexpr char kAck[] = "ok\n";

// The user id of the process at the other end of a local socket; -1 when unknown.
qint64 peerUid(qintptr fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return cred.uid;
}

// A folder of this user's that no one else can enter: made if missing, refused if it is
// anyone else's or a link, its mode narrowed to 0700 if it was wider.
bool privateFolder(const QString& path, QString* error) {
  const QByteArray p = QFile::encodeName(path);
  if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
    *error = QStringLiteral("Cannot create %1").arg(path);
    return false;
  }
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    *error = QStringLiteral("%1 is not a folder of this user's").arg(path);
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0) {
    *error = QStringLiteral("Cannot make %1 private").arg(path);
    return false;
  }
  return true;
}
}  // namespace

QString SingleInstance::socketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/drovana.sock");
  return QDir::tempPath() + QStringLiteral("/drovana-%1/drovana.sock").arg(::getuid());
}

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {
  // Only this user may connect.
  _server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
}

SingleInstance::~SingleInstance() {
  _server.close();
  if (_lockFd >= 0) ::close(_lockFd);  // releases the lock
}

bool SingleInstance::_lock() {
  const QString folder = QFileInfo(_path).absolutePath();
  // Outside the runtime folder the socket lives in a private folder of the temporary one.
  if (QFileInfo(folder).fileName() == QStringLiteral("drovana-%1").arg(::getuid()) && !privateFolder(folder, &_error))
    return false;
  const QByteArray lockPath = QFile::encodeName(_path + QStringLiteral(".lock"));
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    _error = QStringLiteral("Cannot open %1").arg(QFile::decodeName(lockPath));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  _lockFd = fd;
  return true;
}

SingleInstance::Outcome SingleInstance::_handOver(int timeoutMs) {
  // The lock's holder may have started a moment ago and not listen yet: it gets the
  // time-out to begin.
  QLocalSocket socket;
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    socket.connectToServer(_path);
    if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) break;
    if (deadline.hasExpired()) {
      _error = QStringLiteral("The running Drovana does not listen");
      return Outcome::failed;
    }
    QThread::msleep(20);
  }
  // Only a program of this user's is trusted with the answer.
  if (peerUid(socket.socketDescriptor()) != qint64(::getuid())) {
    _error = QStringLiteral("A program of another user listens on %1").arg(_path);
    return Outcome::failed;
  }
  // A program listens: it is alive, even when it is too busy to answer at once.
  socket.write(kActivate);
  socket.waitForBytesWritten(timeoutMs);
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) {
      _error = QStringLiteral("The running Drovana does not answer");
      return Outcome::failed;
    }
  }
  if (socket.readLine() != QByteArray(kAck)) {
    _error = QStringLiteral("Another program answers on %1").arg(_path);
    return Outcome::failed;
  }
  return Outcome::handedOver;
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs) {
  if (_lockFd >= 0) return Outcome::primary;
  _error.clear();
  if (!_lock()) {
    if (!_error.isEmpty()) return Outcome::alone;  // no lock to be had: run unguarded
    return _handOver(timeoutMs);                   // another program holds it
  }
  // The lock is this process's: whatever socket file is there was left by one that is gone.
  QLocalServer::removeServer(_path);
  if (_server.listen(_path)) return Outcome::primary;
  _error = _server.errorString();
  return Outcome::alone;
}

void SingleInstance::_onConnection() {
  while (QLocalSocket* socket = _server.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (peerUid(socket->socketDescriptor()) != qint64(::getuid())) {  // another user's program
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        if (line == QByteArray(kActivate)) {
          socket->write(kAck);
          socket->flush();
          Q_EMIT activationRequested();
        }
      }
      // Anything else, or a line that never ends, is not from us.
      if (socket->bytesAvailable() > 256) socket->abort();
    });
  }
}
