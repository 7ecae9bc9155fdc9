// How long the window's event loop stalls while a large file goes to a paired headless
// peer: the longest gap between ticks of a 5 ms timer, with the main window open on the
// Send tab (the transfer panel redrawing) and, as the baseline in the same run, the same
// upload with no window. Prints figures and their ratio; not a pass/fail test.
//
// Usage: bench/ui_stall [MiB]   (default 1024), which runs it in a network namespace of its
// own: both instances go online and pair as two machines would.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/drovana_app.h"
#include "app/startup.h"
#include "platform/http/http_client.h"
#include "screens/home_page.h"
#include "services/device_discovery_controller.h"
#include "theme/app_theme.h"
#include "transfer/transfer_manager.h"

namespace {

struct Stalls {
  qint64 longestMs = 0;
  qint64 ticks = 0;
  double seconds = 0;
};

// Runs the event loop until `done` holds, timing the gaps between ticks of a 5 ms timer.
Stalls measure(const std::function<bool()>& done) {
  Stalls s;
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QEventLoop loop;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    s.longestMs = std::max(s.longestMs, now - last);
    last = now;
    ++s.ticks;
    if (done()) loop.quit();
  });
  tick.start(5);
  loop.exec();
  s.seconds = clock.nsecsElapsed() / 1e9;
  return s;
}

// A headless instance that goes online and accepts every pairing request; answers its
// port once it is online.
int startPeer(QProcess& peer, const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.remove(QStringLiteral("XDG_DATA_HOME"));
  peer.setProcessEnvironment(env);
  peer.start(QStringLiteral(DROVANA_PEER_BIN), {QStringLiteral("--online"), QStringLiteral("--accept")});
  if (!peer.waitForStarted()) return 0;
  int port = 0;
  bool online = false;
  QElapsedTimer waited;
  waited.start();
  while (!(port && online) && waited.elapsed() < 15000) {
    if (!peer.canReadLine() && !peer.waitForReadyRead(1000)) continue;
    while (peer.canReadLine()) {
      const QList<QByteArray> f = peer.readLine().trimmed().split('\t');
      if (f.value(0) == "port") port = f.value(1).toInt();
      if (f.value(0) == "online") online = true;
    }
  }
  return online ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
  QTemporaryDir dir;
  qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
  QDir().mkpath(dir.filePath(QStringLiteral("home")));
  QCoreApplication::setApplicationName(QStringLiteral("drovana"));
  AppTheme::applyDark();

  const QString source = dir.filePath(QStringLiteral("source.bin"));
  {
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
    for (qint64 i = 0; i < mib; ++i) f.write(block);
  }

  const Result<AppServices> services = buildAppServices();
  if (!services.ok()) return 1;
  DeviceDiscoveryController* controller = services->controller;
  QCoro::waitFor(controller->connect());
  if (!controller->localIp()) {
    std::fprintf(stderr, "no LAN address: run it through bench/ui_stall (a network namespace of its own)\n");
    return 1;
  }
  QProcess peer;
  const int port = startPeer(peer, dir.filePath(QStringLiteral("peer")));
  if (port == 0) {
    std::fprintf(stderr, "the peer did not come online\n");
    return 1;
  }
  DeviceInfo target;
  target.deviceName = QStringLiteral("peer");
  target.host = *controller->localIp();
  target.ipv4 = target.host;
  target.port = port;
  QCoro::waitFor(controller->requestPair(target));
  measure([&] { return controller->pairedDevice().has_value() || !controller->waitingForPairAccept(); });
  if (!controller->pairedDevice()) {
    std::fprintf(stderr, "the peer did not pair\n");
    return 1;
  }
  target = *controller->pairedDevice();
  TransferManager* manager = services->manager;
  int reports = 0;
  QObject::connect(manager, &TransferManager::changed, [&] { ++reports; });
  auto sendOnce = [&] {
    reports = 0;
    const QString id = manager->addTask(target, source);
    const Stalls s = measure([&] { return manager->task(id)->isFinal(); });
    const TransferTask t = *manager->task(id);
    if (t.status != TransferTaskStatus::completed) {
      std::fprintf(stderr, "the upload did not complete: %s\n", qPrintable(t.error.value_or(QStringLiteral("?"))));
      std::exit(1);
    }
    return s;
  };

  const Stalls idle = measure([start = QDateTime::currentMSecsSinceEpoch()] {
    return QDateTime::currentMSecsSinceEpoch() - start > 1000;
  });
  const Stalls headless = sendOnce();
  const int headlessReports = reports;

  DrovanaApp window(*services);
  window.resize(1000, 700);
  window.show();
  window.homePage()->selectTab(1);
  QCoreApplication::processEvents();
  const Stalls shown = sendOnce();

  std::printf("file size                         %lld MiB\n", mib);
  std::printf("idle loop, longest stall          %lld ms\n", idle.longestMs);
  std::printf("no window: upload time            %.1f s (%d progress notifications)\n", headless.seconds,
              headlessReports);
  std::printf("no window: longest stall          %lld ms (baseline)\n", headless.longestMs);
  std::printf("window open: upload time          %.1f s (%d progress notifications)\n", shown.seconds, reports);
  std::printf("window open: longest stall        %lld ms (target under 50 ms)\n", shown.longestMs);
  std::printf("ratio stall window / no window    %.2f\n",
              headless.longestMs > 0 ? double(shown.longestMs) / double(headless.longestMs) : 0.0);
  QCoro::waitFor(controller->disconnect());
  peer.terminate();
  peer.waitForFinished(5000);
  return 0;
}
