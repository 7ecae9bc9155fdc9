#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/preferences_store.h"
#include "reader/text_document.h"
#include "reader/text_loader.h"
#include "test_support.h"

using namespace TextDocument;

namespace {
QString chars(int n, char c = 'a') { return QString(n, QLatin1Char(c)); }

// Rows of a fixed width measured by counting; a "W" takes two places, as a wide glyph would.
PageLayout countingLayout(int rowsPerPage, int width, const QString& key = QStringLiteral("counted")) {
  PageLayout layout;
  layout.rowsPerPage = rowsPerPage;
  layout.key = key;
  layout.rows = [width](QStringView paragraph) {
    QList<qsizetype> rows;
    qsizetype length = 0;
    int used = 0;
    for (QChar c : paragraph) {
      const int w = c == QLatin1Char('W') ? 2 : 1;
      if (used + w > width && length > 0) {
        rows << length;
        length = 0;
        used = 0;
      }
      ++length;
      used += w;
    }
    rows << length;
    return rows;
  };
  return layout;
}

// The rows a page takes under the layout, each paragraph measured on its own as drawn.
qsizetype rowsOnPage(const QString& page, const PageLayout& layout) {
  qsizetype rows = 0;
  for (const QString& paragraph : page.split(QLatin1Char('\n'))) rows += layout.rows(paragraph).size();
  return rows;
}
}  // namespace

// The text reader's document: decoding, digest, pages, outline, cache.
class TestTextDocument : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void metricsAndRows();
  void pagination();
  void progressEvery500Lines();
  void titleLevels_data();
  void titleLevels();
  void contextNeighbours();
  void outlinePagesDriftAfterACutLine();
  void decodingOrder();
  void digestAndCache();
  void loaderPipeline();
  void indexStandsForTheEntry();
  void loaderEnds();
  void tooLargeToOpen();
  void legacyEncodingOfEveryWidth();
  void measuredPages_data();
  void measuredPages();
  void measuredLayoutInTheCache();

 private:
  QTemporaryDir _dir;
};

void TestTextDocument::metricsAndRows() {
  const PageMetrics m = metricsFor(QSize(800, 600));
  QCOMPARE(m.linesPerPage, 15);
  QCOMPARE(m.charsPerRow, 62);
  const PageMetrics inset = metricsFor(QSize(800, 600), 24, 36);
  QCOMPARE(inset.linesPerPage, 13);
  // A window too small for one row still gives one of each.
  const PageMetrics tiny = metricsFor(QSize(40, 50));
  QCOMPARE(tiny.linesPerPage, 1);
  QCOMPARE(tiny.charsPerRow, 1);
  const QList<std::pair<int, int>> rows = {{0, 0}, {1, 2}, {62, 1}, {63, 3}, {100, 3}, {124, 2}, {1000, 18}};
  for (const auto& [length, expected] : rows) QCOMPARE(rowsOf(length, 62), qsizetype(expected));
  // A line longer than an int counts: no wrap-around.
  const qsizetype huge = qsizetype(1) << 32;
  QCOMPARE(rowsOf(huge, 62), huge / 62 + 2);
}

void TestTextDocument::pagination() {
  const PageMetrics m{15, 62};
  QCOMPARE(splitIntoPages(QString(), m), QStringList());
  // Blank lines count no rows: all on one page.
  QCOMPARE(splitIntoPages(QString(40, QLatin1Char('\n')), m).size(), 1);
  // Five lines of 100 characters (3 rows each) fill one page; the sixth starts the next.
  QStringList lines;
  for (int i = 0; i < 6; ++i) lines << chars(100, char('a' + i));
  QStringList pages = splitIntoPages(lines.join(QLatin1Char('\n')), m);
  QCOMPARE(pages.size(), 2);
  QCOMPARE(pages[0], lines.mid(0, 5).join(QLatin1Char('\n')));
  QCOMPARE(pages[1], lines[5]);
  // The worked example: a 1000-character line closes the page before it, makes a page of
  // 15 pieces and starts the next with the last two.
  pages = splitIntoPages(QStringLiteral("head\n") + chars(1000, 'x') + QStringLiteral("\ntail"), m);
  QCOMPARE(pages.size(), 3);
  QCOMPARE(pages[0], QStringLiteral("head"));
  QCOMPARE(pages[1].split(QLatin1Char('\n')).size(), 15);
  QCOMPARE(pages[1].split(QLatin1Char('\n')).first().size(), 62);
  QCOMPARE(pages[2], QString(chars(62, 'x') + QStringLiteral("\n") + chars(8, 'x') + QStringLiteral("\ntail")));
  // "\r" stays part of its line.
  QCOMPARE(splitIntoPages(QStringLiteral("a\r\nb"), m), QStringList{QStringLiteral("a\r\nb")});
}

