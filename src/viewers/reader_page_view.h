#pragma once

#include <QColor>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>

namespace ReaderPageLayout {
class RowBreaker;
}


// The reader's page: one page text drawn with margins, letter spacing and a line height
// of 1.8 times the font size; a turn slides the new page in over 300 ms. Taps and sideways
// swipes of the primary button or touch are reported to the reader.
class ReaderPageView : public QWidget {
  Q_OBJECT

 public:
  explicit ReaderPageView(QWidget* parent = nullptr);
  ~ReaderPageView() override;
  void setPages(const QStringList& pages, int current);
  const QStringList& pages() const { return _pages; }
  void setCurrent(int index, bool animated);
  int current() const { return _current; }
  // The text of the page shown.
  QString currentText() const;
  void setTextStyle(double size, const QString& family, const QColor& color);
  QFont pageFont() const;
  // The text of each row drawn for that page, top to bottom, as the view lays it out now.
  QStringList drawnRows(int index) const;

 Q_SIGNALS:
  // A tap: first where it was (x in view coordinates), then that it happened.
  void pressed(int x);
  void tapped();
  void swiped(int direction);  // +1: to the next page, -1: to the previous

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _drawPage(QPainter& p, int index, int dx);
  // Names the page shown and tells assistive technology its text changed from `before`.
  void _announce(const QString& before);
  // Cuts the page into rows as drawn and calls `row` with each row that fits and its top,
  // top to bottom.
  void _layOut(int index, const std::function<void(const QString&, double)>& row) const;

  QStringList _pages;
  int _current = 0;
  int _previous = -1;
  double _size = 20;
  QString _family = QStringLiteral("serif");
  QColor _color;
  QVariantAnimation _slide;
  int _direction = 1;
  QPoint _pressAt;
  bool _pressing = false;
  // The rows' measure for the present font and width, made when first drawn.
  mutable std::unique_ptr<ReaderPageLayout::RowBreaker> _breaker;
  mutable QFont _breakerFont;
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
