#include "models/file_info.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

namespace {
// The modification time as an instant in UTC. A local time would make the C library look
// at the time zone file for every entry: a quarter of the time a listing of ten thousand
// files took.
QDateTime modifiedOf(const struct stat& status) {
  return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
                                        Qt::UTC);
}
}  // namespace

QString FileInfo::extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return QString();
  return name.mid(dot + 1).toLower();
}

FileInfo FileInfo::fromFile(const QString& path) {
  FileInfo f;
  f.name = QFileInfo(path).fileName();
  f.path = path;
  // One status call; a file that is gone has no size and no time.
  struct stat status;
  if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
    f.size = status.st_size;
    f.modified = modifiedOf(status);
  }
  f.isDirectory = false;
  f.extension = extensionOf(f.name);
  return f;
}

std::optional<FileInfo> FileInfo::fromStatus(const QString& path, const QString& name, const struct stat& status) {
  FileInfo f;
  f.name = name;
  f.path = path;
  f.modified = modifiedOf(status);
  if (S_ISREG(status.st_mode)) {
    f.size = status.st_size;
    f.extension = extensionOf(name);
  } else if (S_ISDIR(status.st_mode)) {
    f.isDirectory = true;
  } else {
    return std::nullopt;
  }
  return f;
}

QString FileInfo::formattedSize() const {
  if (isDirectory) return QString();
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(size);
  int i = 0;
  while (v >= 1024 && i < 4) {
    v /= 1024;
    ++i;
  }
  return QStringLiteral("%1 %2").arg(v, 0, 'f', i == 0 ? 0 : 1).arg(QLatin1String(kUnits[i]));
}

bool FileInfo::listedBefore(const FileInfo& a, const FileInfo& b) {
  const int c = a.name.compare(b.name, Qt::CaseInsensitive);
  if (c != 0) return c < 0;
  return a.name < b.name;
}
