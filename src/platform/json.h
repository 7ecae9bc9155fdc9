#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Wire and stored JSON keep the key order in which they were built.
using Json = nlohmann::ordered_json;

namespace json {

// Compact text (no spaces), UTF-8, keys in insertion order.
QByteArray dump(const Json& value);

// Parses UTF-8 text; none when it is not JSON.
std::optional<Json> parse(const QByteArray& text);

inline std::string str(const QString& s) {
  return s.toStdString();
}
inline QString qstr(const Json& v) {
  return QString::fromStdString(v.get<std::string>());
}

}  // namespace json
