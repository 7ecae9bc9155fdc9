#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <functional>

// Benchmarks with widgets run as well on a machine without a display (a build server, a
// shell over ssh): with no display to talk to and no platform asked for, Qt draws off
// screen. Call before the application object is made.
inline void drawOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Runs the event loop, calling `tick` with the time since the start (ms) every 5 ms until it
// answers true, and answers the longest gap between two calls: the event loop's longest
// stall meanwhile.
inline qint64 runTimingStalls(const std::function<bool(qint64 nowMs)>& tick) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  // BENCH_STALL_LOG=MS lists every stall of at least MS on standard error.
  static const qint64 logFrom = qEnvironmentVariableIntValue("BENCH_STALL_LOG");
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QEventLoop loop;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (logFrom > 0 && now - last >= logFrom) {
      // The stall's end on the monotonic clock, to find it in a profile taken beside the run.
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::fprintf(stderr, "stall %lld ms ending at %lld.%06ld\n", now - last, static_cast<long long>(ts.tv_sec),
                   ts.tv_nsec / 1000);
    }
    longest = std::max(longest, now - last);
    last = now;
    if (tick(now)) loop.quit();
  });
  timer.start(5);
  loop.exec();
  return longest;
}
