#include "services/received_texts.h"

#include <QFile>

#include "platform/console.h"
#include "utils/text_message.h"

QString ReceivedText::preview(int lines, int width) const {
  QStringList shown;
  // Only the start of a long text is looked at: the notice shows a few lines.
  const QStringList all = text.left(qsizetype(lines) * (width + 1) * 8).split(QLatin1Char('\n'));
  for (QString line : all) {
    if (shown.size() == lines) break;
    line = line.trimmed();
    // Tabs and other control characters would lay the line out unpredictably.
    for (QChar& c : line) {
      if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    }
    if (line.isEmpty()) continue;
    if (line.size() > width) {
      line.truncate(width - 1);
      if (line.back().isHighSurrogate()) line.chop(1);
      line += QChar(0x2026);
    }
    shown << line;
  }
  return shown.join(QLatin1Char('\n'));
}

void ReceivedTexts::add(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    consoleFailure(QStringLiteral("ReceivedTexts.add"), file.errorString());
    return;
  }
  // The receiver checked the announced size; the file on disk is what counts.
  const QByteArray bytes = file.read(TextMessage::kMaxBytes + 1);
  if (bytes.size() > TextMessage::kMaxBytes) return;
  const QString sender = _senderName ? _senderName() : QString();
  Q_EMIT received(ReceivedText(path, sender, QString::fromUtf8(bytes)));
}
