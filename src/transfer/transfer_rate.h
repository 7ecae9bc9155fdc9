#pragma once

#include <QtGlobal>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

// Milliseconds on a clock that only moves forward. Widgets take one so that a test can
// drive time by hand.
using MonotonicClock = std::function<qint64()>;

// The process's steady clock, in milliseconds since an arbitrary start.
MonotonicClock steadyClock();

// The rate of one transfer, averaged over about the last three seconds, from the byte
// counts reported along the way. A rate exists once the first report is a second old, so
// that the first burst into the socket's buffers does not show as the speed. When reports
// stop, the rate falls towards zero as the window moves on.
class TransferRateMeter {
 public:
  static constexpr qint64 kWindowMs = 3000;
  static constexpr qint64 kWarmUpMs = 1000;

  // `bytes` is the count transferred so far. A count lower than the last one (a transfer
  // that starts again from what the receiver holds) begins a new measurement.
  void sample(qint64 nowMs, qint64 bytes);
  void reset();
  bool isEmpty() const { return _samples.empty(); }

  // Bytes per second, or none until two reports a second apart or more exist.
  std::optional<double> bytesPerSecond(qint64 nowMs) const;
  // Whole seconds until `remainingBytes` are through at the current rate; none without a
  // rate above zero.
  std::optional<qint64> secondsLeft(qint64 nowMs, qint64 remainingBytes) const;

 private:
  std::deque<std::pair<qint64, qint64>> _samples;  // (time, bytes), oldest first
  qint64 _startMs = 0;
};
