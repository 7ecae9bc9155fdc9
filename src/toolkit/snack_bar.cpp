#include "toolkit/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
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

QWidget* show(QWidget* anchor, const QString& text, std::optional<QColor> background, int durationMs) {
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
  layout->addWidget(label);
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

}  // namespace SnackBar
