#pragma once

#include <QString>
#include <optional>

// The network and password of a Wi-Fi join code ("WIFI:S:name;T:WPA;P:secret;;").
struct WifiCredentials {
  WifiCredentials() = default;
  WifiCredentials(QString ssid_, QString password_) : ssid(std::move(ssid_)), password(std::move(password_)) {}
  QString ssid;
  QString password;
  bool operator==(const WifiCredentials&) const = default;
};

// Reads a scanned text as a Wi-Fi code: the "WIFI:" prefix and one-character keys in
// any case, backslash escapes, the last value of a key winning, other keys and stray
// stretches skipped. None unless both S and P are present (an open network has no P).
std::optional<WifiCredentials> parseWifiQrPayload(const std::optional<QString>& text);
