#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/device_info.h"
#include "models/transfer_progress.h"
#include "platform/http/http_client.h"

// How an upload ended: a file id (or none) without an error, a failure of the HTTP
// client (its kind `cancel` for a cancellation), or another failure.
struct UploadOutcome {
  std::optional<QString> fileId;
  std::optional<HttpError> httpError;
  std::optional<QString> otherError;

  bool ok() const { return !httpError && !otherError; }
  bool cancelled() const { return httpError && httpError->kind == HttpErrorKind::cancel; }
};

// The sending side of the transfer protocol: one multipart request for a whole file, or
// the resumable upload in 4 MiB pieces with progress and cancellation.
class FileTransferService {
 public:
  static constexpr qint64 kPieceSize = 4 * 1024 * 1024;

  explicit FileTransferService(HttpClient* client) : _client(client) {}

  QCoro::Task<UploadOutcome> upload(DeviceInfo peer, QString filePath);
  QCoro::Task<UploadOutcome> uploadResumable(std::shared_ptr<CancelToken> cancelToken, DeviceInfo peer,
                                             QString filePath, std::function<void(const TransferProgress&)> onProgress);

 private:
  HttpClient* _client;
};
