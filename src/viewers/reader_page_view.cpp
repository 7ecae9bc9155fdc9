#include "viewers/reader_page_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
constexpr int kSideMargin = 24;
constexpr int kTopMargin = 8;
constexpr int kBottomMargin = 48;
constexpr int kSwipeDistance = 60;
}  // namespace

ReaderPageView::ReaderPageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ReaderPageView"));
  setFocusPolicy(Qt::StrongFocus);
  _slide.setDuration(300);
  _slide.setEasingCurve(QEasingCurve::InOutCubic);
  _slide.setStartValue(1.0);
  _slide.setEndValue(0.0);
  connect(&_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ReaderPageView::setPages(const QStringList& pages) {
  _pages = pages;
  _current = std::clamp(_current, 0, std::max(0, int(_pages.size()) - 1));
  update();
}

void ReaderPageView::setCurrent(int index, bool animated) {
  if (index < 0 || index >= _pages.size()) return;
  if (index != _current && animated) {
    _previous = _current;
    _direction = index > _current ? 1 : -1;
    _slide.stop();
    _slide.start();
  } else {
    _slide.stop();
    _previous = -1;
  }
  _current = index;
  setAccessibleName(QStringLiteral("%1 / %2").arg(_current + 1).arg(_pages.size()));
  setAccessibleDescription(_pages.value(_current));
  update();
}

void ReaderPageView::setTextStyle(double size, const QString& family, const QColor& color) {
  _size = size;
  _family = family;
  _color = color;
  update();
}

QFont ReaderPageView::pageFont() const {
  QFont f(_family);
  f.setPixelSize(int(_size));
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return f;
}

void ReaderPageView::_drawPage(QPainter& p, int index, int dx) {
  if (index < 0 || index >= _pages.size()) return;
  const QFont font = pageFont();
  const double lineHeight = 1.8 * _size;
  const int width = this->width() - 2 * kSideMargin;
  const int bottom = height() - kBottomMargin;
  double y = kTopMargin;
  p.setFont(font);
  p.setPen(_color);
  for (const QString& paragraph : _pages[index].split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += lineHeight;
      any = true;
    }
    layout.endLayout();
    layout.draw(&p, QPointF(kSideMargin + dx, (lineHeight - QFontMetricsF(font).height()) / 2));
    if (!any) y += lineHeight;
    if (y > bottom) break;
  }
}

void ReaderPageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setClipRect(QRect(0, 0, width(), height() - kBottomMargin + 8));
  const double t = _slide.state() == QAbstractAnimation::Running ? _slide.currentValue().toDouble() : 0.0;
  const int offset = int(t * width());
  if (t > 0 && _previous >= 0) _drawPage(p, _previous, -_direction * (width() - offset));
  _drawPage(p, _current, _direction * offset);
}

void ReaderPageView::mousePressEvent(QMouseEvent* event) {
  _pressAt = event->position().toPoint();
  Q_EMIT pressed(_pressAt.x());
}

void ReaderPageView::mouseReleaseEvent(QMouseEvent* event) {
  const int dx = event->position().toPoint().x() - _pressAt.x();
  if (dx <= -kSwipeDistance)
    Q_EMIT swiped(1);
  else if (dx >= kSwipeDistance)
    Q_EMIT swiped(-1);
  else
    Q_EMIT tapped();
}

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), _color(Qt::black) { setFixedSize(96, 96); }

void ProgressRing::setValue(double value) {
  _value = std::clamp(value, 0.0, 1.0);
  update();
}

void ProgressRing::setColor(const QColor& color) {
  _color = color;
  update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
  QColor track = _color;
  track.setAlpha(50);
  p.setPen(QPen(track, 6));
  p.drawEllipse(ring);
  p.setPen(QPen(_color, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(ring, 90 * 16, -int(_value * 360 * 16));
  QFont f = font();
  f.setPixelSize(18);
  f.setBold(true);
  p.setFont(f);
  p.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(int(_value * 100)));
}
