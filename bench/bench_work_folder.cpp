// How long a folder of many files takes to appear in the work folder grid: from the
// screen's creation to the first frame painted with its tiles, against `ls -l` of the same
// folder in the same run. Prints figures and their ratio; not a pass/fail test.
//
// Usage: bench_work_folder [COUNT]   (default 10000)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_support.h"
#include "platform/preferences_store.h"
#include "screens/work_directory_screen.h"
#include "services/device_discovery_controller.h"
#include "services/work_directory_service.h"
#include "theme/app_theme.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_manager.h"
#include "widgets/file_grid.h"

namespace {

// Quits the loop at the first paint of the grid once it holds tiles.
class FirstFrame : public QObject {
 public:
  FirstFrame(FileGridView* grid, QEventLoop* loop) : _grid(grid), _loop(loop) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && _grid->model() && _grid->model()->rowCount() > 0) {
      _painted = true;
      QMetaObject::invokeMethod(_loop, "quit", Qt::QueuedConnection);
    }
    return false;
  }
  bool painted() const { return _painted; }

 private:
  FileGridView* _grid;
  QEventLoop* _loop;
  bool _painted = false;
};

}  // namespace

int main(int argc, char** argv) {
  drawOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  AppTheme::applyDark();
  const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("work"));
  QDir().mkpath(root);
  const QStringList kinds = {"txt", "jpg", "pdf", "mp4", "cpp", "zip", "mp3", "docx"};
  for (int i = 0; i < count; ++i) {
    QFile f(QStringLiteral("%1/file-%2.%3").arg(root).arg(i, 5, 10, QLatin1Char('0')).arg(kinds[i % kinds.size()]));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write("x");
  }

  // Baseline: ls -l of the same folder (the process included, as a user would run it).
  QElapsedTimer t;
  t.start();
  QProcess ls;
  ls.setStandardOutputFile(QProcess::nullDevice());
  ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), root});
  ls.waitForFinished(-1);
  const double lsMs = t.nsecsElapsed() / 1e6;

  auto store = PreferencesStore::openAt(dir.filePath(QStringLiteral("prefs.sqlite")));
  TransferHistory history([store] { return store; });
  TransferManager manager([](const TransferTask&) {});
  DeviceDiscoveryController controller(QStringLiteral("bench"), LocalHttpServerCallbacks{}, root);
  WorkDirectoryService service(root);

  t.restart();
  WorkDirectoryScreen screen(&service, &controller, &manager, &history);
  screen.resize(1000, 700);
  QEventLoop loop;
  FirstFrame watcher(screen.grid(), &loop);
  screen.grid()->viewport()->installEventFilter(&watcher);
  screen.show();
  loop.exec();
  const double shownMs = t.nsecsElapsed() / 1e6;

  // Scrolling to the end paints the last tiles.
  t.restart();
  screen.grid()->scrollToBottom();
  screen.grid()->viewport()->repaint();
  const double scrollMs = t.nsecsElapsed() / 1e6;

  std::printf("files                          %d\n", count);
  std::printf("ls -l (baseline)               %.1f ms\n", lsMs);
  std::printf("grid, creation to first frame  %.1f ms\n", shownMs);
  std::printf("ratio grid / ls -l             %.2f (target at most 2)\n", shownMs / lsMs);
  std::printf("scroll to the end and repaint  %.1f ms\n", scrollMs);
  return watcher.painted() ? 0 : 1;
}
