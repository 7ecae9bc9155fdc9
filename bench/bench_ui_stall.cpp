// How long the window's event loop stalls while the program's services trade with a
// paired headless peer, with the main window open on the Send tab at the work folder's
// root and, as the baseline in the same run, with no window:
//   - FILES files of 10 KiB arrive from the peer (default 10 000), three rounds of each: the
//     longest gap between ticks of a 5 ms timer, the time from the pairing to the last file
//     (median), and the growth of resident memory meanwhile;
//   - one file of MiB goes to the peer (default 1024): the longest gap;
//   - the FILES files go to the peer, all queued at once as a send of many files from the
//     window does: the longest gap and the time until the last has ended.
// Each stall is also given "of its own": less the machine's part, the time the event loop's
// thread waited for a processor that other programs held or, if longer, the time an idle event
// loop held to the same processor stalled at the same moment (the host of a virtual machine
// taking the processor away stops both alike).
// Prints figures and their ratios; not a pass/fail test. 0 leaves a part out.
//
// Usage: bench/ui_stall [MiB] [FILES] [receive|send], which runs it in a network namespace of its own: the
// instances go online and pair as two machines would.
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/drovana_app.h"
#include "app/startup.h"
#include "bench_support.h"
#include "platform/http/http_client.h"
#include "screens/home_page.h"
#include "services/device_discovery_controller.h"
#include "theme/app_theme.h"
#include "transfer/queue_files.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_manager.h"

namespace {

struct Stalls {
  qint64 longestMs = 0;
  qint64 ownMs = 0;  // the longest once what an idle process stalled at the same time is taken out
  qint64 ticks = 0;
  double seconds = 0;
  qint64 peakRssKiB = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Resident memory of this process now.
qint64 rssKiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Idle event loops in processes of their own, one held to each processor, run beside a
// measurement. The host of this virtual machine sometimes takes a processor away for about
// 100 ms; the thread that ran on it seems to have run all along. The probe held to that
// processor stalls at the same moment, while a stall of the program's own work is cut short
// for the probe (a thread that wakes after sleeping takes the processor from a busy one).
class IdleProbes {
 public:
  IdleProbes() {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      cpu_set_t allowed;
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(cpu, &allowed)) continue;
      auto* p = new QProcess;
      p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--idle-probe"), QString::number(cpu)});
      _processes.emplace_back(cpu, p);
    }
    for (auto& [cpu, p] : _processes) p->waitForReadyRead(5000);  // its first line says that it runs
  }
  ~IdleProbes() {
    for (auto& [cpu, p] : _processes) delete p;
  }
  // The stalls of each probe, by processor.
  std::map<int, std::vector<Gap>> stop() {
    std::map<int, std::vector<Gap>> byCpu;
    for (auto& [cpu, p] : _processes) {
      p->terminate();
      p->waitForFinished(5000);
      for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2) byCpu[cpu].push_back({f[0].toLongLong(), f[1].toLongLong()});
      }
    }
    return byCpu;
  }

 private:
  std::vector<std::pair<int, QProcess*>> _processes;
};

// The probe's side: held to one processor, an event loop with nothing to do that reports
// each of its stalls.
int runIdleProbe(int argc, char** argv) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(argc > 2 ? std::atoi(argv[2]) : 0, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;
  QCoreApplication app(argc, argv);
  std::printf("running\n");
  std::fflush(stdout);
  std::vector<Gap> gaps;
  runTimingStalls(
      [&](qint64) {
        for (const Gap& g : gaps) std::printf("%lld %lld\n", g.startNs, g.endNs);
        if (!gaps.empty()) std::fflush(stdout);
        gaps.clear();
        return false;
      },
      &gaps);
  return 0;
}

