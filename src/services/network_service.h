#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/preferences_store.h"

// The display name shown to peers: "Windows-" and four hex digits derived from the
// computer name, or "Drovana Device" when the platform does not tell the name.
// `computerName` replaces the platform query (tests); it answers none on failure.
QString getDeviceDisplayName(const std::function<std::optional<QString>()>& computerName = nullptr);

// Four lower-case hex digits: the low 16 bits of a one-at-a-time hash of the text's
// UTF-16 code units.
QString _shortIdFrom(const QString& text);

// Identity operations of this installation: the user ID shown on the profile screen
// and stored under `device_id`.
class NetworkService {
 public:
  using StoreProvider = std::function<std::shared_ptr<PreferencesStore>()>;

  // The process-wide object, on the program's preferences store.
  static NetworkService& instance();

  // A service on another store (tests).
  explicit NetworkService(StoreProvider store, QString builtInBundleId = QStringLiteral(DROVANA_BUNDLE_ID));

  QString getUid();
  std::optional<QString> getSavedDeviceId();
  QString getDeviceId();
  void saveDeviceId(const QString& id);
  QString getBundleId();

 private:
  StoreProvider _store;
  QString _builtInBundleId;
  std::optional<QString> _deviceId;
};
