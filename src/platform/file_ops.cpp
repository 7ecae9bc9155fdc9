#include "platform/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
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