// Runs the event loop until `done` holds, timing its stalls (and an idle process's beside
// them) and sampling memory.
Stalls measure(const std::function<bool()>& done) {
  Stalls s;
  IdleProbes probes;
  std::vector<Gap> gaps;
  const qint64 start = monotonicNs();
  s.longestMs = runTimingStalls(
      [&](qint64) {
        if (s.ticks++ % 20 == 0) s.peakRssKiB = std::max(s.peakRssKiB, rssKiB());
        return done();
      },
      &gaps);
  s.seconds = (monotonicNs() - start) / 1e9;
  s.peakRssKiB = std::max(s.peakRssKiB, rssKiB());
  s.ownMs = longestOwnStallMs(gaps, probes.stop(), s.longestMs);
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

// Every file the program's services received, with the time of the last.
struct Arrivals {
  int count = 0;
  qint64 lastMs = 0;
  QElapsedTimer clock;
};

struct Receive {
  Stalls stalls;
  double seconds = 0;  // from the pairing to the last file
  qint64 growthKiB = 0;
  int files = 0;
};

// A fresh peer pairs with `controller` (which accepts) and sends every file; runs the event
// loop until they are all in (or the peer gave up).
Receive receiveFrom(DeviceDiscoveryController* controller, const QStringList& files, const QString& home,
                    const Arrivals& arrivals) {
  Receive r;
  // Offline and online again: whatever was paired before is forgotten.
  QCoro::waitFor(controller->disconnect());
  QCoro::waitFor(controller->connect());
  QProcess peer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.remove(QStringLiteral("XDG_DATA_HOME"));
  peer.setProcessEnvironment(env);
  peer.setStandardOutputFile(QProcess::nullDevice());
  peer.setStandardErrorFile(QProcess::nullDevice());
  QStringList args = {QStringLiteral("--online"), QStringLiteral("--exit-when-sent"), QStringLiteral("--pair-address"),
                      QStringLiteral("%1:%2").arg(*controller->localIp()).arg(controller->localHttpPort())};
  for (const QString& f : files) args << QStringLiteral("--send") << f;
  peer.start(QStringLiteral(DROVANA_PEER_BIN), args);
  if (!peer.waitForStarted()) return r;
  QElapsedTimer waited;
  waited.start();
  measure([&] {
    return controller->pendingPairRequest().has_value() || peer.state() == QProcess::NotRunning ||
           waited.elapsed() > 15000;
  });
  if (!controller->pendingPairRequest()) return r;
  const int before = arrivals.count;
  const qint64 rss = rssKiB();
  const qint64 start = arrivals.clock.elapsed();
  (void)controller->acceptPair(*controller->pendingPairRequest());
  r.stalls = measure([&] {
    if (arrivals.count - before >= files.size()) return true;
    // A peer that gave up: what came, came.
    return peer.state() == QProcess::NotRunning && arrivals.clock.elapsed() - std::max(start, arrivals.lastMs) > 3000;
  });
  r.files = arrivals.count - before;
  r.seconds = r.files ? (arrivals.lastMs - start) / 1000.0 : 0;
  r.growthKiB = r.stalls.peakRssKiB - rss;
  peer.waitForFinished(10000);
  return r;
}

// Empties the work folder's root of files, so that the next run starts as this one did.
void clearFiles(const QString& folder) {
  QDirIterator it(folder, QDir::Files | QDir::Hidden);
  while (it.hasNext()) QFile::remove(it.next());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]) == "--idle-probe") return runIdleProbe(argc, argv);
  drawOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
  const int fileCount = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
  // "receive" or "send" runs only that part of the many files.
  const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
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
  TransferHistory* history = services->history;
  Arrivals arrivals;
  arrivals.clock.start();
  QObject::connect(history, &TransferHistory::received, [&] {
    ++arrivals.count;
    arrivals.lastMs = arrivals.clock.elapsed();
  });

  QStringList files;
  const QString folder = dir.filePath(QStringLiteral("many"));
  QDir().mkpath(folder);
  QByteArray content(10 * 1024, 'm');
  for (int i = 0; i < fileCount; ++i) {
    const QString path = QStringLiteral("%1/file-%2.bin").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
    QFile f(path);
    content[0] = char(i);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) return 1;
    files << path;
  }
  if (fileCount > 0 && only != "send") {
    // Rounds with no window and with it, alternating, so that a change in the machine's load
    // weighs on both alike: medians of the times, the longest stalls and the largest growth.
    constexpr int kRounds = 3;
    std::vector<double> headlessSeconds, shownSeconds;
    Receive headless, shown;
    auto keep = [](Receive& all, const Receive& round, std::vector<double>& seconds) {
      seconds.push_back(round.seconds);
      all.files = all.files == 0 ? round.files : std::min(all.files, round.files);
      all.growthKiB = std::max(all.growthKiB, round.growthKiB);
      all.stalls.longestMs = std::max(all.stalls.longestMs, round.stalls.longestMs);
      all.stalls.ownMs = std::max(all.stalls.ownMs, round.stalls.ownMs);
    };
    for (int round = 0; round < kRounds; ++round) {
      keep(headless, receiveFrom(controller, files, dir.filePath(QStringLiteral("sender-a%1").arg(round)), arrivals),
           headlessSeconds);
      clearFiles(services->workDir);
      {
        DrovanaApp window(*services);
        window.resize(1000, 700);
        window.show();
        window.homePage()->selectTab(1);
        measure([start = QDateTime::currentMSecsSinceEpoch()] {
          return QDateTime::currentMSecsSinceEpoch() - start > 500;
        });
        keep(shown, receiveFrom(controller, files, dir.filePath(QStringLiteral("sender-b%1").arg(round)), arrivals),
             shownSeconds);
      }
      clearFiles(services->workDir);
    }
    headless.seconds = median(headlessSeconds);
    shown.seconds = median(shownSeconds);
    std::printf("rounds of each (medians of times) %d\n", kRounds);
    std::printf("files received (10 KiB each)      %d and %d of %d (the fewest of a round)\n", headless.files,
                shown.files, fileCount);
    std::printf("no window: receive time           %.2f s (baseline)\n", headless.seconds);
    std::printf("no window: longest stall          %lld ms, %lld ms of its own\n", headless.stalls.longestMs,
                headless.stalls.ownMs);
    std::printf("no window: memory growth          %.1f MiB\n", headless.growthKiB / 1024.0);
    std::printf("window open: receive time         %.2f s\n", shown.seconds);
    std::printf("window open: longest stall        %lld ms, %lld ms of its own (target under 50 ms)\n",
                shown.stalls.longestMs, shown.stalls.ownMs);
    std::printf("window open: memory growth        %.1f MiB (target under 64 MiB)\n", shown.growthKiB / 1024.0);
    std::printf("ratio time window / no window     %.2f (target at most 1.2)\n",
                headless.seconds > 0 ? shown.seconds / headless.seconds : 0.0);
    std::fflush(stdout);
    // Offline and online again: the sends pair afresh.
    QCoro::waitFor(controller->disconnect());
    QCoro::waitFor(controller->connect());
  }
  QProcess peer;
  const int port = startPeer(peer, dir.filePath(QStringLiteral("peer")));
  if (port == 0) {
    std::fprintf(stderr, "the peer did not come online\n");
    return 1;
  }
  // Its report of each file it receives is not kept.
  QObject::connect(&peer, &QProcess::readyReadStandardOutput, [&] { peer.readAllStandardOutput(); });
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
  // Every file queued as a send of many files from the window queues them (a slice per
  // turn of the event loop); until the last has ended. Answers the stalls and how many
  // completed.
  auto sendMany = [&](int* completed) {
    const int before = manager->countWith(TransferTaskStatus::completed);
    bool started = false;
    int queued = -1;
    const Stalls s = measure([&] {
      if (!started) {
        started = true;
        QCoro::connect(queueFiles(manager, target, files), manager, [&](int n) { queued = n; });
        return false;
      }
      return queued >= 0 && manager->countWith(TransferTaskStatus::pending) == 0 &&
             manager->countWith(TransferTaskStatus::uploading) == 0;
    });
    *completed = manager->countWith(TransferTaskStatus::completed) - before;
    return s;
  };

  const Stalls idle = measure(
      [start = QDateTime::currentMSecsSinceEpoch()] { return QDateTime::currentMSecsSinceEpoch() - start > 1000; });
  Stalls headless, shown, headlessMany, shownMany;
  int headlessReports = 0, shownReports = 0, headlessSent = 0, shownSent = 0;
  if (mib > 0) {
    headless = sendOnce();
    headlessReports = reports;
  }
  const bool sendsMany = fileCount > 0 && only != "receive";
  if (sendsMany) headlessMany = sendMany(&headlessSent);
  {
    DrovanaApp window(*services);
    window.resize(1000, 700);
    window.show();
    window.homePage()->selectTab(1);
    QCoreApplication::processEvents();
    if (mib > 0) {
      shown = sendOnce();
      shownReports = reports;
    }
    if (sendsMany) shownMany = sendMany(&shownSent);
  }

  std::printf("idle loop, longest stall          %lld ms, %lld ms of its own\n", idle.longestMs, idle.ownMs);
  if (mib > 0) {
    std::printf("file size                         %lld MiB\n", mib);
    std::printf("no window: upload time            %.1f s (%d progress notifications)\n", headless.seconds,
                headlessReports);
    std::printf("no window: longest stall          %lld ms, %lld ms of its own (baseline)\n", headless.longestMs,
                headless.ownMs);
    std::printf("window open: upload time          %.1f s (%d progress notifications)\n", shown.seconds, shownReports);
    std::printf("window open: longest stall        %lld ms, %lld ms of its own (target under 50 ms)\n", shown.longestMs,
                shown.ownMs);
    std::printf("ratio stall window / no window    %.2f\n",
                headless.longestMs > 0 ? double(shown.longestMs) / double(headless.longestMs) : 0.0);
  }
  if (sendsMany) {
    std::printf("files sent (10 KiB each)          %d and %d of %d\n", headlessSent, shownSent, fileCount);
    std::printf("no window: send time              %.2f s (baseline)\n", headlessMany.seconds);
    std::printf("no window: longest stall          %lld ms, %lld ms of its own\n", headlessMany.longestMs,
                headlessMany.ownMs);
    std::printf("window open: send time            %.2f s\n", shownMany.seconds);
    std::printf("window open: longest stall        %lld ms, %lld ms of its own (target under 50 ms)\n",
                shownMany.longestMs, shownMany.ownMs);
    std::printf("ratio time window / no window     %.2f (target at most 1.2)\n",
                headlessMany.seconds > 0 ? shownMany.seconds / headlessMany.seconds : 0.0);
  }
  QCoro::waitFor(controller->disconnect());
  peer.terminate();
  peer.waitForFinished(5000);
  return 0;
}
