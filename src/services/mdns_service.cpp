/*
 * Announces this instance over multicast DNS and collects the announcements of others as
 * DeviceInfo records. Announcing first picks one IPv4 address, then builds the service description
 * with its TXT strings and hands it to a responder. A held responder is what marks the
 * announcement as up, so starting again does nothing until it is stopped. Browsing is independent
 * of that state: it uses a browser of its own and reads back TXT keys that announcing writes.
 */
#include "services/mdns_service.h"

#include "platform/tls/tls_identity.h"

#include <qcoro/qcorotimer.h>

#include <QSysInfo>
#include <algorithm>

#include "platform/console.h"
#include "platform/network_interfaces.h"

MdnsService::MdnsService(QString deviceName, QString platform, QObject* parent)
    : QObject(parent), _deviceName(std::move(deviceName)), _platform(std::move(platform)) {}

MdnsService::~MdnsService() = default;

QList<IpAddress> MdnsService::platformIPv4Addresses() {
  QList<IpAddress> out;
  for (const NetworkInterface& i : networkInterfaces()) {
    if (!i.up) continue;
    for (const NetworkInterface::Entry& e : i.entries) {
      const IpAddress a = e.ip;
      if (a.protocol() != IpAddress::IPv4Protocol) continue;
      // Link-local addresses are not offered to peers.
      if (a.isInSubnet(IpAddress(QStringLiteral("169.254.0.0")), 16)) continue;
      out << a;
    }
  }
  return out;
}

int MdnsService::_ipPreferenceScore(const QString& a) {
  if (a == QLatin1String("192.168.49.1") || a == QLatin1String("192.168.43.1")) return 300;
  if (a.startsWith(QLatin1String("192.168.49.")) || a.startsWith(QLatin1String("192.168.43."))) return 200;
  if (a.startsWith(QLatin1String("10."))) return 100;
  return 0;
}

std::optional<QString> MdnsService::_getLocalIPv4() {
  const QList<IpAddress> listed = _addressLister ? _addressLister() : platformIPv4Addresses();
  QStringList candidates;
  for (const IpAddress& a : listed) {
    // An injected lister may return other kinds of address, and the platform listing does not drop
    // loopback.
    if (a.protocol() != IpAddress::IPv4Protocol || a.isLoopback()) continue;
    candidates << a.toString();
  }
  if (candidates.isEmpty()) return std::nullopt;
  // The sort is stable, so among equal scores the address listed first is chosen.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const QString& x, const QString& y) { return _ipPreferenceScore(x) > _ipPreferenceScore(y); });
  return candidates.first();
}

std::optional<QString> MdnsService::_parseTxt(const QList<QByteArray>& strings, const QString& key) {
  const QByteArray prefix = key.toUtf8() + '=';
  for (const QByteArray& s : strings) {
    // The '=' in the prefix keeps "tls" from matching "tlsx=1". The first match wins, and a key
    // with an empty value gives an empty string, not none.
    if (s.startsWith(prefix)) return QString::fromUtf8(s.mid(prefix.size())).trimmed();
  }
  return std::nullopt;
}

DeviceInfo MdnsService::deviceFromInstance(const MdnsFoundInstance& f) {
  DeviceInfo d;
  d.deviceName = dns::nameToText(f.name);
  d.platform = _parseTxt(f.txt, QStringLiteral("platform")).value_or(QStringLiteral("unknown"));
  bool ok = false;
  const qint64 txtPort = _parseTxt(f.txt, QStringLiteral("httpPort")).value_or(QString()).toLongLong(&ok);
  // A missing or non-numeric httpPort leaves ok false, and the port of the found instance is used.
  d.port = ok ? txtPort : f.port;
  d.host = dns::nameToText(f.target);
  if (!f.ipv4.isEmpty()) d.ipv4 = f.ipv4.first().toString();
  if (!f.ipv6.isEmpty()) d.ipv6 = f.ipv6.first().toString();
  // An offer of encrypted transfers counts only when both parts are well formed.
  const QString fp = TlsIdentity::normalizedFingerprint(_parseTxt(f.txt, QStringLiteral("fp")).value_or(QString()));
  const qint64 tlsPort = _parseTxt(f.txt, QStringLiteral("tls")).value_or(QString()).toLongLong(&ok);
  // Here ok tells of the tls value. A port of 70000 or an empty fingerprint leaves both fields
  // unset.
  if (!fp.isEmpty() && ok && tlsPort > 0 && tlsPort <= 65535) {
    d.keyFingerprint = fp;
    d.securePort = tlsPort;
  }
  return d;
}

Result<std::optional<QString>> MdnsService::startAdvertising(quint16 port) {
  using R = Result<std::optional<QString>>;
  if (_server) return std::optional<QString>();
  const std::optional<QString> address = _getLocalIPv4();
  if (!address) return std::optional<QString>();

  MdnsServiceDescription service;
  service.instanceName = _deviceName;
  service.serviceType = kServiceType;
  service.domain = kDomain;
  service.targetHost = QSysInfo::machineHostName();
  service.port = port;
  service.address = IpAddress(*address);
  service.txt = {("platform=" + _platform).toUtf8(), "httpPort=" + QByteArray::number(port),
                 ("ip=" + *address).toUtf8()};
  if (_tlsOffer) {
    service.txt << "tls=" + QByteArray::number(_tlsOffer->first) << ("fp=" + _tlsOffer->second).toLatin1();
  }
  _service = service;
  auto responder = std::make_unique<MdnsResponder>(service);
  const Status started = responder->start();
  if (!started.ok()) {
    _service.reset();
    const QString text = started.error();
    // The cause is recognised by the error's wording, so changing the responder's messages can
    // turn this case into a failure. _server stays empty, and a later call tries again.
    if (text.contains(QLatin1String("5353")) || text.contains(QLatin1String("Address already in use")) ||
        text.contains(QLatin1String("multicast sockets"))) {
      // Serve HTTP without being announced.
      return std::optional<QString>(*address);
    }
    return R::failure(text);
  }
  _server = std::move(responder);
  return std::optional<QString>(*address);
}

void MdnsService::stopAdvertising() {
  if (_server) _server->stop();
  _server.reset();
  _service.reset();
}

QCoro::Task<Result<QList<DeviceInfo>>> MdnsService::discover() {
  using R = Result<QList<DeviceInfo>>;
  auto browser = std::make_unique<MdnsBrowser>(kServiceType, kDomain);
  const Status started = browser->start();
  if (!started.ok()) {
    consoleFailure(QStringLiteral("MdnsService.discover"), started.error());
    co_return R::failure(started.error());
  }
  // The browser lives in the coroutine's frame across this wait, and is stopped before its results
  // are read.
  co_await QCoro::sleepFor(_browseDuration);
  browser->stop();
  QList<DeviceInfo> devices;
  for (const MdnsFoundInstance& f : browser->found()) devices << deviceFromInstance(f);
  co_return devices;
}
