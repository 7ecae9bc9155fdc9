#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

struct stat;

// One entry of a work folder listing.
struct FileInfo {
  QString name;
  QString path;
  qint64 size = 0;
  QDateTime modified;  // in UTC; shown in local time
  bool isDirectory = false;
  QString extension;  // lower case, without the dot; empty for folders

  // A record for a file on disk (its status is read at once).
  static FileInfo fromFile(const QString& path);
  // A record for an entry of a listing from its status (links followed): a file or a
  // folder; none for anything else.
  static std::optional<FileInfo> fromStatus(const QString& path, const QString& name, const struct stat& status);
  // The extension rule: from the last dot of a name that has one after its first
  // character, without the dot, lower-cased.
  static QString extensionOf(const QString& name);
  // "0 B", "1.5 KB", … "1024.0 TB"; empty for a folder.
  QString formattedSize() const;

  // The order of a listing: by lower-cased name, then by name, so that two listings of the
  // same folder always come out in the same order.
  static bool listedBefore(const FileInfo& a, const FileInfo& b);
};
