#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "models/device_info.h"
#include "models/transfer_progress.h"

enum class TransferTaskStatus { pending, uploading, completed, failed, cancelled };

QString transferTaskStatusName(TransferTaskStatus status);
// None for a name that matches no status.
std::optional<TransferTaskStatus> transferTaskStatusFromName(const QString& name);

// One outgoing file, owned by the transfer manager.
struct TransferTask {
  QString id;
  QString filePath;
  QString fileName;
  DeviceInfo device;
  QDateTime createdAt;
  TransferTaskStatus status = TransferTaskStatus::pending;
  TransferProgress progress;
  std::optional<QString> error;
  // A text typed or pasted by the user, sent as a file and announced as a text.
  bool isText = false;
  // Completed, and the receiver confirmed the file's SHA-256.
  bool verified = false;

  bool isFinal() const {
    return status == TransferTaskStatus::completed || status == TransferTaskStatus::failed ||
           status == TransferTaskStatus::cancelled;
  }
};
