#pragma once

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

// Benchmarks with widgets run as well on a machine without a display (a build server, a
// shell over ssh): with no display to talk to and no platform asked for, Qt draws off
// screen. Call before the application object is made.
inline void drawOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Now on the monotonic clock, which every process of the machine shares.
inline qint64 monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A stall of the event loop, from its last turn to the next, on the monotonic clock.
struct Gap {
  qint64 startNs = 0;
  qint64 endNs = 0;
  qint64 waitNs = 0;  // of which the thread was ready to run but waited for a processor
  int cpu = -1;       // the processor the thread ran on when the stall began
};

// How long this thread has waited, ready to run, for a processor (the kernel's count; 0
// where it keeps none).
inline qint64 runQueueWaitNs() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", long(gettid()));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  long long run = 0, wait = 0;
  const int n = std::fscanf(f, "%lld %lld", &run, &wait);
  std::fclose(f);
  return n == 2 ? wait : 0;
}

// Runs the event loop, calling `tick` with the time since the start (ms) every 5 ms until it
// answers true, and answers the longest gap between two calls: the event loop's longest
// stall meanwhile. With `gaps`, every gap of 10 ms or more is kept there too.
inline qint64 runTimingStalls(const std::function<bool(qint64 nowMs)>& tick, std::vector<Gap>* gaps = nullptr) {
  const qint64 start = monotonicNs();
  qint64 last = start;
  qint64 lastWait = gaps ? runQueueWaitNs() : 0;
  int lastCpu = sched_getcpu();
  qint64 longest = 0;
  // BENCH_STALL_LOG=MS lists every stall of at least MS on standard error.
  static const qint64 logFrom = qEnvironmentVariableIntValue("BENCH_STALL_LOG");
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QEventLoop loop;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = monotonicNs();
    const qint64 gapMs = (now - last) / 1'000'000;
    if (logFrom > 0 && gapMs >= logFrom) {
      // The stall's end on the monotonic clock, to find it in a profile taken beside the run.
      std::fprintf(stderr, "stall %lld ms ending at %lld.%06lld\n", gapMs, now / 1'000'000'000,
                   (now % 1'000'000'000) / 1000);
    }
    if (gaps) {
      const qint64 wait = runQueueWaitNs();
      if (gapMs >= 10) gaps->push_back({last, now, wait - lastWait, lastCpu});
      if (logFrom > 0 && gapMs >= logFrom)
        std::fprintf(stderr, "  of which waiting for a processor %lld ms\n", (wait - lastWait) / 1'000'000);
      lastWait = wait;
      lastCpu = sched_getcpu();
    }
    longest = std::max(longest, gapMs);
    last = now;
    if (tick((now - start) / 1'000'000)) loop.quit();
  });
  timer.start(5);
  loop.exec();
  return longest;
}

// The longest of `gaps` once the machine's part is taken out of each: the time the thread
// waited for a processor that other programs held or, if longer, the time that the stalls of
// an idle process held to the same processor cover (`shared`, by processor, measured at the
// same time), as when the host takes the processor away. What is left is the time the event
// loop spent on its own work or blocked in its own calls. `longestMs` is the answer when no
// gap was kept.
inline qint64 longestOwnStallMs(const std::vector<Gap>& gaps, const std::map<int, std::vector<Gap>>& shared,
                                qint64 longestMs) {
  if (gaps.empty()) return longestMs;
  qint64 worst = 0;
  for (const Gap& g : gaps) {
    qint64 covered = 0;
    const auto probe = shared.find(g.cpu);
    if (probe != shared.end()) {
      for (const Gap& o : probe->second)
        covered += std::max<qint64>(0, std::min(g.endNs, o.endNs) - std::max(g.startNs, o.startNs));
    }
    worst = std::max(worst, (g.endNs - g.startNs - std::max(covered, g.waitNs)) / 1'000'000);
  }
  return worst;
}
