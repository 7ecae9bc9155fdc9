#pragma once

#include "platform/ip_address.h"
#include <QList>
#include <QObject>
#include <memory>

#include "platform/mdns/dns_message.h"
#include "utils/result.h"

class QSocketNotifier;

// The multicast DNS sockets: UDP port 5353 on IPv4 (group 224.0.0.251) and IPv6
// (group ff02::fb), shared with any other mDNS stack on the host, joined on every
// interface that is up, multicast-capable and not loopback, with multicast loopback on
// so that instances on one host hear each other. Open when at least one socket is.
// Plain sockets on the event loop.
class MdnsTransport : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kPort = 5353;
  static IpAddress groupV4() { return IpAddress(QStringLiteral("224.0.0.251")); }
  static IpAddress groupV6() { return IpAddress(QStringLiteral("ff02::fb")); }

  explicit MdnsTransport(QObject* parent = nullptr);
  ~MdnsTransport() override;

  // Fails with a text naming port 5353 when neither socket can be opened.
  Status open();
  void close();
  bool isOpen() const { return _v4 || _v6; }

  // Sends to both groups on every joined interface.
  void sendMulticast(const dns::Message& message);
  // Sends to one address and port (answers to one-shot queries).
  void sendTo(const dns::Message& message, const IpAddress& address, quint16 port);

 Q_SIGNALS:
  void received(const dns::Message& message, const IpAddress& sender, quint16 senderPort);

 private:
  struct Socket;
  std::unique_ptr<Socket> _openSocket(bool v4, QString* error);
  void _readPending(Socket* socket);

  std::unique_ptr<Socket> _v4;
  std::unique_ptr<Socket> _v6;
  quint64 _generation = 0;  // counts closes: a handler that closed the sockets ends the read
};
