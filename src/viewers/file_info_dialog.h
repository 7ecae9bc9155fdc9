#pragma once

#include <QList>
#include <QString>
#include <utility>

#include "models/file_info.h"

class Overlay;
class QWidget;

// The "File info" dialog of the image and video viewers: Name, Size, Format, Modified and
// Path, each label bold in an 80-pixel column, the value wrapping beside it.
Overlay* showFileInfoDialog(QWidget* anchor, const FileInfo& file, const QString& modified);

// The same layout for any rows: label and value pairs, a title and a closing button.
Overlay* showInfoDialog(QWidget* anchor, const QString& title, const QList<std::pair<QString, QString>>& rows,
                        const QString& closeText);
