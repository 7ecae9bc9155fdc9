#include "platform/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

bool renameNoReplace(const QString& from, const QString& to, QString* error) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
  // The kernel takes the name in one step and refuses a name that exists.
  if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without that flag: a hard link also fails on an existing name; the
    // old name goes once the new one holds the file.
    if (::link(src.constData(), dst.constData()) == 0) {
      ::unlink(src.constData());
      return true;
    }
    err = errno;
  }
  if (error) *error = QString::fromLocal8Bit(std::strerror(err));
  return false;
}

bool insideFolder(const QString& path, const QString& root) {
  const QFileInfo entry(path);
  const QString name = entry.fileName();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  const QString folder = QFileInfo(entry.absolutePath()).canonicalFilePath();
  const QString top = QFileInfo(root).canonicalFilePath();
  if (folder.isEmpty() || top.isEmpty()) return false;
  return folder == top || folder.startsWith(top + QLatin1Char('/'));
}

namespace {
// `name` cut to at most `maxBytes` bytes of UTF-8, never inside a character.
QString cutToBytes(const QString& name, qsizetype maxBytes) {
  QString out;
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < name.size();) {
    const qsizetype step = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
    const qsizetype size = name.mid(i, step).toUtf8().size();
    if (bytes + size > maxBytes) break;
    out += name.mid(i, step);
    bytes += size;
    i += step;
  }
  return out;
}
}  // namespace

bool pathTaken(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

QString numberedFreePath(const QString& folder, const QString& name) {
  const QDir dir(folder);
  auto taken = [&](const QString& n) { return pathTaken(dir.filePath(n)); };
  if (!taken(name)) return dir.filePath(name);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
    if (!taken(candidate)) return dir.filePath(candidate);
  }
}

bool copyFileTo(const QString& from, const QString& to, bool replace, QString* error) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    if (error) *error = source.errorString();
    return false;
  }
  const QFileInfo target(to);
  // The temporary name keeps within the file system's 255 bytes also for a long target
  // name (a Chinese character takes three): ".", the name cut, ".XXXXXX.part".
  QTemporaryFile temp(target.dir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(cutToBytes(target.fileName(), 200))));
  if (!temp.open()) {
    if (error) *error = temp.errorString();
    return false;
  }
  QByteArray block;
  while (!source.atEnd()) {
    block = source.read(1 << 20);
    if (block.isEmpty() && source.error() != QFileDevice::NoError) break;
    if (temp.write(block) != block.size()) {
      if (error) *error = temp.errorString();
      return false;
    }
  }
  if (source.error() != QFileDevice::NoError) {
    if (error) *error = source.errorString();
    return false;
  }
  if (!temp.flush()) {
    if (error) *error = temp.errorString();
    return false;
  }
  temp.setPermissions(source.permissions());
  const QByteArray tmp = QFile::encodeName(temp.fileName());
  const QByteArray dst = QFile::encodeName(to);
  if (replace) {
    if (::rename(tmp.constData(), dst.constData()) != 0) {
      if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    temp.setAutoRemove(false);
    return true;
  }
  if (!renameNoReplace(temp.fileName(), to, error)) return false;
  temp.setAutoRemove(false);
  return true;
}
