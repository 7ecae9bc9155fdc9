#include "platform/mdns/mdns_transport.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QVariant>

namespace {
QList<QNetworkInterface> multicastInterfaces() {
  QList<QNetworkInterface> out;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto f = i.flags();
    if ((f & QNetworkInterface::IsUp) && (f & QNetworkInterface::CanMulticast) &&
        !(f & QNetworkInterface::IsLoopBack)) {
      out << i;
    }
  }
  return out;
}

bool hasAddress(const QNetworkInterface& i, QAbstractSocket::NetworkLayerProtocol protocol) {
  for (const QNetworkAddressEntry& e : i.addressEntries()) {
    if (e.ip().protocol() == protocol) return true;
  }
  return false;
}
}  // namespace

MdnsTransport::MdnsTransport(QObject* parent) : QObject(parent) {}

MdnsTransport::~MdnsTransport() {
  close();
}

QUdpSocket* MdnsTransport::_openSocket(QAbstractSocket::NetworkLayerProtocol protocol, QString* error) {
  const bool v4 = protocol == QAbstractSocket::IPv4Protocol;
  QList<QNetworkInterface> joined;
  auto* socket = new QUdpSocket(this);
  const QHostAddress any = v4 ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::AnyIPv6);
  if (!socket->bind(any, kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    *error = QStringLiteral("Cannot bind UDP port 5353: %1").arg(socket->errorString());
    delete socket;
    return nullptr;
  }
  socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
  socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(255));
  const QHostAddress group = v4 ? groupV4() : groupV6();
  for (const QNetworkInterface& i : multicastInterfaces()) {
    if (!hasAddress(i, protocol)) continue;
    if (socket->joinMulticastGroup(group, i)) joined << i;
  }
  if (joined.isEmpty()) {
    *error = QStringLiteral("No interface could join the multicast sockets group on port 5353");
    delete socket;
    return nullptr;
  }
  (v4 ? _v4Interfaces : _v6Interfaces) = joined;
  connect(socket, &QUdpSocket::readyRead, this, [this, socket] { _readPending(socket); });
  return socket;
}

Status MdnsTransport::open() {
  if (isOpen()) return {};
  QString error4, error6;
  _v4 = _openSocket(QAbstractSocket::IPv4Protocol, &error4);
  _v6 = _openSocket(QAbstractSocket::IPv6Protocol, &error6);
  if (!isOpen()) return Status::failure(error4.isEmpty() ? error6 : error4);
  return {};
}

void MdnsTransport::close() {
  for (QUdpSocket* s : {_v4, _v6}) {
    if (!s) continue;
    // The socket may be the sender of the signal being handled: retire it later.
    s->disconnect(this);
    s->close();
    s->deleteLater();
  }
  _v4 = _v6 = nullptr;
  _v4Interfaces.clear();
  _v6Interfaces.clear();
}

void MdnsTransport::sendMulticast(const dns::Message& message) {
  const QByteArray data = dns::serialize(message);
  if (_v4) {
    for (const QNetworkInterface& i : _v4Interfaces) {
      _v4->setMulticastInterface(i);
      _v4->writeDatagram(data, groupV4(), kPort);
    }
  }
  if (_v6) {
    for (const QNetworkInterface& i : _v6Interfaces) {
      _v6->setMulticastInterface(i);
      QHostAddress group = groupV6();
      group.setScopeId(i.name());
      _v6->writeDatagram(data, group, kPort);
    }
  }
}

void MdnsTransport::sendTo(const dns::Message& message, const QHostAddress& address, quint16 port) {
  bool ok = false;
  address.toIPv4Address(&ok);
  QUdpSocket* socket = ok ? _v4 : _v6;
  if (!socket) return;
  socket->writeDatagram(dns::serialize(message), address, port);
}

void MdnsTransport::_readPending(QUdpSocket* socket) {
  const QPointer<QUdpSocket> guard(socket);
  while (guard && socket->state() == QAbstractSocket::BoundState && socket->hasPendingDatagrams()) {
    const QNetworkDatagram d = socket->receiveDatagram(9000);
    if (!d.isValid()) continue;
    const Result<dns::Message> m = dns::parse(d.data());
    if (!m.ok()) continue;  // malformed packets are dropped
    Q_EMIT received(m.value(), d.senderAddress(), quint16(d.senderPort()));
  }
}
