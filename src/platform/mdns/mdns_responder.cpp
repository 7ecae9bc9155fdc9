/*
 * Builds the records of one service instance on demand and sends them either unasked, as
 * announcements, or in reply to queries. start() opens the transport, announces and arms
 * _reannounce; stop() sends the same records with TTL 0, which has to happen before the sockets
 * close. _onReceived drops queries by kind and source, gathers answers for all questions into one
 * reply, and chooses multicast or unicast by the sender's port. The local networks used for the
 * source check are cached between queries.
 */
#include "platform/mdns/mdns_responder.h"

#include "platform/network_interfaces.h"

namespace {
const dns::Name kEnumerationPrefix = {"_services", "_dns-sd", "_udp"};
// The local networks are read again after this long: interfaces come and go.
constexpr qint64 kLocalNetworksMaxAgeMs = 10000;

QList<NetworkInterface::Entry> interfaceNetworks() {
  QList<NetworkInterface::Entry> out;
  for (const NetworkInterface& i : networkInterfaces()) {
    if (i.up) out += i.entries;
  }
  return out;
}
}  // namespace

bool isOnLinkSource(const IpAddress& sender, const QList<NetworkInterface::Entry>& localNetworks) {
  bool isV4 = false;
  const quint32 v4 = sender.toIPv4Address(&isV4);
  // A sender that converts to IPv4 is rebuilt as a plain IPv4 address, so that the protocol
  // comparison below can match it with IPv4 entries.
  const IpAddress address = isV4 ? IpAddress(v4) : sender;
  if (address.isLoopback() || address.isLinkLocal()) return true;
  for (const NetworkInterface::Entry& e : localNetworks) {
    if (e.ip.protocol() != address.protocol()) continue;
    // A negative prefix length means the netmask is unknown, so the entry cannot vouch for a
    // sender.
    if (e.prefixLength < 0) continue;
    if (address.isInSubnet(e.ip, e.prefixLength)) return true;
  }
  return false;
}

MdnsResponder::MdnsResponder(MdnsServiceDescription service, QObject* parent)
    : QObject(parent), _service(std::move(service)) {
  connect(&_transport, &MdnsTransport::received, this, &MdnsResponder::_onReceived);
  _reannounce.setSingleShot(true);
  connect(&_reannounce, &QTimer::timeout, this, [this] {
    // start() has sent the first announcement and set the count to 1. The second goes out at 1 s
    // and makes it 2, the third at 3 s makes it 3, and the timer rests.
    _announce(kTtl);
    // Announcements go out three times, one and then two seconds apart.
    if (++_announcements < 3) _reannounce.start(_announcements * 1000);
  });
}

void MdnsResponder::setLocalNetworks(std::function<QList<NetworkInterface::Entry>()> provider) {
  _localNetworksProvider = std::move(provider);
  // Without this, networks cached from the previous provider would stay in use until they aged
  // out.
  _localNetworksAge.invalidate();
}

MdnsResponder::~MdnsResponder() {
  stop();
}

dns::Name MdnsResponder::serviceName() const {
  return dns::nameFromText(_service.serviceType) + dns::nameFromText(_service.domain);
}

dns::Name MdnsResponder::instanceName() const {
  // The instance label may hold dots and spaces; it stays one label.
  return dns::Name{_service.instanceName.toUtf8()} + serviceName();
}

dns::Name MdnsResponder::hostName() const {
  // Unlike the service name, the host name gets no domain appended, so targetHost has to hold the
  // full name.
  return dns::nameFromText(_service.targetHost);
}

Status MdnsResponder::start() {
  if (_transport.isOpen()) return {};
  const Status opened = _transport.open();
  if (!opened.ok()) return opened;
  _announcements = 0;
  _announce(kTtl);
  _announcements = 1;
  _reannounce.start(1000);
  return {};
}

void MdnsResponder::stop() {
  // Makes a second stop() harmless: the destructor calls it again and must not send another
  // goodbye.
  if (!_transport.isOpen()) return;
  _reannounce.stop();
  _announce(0);  // goodbye: browsers forget the instance at once
  _transport.close();
}

