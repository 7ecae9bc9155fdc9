#pragma once

#include <QElapsedTimer>
#include "platform/ip_address.h"
#include <QObject>
#include <QTimer>
#include <functional>

#include "platform/mdns/dns_message.h"
#include "platform/mdns/mdns_transport.h"
#include "platform/network_interfaces.h"

// What a responder announces: one DNS-SD service instance.
struct MdnsServiceDescription {
  QString instanceName;  // "Windows-3c7e"
  QString serviceType;   // "_lanfile._tcp"
  QString domain;        // "local"
  QString targetHost;    // the host name; its A record answers for it
  quint16 port = 0;
  IpAddress address;   // exactly one IPv4 address
  QList<QByteArray> txt;  // TXT strings, in order
};

// Whether a query's source is on the local link: this host itself, an IPv6 link-local
// address, or an address inside one of the given local networks. Queries from anywhere
// else get no answer (RFC 6762, section 11).
bool isOnLinkSource(const IpAddress& sender, const QList<NetworkInterface::Entry>& localNetworks);

// Answers multicast DNS queries for one service instance (service enumeration PTR, the
// type's PTR with SRV, TXT and A as additional records, SRV, TXT, and A of the target
// host), announces it when started and says goodbye (TTL 0) when stopped.
class MdnsResponder : public QObject {
  Q_OBJECT

 public:
  static constexpr quint32 kTtl = 120;

  explicit MdnsResponder(MdnsServiceDescription service, QObject* parent = nullptr);
  ~MdnsResponder() override;

  Status start();
  void stop();
  bool isRunning() const { return _transport.isOpen(); }

  // Where the local networks come from (the interfaces that are up, unless set).
  void setLocalNetworks(std::function<QList<NetworkInterface::Entry>()> provider);

  // Names as they go on the wire.
  dns::Name instanceName() const;
  dns::Name serviceName() const;
  dns::Name hostName() const;

 private:
  void _onReceived(const dns::Message& query, const IpAddress& sender, quint16 senderPort);
  void _announce(quint32 ttl);
  dns::Record _enumerationPtr(quint32 ttl) const;
  dns::Record _servicePtr(quint32 ttl) const;
  dns::Record _srv(quint32 ttl) const;
  dns::Record _txt(quint32 ttl) const;
  dns::Record _a(quint32 ttl) const;

  MdnsServiceDescription _service;
  MdnsTransport _transport;
  QTimer _reannounce;
  int _announcements = 0;
  std::function<QList<NetworkInterface::Entry>()> _localNetworksProvider;
  QList<NetworkInterface::Entry> _localNetworks;
  QElapsedTimer _localNetworksAge;
};