void TestTextDocument::progressEvery500Lines() {
  for (const auto& [count, calls] : QList<std::pair<int, int>>{{500, 0}, {501, 1}, {1001, 2}}) {
    QList<std::pair<int, int>> seen;
    splitIntoPages(QStringList(count, QStringLiteral("x")).join(QLatin1Char('\n')), PageMetrics{15, 62},
                   [&](int i, int n) { seen.append({i, n}); });
    QCOMPARE(seen.size(), calls);
    if (calls) QCOMPARE(seen.first(), std::make_pair(500, count));
  }
}

void TestTextDocument::titleLevels_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("level");
  const QList<std::pair<QString, int>> cases = {
      {"# Intro", 1},        {"### Setup", 3},          {"#Note", 5},          {"####### Deep", 6},
      {"★ 重要提示", 1},     {"★", 0},                  {"★★", 1},             {"第一章 风起", 2},
      {"第12节", 2},         {"第三部", 2},             {"第三分", 2},         {"第二天早上，他出门了。", 3},
      {"1. Introduction", 3}, {"2024.05.01", 3},        {"1.5", 3},            {"1.", 0},
      {"3、概述", 3},        {"Chapter 3: The Storm", 2}, {"section 5", 2},     {"CHAPTER\t7", 2},
      {"Chapter", 3},        {"CHAPTER ONE", 4},        {"Note:", 4},          {"备注：", 4},
      {"目录", 0},           {"前言", 3},               {"后记", 3},           {"序章", 3},
      {"回家", 3},           {"", 0},                   {"chaptered 1", 0}, {"Chaptered 1", 3},    {"Hello world", 0},
      {QString(40, QLatin1Char('B')), 0},               {"  ## Padded  ", 2},  {"\u3000Note:\u3000", 4},
  };
  for (const auto& [line, level] : cases) QTest::newRow(qPrintable(line.isEmpty() ? QStringLiteral("blank") : line)) << line << level;
}

void TestTextDocument::titleLevels() {
  QFETCH(QString, line);
  QFETCH(int, level);
  const QList<TextLine> lines = {makeLine(QStringLiteral("short")), makeLine(line), makeLine(QStringLiteral("short"))};
  QCOMPARE(analyzeTitleLevel(lines[1], 1, lines), level);
}

void TestTextDocument::contextNeighbours() {
  const QString longLine = chars(51);
  QList<TextLine> lines = {makeLine(longLine), makeLine(QStringLiteral("Note:")), makeLine(QStringLiteral("x"))};
  QCOMPARE(analyzeTitleLevel(lines[1], 1, lines), 0);
  lines = {makeLine(QStringLiteral("x")), makeLine(QStringLiteral("Note:")), makeLine(longLine)};
  QCOMPARE(analyzeTitleLevel(lines[1], 1, lines), 0);
  lines = {makeLine(chars(50)), makeLine(QStringLiteral("Note:")), makeLine(chars(50))};
  QCOMPARE(analyzeTitleLevel(lines[1], 1, lines), 4);
  // U+0085 is trimmed but is no pattern space.
  QVERIFY(isTrimSpace(QChar(0x85)));
  QVERIFY(!isPatternSpace(QChar(0x85)));
  QCOMPARE(makeLine(QStringLiteral("\u0085\uFEFFtitle\u3000")).text, QStringLiteral("title"));
}

