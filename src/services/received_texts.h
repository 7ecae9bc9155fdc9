#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>

// A text a peer sent, as it arrived in the work folder.
struct ReceivedText {
  ReceivedText() = default;
  ReceivedText(QString path_, QString senderName_, QString text_)
      : path(std::move(path_)), senderName(std::move(senderName_)), text(std::move(text_)) {}
  QString path;        // the file in the work folder, which stays there
  QString senderName;  // the paired peer's name when it arrived; empty when unknown
  QString text;        // the file's content, read as UTF-8

  // The first `lines` non-blank lines, each cut to `width` characters: what a notice shows.
  QString preview(int lines = 3, int width = 80) const;
};

Q_DECLARE_METATYPE(ReceivedText)

// Hears of texts that peers sent (uploads announced as texts) and tells the screens,
// with the content read from the received file.
class ReceivedTexts : public QObject {
  Q_OBJECT

 public:
  explicit ReceivedTexts(QObject* parent = nullptr) : QObject(parent) {}

  // Who sends the texts that arrive: the paired peer's name, asked at each arrival.
  void setSenderName(std::function<QString()> senderName) { _senderName = std::move(senderName); }
  // A text arrived at `path`. A file that cannot be read, or that is larger than a text
  // may be, is told of no further.
  void add(const QString& path);

 Q_SIGNALS:
  void received(const ReceivedText& text);

 private:
  std::function<QString()> _senderName;
};
