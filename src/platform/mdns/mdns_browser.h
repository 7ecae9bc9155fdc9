#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include "platform/mdns/dns_message.h"
#include "platform/mdns/mdns_transport.h"

// A service instance that a browse resolved completely.
struct MdnsFoundInstance {
  dns::Name name;    // the full instance name
  dns::Name target;  // the SRV target host
  quint16 port = 0;  // the SRV port
  QList<QByteArray> txt;
  QList<IpAddress> ipv4;
  QList<IpAddress> ipv6;
};

// Browses for the instances of one DNS-SD service type: asks for the type's PTR records
// several times, follows up with SRV, TXT and A/AAAA questions for instances that still
// miss records, and reports each instance once it has an SRV record with a port, a TXT
// record and an address.
class MdnsBrowser : public QObject {
  Q_OBJECT

 public:
  MdnsBrowser(const QString& serviceType, const QString& domain, QObject* parent = nullptr);
  ~MdnsBrowser() override;

  Status start();
  void stop();
  // The instances reported so far, in the order they were completed.
  QList<MdnsFoundInstance> found() const { return _found; }

 Q_SIGNALS:
  void instanceFound(const MdnsFoundInstance& instance);

 private:
  struct Pending {
    dns::Name name;
    bool hasSrv = false;
    dns::Name target;
    quint16 port = 0;
    bool hasTxt = false;
    QList<QByteArray> txt;
    QList<IpAddress> packetAddresses;  // addresses that came with the SRV record
    bool reported = false;
  };

  void _onReceived(const dns::Message& message);
  void _sendBrowseQuery();
  void _sendFollowUps();
  Pending* _pending(const dns::Name& instance, bool create);
  QList<IpAddress> _addressesOf(const Pending& p) const;
  void _reportCompleted();

  dns::Name _service;
  MdnsTransport _transport;
  QTimer _browseTimer;
  QTimer _followUpTimer;
  int _browseQueries = 0;
  QList<Pending> _instances;
  QHash<QByteArray, QList<IpAddress>> _hostAddresses;
  QList<MdnsFoundInstance> _found;
};
