// How long the window's event loop stalls while the document viewer opens a large PDF (a
// scanned book of about 100 MB, or a text of thousands of pages): the longest gap between
// ticks of a 5 ms timer from the push of the page until its pages are known and drawn. The
// baseline in the same run is the same document given at once to a plain PDF view on the
// event loop; a bare page, the viewer on another file and on a one-page PDF are shown for
// comparison. Medians of several openings, as the machine may be busy. Prints figures and
// their ratio; not a pass/fail test.
//
// Usage: bench_pdf_open [MiB] [pages]   (default 100 MiB of scanned pages; with `pages`, a
// text of that many pages instead)
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "bench_support.h"
#include "theme/app_theme.h"
#include "toolkit/navigator.h"
#include "viewers/document_viewer.h"

namespace {

constexpr int kSettleMs = 800;
constexpr int kRuns = 5;  // the machine may be busy: medians of several openings

struct Stalls {
  qint64 longestMs = 0;
  double seconds = 0;
};

// Runs the event loop until `done` holds, then `settleMs` longer (the pages being drawn),
// timing its stalls.
Stalls measure(const std::function<bool()>& done, int settleMs) {
  Stalls s;
  qint64 doneAt = -1;
  s.longestMs = runTimingStalls([&](qint64 now) {
    if (doneAt < 0 && done()) {
      doneAt = now;
      s.seconds = now / 1000.0;
    }
    return (doneAt >= 0 && now - doneAt >= settleMs) || now > 120000;
  });
  return s;
}

// A PDF of A4 pages, each holding a photo-like picture of noise (stored compressed, as a
// scan is), until the file reaches `mib`.
// Or a long text: `pages` pages of a few lines each (a manual of thousands of pages).
bool writeTextPdf(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A5));
  QPainter p(&writer);
  for (int page = 0; page < pages; ++page) {
    if (page > 0) writer.newPage();
    for (int line = 0; line < 20; ++line)
      p.drawText(QPointF(100, 200 + line * 180), QStringLiteral("Page %1, line %2 of a long manual").arg(page + 1).arg(line));
  }
  return p.end();
}

bool writePdf(const QString& path, double mib) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(150);
  QPainter p(&writer);
  QImage picture(900, 1200, QImage::Format_RGB32);
  const qint64 perPage = 600 * 1024;  // about what one such picture takes in the file
  const int pages = std::max(1, int(mib * 1024 * 1024 / perPage));
  for (int page = 0; page < pages; ++page) {
    if (page > 0) writer.newPage();
    for (int y = 0; y < picture.height(); ++y) {
      auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
      for (int x = 0; x < picture.width(); ++x) line[x] = 0xff000000u | (QRandomGenerator::global()->generate() & 0x3f3f3fu) | ((x + y + page) & 0xc0) << 8;
    }
    p.drawImage(QRect(0, 0, writer.width(), writer.height() * 9 / 10), picture);
    p.drawText(QRect(0, writer.height() * 9 / 10, writer.width(), writer.height() / 10), Qt::AlignCenter,
               QStringLiteral("Page %1").arg(page + 1));
  }
  return p.end();
}

Stalls openOnce(Navigator& navigator, const QString& path, int* pages) {
  auto* viewer = new DocumentViewer(FileInfo::fromFile(path), nullptr, {});
  QCoro::connect(navigator.push(viewer), &navigator, [](const QVariant&) {});
  const Stalls s = measure([viewer] { return viewer->pageCount() > 0 || viewer->errorText().has_value(); }, kSettleMs);
  *pages = viewer->pageCount();
  navigator.pop();
  measure([] { return true; }, 300);
  return s;
}

