#pragma once

#include <QString>

#include "models/file_info.h"

class Overlay;
class QWidget;

// The "File info" dialog of the image and video viewers: Name, Size, Format, Modified and
// Path, each label bold in an 80-pixel column, the value wrapping beside it.
Overlay* showFileInfoDialog(QWidget* anchor, const FileInfo& file, const QString& modified);
