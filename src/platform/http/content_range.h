#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

// The three numbers of a "Content-Range: bytes start-end/total" header. A number that
// is not written in decimal digits alone (a sign, more than 18 digits) reads as -1.
struct ContentRange {
  ContentRange() = default;
  ContentRange(qint64 start_, qint64 end_, qint64 total_) : start(start_), end(end_), total(total_) {}
  qint64 start = -1;
  qint64 end = -1;
  qint64 total = -1;
};

// Reads a Content-Range header (a null array when absent). A header without the
// "bytes " unit gives "Content-Range: bytes start-end/total required"; one without the
// "start-end/total" shape gives "Invalid Content-Range".
std::variant<ContentRange, QString> parseContentRange(const QByteArray& header);

// What a "Range" request header asks of a body of `size` bytes. Only one range of bytes is
// served; anything else (no header, another unit, several ranges, a malformed one) asks for
// the whole body. A range that starts past the end cannot be served.
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  ByteRange() = default;
  ByteRange(Kind kind_, qint64 start_, qint64 length_) : kind(kind_), start(start_), length(length_) {}
  Kind kind = Kind::whole;
  qint64 start = 0;
  qint64 length = 0;
};
ByteRange parseRangeHeader(const QByteArray& header, qint64 size);
