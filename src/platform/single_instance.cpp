#include "platform/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr char kActivate[] = "activate\n";
constexpr char kAck[] = "ok\n";
}  // namespace

QString SingleInstance::socketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/drovana.sock");
  return QDir::tempPath() + QStringLiteral("/drovana-%1.sock").arg(::getuid());
}

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {
  // Only this user may connect.
  _server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
}

SingleInstance::Outcome SingleInstance::_handOver(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(_path);
  // Refused or missing: no program listens there.
  if (!socket.waitForConnected(timeoutMs)) return Outcome::primary;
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
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Outcome handover = _handOver(timeoutMs);
    if (handover != Outcome::primary) return handover;
    // No one listens: whatever file is there was left by a program that is gone.
    QLocalServer::removeServer(_path);
    if (_server.listen(_path)) return Outcome::primary;
    _error = _server.errorString();
    // Another start may have won the race between the two steps: hand over to it.
  }
  return Outcome::alone;
}

void SingleInstance::_onConnection() {
  while (QLocalSocket* socket = _server.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
