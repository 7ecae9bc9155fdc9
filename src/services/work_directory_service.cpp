#include "services/work_directory_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>

#include "platform/file_ops.h"

namespace {
// The entries of a folder: files and folders (links followed), anything else (a broken
// link, a socket) left out. One status call per entry, straight from the directory: a
// folder of ten thousand files is listed in a fraction of the time the file-information
// classes take, which read each entry's status twice and its time in local time.
QList<FileInfo> readFolder(const QString& path) {
  QList<FileInfo> out;
  const QDir dir(path);
  DIR* folder = ::opendir(QFile::encodeName(path).constData());
  if (!folder) return out;
  const int fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    struct stat status;
    if (::fstatat(fd, n, &status, 0) != 0) continue;
    const QString name = QFile::decodeName(n);
    if (std::optional<FileInfo> f = FileInfo::fromStatus(dir.filePath(name), name, status)) out << std::move(*f);
  }
  ::closedir(folder);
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
