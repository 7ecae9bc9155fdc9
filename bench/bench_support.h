#pragma once

#include <time.h>

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <functional>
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
};

// Runs the event loop, calling `tick` with the time since the start (ms) every 5 ms until it
// answers true, and answers the longest gap between two calls: the event loop's longest
// stall meanwhile. With `gaps`, every gap of 10 ms or more is kept there too.
inline qint64 runTimingStalls(const std::function<bool(qint64 nowMs)>& tick, std::vector<Gap>* gaps = nullptr) {
  const qint64 start = monotonicNs();
  qint64 last = start;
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
    if (gaps && gapMs >= 10) gaps->push_back({last, now});
    longest = std::max(longest, gapMs);
    last = now;
    if (tick((now - start) / 1'000'000)) loop.quit();
  });
  timer.start(5);
  loop.exec();
  return longest;
}

// The longest of `gaps` once the time that `shared` (another process's stalls, measured at
// the same time) covers is taken out of each: what the event loop stalled on its own, where
// the machine itself did not stop everything. `longestMs` is the answer when no gap was kept.
inline qint64 longestOwnStallMs(const std::vector<Gap>& gaps, const std::vector<Gap>& shared, qint64 longestMs) {
  if (gaps.empty()) return longestMs;
  qint64 worst = 0;
  for (const Gap& g : gaps) {
    qint64 covered = 0;
    for (const Gap& o : shared)
      covered += std::max<qint64>(0, std::min(g.endNs, o.endNs) - std::max(g.startNs, o.startNs));
    worst = std::max(worst, (g.endNs - g.startNs - covered) / 1'000'000);
  }
  return worst;
}
