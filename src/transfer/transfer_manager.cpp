#include "transfer/transfer_manager.h"

#include <QFileInfo>
#include <QPointer>

#include "services/app_rating_service.h"

TransferManager::TransferManager(std::function<void(const TransferTask&)> onComplete, QObject* parent)
    : QObject(parent), _onComplete(std::move(onComplete)), _client(new HttpClient({}, this)), _service(_client) {
  _progressTimer.setSingleShot(true);
  _progressTimer.setInterval(kProgressIntervalMs);
  connect(&_progressTimer, &QTimer::timeout, this, &TransferManager::changed);
}

QString TransferManager::addTask(const DeviceInfo& peer, const QString& filePath, bool isText) {
  const QFileInfo info(filePath);
  if (!info.isFile()) return QString();
  TransferTask t;
  t.id = QStringLiteral("%1_%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(_counter++);
  t.filePath = info.absoluteFilePath();
  t.fileName = info.fileName();
  t.device = peer;
  t.isText = isText;
  t.createdAt = QDateTime::currentDateTimeUtc();  // shown in local time; UTC is cheap to compare
  t.progress = TransferProgress::indeterminate(t.fileName);
  const qsizetype position = _tasks.size();
  _order.insert(t.id, position);
  _pending.insert(position);
  ++_counts[int(t.status)];
  _tasks.prepend(t);
  Q_EMIT changed();
  Q_EMIT taskStatusChanged(t);
  _runQueue();
  return t.id;
}

bool TransferManager::cancelTask(const QString& taskId) {
  if (auto it = _cancelTokens.find(taskId); it != _cancelTokens.end()) {
    // The upload ends with a cancellation, which marks the task.
    it.value()->cancel();
    return true;
  }
  TransferTask* t = _find(taskId);
  if (!t) return false;
  if (t->status == TransferTaskStatus::pending) {
    _setStatus(*t, TransferTaskStatus::cancelled);
    t->error = QStringLiteral("cancelled");
    const TransferTask done = *t;
    if (_onComplete) _onComplete(done);
    Q_EMIT changed();
    Q_EMIT taskStatusChanged(done);
    _runNextIfNeeded();
  }
  return true;
}

QList<TransferTask> TransferManager::activeTasks() const {
  QList<TransferTask> out;
  // Newest first, as the list holds them.
  for (auto it = _uploading.rbegin(); it != _uploading.rend(); ++it) out << _tasks[_tasks.size() - 1 - *it];
  return out;
}

QList<TransferTask> TransferManager::pendingTasks() const {
  QList<TransferTask> out;
  out.reserve(qsizetype(_pending.size()));
  // Newest first, as the list holds them.
  for (auto it = _pending.rbegin(); it != _pending.rend(); ++it) out << _tasks[_tasks.size() - 1 - *it];
  return out;
}

QList<TransferTask> TransferManager::recentDoneTasks() const {
  QList<TransferTask> out;
  for (const TransferTask& t : _tasks) {
    if (t.isFinal()) out << t;
  }
  return out;
}

QList<TransferTask> TransferManager::newestPendingTasks(qsizetype limit) const {
  QList<TransferTask> out;
  for (auto it = _pending.rbegin(); it != _pending.rend() && out.size() < limit; ++it)
    out << _tasks[_tasks.size() - 1 - *it];
  return out;
}

QList<TransferTask> TransferManager::newestDoneTasks(qsizetype limit) const {
  QList<TransferTask> out;
  const qsizetype done = _tasks.size() - _counts[int(TransferTaskStatus::pending)] -
                         _counts[int(TransferTaskStatus::uploading)];
  for (qsizetype i = 0; i < _tasks.size() && out.size() < std::min(limit, done); ++i) {
    if (_tasks[i].isFinal()) out << _tasks[i];
  }
  return out;
}

std::optional<TransferTask> TransferManager::task(const QString& id) const {
  const auto it = _order.constFind(id);
  if (it == _order.constEnd()) return std::nullopt;
  return _tasks[_tasks.size() - 1 - *it];
}

TransferTask* TransferManager::_find(const QString& id) {
  const auto it = _order.constFind(id);
  if (it == _order.constEnd()) return nullptr;
  return &_tasks[_tasks.size() - 1 - *it];
}

void TransferManager::_setStatus(TransferTask& task, TransferTaskStatus status) {
  if (task.status == status) return;
  const qsizetype position = _order.value(task.id);
  if (task.status == TransferTaskStatus::pending) _pending.erase(position);
  if (status == TransferTaskStatus::pending) _pending.insert(position);
  if (task.status == TransferTaskStatus::uploading) _uploading.erase(position);
  if (status == TransferTaskStatus::uploading) _uploading.insert(position);
  --_counts[int(task.status)];
  ++_counts[int(status)];
  task.status = status;
}

void TransferManager::_runQueue() {
  if (_countWith(TransferTaskStatus::uploading) >= kMaxConcurrent || _pending.empty()) return;
  // The newest pending task first.
  _start(_tasks[_tasks.size() - 1 - *_pending.rbegin()]);
}

void TransferManager::_runNextIfNeeded() {
  if (_countWith(TransferTaskStatus::pending) > 0 && _countWith(TransferTaskStatus::uploading) < kMaxConcurrent) {
    _runQueue();
  }
}

void TransferManager::_start(TransferTask& task) {
  if (!QFileInfo(task.filePath).isFile()) {
    _setStatus(task, TransferTaskStatus::failed);
    task.error = QStringLiteral("file_not_found");
    const TransferTask failed = task;
    Q_EMIT changed();
    Q_EMIT taskStatusChanged(failed);
    _runNextIfNeeded();
    return;
  }
  _setStatus(task, TransferTaskStatus::uploading);
  task.progress = TransferProgress::indeterminate(task.fileName);
  task.error.reset();
  // A listener may add tasks and move the list: nothing reads `task` after the signal.
  const TransferTask started = task;
  const QString id = task.id;
  _cancelTokens.insert(id, CancelToken::create());
  Q_EMIT changed();
  Q_EMIT taskStatusChanged(started);
  _upload(id);
}

QCoro::Task<> TransferManager::_upload(QString taskId) {
  QPointer<TransferManager> self(this);
  const TransferTask* found = _find(taskId);
  if (!found) co_return;
  const DeviceInfo device = found->device;
  const QString filePath = found->filePath;
  const bool isText = found->isText;
  const std::shared_ptr<CancelToken> token = _cancelTokens.value(taskId);
  // The callback is a named object: g++ 12 destroys a lambda temporary that is turned
  // into a std::function argument inside a co_await expression twice.
  const std::function<void(const TransferProgress&)> onProgress = [this, self, taskId](const TransferProgress& p) {
    if (!self) return;
    if (TransferTask* task = _find(taskId)) {
      task->progress = p;
      if (!_progressTimer.isActive()) _progressTimer.start();
    }
  };
  const UploadOutcome outcome = co_await _service.uploadResumable(token, device, filePath, onProgress, isText);
  if (!self) co_return;
  _cancelTokens.remove(taskId);
  TransferTask* task = _find(taskId);
  if (!task || task->status != TransferTaskStatus::uploading) co_return;

  if (outcome.ok()) {
    _setStatus(*task, TransferTaskStatus::completed);
    task->progress = task->progress.copyWith(true);
    task->error.reset();
    task->verified = outcome.verified;
    const TransferTask done = *task;
    if (_onComplete) _onComplete(done);
    Q_EMIT changed();
    Q_EMIT taskStatusChanged(done);
    AppRatingService::instance().onSendSuccess();
    _runNextIfNeeded();
    co_return;
  }
  QString error;
  if (outcome.cancelled()) {
    _setStatus(*task, TransferTaskStatus::cancelled);
    error = QStringLiteral("cancelled");
  } else {
    _setStatus(*task, TransferTaskStatus::failed);
    if (outcome.httpError) {
      error = outcome.httpError->messageOrKindName();
    } else {
      error = outcome.otherError.value_or(QStringLiteral("unknown"));
    }
  }
  task->error = error;
  task->progress = task->progress.copyWith(false, error);
  const TransferTask done = *task;
  if (_onComplete) _onComplete(done);
  Q_EMIT changed();
  Q_EMIT taskStatusChanged(done);
  _runNextIfNeeded();
}
