/*
 * Collects the records of multicast responses into one pending entry per instance and emits the
 * entry once it is complete. start() opens the transport and sends the first PTR question; after
 * that, two single-shot timers and the transport's received signal drive the work. _onReceived
 * merges a message into _instances and _hostAddresses, lets _reportCompleted emit what is ready,
 * and arms the follow-up timer if something is still missing. SRV, TXT and address records may
 * come in separate packets and in any order.
 */
#include "platform/mdns/mdns_browser.h"

namespace {
// Host names differ in case between packets, so the key is lower-cased: "Host.local" and
// "host.local" must find the same addresses.
QByteArray nameKey(const dns::Name& n) {
  return dns::nameToText(n).toLower().toUtf8();
}

void addUnique(QList<IpAddress>& list, const IpAddress& a) {
  if (!list.contains(a)) list << a;
}

// Delays of the PTR questions after the first one: within the five seconds of a
// discovery run the type is asked for three times.
constexpr int kBrowseDelays[] = {1000, 2000};
constexpr int kFollowUpDelayMs = 60;
}  // namespace

MdnsBrowser::MdnsBrowser(const QString& serviceType, const QString& domain, QObject* parent)
    : QObject(parent), _service(dns::nameFromText(serviceType) + dns::nameFromText(domain)) {
  connect(&_transport, &MdnsTransport::received, this,
          [this](const dns::Message& m, const IpAddress&, quint16) { _onReceived(m); });
  _browseTimer.setSingleShot(true);
  connect(&_browseTimer, &QTimer::timeout, this, &MdnsBrowser::_sendBrowseQuery);
  _followUpTimer.setSingleShot(true);
  connect(&_followUpTimer, &QTimer::timeout, this, &MdnsBrowser::_sendFollowUps);
}

MdnsBrowser::~MdnsBrowser() {
  stop();
}

Status MdnsBrowser::start() {
  if (_transport.isOpen()) return {};
  const Status opened = _transport.open();
  if (!opened.ok()) return opened;
  _browseQueries = 0;
  _sendBrowseQuery();
  return {};
}

void MdnsBrowser::stop() {
  _browseTimer.stop();
  _followUpTimer.stop();
  _transport.close();
}

void MdnsBrowser::_sendBrowseQuery() {
  dns::Message q;
  dns::Question question;
  question.name = _service;
  question.type = dns::PTR;
  q.questions << question;
  // Instances already known are listed, so that their responders need not repeat them.
  for (const Pending& p : _instances) {
    // An incomplete instance is left out on purpose: a responder that sees its PTR listed may stay
    // silent, and the SRV, TXT and address records sent along with it would not come.
    if (p.reported) q.answers << dns::ptrRecord(_service, p.name, 120);
  }
  _transport.sendMulticast(q);
  // The first question goes out at 0 s and sets 1000 ms, the second at 1 s sets 2000 ms, and the
  // third at 3 s finds the count at 2 and sets no timer.
  if (_browseQueries < int(std::size(kBrowseDelays))) _browseTimer.start(kBrowseDelays[_browseQueries++]);
}

void MdnsBrowser::_sendFollowUps() {
  dns::Message q;
  for (const Pending& p : _instances) {
    if (p.reported) continue;
    if (!p.hasSrv) q.questions << dns::Question{p.name, dns::SRV, dns::kClassIn, false};
    if (!p.hasTxt) q.questions << dns::Question{p.name, dns::TXT, dns::kClassIn, false};
    // The host to ask about is known only from the SRV record.
    if (p.hasSrv && _addressesOf(p).isEmpty()) {
      q.questions << dns::Question{p.target, dns::A, dns::kClassIn, false};
      q.questions << dns::Question{p.target, dns::AAAA, dns::kClassIn, false};
    }
  }
  if (!q.questions.isEmpty()) _transport.sendMulticast(q);
}

// The pointer leads into _instances and holds only until that list next grows or shrinks.
MdnsBrowser::Pending* MdnsBrowser::_pending(const dns::Name& instance, bool create) {
  for (Pending& p : _instances) {
    if (dns::sameName(p.name, instance)) return &p;
  }
  if (!create) return nullptr;
  Pending p;
  p.name = instance;
  _instances << p;
  return &_instances.last();
}

QList<IpAddress> MdnsBrowser::_addressesOf(const Pending& p) const {
  if (!p.packetAddresses.isEmpty()) return p.packetAddresses;
  return _hostAddresses.value(nameKey(p.target));
}

void MdnsBrowser::_onReceived(const dns::Message& message) {
  // Multicast loopback brings back this browser's own queries, whose known answers are PTR records
  // and must not be read as news.
  if (!message.isResponse()) return;
  const QList<dns::Record> records = message.answers + message.authorities + message.additionals;
  // An instance name is one label followed by the service type.
  auto isInstanceOfType = [this](const dns::Name& n) {
    return n.size() == _service.size() + 1 && dns::nameEndsWith(n, _service);
  };

  // Addresses are gathered in a pass of their own, because an A record often stands behind the SRV
  // record that needs it.
  QHash<QByteArray, QList<IpAddress>> packetHosts;
  for (const dns::Record& r : records) {
    if ((r.type == dns::A || r.type == dns::AAAA) && r.ttl > 0) {
      addUnique(packetHosts[nameKey(r.name)], r.address);
      addUnique(_hostAddresses[nameKey(r.name)], r.address);
    }
  }
  for (const dns::Record& r : records) {
    if (r.type == dns::PTR && dns::sameName(r.name, _service) && isInstanceOfType(r.target)) {
      if (r.ttl == 0) {
        // A goodbye: an instance not yet complete is forgotten.
        for (qsizetype i = 0; i < _instances.size(); ++i) {
          if (dns::sameName(_instances[i].name, r.target) && !_instances[i].reported) _instances.removeAt(i--);
        }
      } else {
        _pending(r.target, true);
      }
    } else if (r.type == dns::SRV && isInstanceOfType(r.name) && r.ttl > 0) {
      Pending* p = _pending(r.name, true);
      p->hasSrv = true;
      p->target = r.target;
      p->port = r.port;
      p->packetAddresses = packetHosts.value(nameKey(r.target));
    } else if (r.type == dns::TXT && isInstanceOfType(r.name) && r.ttl > 0) {
      Pending* p = _pending(r.name, true);
      p->hasTxt = true;
      p->txt = r.txt;
    }
  }
  _reportCompleted();
  for (const Pending& p : _instances) {
    if (!p.reported) {
      // A running timer is not restarted, so steady traffic cannot put the follow-up off.
      if (!_followUpTimer.isActive()) _followUpTimer.start(kFollowUpDelayMs);
      break;
    }
  }
}

void MdnsBrowser::_reportCompleted() {
  for (Pending& p : _instances) {
    if (p.reported || !p.hasSrv || p.port == 0 || !p.hasTxt) continue;
    const QList<IpAddress> addresses = _addressesOf(p);
    if (addresses.isEmpty()) continue;
    p.reported = true;
    MdnsFoundInstance f;
    f.name = p.name;
    f.target = p.target;
    f.port = p.port;
    f.txt = p.txt;
    for (const IpAddress& a : addresses) {
      bool isV4 = false;
      a.toIPv4Address(&isV4);
      (isV4 ? f.ipv4 : f.ipv6) << a;
    }
    // Stored before the signal, so a listener that calls found() already sees this instance.
    _found << f;
    Q_EMIT instanceFound(f);
  }
}
