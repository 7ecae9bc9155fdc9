#pragma once

#include <QColor>
#include <QString>
#include <QToolButton>

#include "theme/app_theme.h"

// A round button showing a Material icon. Its tooltip is also its accessible name, so a
// screen reader names it as a sighted user sees it on hover.
class IconButton : public QToolButton {
  Q_OBJECT

 public:
  explicit IconButton(const QString& iconName, QWidget* parent = nullptr, const QColor& color = AppTheme::text,
                      int size = 24);
  void setIconName(const QString& iconName, const QColor& color = AppTheme::text);

 protected:
  bool event(QEvent* event) override;

 private:
  int _size;
  QString _iconName;
  QColor _color;
};
