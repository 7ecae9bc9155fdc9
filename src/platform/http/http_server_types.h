#pragma once

#include "platform/json.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as a handler sees it, with its whole body.
struct HttpServerRequest {
  QByteArray method;   // as sent; a HEAD request routed to a GET route stays HEAD
  QByteArray target;   // the raw request target: path and query
  QByteArray rawPath;  // the path part of the target, still percent-encoded
  QByteArray query;    // the query after '?', raw; empty when none
  QHash<QString, QString> params;
  QHostAddress remoteAddress;
  quint16 remotePort = 0;
  HttpHeaders headers;  // names in lower case
  QByteArray body;

  // The first value of a header (name in any case); a null array when absent.
  QByteArray header(const QByteArray& name) const;
};

struct HttpServerResponse {
  int status = 200;
  QByteArray body;
  HttpHeaders headers;

  // A UTF-8 text body.
  static HttpServerResponse text(int status, const QString& text);
  // Compact JSON, keys in insertion order; the content type names the charset when
  // the body is not plain ASCII.
  static HttpServerResponse json(int status, const Json& value);
};

using HttpHandler = std::function<QCoro::Task<HttpServerResponse>(HttpServerRequest&)>;
