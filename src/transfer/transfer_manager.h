#pragma once

#include <QHash>
#include <QObject>
#include <array>
#include <set>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/http/http_client.h"
#include "services/file_transfer_service.h"
#include "transfer/transfer_task.h"

// The outgoing transfer queue: runs at most three uploads at a time, newest pending
// task first, keeps every task with its live progress for the run, cancels on request
// and reports each task that ends through `onComplete`. Emits changed() after every
// change; progress reports are gathered and announced at most about 30 times a second, so
// that screens redraw at that rate however many tasks run.
class TransferManager : public QObject {
  Q_OBJECT

 public:
  // Whether uploads carry each file's SHA-256 for the receiver to check (on by default).
  void setSendsDigest(bool sends) { _service.setSendsDigest(sends); }
  static constexpr int kMaxConcurrent = 3;
  static constexpr int kProgressIntervalMs = 33;

  explicit TransferManager(std::function<void(const TransferTask&)> onComplete, QObject* parent = nullptr);

  // Answers the new task's id, or "" when the file does not exist. `isText` announces the
  // file to the peer as a text the user sent.
  QString addTask(const DeviceInfo& peer, const QString& filePath, bool isText = false);
  // False ("not found") for an id that belongs to no task.
  bool cancelTask(const QString& taskId);

  QList<TransferTask> tasks() const { return _tasks; }
  QList<TransferTask> activeTasks() const;
  QList<TransferTask> pendingTasks() const;
  // How many tasks are in a state, without building lists.
  int countWith(TransferTaskStatus status) const { return _counts[int(status)]; }
  QList<TransferTask> recentDoneTasks() const;
  // The newest `limit` pending and ended tasks, newest first, without walking the others'
  // copies: what a preview of a long queue shows.
  QList<TransferTask> newestPendingTasks(qsizetype limit) const;
  QList<TransferTask> newestDoneTasks(qsizetype limit) const;
  std::optional<TransferTask> task(const QString& id) const;

 Q_SIGNALS:
  void changed();
  // A task's status changed (it was added, started or ended), after changed().
  void taskStatusChanged(const TransferTask& task);

 private:
  TransferTask* _find(const QString& id);
  int _countWith(TransferTaskStatus status) const { return countWith(status); }
  // Every status change goes through here, so that the counts and the queue stay true.
  void _setStatus(TransferTask& task, TransferTaskStatus status);
  void _runQueue();
  void _runNextIfNeeded();
  void _start(TransferTask& task);
  QCoro::Task<> _upload(QString taskId);

  std::function<void(const TransferTask&)> _onComplete;
  QList<TransferTask> _tasks;  // newest first; never removed during a run
  QHash<QString, qsizetype> _order;  // id → position in creation order (the list's end is 0)
  std::set<qsizetype> _pending;      // creation positions of the pending tasks
  std::set<qsizetype> _uploading;    // and of the running ones: a long queue is never walked
  std::array<int, 5> _counts{};      // tasks per status
  QHash<QString, std::shared_ptr<CancelToken>> _cancelTokens;
  quint64 _counter = 0;
  QTimer _progressTimer;
  HttpClient* _client;
  FileTransferService _service;
};
