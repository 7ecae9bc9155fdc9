#pragma once

#include <QString>

// Moves `from` to `to` unless something already exists at `to`: an existing file is
// never replaced, even one that appeared a moment before. False (with the reason in
// `error`, when given) if the name is taken or the move fails.
bool renameNoReplace(const QString& from, const QString& to, QString* error = nullptr);

// Whether `path` is an entry strictly inside `root` where the folders really are on disk:
// the folders on the way are resolved, so a folder in `root` that links elsewhere does not
// lead inside. The entry itself is not followed (a link in the folder is one of its entries).
bool insideFolder(const QString& path, const QString& root);

// The prefix of the server's temporary upload files, which it deletes at every start.
inline constexpr char kUploadTempPrefix[] = "._upload_";

// Whether anything is at `path`: a file, a folder, or a link (even a dangling one).
bool pathTaken(const QString& path);

// The path in `folder` for `name`, or for "stem (n).ext" with the smallest n from 1 that
// names nothing there yet.
QString numberedFreePath(const QString& folder, const QString& name);

// Copies the file `from` to `to` through a temporary file beside `to`, so that `to` never
// holds a partial copy. An existing file at `to` is replaced only with `replace`; without
// it the copy fails. False with the reason in `error`, when given.
bool copyFileTo(const QString& from, const QString& to, bool replace, QString* error = nullptr);
