#include "toolkit/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "theme/app_theme.h"
#include "toolkit/label.h"

namespace SnackBar {

namespace {
// Keeps the bar placed at the bottom centre of its window as the window resizes.
class Placer : public QObject {
 public:
  Placer(QWidget* bar, QWidget* window) : QObject(bar), _bar(bar), _window(window) {
    window->installEventFilter(this);
    place();
  }
  void place() {
    const int width = std::min(560, _window->width() - 32);
    _bar->setFixedWidth(width);
    _bar->adjustSize();
    _bar->move((_window->width() - width) / 2, _window->height() - _bar->height() - 24);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) place();
    return false;
  }

 private:
  QWidget* _bar;
  QWidget* _window;
};
}  // namespace

namespace {
// The bar with its text and, when given, a control at its end, placed and shown.
QWidget* build(QWidget* anchor, const QString& text, std::optional<QColor> background, int durationMs,
               const std::function<QWidget*(QWidget* bar)>& trailing) {
  QWidget* window = anchor->window();
  for (QWidget* old : window->findChildren<QWidget*>(QStringLiteral("SnackBar"), Qt::FindDirectChildrenOnly))
    old->deleteLater();
  auto* bar = new QWidget(window);
  bar->setObjectName(QStringLiteral("SnackBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(16, 14, 16, 14);
  auto* label = new Label(text, bar);
  label->setObjectName(QStringLiteral("SnackBarText"));
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  if (trailing) layout->addWidget(trailing(bar), 0, Qt::AlignVCenter);
  if (background) {
    bar->setStyleSheet(QStringLiteral("#SnackBar { background: %1; } #SnackBarText { color: %2; }")
                           .arg(background->name(), AppTheme::pageBackground.name()));
  }
  new Placer(bar, window);
  bar->show();
  bar->raise();
  QTimer::singleShot(durationMs, bar, &QObject::deleteLater);
  return bar;
}
}  // namespace

QWidget* show(QWidget* anchor, const QString& text, std::optional<QColor> background, int durationMs) {
  return build(anchor, text, background, durationMs, nullptr);
}

QWidget* showWithAction(QWidget* anchor, const QString& text, const QString& actionText, std::function<void()> onAction,
                        int durationMs) {
  return build(anchor, text, std::nullopt, durationMs, [&](QWidget* bar) {
    auto* action = new QPushButton(actionText, bar);
    action->setObjectName(QStringLiteral("SnackBarAction"));
    action->setProperty("role", QStringLiteral("text"));
    action->setCursor(Qt::PointingHandCursor);
    QObject::connect(action, &QPushButton::clicked, bar, [bar, onAction = std::move(onAction)] {
      if (onAction) onAction();
      bar->deleteLater();
    });
    return action;
  });
}

}  // namespace SnackBar
