#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "models/file_info.h"

class QWidget;

// File operations that the work folder screen and the viewers' menu share.
namespace FileOperations {

// The folder chooser; tests put their own in.
using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;
FolderPicker& folderPicker();

// Copies the file into a folder the user chooses. A name that is taken there is never
// lost without asking: cancel, keep both (a numbered copy) or replace. `chineseOnly`
// keeps every text in Chinese (the viewers' menu); otherwise texts follow the language.
QCoro::Task<> saveToChosenFolder(QWidget* anchor, FileInfo file, bool chineseOnly);

enum class RenameResult { renamed, unchanged, invalidName, nameTaken, failed };
struct RenameOutcome {
  RenameOutcome() = default;
  RenameOutcome(RenameResult result_, QString error_ = QString()) : result(result_), error(std::move(error_)) {}
  RenameResult result = RenameResult::unchanged;
  QString error;  // the file system's reason when it failed
  QString newPath;
};
// Renames the file within its folder to `typed`, trimmed. Nothing happens for an empty or
// unchanged name; a name that would leave the folder, or that the receiver's start-up
// clean-up would take for a temporary upload, is refused; a taken name is never replaced.
// A file that is not really inside `root` (reached through a linked folder) is not touched.
RenameOutcome renameWithinFolder(const QString& path, const QString& typed, const QString& root);

}  // namespace FileOperations
