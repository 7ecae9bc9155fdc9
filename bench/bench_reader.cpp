// The text reader on a generated novel of about 20 MB (chapters, blank lines, long lines,
// Chinese text): decoding alone against the whole first opening (digest, decoding,
// pagination, outline, cache entry), and the second opening from the cache against
// decoding alone, in one run. Prints figures and their ratios; not a pass/fail test.
//
// Then the pagination by measured rows (as the reading screen cuts its pages) against
// decoding, and the time the contents of 10 000 chapters take to open and show.
//
// Usage: bench_reader [MiB]   (default 20)
#include <QApplication>
#include <QListView>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "platform/preferences_store.h"
#include "reader/text_document.h"
#include "reader/text_loader.h"
#include "bench_support.h"
#include "theme/app_theme.h"
#include "toolkit/dialogs.h"
#include "viewers/reader_contents.h"
#include "viewers/reader_page_layout.h"

int main(int argc, char** argv) {
  drawOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  AppTheme::applyDark();
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("novel.txt"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray chunk;
    for (int chapter = 1; chunk.size() < 4 * 1024 * 1024 || chapter < 2; ++chapter) {
      chunk += "第" + QByteArray::number(chapter) + "章 夜色\n\n";
      for (int p = 0; p < 40; ++p) {
        chunk += "　　他推开门，外面的雨还没有停，街灯在水面上拉出长长的影子。她说：“明天再走吧。”\n\n";
        if (p % 10 == 0) chunk += QByteArray(3000, 'x') + "\n";  // a long line
      }
    }
    for (qint64 written = 0; written < mib * 1024 * 1024; written += chunk.size()) f.write(chunk);
  }
  auto store = PreferencesStore::openAt(dir.filePath(QStringLiteral("prefs.sqlite")));
  const FileInfo file = FileInfo::fromFile(path);

  // Medians of three runs, as the figures of a busy machine wander.
  auto median = [](QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  QElapsedTimer t;
  Result<QString> decoded;
  QList<double> decodeRuns;
  for (int run = 0; run < 3; ++run) {
    t.restart();
    decoded = TextDocument::readTextWithEncoding(path);
    decodeRuns << t.nsecsElapsed() / 1e6;
  }
  const double decodeMs = median(decodeRuns);
  if (!decoded.ok()) return 1;

  // The work of a first opening without its store and pause: decode, paginate, outline.
  t.restart();
  const Result<QString> text = TextDocument::readTextWithEncoding(path);
  const QStringList pages = TextDocument::splitIntoPages(text.value(), TextDocument::metricsFor(QSize(800, 600)));
  const QList<OutlineItem> outline = TextDocument::parseOutlineWithPages(text.value(), pages);
  const double workMs = t.nsecsElapsed() / 1e6;
  t.restart();
  const QString digest = TextDocument::fileMd5(path).value();
  const double md5Ms = t.nsecsElapsed() / 1e6;
  t.restart();
  const QByteArray encoded = TextDocument::encodeCache(pages, outline);
  const double encodeMs = t.nsecsElapsed() / 1e6;
  t.restart();
  (void)TextDocument::decodeCache(encoded);
  const double parseMs = t.nsecsElapsed() / 1e6;

  (void)store->setString(QStringLiteral("bench_probe"), QString::fromUtf8(encoded));
  t.restart();
  const auto fetched = store->getString(QStringLiteral("bench_probe"));
  const double fetchMs = t.nsecsElapsed() / 1e6;
  (void)store->remove(QStringLiteral("bench_probe"));

  auto open = [&](bool* fromCache) {
    TextLoader loader(file, store);
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(loader.load(QSize(800, 600)));
    *fromCache = loader.cameFromCache();
    if (loader.errorMessage()) std::fprintf(stderr, "failed: %s\n", qPrintable(*loader.errorMessage()));
    std::printf("  pages %lld, outline entries %lld\n", qint64(loader.pages().size()), qint64(loader.outline().size()));
    return timer.nsecsElapsed() / 1e6;
  };
  bool hit = false;
  const double firstMs = open(&hit);
  QList<double> cachedRuns;
  for (int run = 0; run < 3; ++run) cachedRuns << open(&hit);
  const double secondMs = median(cachedRuns);
  std::printf("text size                          %.1f MB\n", decoded.value().size() * 2 / 1e6);
  std::printf("decoding alone (baseline)          %.0f ms (median of three)\n", decodeMs);
  std::printf("decoded, paginated and outlined   %.0f ms\n", workMs);
  std::printf("ratio that / decoding              %.2f (target at most 3)\n", workMs / decodeMs);
  std::printf("  digest %.0f ms, cache entry encoded %.0f ms and decoded %.0f ms (%.1f MB)\n", md5Ms, encodeMs, parseMs,
              encoded.size() / 1e6);
  std::printf("  cache entry read from the store %.0f ms\n", fetchMs);
  {
    QElapsedTimer parts;
    parts.start();
    const auto index = store->getString(TextDocument::indexKey(digest));
    const double indexReadMs = parts.nsecsElapsed() / 1e6;
    parts.restart();
    const QByteArray indexBytes = index.ok() && index.value() ? index.value()->toUtf8() : QByteArray();
    const auto fromIndex = TextDocument::documentFromIndex(indexBytes, decoded.value());
    const double cutMs = parts.nsecsElapsed() / 1e6;
    std::printf("  index read %.0f ms (%.1f kB), pages cut from the text by it %.0f ms%s\n", indexReadMs,
                indexBytes.size() / 1e3, cutMs, fromIndex ? "" : " (no index!)");
  }
  std::printf("first opening, whole (store, 200 ms pause) %.0f ms\n", firstMs);
  std::printf("later openings, from the cache     %.0f ms (median of three)%s\n", secondMs,
              hit ? "" : " (not from the cache!)");
  std::printf("ratio cached opening / decoding    %.2f (target at most 1.2)\n", secondMs / decodeMs);

  // The reading screen's pagination: rows measured with the page's font at its width.
  {
    QList<double> runs;
    qsizetype pageCount = 0;
    for (int run = 0; run < 3; ++run) {
      const TextDocument::PageLayout layout = ReaderPageLayout::forView(QSize(800, 600), QStringLiteral("serif"), 20);
      QElapsedTimer timer;
      timer.start();
      const Result<QString> read = TextDocument::readTextWithEncoding(path);
      const TextDocument::PageSpans spans = TextDocument::splitIntoPageSpans(read.value(), layout);
      const QStringList measuredPages = TextDocument::pagesFromSpans(read.value(), spans);
      const QList<OutlineItem> measuredOutline = TextDocument::parseOutlineWithSpans(read.value(), spans);
      runs << timer.nsecsElapsed() / 1e6;
      pageCount = measuredPages.size();
      if (measuredOutline.isEmpty()) std::fprintf(stderr, "measured: no outline\n");
    }
    const double measuredMs = median(runs);
    std::printf("decoded, measured pages, outlined  %.0f ms (median of three; %lld pages at 800x600, size 20)\n",
                measuredMs, qint64(pageCount));
    std::printf("ratio that / decoding              %.2f (target at most 3)\n", measuredMs / decodeMs);
  }

  // The contents of 10 000 chapters: from the call to the sheet laid out and drawn once,
  // the current chapter in view.
  {
    QList<OutlineItem> chapters;
    for (int i = 0; i < 10000; ++i)
      chapters.append(OutlineItem(QStringLiteral("第%1章 夜色渐深，街灯在水面上拉出长长的影子").arg(i + 1), i * 4, 2));
    QWidget host;
    host.resize(800, 900);
    host.show();
    QCoreApplication::processEvents();
    QList<double> runs;
    for (int run = 0; run < 3; ++run) {
      QElapsedTimer timer;
      timer.start();
      Overlay* sheet = openReaderContents(&host, chapters, 4 * 6000, {});
      auto* list = sheet->findChild<QListView*>(QStringLiteral("TocList"));
      (void)sheet->grab();
      runs << timer.nsecsElapsed() / 1e6;
      if (!list || list->currentIndex().row() != 6000) std::fprintf(stderr, "contents: wrong chapter marked\n");
      sheet->finish(std::nullopt);  // deleted by the event loop
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    std::printf("contents of 10 000 chapters open   %.1f ms (median of three; target under 100)\n", median(runs));
  }
  return 0;
}
