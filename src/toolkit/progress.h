#pragma once

#include <QColor>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

// A 6-pixel rounded linear progress bar. With the range 0..0 it is indeterminate: a segment
// runs along the track. Being a QProgressBar, screen readers read its value.
class LinearProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit LinearProgressBar(QWidget* parent = nullptr);

  void setIndeterminate(bool indeterminate);
  bool isIndeterminate() const { return minimum() == 0 && maximum() == 0; }
  // The colour of the filled part (the accent colour unless set).
  void setBarColor(const QColor& color);
  void setTrackColor(const QColor& color);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void _updateAnimation();

  QColor _bar;
  QColor _track;
  QTimer _tick;
  int _phase = 0;  // 0..999 along one run of the indeterminate segment
};

// A circular spinner: an arc turning once every 1.2 seconds while shown.
class CircularSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit CircularSpinner(int diameter = 32, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  void setStrokeWidth(qreal width);
  QSize sizeHint() const override { return QSize(_diameter, _diameter); }
  // The arc's current angle, in degrees (for tests and for painting).
  int angle() const { return _angle; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int _diameter;
  QColor _color;
  qreal _stroke = 4;
  QTimer _tick;
  int _angle = 0;
  qint64 _started = 0;
};
