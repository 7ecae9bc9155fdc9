// Large files opened in the code viewer and the text reader: for each, the longest stall
// of the event loop (the gap between ticks of a 5 ms timer) until the page has settled,
// and the process's peak memory. The baseline, measured in the same run, is the idle event
// loop's longest gap over one second; each stall is printed with its ratio to it. Files
// past the viewers' limits are sparse (their size is what counts); the others hold text.
// Prints figures; not a pass/fail test.
//
// Usage: bench_large_files [code MiB] [novel MiB]   (defaults 24 and 64)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "bench_support.h"
#include "platform/preferences_store.h"
#include "reader/text_loader.h"
#include "theme/app_theme.h"
#include "viewers/code_view.h"
#include "viewers/code_viewer.h"

namespace {

struct Run {
  qint64 longestMs = 0;
  double seconds = 0;
};

// Runs the event loop until `done` holds (or `limitMs` passes), timing its stalls.
Run measure(const std::function<bool()>& done, qint64 limitMs = 600000) {
  Run r;
  QElapsedTimer clock;
  clock.start();
  r.longestMs = runTimingStalls([&](qint64 now) { return done() || now > limitMs; });
  r.seconds = clock.nsecsElapsed() / 1e9;
  return r;
}

double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

bool sparse(const QString& path, qint64 bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.resize(bytes);
}

bool jsonFile(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk = "[\n";
  for (int i = 0; chunk.size() < 1024 * 1024; ++i)
    chunk += "  {\"id\": " + QByteArray::number(i) + ", \"name\": \"item " + QByteArray::number(i) +
             "\", \"tags\": [\"a\", \"b\"], \"price\": 12.5, \"ok\": true},\n";
  for (qint64 written = 0; written < bytes; written += chunk.size()) f.write(chunk);
  f.write("  {}\n]\n");
  return true;
}

bool novelFile(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk;
  for (int chapter = 1; chunk.size() < 4 * 1024 * 1024; ++chapter) {
    chunk += "第" + QByteArray::number(chapter) + "章 夜色\n\n";
    for (int p = 0; p < 40; ++p)
      chunk += "　　他推开门，外面的雨还没有停，街灯在水面上拉出长长的影子。她说：“明天再走吧。”\n\n";
  }
  for (qint64 written = 0; written < bytes; written += chunk.size()) f.write(chunk);
  return true;
}

void report(const char* what, const Run& r, double baselineMs, const QString& outcome) {
  std::printf("%-34s longest stall %5lld ms (%.1fx idle), %.1f s, peak %.0f MiB: %s\n", what, r.longestMs,
              double(r.longestMs) / std::max(1.0, baselineMs), r.seconds, peakMiB(), qPrintable(outcome));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  drawOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  AppTheme::applyDark();
  const qint64 codeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 24;
  const qint64 novelMiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 64;
  QTemporaryDir dir;
  QElapsedTimer idle;
  idle.start();
  const Run baseline = measure([&] { return idle.elapsed() > 1000; });
  std::printf("%-34s longest stall %5lld ms, peak %.0f MiB\n", "idle event loop (baseline)", baseline.longestMs,
              peakMiB());

  // The code viewer: a file it shows (with colours as they come), then one of 2 GiB.
  auto openCode = [&](const char* what, const QString& path) {
    auto* viewer = new CodeViewer(FileInfo::fromFile(path), nullptr, {});
    viewer->resize(1000, 700);
    viewer->show();
    QElapsedTimer shown;
    bool coloured = false;
    const Run r = measure([&] {
      if (viewer->isLoading()) return false;
      if (!shown.isValid()) shown.start();
      coloured = viewer->view()->hasColours();
      return coloured || viewer->errorText() || shown.elapsed() > 30000;
    });
    report(what, r, double(baseline.longestMs),
           viewer->errorText() ? *viewer->errorText()
                               : QStringLiteral("%1 lines shown, %2").arg(viewer->view()->lines().size())
                                     .arg(coloured ? QStringLiteral("coloured") : QStringLiteral("no colours")));
    delete viewer;  // ends its colouring program if still running
  };
  const QString json = dir.filePath(QStringLiteral("data.json"));
  if (!jsonFile(json, codeMiB * 1024 * 1024)) return 1;
  openCode(qPrintable(QStringLiteral("code viewer, %1 MiB .json").arg(codeMiB)), json);
  const QString hugeJson = dir.filePath(QStringLiteral("huge.json"));
  if (!sparse(hugeJson, 2048ll * 1024 * 1024)) return 1;
  openCode("code viewer, 2 GiB .json", hugeJson);

  // The reader: a novel it pages and caches, then one of 1 GiB.
  auto store = PreferencesStore::openAt(dir.filePath(QStringLiteral("prefs.sqlite")));
  auto openNovel = [&](const char* what, const QString& path) {
    TextLoader loader(FileInfo::fromFile(path), store);
    bool done = false;
    QObject::connect(&loader, &TextLoader::documentReady, [&] { done = true; });
    QCoro::Task<> loading = loader.load(QSize(1000, 700));
    const Run r = measure([&] { return done || loader.errorMessage().has_value(); });
    report(what, r, double(baseline.longestMs),
           loader.errorMessage() ? *loader.errorMessage()
                                 : QStringLiteral("%1 pages%2").arg(loader.pages().size())
                                       .arg(loader.cameFromCache() ? QStringLiteral(" (cache)") : QString()));
  };
  const QString novel = dir.filePath(QStringLiteral("novel.txt"));
  if (!novelFile(novel, novelMiB * 1024 * 1024)) return 1;
  openNovel(qPrintable(QStringLiteral("reader, %1 MiB novel").arg(novelMiB)), novel);
  openNovel(qPrintable(QStringLiteral("reader, %1 MiB novel again").arg(novelMiB)), novel);
  const QString hugeNovel = dir.filePath(QStringLiteral("huge.txt"));
  if (!sparse(hugeNovel, 1024ll * 1024 * 1024)) return 1;
  openNovel("reader, 1 GiB novel", hugeNovel);
  return 0;
}
