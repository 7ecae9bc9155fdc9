#include "toolkit/elided_label.h"

#include <QResizeEvent>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == _full && !QLabel::text().isEmpty()) return;
  _full = text;
  setAccessibleName(text);
  _elide();
}

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  _elide();
}

void ElidedLabel::_elide() {
  const int w = contentsRect().width();
  const QString shown = w > 0 ? fontMetrics().elidedText(_full, Qt::ElideRight, w) : _full;
  if (shown != QLabel::text()) setText(shown);
  setToolTip(shown == _full ? QString() : _full);
}