void TestTextDocument::outlinePagesDriftAfterACutLine() {
  const PageMetrics m{15, 62};
  // Source line 0 is cut into 17 pieces: the lines after it are assigned the pages of
  // earlier rows, and the last rows are passed over.
  QString text = chars(1000, 'x') + QStringLiteral("\n# One\n");
  for (int i = 0; i < 20; ++i) text += QStringLiteral("plain text line that is not a title at all, really\n");
  text += QStringLiteral("# Two");
  const QStringList pages = splitIntoPages(text, m);
  const QList<OutlineItem> outline = parseOutlineWithPages(text, pages);
  QCOMPARE(outline.size(), 2);
  QCOMPARE(outline[0], OutlineItem(QStringLiteral("# One"), 0, 1));  // row 1 stands on page 0
  QVERIFY(outline[1].pageIndex < pages.size() - 1);
  // Without cuts every line keeps its own page.
  const QString plain = QStringLiteral("# A\n") + QStringList(20, QStringLiteral("text")).join('\n') + QStringLiteral("\n# B");
  const QStringList plainPages = splitIntoPages(plain, m);
  const QList<OutlineItem> plainOutline = parseOutlineWithPages(plain, plainPages);
  QCOMPARE(plainOutline.last().pageIndex, int(plainPages.size()) - 1);
}

void TestTextDocument::decodingOrder() {
  const QString utf8 = writeFile(_dir.filePath(QStringLiteral("u.txt")), QStringLiteral("第一章 风起").toUtf8());
  QCOMPARE(readTextWithEncoding(utf8).value(), QStringLiteral("第一章 风起"));
  // "中文" in GBK is not valid UTF-8.
  const QString gbk = writeFile(_dir.filePath(QStringLiteral("g.txt")), QByteArray("\xD6\xD0\xCE\xC4"));
  QCOMPARE(readTextWithEncoding(gbk).value(), QStringLiteral("中文"));
  // Bytes that GBK and GB2312 refuse but Big5 takes ("中文" in Big5 with a Big5-only
  // trail byte range): Big5.
  const QByteArray big5Only("\xA4\xA4\xA4\xE5\xA1\x40");
  QVERIFY(!decodeWithCharset(big5Only, "GBK"));
  QVERIFY(!decodeWithCharset(big5Only, "GB2312"));
  const QString big5 = writeFile(_dir.filePath(QStringLiteral("b.txt")), big5Only);
  QCOMPARE(readTextWithEncoding(big5).value(), *decodeWithCharset(big5Only, "BIG5"));
  // Bytes no multi-byte charset takes: Latin-1.
  const QString latin = writeFile(_dir.filePath(QStringLiteral("l.txt")), QByteArray("caf\xE9\xFF"));
  QCOMPARE(readTextWithEncoding(latin).value(), QString::fromLatin1("caf\xE9\xFF"));
  QVERIFY(!readTextWithEncoding(_dir.filePath(QStringLiteral("missing.txt"))).ok());
  QVERIFY(isReadable(QStringLiteral("TXT")));
  QVERIFY(!isReadable(QStringLiteral("pdf")));
}

