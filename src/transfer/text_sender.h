#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include "models/device_info.h"
#include "utils/result.h"

class TransferManager;
struct TransferTask;

// Sends a text the user typed or pasted: it is written as UTF-8 to a file of its own in a
// private temporary folder and queued like any file, announced as a text. The file goes
// when its task has ended (sent, failed or cancelled) and, at the latest, with the sender.
class TextSender : public QObject {
  Q_OBJECT

 public:
  explicit TextSender(TransferManager* manager, QObject* parent = nullptr);
  ~TextSender() override;

  // The sender that belongs to a transfer queue, made on first use and living as long as it.
  static TextSender* of(TransferManager* manager);

  // Queues `text` for `peer`, named after `at`. Answers the task's id, or an error code:
  // "text_empty", "text_too_large" (over TextMessage::kMaxBytes of UTF-8), or
  // "text_write_failed: {reason}". Nothing is queued on an error.
  Result<QString> send(const DeviceInfo& peer, const QString& text, const QDateTime& at = QDateTime::currentDateTime());

  // The folders of the texts whose tasks have not ended yet, by task id (tests).
  QHash<QString, QString> pendingFolders() const { return _folders; }

 private:
  void _onTaskStatus(const TransferTask& task);

  TransferManager* _manager;
  QHash<QString, QString> _folders;  // task id → the temporary folder holding its file
};
