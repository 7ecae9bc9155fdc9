#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {
constexpr char kActivate[] = "activate\n";
constexpr char kAck[] = "ok\n";
// A line longer than this is not from us.
constexpr int kMaxLine = 256;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The address of a local socket at `path`; false when the path is too long for one.
bool socketAddress(const QString& path, sockaddr_un* address) {
  const QByteArray p = QFile::encodeName(path);
  *address = {};
  address->sun_family = AF_UNIX;
  if (p.isEmpty() || p.size() >= qsizetype(sizeof address->sun_path)) return false;
  std::memcpy(address->sun_path, p.constData(), size_t(p.size()));
  return true;
}

// Waits for `events` on `fd` until the deadline; false when it passes first.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// Writes all of `data` to a non-blocking socket before the deadline.
bool sendAll(int fd, QByteArrayView data, const QDeadlineTimer& deadline) {
  while (!data.isEmpty()) {
    const ssize_t n = ::send(fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
    if (n > 0) {
      data = data.sliced(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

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

// A program that has connected to ask for the window: what it has sent so far.
struct SingleInstance::Client {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  QByteArray pending;
};

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {}

SingleInstance::~SingleInstance() {
  while (!_clients.empty()) _drop(_clients.back().get());
  if (_serverFd >= 0) {
    delete _serverNotifier;
    ::close(_serverFd);
    // The socket file is this process's while it holds the lock.
    ::unlink(QFile::encodeName(_path).constData());
  }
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
  sockaddr_un address;
  if (!socketAddress(_path, &address)) {
    _error = QStringLiteral("The socket path %1 is too long").arg(_path);
    return Outcome::failed;
  }
  // The lock's holder may have started a moment ago and not listen yet: it gets the
  // time-out to begin.
  const QDeadlineTimer connectDeadline(timeoutMs);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      _error = QStringLiteral("Cannot make a local socket: %1").arg(systemError());
      return Outcome::failed;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    if (connectDeadline.hasExpired()) {
      _error = QStringLiteral("The running Drovana does not listen");
      return Outcome::failed;
    }
    QThread::msleep(20);
  }
  const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
  // Only a program of this user's is trusted with the answer.
  if (peerUid(fd) != qint64(::getuid())) {
    _error = QStringLiteral("A program of another user listens on %1").arg(_path);
    return Outcome::failed;
  }
  // A program listens: it is alive, even when it is too busy to answer at once.
  if (!sendAll(fd, kActivate, QDeadlineTimer(timeoutMs))) {
    _error = QStringLiteral("The running Drovana does not answer");
    return Outcome::failed;
  }
  const QDeadlineTimer answerDeadline(timeoutMs);
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() <= kMaxLine) {
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLIN, answerDeadline)) {
      continue;
    } else {
      _error = QStringLiteral("The running Drovana does not answer");
      return Outcome::failed;
    }
  }
  if (answer.left(answer.indexOf('\n') + 1) != QByteArray(kAck)) {
    _error = QStringLiteral("Another program answers on %1").arg(_path);
    return Outcome::failed;
  }
  return Outcome::handedOver;
}

bool SingleInstance::_listen() {
  sockaddr_un address;
  if (!socketAddress(_path, &address)) {
    _error = QStringLiteral("The socket path %1 is too long").arg(_path);
    return false;
  }
  const QByteArray path = QFile::encodeName(_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    _error = QStringLiteral("Cannot make a local socket: %1").arg(systemError());
    return false;
  }
  // Only this user may connect: the socket file is made with the socket's own mode (and
  // set again after, where a system does not take it).
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 16) != 0) {
    _error = QStringLiteral("Cannot listen on %1: %2").arg(_path, systemError());
    ::close(fd);
    return false;
  }
  _serverFd = fd;
  _serverNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(_serverNotifier, &QSocketNotifier::activated, this, &SingleInstance::_onConnection);
  return true;
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs) {
  if (_lockFd >= 0) return Outcome::primary;
  _error.clear();
  if (!_lock()) {
    if (!_error.isEmpty()) return Outcome::alone;  // no lock to be had: run unguarded
    return _handOver(timeoutMs);                   // another program holds it
  }
  // The lock is this process's: whatever socket file is there was left by one that is gone.
  ::unlink(QFile::encodeName(_path).constData());
  return _listen() ? Outcome::primary : Outcome::alone;
}

void SingleInstance::_onConnection() {
  for (;;) {
    const int fd = ::accept4(_serverFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors, say: the connection stays queued and would wake this at once
        // again. It is taken in a moment.
        _serverNotifier->setEnabled(false);
        QTimer::singleShot(200, this, [this] { _serverNotifier->setEnabled(true); });
      }
      return;
    }
    if (peerUid(fd) != qint64(::getuid())) {  // another user's program
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Client* c = client.get();
    connect(client->notifier, &QSocketNotifier::activated, this, [this, c] { _onReadable(c); });
    _clients.push_back(std::move(client));
  }
}

void SingleInstance::_onReadable(Client* client) {
  for (;;) {
    char buffer[256];
    const ssize_t n = ::recv(client->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // gone, or broken
      _drop(client);
      return;
    }
    client->pending.append(buffer, n);
    qsizetype end;
    while ((end = client->pending.indexOf('\n')) >= 0) {
      const QByteArray line = client->pending.left(end + 1);
      client->pending.remove(0, end + 1);
      if (line == QByteArray(kActivate)) {
        (void)sendAll(client->fd, kAck, QDeadlineTimer(0));
        Q_EMIT activationRequested();
      }
    }
    // Anything else, or a line that never ends, is not from us.
    if (client->pending.size() > kMaxLine) {
      _drop(client);
      return;
    }
  }
}

void SingleInstance::_drop(Client* client) {
  const auto it = std::find_if(_clients.begin(), _clients.end(), [client](const auto& c) { return c.get() == client; });
  if (it == _clients.end()) return;
  // Called from the notifier's own signal: it goes once that has returned.
  client->notifier->setEnabled(false);
  client->notifier->deleteLater();
  ::close(client->fd);
  _clients.erase(it);
}
