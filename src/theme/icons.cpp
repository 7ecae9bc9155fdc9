#include "theme/icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

namespace Icons {

namespace {
struct Catalogue {
  QString family;
  QHash<QString, char32_t> codepoints;
  Catalogue() {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (id >= 0) family = QFontDatabase::applicationFontFamilies(id).value(0);
    QFile vars(QStringLiteral(":/fonts/_variables.scss"));
    if (vars.open(QIODevice::ReadOnly)) {
      static const QRegularExpression entry(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+))re"));
      auto it = entry.globalMatch(QString::fromUtf8(vars.readAll()));
      while (it.hasNext()) {
        const auto m = it.next();
        codepoints.insert(m.captured(1), m.captured(2).toUInt(nullptr, 16));
      }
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
