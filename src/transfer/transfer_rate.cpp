#include "transfer/transfer_rate.h"

#include <QElapsedTimer>
#include <cmath>

MonotonicClock steadyClock() {
  return [] {
    static QElapsedTimer timer = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    return timer.elapsed();
  };
}

void TransferRateMeter::sample(qint64 nowMs, qint64 bytes) {
  if (!_samples.empty() && (bytes < _samples.back().second || nowMs < _samples.back().first)) reset();
  if (_samples.empty()) _startMs = nowMs;
  if (!_samples.empty() && _samples.back().first == nowMs) {
    _samples.back().second = bytes;
  } else {
    _samples.emplace_back(nowMs, bytes);
  }
  // One sample at or before the window's start is kept as the window's left edge.
  while (_samples.size() > 2 && _samples[1].first <= nowMs - kWindowMs) _samples.pop_front();
}

void TransferRateMeter::reset() {
  _samples.clear();
  _startMs = 0;
}

std::optional<double> TransferRateMeter::bytesPerSecond(qint64 nowMs) const {
  // One report alone says nothing about speed (a card that only shows a moment, as the
  // history page does, stays without one).
  if (_samples.size() < 2 || nowMs - _startMs < kWarmUpMs) return std::nullopt;
  const qint64 windowStart = nowMs - kWindowMs;
  // The left edge: the newest sample at or before the window's start, else the oldest.
  auto edge = _samples.begin();
  for (auto it = _samples.begin(); it != _samples.end() && it->first <= windowStart; ++it) edge = it;
  const qint64 span = nowMs - edge->first;
  if (span <= 0) return std::nullopt;
  const qint64 moved = _samples.back().second - edge->second;
  return double(moved) * 1000.0 / double(span);
}

std::optional<qint64> TransferRateMeter::secondsLeft(qint64 nowMs, qint64 remainingBytes) const {
  const std::optional<double> rate = bytesPerSecond(nowMs);
  if (!rate || *rate < 1.0) return std::nullopt;
  if (remainingBytes <= 0) return 0;
  return qint64(std::ceil(double(remainingBytes) / *rate));
}
