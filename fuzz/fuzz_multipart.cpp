// Upload bodies from a peer: the streaming multipart parser must give the same parts
// whether the body comes whole or in pieces of any size.
#include <cstdint>
#include <cstdlib>

#include "platform/http/multipart_parser.h"

namespace {
struct Outcome {
  QByteArray events;
  bool complete = false;
  bool failed = false;
  bool operator==(const Outcome& o) const { return events == o.events && complete == o.complete && failed == o.failed; }
};

Outcome run(const QByteArray& boundary, const QByteArray& body, qsizetype piece) {
  Outcome out;
  MultipartParser parser(boundary, MultipartParser::Handlers{[&](const MultipartParser::PartHeaders& h) {
                                                               out.events +=
                                                                   "begin:" + h.name.toUtf8() + ':' +
                                                                   h.fileName.value_or(QStringLiteral("-")).toUtf8() +
                                                                   ':' + h.contentType + '\n';
                                                               return true;
                                                             },
                                                             [&](const char* d, qsizetype n) {
                                                               out.events.append(d, n);
                                                               return true;
                                                             },
                                                             [&] {
                                                               out.events += "\nend\n";
                                                               return true;
                                                             }});
  for (qsizetype at = 0; at < body.size(); at += piece) {
    if (!parser.feed(body.constData() + at, std::min(piece, body.size() - at))) break;
  }
  out.complete = parser.isComplete();
  out.failed = parser.hasFailed();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: the piece size; then the boundary up to a line feed; then the body.
  if (size < 3) return 0;
  const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const qsizetype piece = 1 + data[0] % 97;
  const qsizetype lf = input.indexOf('\n');
  if (lf <= 0 || lf > 70) return 0;
  const QByteArray boundary = input.left(lf);
  const QByteArray body = input.mid(lf + 1);
  // The boundary as a Content-Type names it goes through the same reader.
  (void)MultipartParser::boundaryOf("multipart/form-data; boundary=" + boundary);
  const Outcome whole = run(boundary, body, std::max<qsizetype>(1, body.size()));
  const Outcome pieces = run(boundary, body, piece);
  if (!(whole == pieces)) std::abort();
  return 0;
}