void TestTextDocument::digestAndCache() {
  const QString a = writeFile(_dir.filePath(QStringLiteral("a.txt")), "abc");
  const QString b = writeFile(_dir.filePath(QStringLiteral("other-name.md")), "abc");
  QCOMPARE(fileMd5(a).value(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
  QCOMPARE(fileMd5(b).value(), fileMd5(a).value());  // same content, same entry
  QCOMPARE(cacheKey(fileMd5(a).value()), QStringLiteral("pagination_cache_900150983cd24fb0d6963f7d28e17f72"));
  QVERIFY(!fileMd5(_dir.filePath(QStringLiteral("none"))).ok());

  const QByteArray encoded = encodeCache({QStringLiteral("p1"), QStringLiteral("p2")},
                                         {OutlineItem(QStringLiteral("# T"), 1, 1)});
  QCOMPARE(encoded, QByteArray(R"({"pages":["p1","p2"],"outline":[{"title":"# T","pageIndex":1,"level":1}]})"));
  const auto decoded = decodeCache(encoded);
  QVERIFY(decoded && decoded->ok());
  QCOMPARE(decoded->value().pages, (QStringList{"p1", "p2"}));
  QCOMPARE(decoded->value().outline.first(), OutlineItem(QStringLiteral("# T"), 1, 1));
  QCOMPARE(encodeCache({}, {}), QByteArray(R"({"pages":[],"outline":[]})"));
  // Not JSON or not an object: absent. Wrong types: a failure.
  QVERIFY(!decodeCache("not json"));
  QVERIFY(!decodeCache("[1,2]"));
  const auto wrong = decodeCache(R"({"pages":[1],"outline":[]})");
  QVERIFY(wrong && !wrong->ok());
  const auto wrongOutline = decodeCache(R"({"pages":[],"outline":[{"title":"t","pageIndex":"1","level":1}]})");
  QVERIFY(wrongOutline && !wrongOutline->ok());
}

void TestTextDocument::loaderPipeline() {
  auto store = PreferencesStore::openAt(_dir.filePath(QStringLiteral("prefs.sqlite")));
  // Not a reader format.
  TextLoader pdf(FileInfo::fromFile(writeFile(_dir.filePath(QStringLiteral("x.pdf")), "%PDF")), store);
  await(pdf.load(QSize(800, 600)));
  QCOMPARE(*pdf.errorMessage(), QStringLiteral("unsupported_format:pdf"));
  QVERIFY(!pdf.isLoading());

  // A cache miss: loading, then processing, then ready; the entry is stored.
  QString text = QStringLiteral("# Book\n");
  for (int i = 0; i < 1200; ++i) text += QStringLiteral("line %1 of a story that goes on\n").arg(i);
  text += QStringLiteral("第二章 终");
  const QString path = writeFile(_dir.filePath(QStringLiteral("book.TXT")), text.toUtf8());
  TextLoader first(FileInfo::fromFile(path), store);
  QList<std::tuple<bool, bool, int>> states;
  connect(&first, &TextLoader::changed, this,
          [&] { states.append({first.isLoading(), first.isProcessing(), first.processingStage()}); });
  QSignalSpy ready(&first, &TextLoader::documentReady);
  await(first.load(QSize(800, 600)));
  QCOMPARE(ready.count(), 1);
  QVERIFY(!first.cameFromCache());
  QVERIFY(states.contains(std::make_tuple(false, true, 1)));  // outline detection shown
  QCOMPARE(states.last(), std::make_tuple(false, false, 1));
  QCOMPARE(first.pages(), splitIntoPages(text, metricsFor(QSize(800, 600))));
  QCOMPARE(first.outline().size(), 2);
  QVERIFY(first.hasOutline());
  QCOMPARE(*first.fullText(), text);
  const QString key = cacheKey(fileMd5(path).value());
  QVERIFY(store->getString(key).value().has_value());

  // The same content under another name, in another window: the cached pages.
  const QString copy = writeFile(_dir.filePath(QStringLiteral("copy.md")), text.toUtf8());
  TextLoader second(FileInfo::fromFile(copy), store);
  await(second.load(QSize(400, 300)));
  QVERIFY(second.cameFromCache());
  QCOMPARE(second.pages(), first.pages());
  QCOMPARE(second.outline(), first.outline());

  // A cached entry with values of the wrong types: the load fails with its reason.
  const QString other = writeFile(_dir.filePath(QStringLiteral("other.txt")), "other");
  QVERIFY(store->setString(cacheKey(fileMd5(other).value()), QStringLiteral(R"({"pages":[3],"outline":[]})")).ok());
  TextLoader broken(FileInfo::fromFile(other), store);
  await(broken.load(QSize(800, 600)));
  QVERIFY(broken.errorMessage().has_value());
  QVERIFY(!broken.isProcessing());

  // An empty file: no pages, and an entry with two empty lists.
  const QString empty = writeFile(_dir.filePath(QStringLiteral("empty.txt")), "");
  TextLoader none(FileInfo::fromFile(empty), store);
  await(none.load(QSize(800, 600)));
  QVERIFY(none.pages().isEmpty());
  QVERIFY(!none.errorMessage());
  QCOMPARE(*store->getString(cacheKey(fileMd5(empty).value())).value(), QStringLiteral(R"({"pages":[],"outline":[]})"));

  // A missing file: the digest's failure.
  FileInfo gone = FileInfo::fromFile(_dir.filePath(QStringLiteral("gone.txt")));
  gone.extension = QStringLiteral("txt");
  TextLoader missing(gone, store);
  await(missing.load(QSize(800, 600)));
  QVERIFY(missing.errorMessage().has_value());
}

void TestTextDocument::indexStandsForTheEntry() {
  // A text with blank lines, whole lines in a row and a line cut over two pages.
  QString text = QStringLiteral("第一章 开始\n\n");
  for (int i = 0; i < 40; ++i) text += QStringLiteral("line %1\n").arg(i);
  text += QString(5000, QLatin1Char('x')) + QStringLiteral("\n\nend\n");
  const PageMetrics metrics = metricsFor(QSize(400, 300));
  const PageSpans spans = splitIntoPageSpans(text, metrics);
  const QStringList pages = pagesFromSpans(text, spans);
  QVERIFY(pages.size() > 3);
  const QList<OutlineItem> outline = parseOutlineWithPages(text, pages);
  const QByteArray index = encodeIndex(text.size(), spans, outline);
  const std::optional<CachedDocument> doc = documentFromIndex(index, text);
  QVERIFY(doc);
  QCOMPARE(doc->pages, pages);
  QCOMPARE(doc->outline, outline);
  // An index made for other text is refused, never cut from the wrong text.
  QVERIFY(!documentFromIndex(index, text + QStringLiteral("more")));
  QVERIFY(!documentFromIndex(R"({"length":4,"spans":[[2,9,0]],"outline":[]})", QStringLiteral("abcd")));
  QVERIFY(!documentFromIndex(R"({"length":4,"spans":[[0,2]],"outline":[]})", QStringLiteral("abcd")));
  QVERIFY(!documentFromIndex("not json", QStringLiteral("abcd")));

  // The loader: the index is written beside the entry and used by the next opening; an
  // index that does not fit falls back on the entry, and an entry without an index (from an
  // earlier version) is still a cache hit.
  auto store = PreferencesStore::openAt(_dir.filePath(QStringLiteral("index.sqlite")));
  const QString path = writeFile(_dir.filePath(QStringLiteral("indexed.txt")), text.toUtf8());
  const QString digest = fileMd5(path).value();
  TextLoader first(FileInfo::fromFile(path), store);
  await(first.load(QSize(400, 300)));
  QVERIFY(store->getString(indexKey(digest)).value().has_value());
  const auto reopen = [&] {
    auto loader = std::make_unique<TextLoader>(FileInfo::fromFile(path), store);
    await(loader->load(QSize(900, 900)));
    return loader;
  };
  for (const QString& stale : {QStringLiteral(R"({"length":1,"spans":[],"outline":[]})"), QString()}) {
    if (stale.isEmpty()) QVERIFY(store->remove(indexKey(digest)).ok());
    else QVERIFY(store->setString(indexKey(digest), stale).ok());
    const auto loader = reopen();
    QVERIFY(loader->cameFromCache());
    QCOMPARE(loader->pages(), first.pages());
    QCOMPARE(loader->outline(), first.outline());
  }

  // A text whose entry would pass the store's 4 MiB bound: the entry is not written, the
  // index alone is, and the next opening still comes from it.
  QString big;
  for (int i = 0; i < 120000; ++i) big += QStringLiteral("a line of a long web novel, number %1\n").arg(i);
  const QString bigPath = writeFile(_dir.filePath(QStringLiteral("big.txt")), big.toUtf8());
  const QString bigDigest = fileMd5(bigPath).value();
  TextLoader bigFirst(FileInfo::fromFile(bigPath), store);
  await(bigFirst.load(QSize(400, 300)));
  QVERIFY(!store->getString(cacheKey(bigDigest)).value().has_value());
  QVERIFY(store->getString(indexKey(bigDigest)).value().has_value());
  TextLoader bigAgain(FileInfo::fromFile(bigPath), store);
  await(bigAgain.load(QSize(400, 300)));
  QVERIFY(bigAgain.cameFromCache());
  QCOMPARE(bigAgain.pages(), bigFirst.pages());
}

void TestTextDocument::loaderEnds() {
  // A loader deleted while its work runs touches nothing afterwards (the sanitizer build
  // reports any use of the freed loader).
  QString text;
  for (int i = 0; i < 50000; ++i) text += QStringLiteral("a fairly ordinary line of text number %1\n").arg(i);
  const QString path = writeFile(_dir.filePath(QStringLiteral("long.txt")), text.toUtf8());
  auto* loader = new TextLoader(FileInfo::fromFile(path), nullptr);
  auto run = loader->load(QSize(800, 600));
  QTest::qWait(20);
  QPointer<TextLoader> guard(loader);
  delete loader;
  QTest::qWait(500);
  QVERIFY(!guard);
}

void TestTextDocument::tooLargeToOpen() {
  // A sparse file just over the limit: refused by its size, before any reading.
  const QString path = _dir.filePath(QStringLiteral("huge.txt"));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(kMaxReadableBytes + 1));
  }
  const Result<QString> read = readTextWithEncoding(path);
  QVERIFY(!read.ok());
  QCOMPARE(read.error(), kFileTooLarge);
  TextLoader loader(FileInfo::fromFile(path), nullptr);
  await(loader.load(QSize(800, 600)));
  QCOMPARE(loader.errorMessage(), std::optional<QString>(kFileTooLarge));
  QVERIFY(!loader.isLoading());
  QVERIFY(!loader.isProcessing());
}

void TestTextDocument::legacyEncodingOfEveryWidth() {
  // One-byte, two-byte and (GB18030's) four-byte characters decoded straight into the
  // text: the text comes back whole whatever the mix.
  const QString text = QStringLiteral("abc 中文，标点。\n") + QString::fromUcs4(U"\U00020000") + QStringLiteral(" end");
  for (const char* charset : {"GBK", "GB18030"}) {
    QStringEncoder encoder(charset);
    if (!encoder.isValid()) continue;
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) continue;  // GBK has no four-byte characters
    const std::optional<QString> decoded = decodeWithCharset(bytes, charset);
    QVERIFY2(decoded, charset);
    QCOMPARE(*decoded, text);
  }
  const QByteArray gbk = QByteArray("x\xd6\xd0\xce\xc4y").repeated(1000);
  const std::optional<QString> decoded = decodeWithCharset(gbk, "GBK");
  QVERIFY(decoded);
  QCOMPARE(*decoded, QStringLiteral("x中文y").repeated(1000));
}

void TestTextDocument::measuredPages_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("rowsPerPage");
  QTest::addColumn<int>("width");
  const QString wide = QString(37, QLatin1Char('W')) + chars(11) + QString(20, QLatin1Char('W'));
  QTest::newRow("short lines") << QStringLiteral("a\nbb\n\nccc\nd") << 2 << 10;
  QTest::newRow("a paragraph over many pages") << (QStringLiteral("head\n") + chars(95) + QStringLiteral("\ntail")) << 3 << 10;
  QTest::newRow("wide characters count double") << (wide + QStringLiteral("\n") + wide) << 4 << 9;
  QTest::newRow("paragraph starting near the end") << (QStringLiteral("1\n2\n") + chars(25, 'x') + QStringLiteral("\n\n")) << 3 << 10;
  QTest::newRow("one row a page") << (chars(7) + QStringLiteral("\n\nz")) << 1 << 3;
}

