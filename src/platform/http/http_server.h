#pragma once

#include "platform/ip_address.h"
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/http/router.h"
#include "utils/result.h"

struct MHD_Daemon;
struct MHD_Connection;

// An HTTP/1.1 listener on libmicrohttpd, driven by this thread's event loop: the
// daemon's epoll descriptor is watched by a socket notifier and its next time-out by a
// single-shot timer, and both run the daemon. No thread of its own.
//
// Each request is matched against the router once its headers are in; its body is
// collected up to the route's limit, then the handler runs. A handler that waits is
// awaited with the connection suspended. A request that matches no route gets 404
// "Route not found"; a handler that throws gets 500 and a console line. One console
// line is written per request.
class HttpServer : public QObject {
  Q_OBJECT

 public:
  explicit HttpServer(HttpRouter router, QObject* parent = nullptr);
  ~HttpServer() override;

  // Binds an IPv4 listener; port 0 lets the system choose. Answers the bound port.
  Result<quint16> listen(const IpAddress& address, quint16 port);
  // As listen, speaking TLS 1.3 only with this certificate and key (PEM) and asking each
  // client for its certificate: requests then carry `secure` and the fingerprint of the
  // client's key. The certificate is not checked against any authority; the routes
  // decide whom the fingerprint admits.
  Result<quint16> listenSecure(const IpAddress& address, quint16 port, QByteArray certificatePem,
                               QByteArray privateKeyPem);
  // Whether this build's libmicrohttpd can serve TLS.
  static bool tlsSupported();
  // Closes the listener at once, dropping open connections and requests in flight.
  void close();

  bool isListening() const { return _daemon != nullptr; }
  // Serves a connection accepted elsewhere (one end of a socket pair, for fuzzing and
  // tests), as from `remote`. The server owns the descriptor from here on.
  Status addConnection(int fd, const IpAddress& remote);
  quint16 port() const { return _port; }

  struct Exchange;

 private:
  Result<quint16> _listen(const IpAddress& address, quint16 port, bool secure);
  void _run();
  void _rearmTimer();
  void _finishHandler(const std::shared_ptr<Exchange>& ex);

  // The daemon's C callbacks, defined beside the implementation.
  struct DaemonCallbacks;
  friend struct DaemonCallbacks;

  // One call of the daemon for a request, in three phases: the headers are in (route
  // matched, a streamed body's receiver chosen), a piece of the body, the body complete
  // (the answer queued or the handler started). False drops the connection.
  bool _access(const std::shared_ptr<Exchange>& ex, MHD_Connection* connection, const char* method,
               const char* uploadData, size_t* uploadDataSize);
  void _onHeaders(const std::shared_ptr<Exchange>& ex, MHD_Connection* connection, const char* method);
  void _onBody(const std::shared_ptr<Exchange>& ex, const char* data, qsizetype size);
  void _onBodyComplete(const std::shared_ptr<Exchange>& ex, MHD_Connection* connection);
  void _queue(const std::shared_ptr<Exchange>& ex, HttpServerResponse response);
  friend QCoro::Task<> runExchangeHandler(QPointer<HttpServer> server, std::shared_ptr<Exchange> ex,
                                          HttpHandler handler);

  HttpRouter _router;
  MHD_Daemon* _daemon = nullptr;
  quint16 _port = 0;
  QSocketNotifier* _notifier = nullptr;
  QTimer _timer;
  bool _inRun = false;
  bool _runAgain = false;
  bool _closePending = false;
  QString _lastDaemonError;
  // The secure listener's certificate and key; the daemon reads them from here.
  QByteArray _certificatePem;
  QByteArray _privateKeyPem;
  bool _secure = false;
  std::unordered_set<Exchange*> _suspended;
  // What a secure connection keeps between its requests: its socket read in large blocks
  // (see TlsReadAhead) and the client key's fingerprint, worked out at its first request.
  struct SecureConnection;
  SecureConnection& _secureConnection(MHD_Connection* connection);
  std::unordered_map<MHD_Connection*, std::unique_ptr<SecureConnection>> _secureConnections;
};
