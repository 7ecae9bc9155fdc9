#pragma once

#include <QString>
#include <optional>

// One transfer at one moment, outgoing or (with isReceive) incoming.
struct TransferProgress {
  QString fileName;
  qint64 transferredBytes = 0;
  qint64 totalBytes = 0;
  bool completed = false;
  std::optional<QString> error;
  bool isReceive = false;
  // The connection dropped: the sender waits to resume from what the receiver holds.
  bool reconnecting = false;

  // A transfer that has not started moving bytes.
  static TransferProgress indeterminate(const QString& fileName) {
    TransferProgress p;
    p.fileName = fileName;
    return p;
  }

  // A copy in which each given value replaces the old one; an error can be set but not
  // cleared this way.
  TransferProgress copyWith(std::optional<bool> completed_ = std::nullopt, std::optional<QString> error_ = std::nullopt,
                            std::optional<bool> isReceive_ = std::nullopt) const {
    TransferProgress p = *this;
    if (completed_) p.completed = *completed_;
    if (error_) p.error = *error_;
    if (isReceive_) p.isReceive = *isReceive_;
    return p;
  }
};
