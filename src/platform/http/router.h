#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/http/http_server_types.h"

// Routes of the local server, tried in the order they were added. A route's path is
// a pattern of segments; a segment written "<name>" matches any one non-empty segment
// and hands its percent-decoded text to the handler as a parameter. A GET route also
// answers HEAD.
class HttpRouter {
 public:
  static constexpr qint64 kDefaultMaxBodyBytes = 1 << 20;

  struct Route {
    QByteArray method;
    QString pattern;
    QStringList segments;
    HttpHandler handler;
    HttpStreamHandler stream;  // set instead of `handler` for streamed bodies
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  };

  struct Match {
    const Route* route = nullptr;
    QHash<QString, QString> params;
  };

  void add(const QByteArray& method, const QString& pattern, HttpHandler handler,
           qint64 maxBodyBytes = kDefaultMaxBodyBytes);

  void addStreaming(const QByteArray& method, const QString& pattern, HttpStreamHandler handler);

  // `path` is the raw (still percent-encoded) path of the request target, without query.
  std::optional<Match> match(const QByteArray& method, const QByteArray& path) const;

  const std::vector<Route>& routes() const { return _routes; }

 private:
  std::vector<Route> _routes;
};
