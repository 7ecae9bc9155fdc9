#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include "platform/file_ops.h"

// Where a multipart upload's file is written until it is whole: a new file in the work
// folder under the temporary prefix that listings hide, named by the time, a counter of
// the server's and the file's safe name, so that two uploads never share one. Opened
// for writing only if it did not exist; on failure `error` says why.
inline bool openUploadTempFile(QFile& file, const QString& workDir, int& counter, QStringView tag,
                               const QString& safeName, QString& error) {
  const QString temp = QDir(workDir).filePath(QStringLiteral("%1%2_%3%4_%5")
                                                  .arg(QLatin1String(kUploadTempPrefix))
                                                  .arg(QDateTime::currentMSecsSinceEpoch())
                                                  .arg(tag)
                                                  .arg(counter++)
                                                  .arg(safeName));
  QDir().mkpath(workDir);
  file.setFileName(temp);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
    error = file.errorString();
    return false;
  }
  return true;
}
