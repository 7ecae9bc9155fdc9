#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

// A streaming multipart/form-data parser: takes the body in pieces of any size and
// reports each part's headers, content and end, holding at most a boundary's length of
// content back. Header blocks are bounded.
class MultipartParser {
 public:
  struct PartHeaders {
    QString name;                     // the form field
    std::optional<QString> fileName;  // present when the part carries a file name
    QByteArray contentType;
  };

  struct Handlers {
    std::function<bool(const PartHeaders&)> onPartBegin;  // false stops the parse
    std::function<bool(const char*, qsizetype)> onPartData;
    std::function<bool()> onPartEnd;
  };

  // The boundary from a Content-Type value; none when it is not multipart/form-data
  // with a boundary.
  static std::optional<QByteArray> boundaryOf(const QByteArray& contentType);

  MultipartParser(QByteArray boundary, Handlers handlers);

  // Feeds the next piece. False once the body is malformed or a handler stopped it.
  bool feed(const char* data, qsizetype size);
  // True when the closing boundary has been seen.
  bool isComplete() const { return _state == State::done; }
  bool hasFailed() const { return _state == State::failed; }
  // True between a part's begin and its end.
  bool inPart() const { return _state == State::body; }

 private:
  enum class State { preamble, afterBoundary, headers, body, done, failed };
  bool _step();
  bool _parseHeaders(const QByteArray& block);

  QByteArray _delimiter;  // "\r\n--" + boundary
  Handlers _handlers;
  State _state = State::preamble;
  QByteArray _buf;
};
