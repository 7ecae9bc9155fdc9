#include "platform/http/content_range.h"

#include <QStringList>

namespace {
// Decimal digits only (spaces around them allowed): no sign, at most 18 digits.
qint64 parseNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 18) return -1;
  for (const QChar c : t) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
  }
  return t.toLongLong();
}
}  // namespace

std::variant<ContentRange, QString> parseContentRange(const QByteArray& header) {
  if (header.isNull() || !header.startsWith("bytes ")) {
    return QStringLiteral("Content-Range: bytes start-end/total required");
  }
  const QStringList totalParts = QString::fromLatin1(header.mid(6)).split(QLatin1Char('/'));
  const QStringList rangeParts = totalParts.value(0).split(QLatin1Char('-'));
  if (totalParts.size() != 2 || rangeParts.size() != 2) return QStringLiteral("Invalid Content-Range");
  return ContentRange(parseNumber(rangeParts[0]), parseNumber(rangeParts[1]), parseNumber(totalParts[1]));
}
