#include "toolkit/icon_button.h"

#include <QEvent>

#include "theme/icons.h"

IconButton::IconButton(const QString& iconName, QWidget* parent, const QColor& color, int size)
    : QToolButton(parent), _size(size) {
  setProperty("role", QStringLiteral("icon"));
  setIconSize(QSize(size, size));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setIconName(iconName, color);
}

void IconButton::setIconName(const QString& iconName, const QColor& color) {
  // Screens set their buttons on every refresh: the icon is drawn again only when it changes.
  if (iconName == _iconName && color == _color && !icon().isNull()) return;
  _iconName = iconName;
  _color = color;
  // Disabled: the same glyph in the disabled text colour.
  setIcon(Icons::icon(iconName, color, _size, AppTheme::disabledText));
}

bool IconButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTipChange) setAccessibleName(toolTip());
  return QToolButton::event(event);
}
