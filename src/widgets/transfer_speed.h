#pragma once

#include <QString>
#include <optional>

// Texts for how fast a transfer goes and how long it still takes, in the current
// language. Sizes use units of 1024 bytes, as the progress cards do.

// "512 B", "1.5 KB", "240.0 MB".
QString formatByteCount(qint64 bytes);
// "12.4 MB/s".
QString formatSpeed(double bytesPerSecond);
// "45 s", "1 min 20 s", "2 h 5 min" / "45 秒", "1 分 20 秒", "2 小时 5 分".
QString formatTimeLeft(qint64 seconds);
// "{speed} · {time} left" / "{speed} · 剩余 {time}"; the speed alone without a time.
QString transferSpeedLine(double bytesPerSecond, std::optional<qint64> secondsLeft);
// "{done} of {total} files · {bytes} left" / "{done}/{total} 个文件 · 剩余 {bytes}".
QString transferBatchLine(int done, int total, qint64 bytesLeft);
