#include "platform/http/content_range.h"

#include <QStringList>

namespace {
qint64 parseNumber(const QString& text) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok);
  return ok ? v : -1;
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
