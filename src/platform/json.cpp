/*
 * Turns Json into bytes and back without exceptions for bad text: dump puts U+FFFD in place of
 * invalid UTF-8, and parse returns none on a syntax error.
 */
#include "platform/json.h"

namespace json {

QByteArray dump(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Json> parse(const QByteArray& text) {
  Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr,
                           /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace json
