#include "models/file_info.h"

#include <QFileInfo>

QString FileInfo::extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return QString();
  return name.mid(dot + 1).toLower();
}

FileInfo FileInfo::fromFile(const QString& path) {
  const QFileInfo info(path);
  FileInfo f;
  f.name = info.fileName();
  f.path = path;
  f.size = info.size();
  f.modified = info.lastModified();
  f.isDirectory = false;
  f.extension = extensionOf(f.name);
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
