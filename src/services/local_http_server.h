#pragma once

#include "platform/http/http_server.h"
#include "platform/json.h"
#include "utils/result.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// Receive events of the local server, wired at start-up and by the controller.
struct LocalHttpServerCallbacks {
  std::function<void(const QString& finalPath)> onFileReceived;
  std::function<void()> onRemoteDisconnected;
  std::function<void()> onPairStatusServed;
  std::function<void(const QString& uploadId)> onReceiveCancelled;
  std::function<void(const QString& uploadId, const QString& fileName, qint64 received,
                     qint64 totalBytes)>
      onReceiveProgress;
};

// The HTTP server every online instance runs on the local network: the pairing routes
// that two controllers speak to each other, and the file-transfer routes. It only
// stores what it is told and answers questions about it; it never sends a request.
// The pairing state lives in memory and outlives a stop.
class LocalHttpServer : public QObject {
  Q_OBJECT

 public:
  LocalHttpServer(LocalHttpServerCallbacks callbacks, QString workDir, QObject* parent = nullptr);
  ~LocalHttpServer() override;

  // Binds on every IPv4 interface with a port the system chooses and answers it.
  // Starting a running server answers its port.
  Result<quint16> start();
  // Closes the listener at once, dropping open connections. Stopping a stopped server
  // does nothing.
  void stop();
  bool isRunning() const { return _server != nullptr; }
  quint16 port() const { return _port; }
  QString workDir() const { return _workDir; }

  // This instance's own description, offered once to the peer whose request it accepted.
  void setAcceptedForInitiator(const QString& deviceName, const QString& baseUrl);

 protected:
  bool event(QEvent* e) override;

 private:
  HttpRouter _buildRouter();
  void _deleteStaleUploadTempFiles();
  void _postAfterHandler(std::function<void()> fn);

  // Pairing routes.
  HttpServerResponse _handlePairRequest(HttpServerRequest& request);
  HttpServerResponse _handlePairPending(HttpServerRequest& request);
  HttpServerResponse _handlePairAccept(HttpServerRequest& request);
  HttpServerResponse _handlePairAcceptStatus(HttpServerRequest& request);
  HttpServerResponse _handlePairDeclinedStatus(HttpServerRequest& request);
  HttpServerResponse _handlePairDeclinedByReceiver(HttpServerRequest& request);
  HttpServerResponse _handlePairDeclined(HttpServerRequest& request);
  HttpServerResponse _handlePairDecline(HttpServerRequest& request);
  HttpServerResponse _handlePairStatus(HttpServerRequest& request);
  HttpServerResponse _handlePairClear(HttpServerRequest& request);
  HttpServerResponse _handlePairDisconnect(HttpServerRequest& request);

  LocalHttpServerCallbacks _callbacks;
  QString _workDir;

  std::optional<Json> _pendingPairRequest;
  std::optional<Json> _acceptedPeer;
  std::optional<Json> _acceptedForInitiator;
  bool _declined = false;
  bool _declinedByReceiver = false;

  QPointer<HttpServer> _server;
  quint16 _port = 0;
};
