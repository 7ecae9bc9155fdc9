#include "utils/wifi_qr_payload.h"

std::optional<WifiCredentials> parseWifiQrPayload(const std::optional<QString>& scanned) {
  if (!scanned) return std::nullopt;
  const QString text = scanned->trimmed();
  if (!text.startsWith(QLatin1String("WIFI:"), Qt::CaseInsensitive)) return std::nullopt;
  const qsizetype n = text.size();
  qsizetype pos = 5;
  // One value from `pos`: up to the next unescaped ";" (passed over) or the end.
  auto readValue = [&] {
    QString value;
    while (pos < n) {
      const QChar c = text.at(pos);
      if (c == QLatin1Char('\\')) {
        if (pos + 1 < n) {
          value += text.at(pos + 1);
          pos += 2;
        } else {
          value += c;  // a backslash at the very end stays
          ++pos;
        }
      } else if (c == QLatin1Char(';')) {
        ++pos;
        break;
      } else {
        value += c;
        ++pos;
      }
    }
    return value;
  };
  std::optional<QString> ssid, password;
  while (pos < n) {
    if (text.at(pos) == QLatin1Char(';')) {
      ++pos;  // an empty field
      continue;
    }
    if (pos + 1 < n && text.at(pos + 1) == QLatin1Char(':')) {
      const QChar key = text.at(pos).toUpper();
      pos += 2;
      const QString value = readValue();
      if (key == QLatin1Char('S')) ssid = value;
      if (key == QLatin1Char('P')) password = value;
      continue;
    }
    // Not a key and a colon: skipped up to and including the next ";".
    const qsizetype next = text.indexOf(QLatin1Char(';'), pos);
    pos = next < 0 ? n : next + 1;
  }
  if (!ssid || !password) return std::nullopt;
  return WifiCredentials(*ssid, *password);
}
