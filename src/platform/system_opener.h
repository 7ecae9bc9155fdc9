#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>

// Opens a file with the desktop's default application (xdg-open).
struct OpenResult {
  OpenResult() = default;
  OpenResult(bool done_, QString message_) : done(done_), message(std::move(message_)) {}
  bool done = false;
  QString message;  // why it failed
};

namespace SystemOpener {
// The launcher and its arguments before the path; tests put their own in.
QStringList& command();
// Done when the launcher succeeded; otherwise "there are some errors when open {path}
// HINSTANCE={code}" with the launcher's exit code (2 when it could not be started).
QCoro::Task<OpenResult> open(QString path);
}  // namespace SystemOpener
