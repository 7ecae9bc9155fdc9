/*
 * Derives the name shown to peers and keeps a device ID. The ID is looked up in the preferences
 * store, then in memory, and computed from the bundle ID only when neither has a usable one; the
 * result is then saved to both.
 */
#include "services/network_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSysInfo>

#include "utils/text_hash.h"

namespace {
const QString kDeviceIdKey = QStringLiteral("device_id");
const QString kUnknown = QStringLiteral("unknown");

std::optional<QString> platformComputerName() {
  const QString name = QSysInfo::machineHostName();
  if (name.isNull()) return std::nullopt;
  return name;
}
}  // namespace

QString _shortIdFrom(const QString& text) {
  // For a hash of 0x1234002A the mask changes nothing, and the low 16 bits, 0x002A, are padded to
  // "002a".
  quint32 h = oneAtATimeHash(text) & 0x3FFFFFFFu;  // 30 bits, never 0
  if (h == 0) h = 1;
  return QStringLiteral("%1").arg(h & 0xFFFFu, 4, 16, QLatin1Char('0')).left(4);
}

QString getDeviceDisplayName(const std::function<std::optional<QString>()>& computerName) {
  const std::optional<QString> name = computerName ? computerName() : platformComputerName();
  if (!name) return QStringLiteral("Drovana Device");
  return QStringLiteral("Windows-") + _shortIdFrom(*name);
}

NetworkService& NetworkService::instance() {
  static NetworkService service([] { return PreferencesStore::open(); });
  return service;
}

NetworkService::NetworkService(StoreProvider store, QString builtInBundleId)
    : _store(std::move(store)), _builtInBundleId(std::move(builtInBundleId)) {}

QString NetworkService::getUid() {
  const std::optional<QString> saved = getSavedDeviceId();
  // A saved "unknown" counts as no ID, so it is computed again on the next call.
  if (saved && *saved != kUnknown) return *saved;
  const QString id = getDeviceId();
  saveDeviceId(id);
  return id;
}

std::optional<QString> NetworkService::getSavedDeviceId() {
  auto read = _store()->getString(kDeviceIdKey);
  // A failed read, a missing value and an empty one all fall back to the copy in memory, which is
  // none until saveDeviceId has run.
  if (read.ok() && read.value() && !read.value()->isEmpty()) return *read.value();
  return _deviceId;
}

QString NetworkService::getDeviceId() {
  const QString bundleId = getBundleId();
  if (bundleId.isEmpty()) return kUnknown;
  // The same bundle ID gives the same 32 hex digits, even when nothing was saved.
  const QByteArray digest = QCryptographicHash::hash((kUnknown + bundleId).toUtf8(), QCryptographicHash::Md5);
  if (digest.size() != 16) return kUnknown;
  return QString::fromLatin1(digest.toHex());
}

void NetworkService::saveDeviceId(const QString& id) {
  _deviceId = id;
  // A store that cannot be written leaves the ID in memory only.
  (void)_store()->setString(kDeviceIdKey, id);
}

QString NetworkService::getBundleId() {
  // A desktop program on Linux has no package name that the platform reports, so the
  // identifier fixed at build time is the answer.
  return _builtInBundleId;
}