void TestTextDocument::measuredPages() {
  QFETCH(QString, text);
  QFETCH(int, rowsPerPage);
  QFETCH(int, width);
  const PageLayout layout = countingLayout(rowsPerPage, width);
  const PageSpans spans = splitIntoPageSpans(text, layout);
  const QStringList pages = pagesFromSpans(text, spans);
  // Every page fits as drawn, and the pages are the text in order.
  QString joined;
  for (const QString& page : pages) {
    QVERIFY2(rowsOnPage(page, layout) <= rowsPerPage, qPrintable(page));
    joined += page;
  }
  QCOMPARE(QString(joined).remove(QLatin1Char('\n')), QString(text).remove(QLatin1Char('\n')));
  // No page ends early: a page with rows to spare ends before a paragraph that fits a page
  // but not what was left of this one.
  for (qsizetype i = 0; i + 1 < pages.size(); ++i) {
    const qsizetype used = rowsOnPage(pages[i], layout);
    if (used == rowsPerPage) continue;
    const qsizetype next = spans[i + 1].first().start;
    QVERIFY2(next == 0 || text.at(next - 1) == QLatin1Char('\n'), qPrintable(QStringLiteral("page %1 cut early").arg(i)));
    qsizetype end = text.indexOf(QLatin1Char('\n'), next);
    if (end < 0) end = text.size();
    const qsizetype rows = layout.rows(QStringView(text).mid(next, end - next)).size();
    QVERIFY2(used + rows > rowsPerPage && rows <= rowsPerPage, qPrintable(QStringLiteral("page %1 could hold more").arg(i)));
  }
  // The index keeps the layout's key and gives the same pages back.
  const std::optional<CachedDocument> doc = documentFromIndex(encodeIndex(text.size(), spans, {}, layout.key), text);
  QVERIFY(doc);
  QCOMPARE(doc->pages, pages);
  QCOMPARE(doc->layout, layout.key);
}

