#pragma once

#include <QDateTime>
#include <QString>

// A text sent as a file: UTF-8 in "text-{yyyyMMdd-HHmmss}.txt", marked in the upload's
// announcement so that a receiving Drovana offers it for copying. Peers that do not know
// the mark receive an ordinary file.
namespace TextMessage {

// The largest text that is sent or offered for copying, in bytes of UTF-8.
constexpr qint64 kMaxBytes = 1024 * 1024;
// The key and value that mark an upload as a text in the /upload/init announcement.
inline const char* const kKindKey = "kind";
inline const char* const kKindText = "text";

inline QString fileName(const QDateTime& at) {
  return QStringLiteral("text-%1.txt").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

}  // namespace TextMessage
