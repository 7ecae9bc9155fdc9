/*
 * Matches a request's method and raw path against the stored routes. add splits a pattern into
 * segments once, and match splits each path the same way, so the two are compared segment by
 * segment and must have equal counts. The first route that fits wins, so the order of registration
 * matters wherever two patterns accept the same path.
 */
#include "platform/http/router.h"

#include <QUrl>

namespace {
// Splits "/a/b/c" into its segments; the leading slash is not a segment. An empty path
// or "/" gives no segments; an empty segment inside ("/a//b") is kept as empty.
QList<QByteArray> splitPath(const QByteArray& path) {
  QByteArray p = path;
  if (p.startsWith('/')) p.remove(0, 1);
  if (p.isEmpty()) return {};
  return p.split('/');
}

bool isParameter(const QString& segment) {
  // "<>" has no name between its brackets and counts as literal text.
  return segment.size() > 2 && segment.startsWith(QLatin1Char('<')) && segment.endsWith(QLatin1Char('>'));
}
}  // namespace

void HttpRouter::add(const QByteArray& method, const QString& pattern, HttpHandler handler, qint64 maxBodyBytes) {
  Route r;
  r.method = method;
  r.pattern = pattern;
  QString p = pattern;
  if (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
  r.segments = p.isEmpty() ? QStringList() : p.split(QLatin1Char('/'));
  r.handler = std::move(handler);
  r.maxBodyBytes = maxBodyBytes;
  _routes.push_back(std::move(r));
}

void HttpRouter::addStreaming(const QByteArray& method, const QString& pattern, HttpStreamHandler handler) {
  add(method, pattern, nullptr, 0);
  _routes.back().stream = std::move(handler);
}

std::optional<HttpRouter::Match> HttpRouter::match(const QByteArray& method, const QByteArray& path) const {
  const QList<QByteArray> segments = splitPath(path);
  for (const Route& route : _routes) {
    const bool methodMatches = route.method == method || (route.method == "GET" && method == "HEAD");
    if (!methodMatches || route.segments.size() != segments.size()) continue;
    Match m;
    // Points into _routes, so the match is good only until the next add, which may move the
    // vector's elements.
    m.route = &route;
    bool ok = true;
    for (qsizetype i = 0; i < segments.size() && ok; ++i) {
      // Decoded only after the split, so an encoded slash stays inside its segment: "/a%2Fb" is
      // the one segment "a/b".
      const QString decoded = QUrl::fromPercentEncoding(segments[i]);
      if (isParameter(route.segments[i])) {
        if (decoded.isEmpty())
          ok = false;
        else
          m.params.insert(route.segments[i].mid(1, route.segments[i].size() - 2), decoded);
      } else if (decoded != route.segments[i]) {
        ok = false;
      }
    }
    if (ok) return m;
  }
  return std::nullopt;
}
