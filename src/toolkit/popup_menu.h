#pragma once

#include <qcoro/qcorotask.h>

#include <QIcon>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>

struct PopupMenuItem {
  PopupMenuItem(QString text_, QIcon icon_ = QIcon(), bool danger_ = false)
      : text(std::move(text_)), icon(std::move(icon_)), danger(danger_) {}
  QString text;
  QIcon icon;
  bool danger;  // shown in the error colour (one such item per menu)
};

namespace PopupMenu {
// Shows a themed menu at a global position; completes with the chosen item's index, or
// none when the menu closed without a choice.
QCoro::Task<std::optional<int>> show(QWidget* parent, QPoint globalPosition, QList<PopupMenuItem> items);
}  // namespace PopupMenu
