#include "toolkit/dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

struct OverlayAwaiter {
  QPointer<Overlay> overlay;
  std::optional<int> value;
  bool await_ready() const noexcept { return !overlay || overlay->_done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { overlay->_waiter = h; }
  std::optional<int> await_resume() { return overlay ? overlay->_value : value; }
};

Overlay::Overlay(QWidget* anchor, QWidget* surface, Placement placement)
    : QWidget(anchor->window()), _surface(surface), _placement(placement) {
  setObjectName(QStringLiteral("Overlay"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  surface->setParent(this);
  parentWidget()->installEventFilter(this);
  _place();
  show();
  raise();
  setFocus();
}

void Overlay::_place() {
  setGeometry(parentWidget()->rect());
  _surface->adjustSize();
  const QSize hint = _surface->sizeHint();
  if (_placement == Placement::center) {
    const int w = std::min(std::max(hint.width(), 440), std::min(560, width() - 48));
    const int h =
        std::min(_surface->heightForWidth(w) > 0 ? _surface->heightForWidth(w) : hint.height(), height() - 48);
    _surface->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  } else {
    const int w = std::min(width(), 640);
    const int h = std::min(hint.height(), height() * 2 / 3);
    _surface->setGeometry((width() - w) / 2, height() - h, w, h);
  }
}

bool Overlay::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) _place();
  return false;
}

void Overlay::mousePressEvent(QMouseEvent* event) {
  if (!_surface->geometry().contains(event->position().toPoint())) finish(std::nullopt);
}

void Overlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape)
    finish(std::nullopt);
  else
    QWidget::keyPressEvent(event);
}

void Overlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

void Overlay::finish(std::optional<int> value) {
  if (_done) return;
  _done = true;
  _value = value;
  hide();
  Q_EMIT finished(value);
  if (auto waiter = std::exchange(_waiter, nullptr)) waiter.resume();
  deleteLater();
}

QCoro::Task<std::optional<int>> Overlay::result() {
  OverlayAwaiter awaiter{this, std::nullopt};
  co_return co_await awaiter;
}

namespace Dialogs {

QPushButton* button(const QString& text, const QString& role, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setProperty("role", role);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QCoro::Task<std::optional<int>> show(QWidget* anchor, QString title, QWidget* content, QList<DialogButton> buttons,
                                     QString objectName) {
  auto* surface = new QFrame;
  surface->setObjectName(QStringLiteral("DialogSurface"));
  auto* layout = new QVBoxLayout(surface);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(16);
  auto* titleLabel = new QLabel(title, surface);
  titleLabel->setObjectName(QStringLiteral("DialogTitle"));
  titleLabel->setWordWrap(true);
  layout->addWidget(titleLabel);
  content->setParent(surface);
  if (content->objectName().isEmpty()) content->setObjectName(QStringLiteral("DialogContent"));
  layout->addWidget(content, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QList<QPushButton*> pushButtons;
  for (const DialogButton& b : buttons) {
    QPushButton* pb = button(b.text, b.role, surface);
    row->addWidget(pb);
    pushButtons << pb;
  }
  layout->addLayout(row);
  QPointer<Overlay> overlay = new Overlay(anchor, surface, Overlay::Placement::center);
  if (!objectName.isEmpty()) overlay->setObjectName(objectName);
  for (int i = 0; i < pushButtons.size(); ++i) {
    QObject::connect(pushButtons[i], &QPushButton::clicked, overlay, [overlay, i] { overlay->finish(i); });
  }
  co_return co_await overlay->result();
}

Overlay* openBottomSheet(QWidget* anchor, QWidget* content) {
  auto* surface = new QFrame;
  surface->setObjectName(QStringLiteral("DialogSurface"));
  auto* layout = new QVBoxLayout(surface);
  layout->setContentsMargins(16, 16, 16, 16);
  content->setParent(surface);
  layout->addWidget(content);
  return new Overlay(anchor, surface, Overlay::Placement::bottom);
}

}  // namespace Dialogs
