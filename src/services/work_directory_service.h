#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <optional>

#include "models/file_info.h"
#include "utils/result.h"

// Owns the work folder: lists it, copies files into it and deletes from it. Emits added()
// for each file that comes in (copied in here, or received: notifyAdded), so that screens
// add it to what they show without listing the folder again, and changed() after a
// deletion or whenever a folder has to be listed again (notifyChanged).
class WorkDirectoryService : public QObject {
  Q_OBJECT

 public:
  explicit WorkDirectoryService(QString rootPath, QObject* parent = nullptr);

  QString rootPath() const { return _rootPath; }

  // The entries directly inside a folder, by lower-cased name, folders mixed in. A missing
  // folder lists as empty; a missing root is created first.
  QCoro::Task<QList<FileInfo>> listDirectory(QString path);
  // Whether the path is the root or below it, by text after normalising both.
  bool isUnderWorkDir(const QString& path) const;
  // Copies a file into a folder under a free name ("name (n).ext"); none when the source
  // does not exist, a failure when the copy fails.
  QCoro::Task<Result<std::optional<FileInfo>>> addFile(QString sourcePath, QString targetFolder);
  // Deletes one file strictly inside the root; false for anything else, a failure when the
  // deletion fails.
  QCoro::Task<Result<bool>> deleteFile(QString path);

  void notifyChanged() { Q_EMIT changed(); }
  void notifyAdded(const QString& path) { Q_EMIT added(path); }

 Q_SIGNALS:
  void changed();
  // A file now exists at `path` (its full path, under the root).
  void added(const QString& path);

 private:
  QString _rootPath;
};
