#include "toolkit/popup_menu.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace PopupMenu {

QCoro::Task<std::optional<int>> show(QWidget* parent, QPoint globalPosition, QList<PopupMenuItem> items) {
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto chosen = std::make_shared<std::optional<int>>();
  for (int i = 0; i < items.size(); ++i) {
    QAction* a = menu->addAction(items[i].icon, items[i].text);
    QObject::connect(a, &QAction::triggered, menu, [chosen, i] { *chosen = i; });
    if (items[i].danger) {
      // The style sheet reaches single items only through their states: the menu's
      // default item is the one drawn in the error colour.
      menu->setDefaultAction(a);
      menu->setProperty("danger", true);
    }
  }
  QPointer<QMenu> guard(menu);
  menu->popup(globalPosition);
  auto hidden = qCoro(menu, &QMenu::aboutToHide);
  co_await hidden;
  // A triggered action is reported after aboutToHide; let it arrive.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
  co_return *chosen;
}

}  // namespace PopupMenu
