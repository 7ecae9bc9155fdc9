#pragma once

#include <QString>
#include <QStringList>

enum class FileTypeCategory { document, image, audio, video, archive, code, installer, system, unknown };

// Classification of a file by its extension; an extension is compared lower-cased and
// without dots, so ".PDF" and "pdf" are the same.
namespace FileTypeUtils {

const QStringList& documentExtensions();
const QStringList& imageExtensions();
const QStringList& audioExtensions();
const QStringList& videoExtensions();
const QStringList& codeExtensions();
const QStringList& installerExtensions();
const QStringList& archiveExtensions();

bool isImage(const QString& extension);
bool isVideo(const QString& extension);
// The first table that lists it, in the order document, image, audio, video, code,
// installer, archive; `unknown` otherwise.
FileTypeCategory getFileType(const QString& extension);

}  // namespace FileTypeUtils
