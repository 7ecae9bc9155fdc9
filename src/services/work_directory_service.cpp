#include "services/work_directory_service.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>

#include "platform/file_ops.h"

namespace {
QList<FileInfo> readFolder(const QString& path) {
  QList<FileInfo> out;
  const QDir dir(path);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& e : entries) {
    const QString entryPath = dir.filePath(e.fileName());
    if (e.isFile()) {  // follows links: a link to a file is a file
      out << FileInfo::fromFile(entryPath);
    } else if (e.isDir()) {
      FileInfo f;
      f.name = e.fileName();
      f.path = entryPath;
      f.modified = e.lastModified();
      f.isDirectory = true;
      out << f;
    }  // anything else (a broken link) is skipped
  }
  std::sort(out.begin(), out.end(), FileInfo::listedBefore);
  return out;
}

// Never onto an existing file: a name taken meanwhile fails the copy rather than lose it.
Status copyFile(const QString& from, const QString& to) {
  QString error;
  if (!copyFileTo(from, to, false, &error)) return Status::failure(QStringLiteral("Cannot copy %1: %2").arg(from, error));
  return {};
}
}  // namespace

WorkDirectoryService::WorkDirectoryService(QString rootPath, QObject* parent)
    : QObject(parent), _rootPath(std::move(rootPath)) {}

QCoro::Task<QList<FileInfo>> WorkDirectoryService::listDirectory(QString path) {
  if (!QFileInfo(path).isDir()) {
    if (path == _rootPath) QDir().mkpath(path);
    co_return QList<FileInfo>();
  }
  QFuture<QList<FileInfo>> reading = QtConcurrent::run(readFolder, path);
  co_return co_await reading;
}

bool WorkDirectoryService::isUnderWorkDir(const QString& path) const {
  const QString p = QDir::cleanPath(path);
  const QString root = QDir::cleanPath(_rootPath);
  return p == root || p.startsWith(root + QLatin1Char('/'));
}

QCoro::Task<Result<std::optional<FileInfo>>> WorkDirectoryService::addFile(QString sourcePath, QString targetFolder) {
  using R = Result<std::optional<FileInfo>>;
  if (!QFileInfo(sourcePath).isFile()) co_return std::optional<FileInfo>();
  if (!QDir().mkpath(targetFolder)) co_return R::failure(QStringLiteral("Cannot create %1").arg(targetFolder));
  // A name in the form of a temporary upload would be deleted at the receiver's next start.
  QString name = QFileInfo(sourcePath).fileName();
  if (name.startsWith(QLatin1String(kUploadTempPrefix))) name.prepend(QLatin1Char('_'));
  const QString candidate = numberedFreePath(targetFolder, name);
  // The copy runs on a worker thread: files may be large.
  QFuture<Status> copying = QtConcurrent::run(copyFile, sourcePath, candidate);
  const Status copied = co_await copying;
  if (!copied.ok()) co_return R::failure(copied.error());
  Q_EMIT added(candidate);
  co_return std::optional<FileInfo>(FileInfo::fromFile(candidate));
}

QCoro::Task<Result<bool>> WorkDirectoryService::deleteFile(QString path) {
  const QString p = QDir::cleanPath(path);
  if (!isUnderWorkDir(p) || p == QDir::cleanPath(_rootPath)) co_return false;  // strictly inside the root
  // Also where it really is: a folder in the work folder may link to one elsewhere.
  if (!insideFolder(p, _rootPath)) co_return false;
  if (!QFileInfo(p).isFile()) co_return false;
  QFile file(p);
  if (!file.remove())
    co_return Result<bool>::failure(QStringLiteral("Cannot delete %1: %2").arg(p, file.errorString()));
  Q_EMIT changed();
  co_return true;
}
