#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

// A one-line label that cuts its text with an ellipsis when it is too narrow; screen
// readers and tooltips get the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return _full; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _elide();
  QString _full;
};

// A text cut to at most `maxLines` lines of `width`, the last one ending with an ellipsis
// when the text goes on.
QStringList elidedLines(const QFontMetrics& metrics, const QString& text, int width, int maxLines);
