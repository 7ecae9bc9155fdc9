#include "theme/icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <algorithm>

namespace Icons {

namespace {
// An embedded font stored without compression is handed to the font database where it
// lies: read from a resource file, the database would keep a heap copy of its 340 KB for
// the rest of the run, where now only the pages the glyph lookups touch are loaded.
int addFont(const QString& resourcePath) {
  const QResource resource(resourcePath);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.size() > 0)
    return QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())));
  return QFontDatabase::addApplicationFont(resourcePath);
}

struct Catalogue {
  QString family;
  QHash<QString, char32_t> codepoints;
  Catalogue() {
    const int id = addFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (id >= 0) family = QFontDatabase::applicationFontFamilies(id).value(0);
    QFile vars(QStringLiteral(":/fonts/_variables.scss"));
    if (vars.open(QIODevice::ReadOnly)) readCodepoints(vars.readAll());
  }

  // The entries of the variables file, `"name": e84d,` one a line, read by hand in half the
  // time a regular expression over its 2000 lines takes (about 3 ms, before the first frame).
  void readCodepoints(const QByteArray& text) {
    codepoints.reserve(2400);
    for (const QByteArray& raw : text.split('\n')) {
      const QByteArray line = raw.trimmed();
      if (!line.startsWith('"')) continue;
      const int close = line.indexOf('"', 1);
      if (close <= 1 || close + 1 >= line.size() || line.at(close + 1) != ':') continue;
      const QByteArray name = line.mid(1, close - 1);
      const bool nameOk = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      });
      if (!nameOk) continue;
      QByteArray value = line.mid(close + 2).trimmed();
      if (value.endsWith(',')) value.chop(1);
      bool ok = false;
      const uint cp = value.trimmed().toUInt(&ok, 16);
      if (ok) codepoints.insert(QString::fromLatin1(name), cp);
    }
  }
};

const Catalogue& catalogue() {
  static const Catalogue c;
  return c;
}
}  // namespace

QString glyph(const QString& name) {
  const auto it = catalogue().codepoints.constFind(name);
  if (it == catalogue().codepoints.constEnd()) return QString();
  const char32_t cp = *it;
  return QString::fromUcs4(&cp, 1);
}

QFont font(int pixelSize) {
  QFont f(catalogue().family);
  f.setPixelSize(pixelSize);
  return f;
}

QIcon icon(const QString& name, const QColor& color, int size) {
  QIcon result;
  for (const qreal dpr : {1.0, 2.0}) {
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color);
    p.setFont(font(size));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph(name));
    p.end();
    result.addPixmap(pm);
  }
  return result;
}

}  // namespace Icons
