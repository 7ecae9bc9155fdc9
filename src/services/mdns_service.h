#pragma once

#include <qcoro/qcorotask.h>

#include "platform/ip_address.h"
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/device_info.h"
#include "platform/mdns/mdns_browser.h"
#include "platform/mdns/mdns_responder.h"
#include "utils/result.h"

// Makes an online instance findable as a "_lanfile._tcp" service and finds the others.
// Also chooses the one IPv4 address under which the instance presents itself.
class MdnsService : public QObject {
  Q_OBJECT

 public:
  static inline const QString kServiceType = QStringLiteral("_lanfile._tcp");
  static inline const QString kDomain = QStringLiteral("local");

  // The IPv4 addresses of the computer's interfaces that are up, in listed order.
  using AddressLister = std::function<QList<IpAddress>()>;

  MdnsService(QString deviceName, QString platform, QObject* parent = nullptr);
  ~MdnsService() override;

  // Seams for tests; the defaults are the platform's listing and five seconds.
  void setAddressLister(AddressLister lister) { _addressLister = std::move(lister); }
  void setBrowseDuration(std::chrono::milliseconds d) { _browseDuration = d; }

  // Announces the instance with the given HTTP port. Answers the chosen address, or
  // none when there is no usable address or an announcement is already up. When port
  // 5353 or multicast cannot be used the address is still answered and nothing is
  // announced. Other failures are passed on.
  Result<std::optional<QString>> startAdvertising(quint16 port);
  void stopAdvertising();
  bool isAdvertising() const { return _server != nullptr; }

  // Browses for the browse duration and answers every instance found, in order.
  QCoro::Task<Result<QList<DeviceInfo>>> discover();

  std::optional<QString> _getLocalIPv4();
  static int _ipPreferenceScore(const QString& address);
  static std::optional<QString> _parseTxt(const QList<QByteArray>& strings, const QString& key);
  static DeviceInfo deviceFromInstance(const MdnsFoundInstance& instance);
  static QList<IpAddress> platformIPv4Addresses();

  // The offer of encrypted transfers that the next announcement carries as the TXT
  // strings "tls={port}" and "fp={fingerprint}" after the usual ones; none: not offered.
  void setTlsOffer(quint16 securePort, QString fingerprint) {
    _tlsOffer = securePort > 0 && !fingerprint.isEmpty() ? std::optional(std::pair(securePort, fingerprint))
                                                         : std::nullopt;
  }

  QString deviceName() const { return _deviceName; }
  // The instance name of the next announcement; one that is up keeps its name.
  void setDeviceName(const QString& name) { _deviceName = name; }

 private:
  QString _deviceName;
  QString _platform;
  std::unique_ptr<MdnsResponder> _server;
  std::optional<MdnsServiceDescription> _service;
  AddressLister _addressLister;
  std::chrono::milliseconds _browseDuration{5000};
  std::optional<std::pair<quint16, QString>> _tlsOffer;
};