// The way a plain view opens it: the document loaded and given to the view on the event
// loop at once.
Stalls openDirect(Navigator& navigator, const QString& path) {
  QPdfDocument owned;  // outlives the view, which is deleted while the loop below runs
  QPdfDocument* document = &owned;
  auto* view = new QPdfView;
  view->setPageMode(QPdfView::PageMode::MultiPage);
  view->setZoomMode(QPdfView::ZoomMode::FitInView);
  QCoro::connect(navigator.push(view), &navigator, [](const QVariant&) {});
  bool started = false;
  const Stalls s = measure(
      [&] {
        if (!started) {
          started = true;
          document->load(path);
          view->setDocument(document);
        }
        return document->pageCount() > 0;
      },
      kSettleMs);
  navigator.pop();
  measure([] { return true; }, 300);
  return s;
}

qint64 median(QList<qint64> values) {
  std::sort(values.begin(), values.end());
  return values.isEmpty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  drawOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  const double mib = argc > 1 ? QByteArray(argv[1]).toDouble() : 100;
  AppTheme::applyDark();
  QTemporaryDir dir;
  const QString small = dir.filePath(QStringLiteral("small.pdf"));
  const QString large = dir.filePath(QStringLiteral("large.pdf"));
  const int textPages = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
  if (!writePdf(small, 0.5) || !(textPages > 0 ? writeTextPdf(large, textPages) : writePdf(large, mib))) {
    std::fprintf(stderr, "cannot write the PDFs\n");
    return 1;
  }
  Navigator navigator(new QLabel(QStringLiteral("folder")));
  navigator.resize(1000, 760);
  navigator.show();
  measure([] { return true; }, 300);

  // The parts on their own: the document's load call and the page sizes a view lays out.
  for (const QString& path : {small, large}) {
    QElapsedTimer t;
    t.start();
    QPdfDocument doc;
    doc.load(path);
    const qint64 loadMs = t.elapsed();
    t.restart();
    for (int i = 0; i < doc.pageCount(); ++i) (void)doc.pagePointSize(i);
    const qint64 sizesMs = t.elapsed();
    t.restart();
    (void)doc.render(0, QSize(700, 990));
    std::printf("%s: load %lld ms, page sizes %lld ms, one page drawn %lld ms\n", qPrintable(QFileInfo(path).fileName()),
                loadMs, sizesMs, t.elapsed());
  }
  int smallPages = 0, largePages = 0, none = 0;
  const QString other = dir.filePath(QStringLiteral("book.epub"));
  {
    QFile f(other);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write("x");
  }
  (void)openOnce(navigator, small, &smallPages);  // the first opening sets up what every later one shares
  QList<qint64> bare, notPdf, smallStall, direct, viewer;
  double knownAfter = 0;
  for (int run = 0; run < kRuns; ++run) {
    QCoro::connect(navigator.push(new QLabel(QStringLiteral("a bare page"))), &navigator, [](const QVariant&) {});
    bare << measure([] { return true; }, kSettleMs).longestMs;
    navigator.pop();
    notPdf << openOnce(navigator, other, &none).longestMs;
    smallStall << openOnce(navigator, small, &smallPages).longestMs;
    direct << openDirect(navigator, large).longestMs;
    const Stalls big = openOnce(navigator, large, &largePages);
    viewer << big.longestMs;
    knownAfter += big.seconds / kRuns;
  }
  std::printf("large PDF                                  %.1f MiB, %d pages\n", QFileInfo(large).size() / 1048576.0,
              largePages);
  std::printf("median longest stall of %d openings:\n", kRuns);
  std::printf("  a bare page                              %lld ms\n", median(bare));
  std::printf("  the viewer on a file it does not show    %lld ms\n", median(notPdf));
  std::printf("  the viewer on a one-page PDF             %lld ms\n", median(smallStall));
  std::printf("  large PDF given to a view at once        %lld ms (baseline)\n", median(direct));
  std::printf("  large PDF in the viewer                  %lld ms (target under 50 ms), pages known after %.2f s\n",
              median(viewer), knownAfter);
  std::printf("ratio viewer / view at once                %.2f\n",
              median(direct) > 0 ? double(median(viewer)) / double(median(direct)) : 0.0);
  return 0;
}
