#include "theme/icons.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QResource>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <iterator>
#include <optional>

namespace Icons {

namespace {
const QString kFontPath = QStringLiteral(":/fonts/MaterialIcons-Regular.ttf");

// The embedded font's bytes, where the resource holds them when stored without compression:
// handed on in place, only the pages that glyph lookups touch are ever loaded.
QByteArray fontData() {
  const QResource resource(kFontPath);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.size() > 0)
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()));
  QFile file(kFontPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An icon name's place in kIconNames, and its code point.
struct IconName {
  quint32 at;
  quint32 length;
  char32_t codepoint;
};

// The names of the font package's variables file, sorted by name at build time.
#include "icon_names.inc"

std::optional<char32_t> codepointOf(const QString& name) {
  const QByteArray key = name.toLatin1();
  const auto nameOf = [](const IconName& e) { return QByteArrayView(kIconNames + e.at, e.length); };
  const auto* end = std::end(kIconEntries);
  const auto* found = std::lower_bound(std::begin(kIconEntries), end, QByteArrayView(key),
                                       [&](const IconName& e, QByteArrayView k) { return nameOf(e) < k; });
  if (found == end || nameOf(*found) != QByteArrayView(key)) return std::nullopt;
  return found->codepoint;
}
}  // namespace

QString glyph(const QString& name) {
  const std::optional<char32_t> cp = codepointOf(name);
  if (!cp) return QString();
  return QString::fromUcs4(&*cp, 1);
}

QFont font(int pixelSize) {
  // Text in the icon font goes through the font database, which learns the font at the first
  // such use; icons themselves are drawn straight from the font (below) and never need it.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFontFromData(fontData());
    return id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
  }();
  QFont f(family);
  f.setPixelSize(pixelSize);
  return f;
}

namespace {
// The icon font at a pixel size. The first is read from the embedded font; every other size
// is made from it and shares its FreeType face, where a family looked up through the font
// database opens a face for each size (and may find a copy installed on the system, WOFF2
// among them, decompressed at each opening). Used on the GUI thread only, as pixmaps are.
QRawFont rawFont(int pixelSize) {
  // Kept for the whole run on purpose: the faces would otherwise be released after the
  // application and its font machinery are gone.
  static auto* const sizes = new QHash<int, QRawFont>;
  auto it = sizes->constFind(pixelSize);
  if (it != sizes->constEnd()) return *it;
  QRawFont f;
  if (sizes->isEmpty()) {
    f.loadFromData(fontData(), pixelSize, QFont::PreferDefaultHinting);
  } else {
    f = sizes->constBegin().value();
    f.setPixelSize(pixelSize);
  }
  sizes->insert(pixelSize, f);
  return f;
}

// One glyph drawn as a text line of it is laid out in a square: centred on its advance and
// on its ascent and descent, at whole pixels.
QPixmap drawGlyph(char32_t codepoint, const QColor& color, int pixels) {
  if (pixels <= 0) return QPixmap();
  QPixmap pm(pixels, pixels);
  pm.fill(Qt::transparent);
  if (codepoint == 0) return pm;
  const QRawFont f = rawFont(pixels);
  if (!f.isValid()) return pm;
  const QList<quint32> indexes = f.glyphIndexesForString(QString::fromUcs4(&codepoint, 1));
  if (indexes.size() != 1 || indexes.first() == 0) return pm;
  const QList<QPointF> advances = f.advancesForGlyphIndexes(indexes);
  const qreal advance = advances.isEmpty() ? pixels : advances.first().x();
  QGlyphRun run;
  run.setRawFont(f);
  run.setGlyphIndexes(indexes);
  run.setPositions({QPointF(0, 0)});
  const QPointF baseline(qRound((pixels - advance) / 2), qRound((pixels - (f.ascent() + f.descent())) / 2 + f.ascent()));
  QPainter p(&pm);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(color);
  p.drawGlyphRun(baseline, run);
  return pm;
}

// An icon drawn from the font at the size and pixel ratio it is shown at, when it is first
// shown: a button at one pixel ratio never pays for the other, nor for a disabled look it
// never takes.
class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(char32_t codepoint, QColor color, int size, std::optional<QColor> disabledColor)
      : _codepoint(codepoint), _color(color), _size(size), _disabledColor(disabledColor) {}

  QIconEngine* clone() const override { return new GlyphIconEngine(*this); }
  QString key() const override { return QStringLiteral("DrovanaGlyph"); }

  // Up to twice the icon's size, for screens at twice the pixel density; never stretched.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = qMin(qMin(size.width(), size.height()), 2 * _size);
    return QSize(qMax(side, 0), qMax(side, 0));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(_size, _size), QSize(2 * _size, 2 * _size)};
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const int side = actualSize(size, mode, state).width();
    const quint64 key = (quint64(mode) << 32) | quint32(side);
    auto it = _drawn.constFind(key);
    if (it != _drawn.constEnd()) return *it;
    QPixmap pm;
    if (mode == QIcon::Disabled && _disabledColor) {
      pm = drawGlyph(_codepoint, *_disabledColor, side);
    } else {
      pm = drawGlyph(_codepoint, _color, side);
      // The other looks as the style makes them from the normal one, as for any icon.
      if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyleOption option(0);
        option.palette = QGuiApplication::palette();
        const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &option);
        if (!generated.isNull()) pm = generated;
      }
    }
    _drawn.insert(key, pm);
    return pm;
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pm = pixmap(size * scale, mode, state);
    pm.setDevicePixelRatio(scale);
    return pm;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    QPixmap pm = pixmap(rect.size() * ratio, mode, state);
    pm.setDevicePixelRatio(ratio);
    const QSize shown = pm.deviceIndependentSize().toSize();
    painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2,
                                                      (rect.height() - shown.height()) / 2),
                              shown),
                        pm);
  }

 private:
  char32_t _codepoint;
  QColor _color;
  int _size;
  std::optional<QColor> _disabledColor;
  QHash<quint64, QPixmap> _drawn;
};
}  // namespace

QIcon icon(const QString& name, const QColor& color, int size, std::optional<QColor> disabledColor) {
  return QIcon(new GlyphIconEngine(codepointOf(name).value_or(0), color, size, disabledColor));
}

}  // namespace Icons
