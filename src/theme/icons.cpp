#include "theme/icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <algorithm>
#include <optional>
#include <vector>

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
  // The variables file, where the resource holds it when stored uncompressed, and its
  // entries sorted by name: a name is looked up in place, without a string per entry.
  QByteArray names;
  struct Entry {
    quint32 at = 0;  // the name within `names`
    quint32 length = 0;
    char32_t codepoint = 0;
    QByteArrayView name(const QByteArray& in) const { return QByteArrayView(in.constData() + at, length); }
  };
  std::vector<Entry> entries;

  Catalogue() {
    const int id = addFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (id >= 0) family = QFontDatabase::applicationFontFamilies(id).value(0);
    const QResource vars(QStringLiteral(":/fonts/_variables.scss"));
    if (vars.isValid() && vars.compressionAlgorithm() == QResource::NoCompression) {
      names = QByteArray::fromRawData(reinterpret_cast<const char*>(vars.data()), qsizetype(vars.size()));
    } else {
      QFile file(QStringLiteral(":/fonts/_variables.scss"));
      if (file.open(QIODevice::ReadOnly)) names = file.readAll();
    }
    readCodepoints();
  }

  // The entries of the variables file, `"name": e84d,` one a line, read by hand in half the
  // time a regular expression over its 2000 lines takes (about 3 ms, before the first frame).
  void readCodepoints() {
    entries.reserve(2400);
    const QByteArrayView text(names);
    for (qsizetype begin = 0; begin < text.size();) {
      qsizetype end = text.indexOf('\n', begin);
      if (end < 0) end = text.size();
      const QByteArrayView line = text.sliced(begin, end - begin).trimmed();
      const qsizetype lineAt = line.isEmpty() ? begin : line.data() - text.data();
      begin = end + 1;
      if (!line.startsWith('"')) continue;
      const qsizetype close = line.indexOf('"', 1);
      if (close <= 1 || close + 1 >= line.size() || line.at(close + 1) != ':') continue;
      const QByteArrayView name = line.sliced(1, close - 1);
      const bool nameOk = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      });
      if (!nameOk) continue;
      QByteArrayView value = line.sliced(close + 2).trimmed();
      if (value.endsWith(',')) value.chop(1);
      bool ok = false;
      const uint cp = value.trimmed().toUInt(&ok, 16);
      if (ok) entries.push_back(Entry{quint32(lineAt + 1), quint32(name.size()), cp});
    }
    // Sorted by name; of a name given twice, the later line stands (found last below).
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const Entry& a, const Entry& b) { return a.name(names) < b.name(names); });
  }

  std::optional<char32_t> find(const QString& name) const {
    const QByteArray key = name.toLatin1();
    const auto after = std::upper_bound(entries.begin(), entries.end(), QByteArrayView(key),
                                        [this](QByteArrayView k, const Entry& e) { return k < e.name(names); });
    if (after == entries.begin() || (after - 1)->name(names) != QByteArrayView(key)) return std::nullopt;
    return (after - 1)->codepoint;
  }
};

const Catalogue& catalogue() {
  static const Catalogue c;
  return c;
}
}  // namespace

QString glyph(const QString& name) {
  const std::optional<char32_t> cp = catalogue().find(name);
  if (!cp) return QString();
  return QString::fromUcs4(&*cp, 1);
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