void TestTextDocument::measuredLayoutInTheCache() {
  // Titles are placed on the page where their line begins, even after cut paragraphs.
  QString text = QStringLiteral("# One\n");
  text += chars(55) + QStringLiteral("\n# Two\n") + chars(30) + QStringLiteral("\n# Three");
  const PageLayout layout = countingLayout(2, 10, QStringLiteral("measured A"));
  const PageSpans spans = splitIntoPageSpans(text, layout);
  const QStringList pages = pagesFromSpans(text, spans);
  const QList<OutlineItem> outline = parseOutlineWithSpans(text, spans);
  QCOMPARE(outline.size(), 3);
  for (const OutlineItem& item : outline) QVERIFY2(pages[item.pageIndex].contains(item.title), qPrintable(item.title));

  auto store = PreferencesStore::openAt(_dir.filePath(QStringLiteral("measured.sqlite")));
  const QString path = writeFile(_dir.filePath(QStringLiteral("measured.txt")), text.toUtf8());
  const QString digest = fileMd5(path).value();
  // An entry the estimate made (no layout key): not trusted by a measured load.
  TextLoader estimated(FileInfo::fromFile(path), store);
  await(estimated.load(QSize(400, 300)));
  QVERIFY(!decodeCache(store->getString(cacheKey(digest)).value()->toUtf8())->value().layout.size());
  const auto open = [&](const PageLayout& l) {
    auto loader = std::make_unique<TextLoader>(FileInfo::fromFile(path), store);
    await(loader->load(l));
    return loader;
  };
  const auto measured = open(layout);
  QVERIFY(!measured->cameFromCache());
  QCOMPARE(measured->pages(), pages);
  QCOMPARE(measured->outline(), outline);
  QCOMPARE(decodeCache(store->getString(cacheKey(digest)).value()->toUtf8())->value().layout, layout.key);
  // The same layout again: the stored pages, from the index or from the entry alone.
  for (bool withIndex : {true, false}) {
    if (!withIndex) QVERIFY(store->remove(indexKey(digest)).ok());
    const auto again = open(layout);
    QVERIFY(again->cameFromCache());
    QCOMPARE(again->pages(), pages);
  }
  // Another layout (another size, font or window): cut again.
  const auto other = open(countingLayout(4, 20, QStringLiteral("measured B")));
  QVERIFY(!other->cameFromCache());
  QVERIFY(other->pages().size() < pages.size());
  // A later load wins over one still running.
  TextLoader twice(FileInfo::fromFile(path), store);
  QCoro::Task<> earlier = twice.load(countingLayout(1, 5, QStringLiteral("measured C")));
  await(twice.load(layout));
  await(std::move(earlier));
  QCOMPARE(twice.pages(), pages);
}

QTEST_MAIN(TestTextDocument)
#include "tst_text_document.moc"
