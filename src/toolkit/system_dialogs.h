#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// The platform's own dialogs (files, a folder, a picture), opened without a nested event loop.
//
// The answer is read in the moment the dialog reports it has finished, and the waiting
// coroutine resumes on a later turn of the event loop through the application object, which
// outlives every dialog. So nothing that happens to the dialog after it closed (a deferred
// delete, its window going away) can lose the answer or leave the waiter suspended for ever.
namespace SystemDialogs {

// Opens `dialog` (configured by the caller; it is deleted here once it has answered) and
// completes with the chosen paths: empty when it was cancelled or destroyed unanswered.
QCoro::Task<QStringList> choose(QFileDialog* dialog);

// The three kinds of choice the program asks for, starting in the user's home folder.
QCoro::Task<QStringList> chooseFiles(QWidget* parent, QStringList nameFilters = {});
QCoro::Task<QString> chooseFolder(QWidget* parent);
QCoro::Task<QString> chooseFile(QWidget* parent, QStringList nameFilters = {});

}  // namespace SystemDialogs
