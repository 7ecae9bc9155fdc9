#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

// A local image, decoded off the event loop (a photo of tens of megapixels scaled to twice
// the screen's size, up to 100 megapixels), fitted to the view and then zoomed (wheel,
// pinch, double click, + and -) and panned (drag, arrow keys) between the contained scale
// and three times the covering scale. A ring at zero stands in while it decodes; a file
// that cannot be decoded shows "Cannot load image".
class ZoomableImageView : public QWidget {
  Q_OBJECT

 public:
  enum class Status { decoding, ready, failed };

  explicit ZoomableImageView(QWidget* parent = nullptr);
  QCoro::Task<> load(QString path);

  Status status() const { return _status; }
  QSize imageSize() const { return _image.size(); }
  double scale() const { return _scale; }
  double minScale() const;
  double maxScale() const;
  double coveringScale() const;
  // Zooms by `factor` keeping the image point under `at` (view coordinates) in place.
  void zoomBy(double factor, QPointF at);
  void setScale(double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void _clampOffset();
  void _fit();

  Status _status = Status::decoding;
  QImage _image;
  QPixmap _pixmap;
  double _scale = 1;
  QPointF _offset;  // top-left of the image in view coordinates
  QPointF _dragFrom;
  bool _dragging = false;
  bool _fitted = true;  // follows the view's size until the user zooms
};