dns::Record MdnsResponder::_enumerationPtr(quint32 ttl) const {
  return dns::ptrRecord(kEnumerationPrefix + dns::nameFromText(_service.domain), serviceName(), ttl);
}
dns::Record MdnsResponder::_servicePtr(quint32 ttl) const {
  return dns::ptrRecord(serviceName(), instanceName(), ttl);
}
dns::Record MdnsResponder::_srv(quint32 ttl) const {
  return dns::srvRecord(instanceName(), 10, 1, _service.port, hostName(), ttl);
}
dns::Record MdnsResponder::_txt(quint32 ttl) const {
  return dns::txtRecord(instanceName(), _service.txt, ttl);
}
dns::Record MdnsResponder::_a(quint32 ttl) const {
  return dns::addressRecord(hostName(), _service.address, ttl);
}

void MdnsResponder::_announce(quint32 ttl) {
  dns::Message m;
  m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  m.answers = {_servicePtr(ttl), _srv(ttl), _txt(ttl), _a(ttl), _enumerationPtr(ttl)};
  _transport.sendMulticast(m);
}

void MdnsResponder::_onReceived(const dns::Message& query, const IpAddress& sender, quint16 senderPort) {
  // The responder's own announcements come back through multicast loopback and end here.
  if (query.isResponse() || query.questions.isEmpty()) return;
  if (!_localNetworksAge.isValid() || _localNetworksAge.elapsed() > kLocalNetworksMaxAgeMs) {
    _localNetworks = _localNetworksProvider ? _localNetworksProvider() : interfaceNetworks();
    _localNetworksAge.start();
  }
  if (!isOnLinkSource(sender, _localNetworks)) return;
  dns::Message reply;
  reply.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  auto known = [&](const dns::Record& r) {
    for (const dns::Record& k : query.answers) {
      // A known answer counts only while at least half its lifetime is left. With a TTL of 120, a
      // listed 60 suppresses the record, while 59 gets it sent again and so refreshed.
      if (k.sameData(r) && k.ttl >= r.ttl / 2) return true;
    }
    return false;
  };
  auto answer = [&](const dns::Record& r) {
    if (known(r)) return;
    // Several questions in one query can lead to the same record, for example SRV and ANY for the
    // instance name.
    for (const dns::Record& a : reply.answers) {
      if (a.sameData(r)) return;
    }
    reply.answers << r;
  };
  auto additional = [&](const dns::Record& r) {
    for (const dns::Record& a : reply.answers + reply.additionals) {
      if (a.sameData(r)) return;
    }
    reply.additionals << r;
  };
  auto matches = [](quint16 asked, quint16 type) { return asked == type || asked == dns::ANY; };

  for (const dns::Question& q : query.questions) {
    if (q.klass != dns::kClassIn && q.klass != dns::ANY) continue;
    const dns::Name enumeration = kEnumerationPrefix + dns::nameFromText(_service.domain);
    if (dns::sameName(q.name, enumeration) && matches(q.type, dns::PTR)) {
      answer(_enumerationPtr(kTtl));
    } else if (dns::sameName(q.name, serviceName()) && matches(q.type, dns::PTR)) {
      answer(_servicePtr(kTtl));
      additional(_srv(kTtl));
      additional(_txt(kTtl));
      additional(_a(kTtl));
    } else if (dns::sameName(q.name, instanceName())) {
      if (matches(q.type, dns::SRV)) {
        answer(_srv(kTtl));
        additional(_a(kTtl));
      }
      if (matches(q.type, dns::TXT)) answer(_txt(kTtl));
    } else if (dns::sameName(q.name, hostName()) && matches(q.type, dns::A)) {
      answer(_a(kTtl));
    }
  }
  // Additional records alone make no reply: a browser that already listed the service PTR gets
  // nothing, even though SRV, TXT and A were collected for it.
  if (reply.answers.isEmpty()) return;

  if (senderPort != MdnsTransport::kPort) {
    // A one-shot query from an ordinary resolver: answer it directly, as a unicast DNS
    // server would, echoing its id and questions (RFC 6762, section 6.7).
    reply.id = query.id;
    reply.questions = query.questions;
    for (dns::Record& r : reply.answers) {
      // The usual 120 becomes 10, since an ordinary resolver does not hear the goodbye and should
      // not keep the record for long.
      r.ttl = std::min<quint32>(r.ttl, 10);
      // The flag is the top bit of the class, so class IN would go out as 0x8001, which an
      // ordinary resolver does not take for IN.
      r.cacheFlush = false;
    }
    for (dns::Record& r : reply.additionals) {
      r.ttl = std::min<quint32>(r.ttl, 10);
      r.cacheFlush = false;
    }
    _transport.sendTo(reply, sender, senderPort);
    return;
  }
  _transport.sendMulticast(reply);
}
