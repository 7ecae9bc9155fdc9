#pragma once

#include <QColor>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

// The reader's page: one page text drawn with margins, letter spacing and a line height
// of 1.8 times the font size; a turn slides the new page in over 300 ms. Presses, taps
// and sideways swipes are reported to the reader.
class ReaderPageView : public QWidget {
  Q_OBJECT

 public:
  explicit ReaderPageView(QWidget* parent = nullptr);
  void setPages(const QStringList& pages);
  const QStringList& pages() const { return _pages; }
  void setCurrent(int index, bool animated);
  int current() const { return _current; }
  void setTextStyle(double size, const QString& family, const QColor& color);
  QFont pageFont() const;

 Q_SIGNALS:
  void pressed(int x);
  void tapped();
  void swiped(int direction);  // +1: to the next page, -1: to the previous

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _drawPage(QPainter& p, int index, int dx);

  QStringList _pages;
  int _current = 0;
  int _previous = -1;
  double _size = 20;
  QString _family = QStringLiteral("serif");
  QColor _color;
  QVariantAnimation _slide;
  int _direction = 1;
  QPoint _pressAt;
};

// A ring that shows a value from 0 to 1 with its percentage in the middle.
class ProgressRing : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressRing(QWidget* parent = nullptr);
  void setValue(double value);
  double value() const { return _value; }
  void setColor(const QColor& color);
  QSize sizeHint() const override { return QSize(96, 96); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _value = 0;
  QColor _color;
};
