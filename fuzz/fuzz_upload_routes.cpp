// What a peer puts in a transfer request's line and headers: the path matched against
// the routes (with percent-decoding), the Content-Range header, and the file name made
// safe for the work folder.
#include <cstdint>
#include <cstdlib>

#include "platform/http/content_range.h"
#include "platform/http/router.h"
#include "services/local_http_server.h"

namespace {
HttpRouter& routes() {
  static HttpRouter r = [] {
    HttpRouter router;
    HttpHandler none = [](HttpServerRequest&) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse{}; };
    for (const char* p : {"/upload", "/upload/init", "/upload/chunk/<uploadId>", "/upload/status/<uploadId>",
                          "/upload/cancel/<uploadId>", "/download/<fileId>", "/pair/request"}) {
      router.add("POST", QString::fromLatin1(p), none);
    }
    return router;
  }();
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype split = input.indexOf('\n');
  const QByteArray path = split < 0 ? input : input.left(split);
  const QByteArray header = split < 0 ? QByteArray() : input.mid(split + 1);

  if (const auto m = routes().match("POST", path)) {
    for (const QString& value : m->params) {
      if (value.isEmpty()) std::abort();  // a parameter is never empty
    }
  }
  const std::variant<ContentRange, QString> range = parseContentRange(header);
  if (const ContentRange* r = std::get_if<ContentRange>(&range)) {
    if (r->start < -1 || r->end < -1 || r->total < -1) std::abort();
  }
  const QString safe = LocalHttpServer::safeFileName(QString::fromUtf8(header));
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..") || safe.contains(QLatin1Char('/')) ||
      safe.contains(QLatin1Char('\\')) || safe.startsWith(QLatin1String("._upload_")) || safe.size() > 200) {
    std::abort();
  }
  return 0;
}
