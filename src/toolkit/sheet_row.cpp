#include "toolkit/sheet_row.h"

#include <QKeyEvent>
#include <QPainter>

#include "theme/app_theme.h"
#include "theme/icons.h"

SheetRow::SheetRow(const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), _sub(subtitle) {
  setObjectName(QStringLiteral("SheetRow"));
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
}

QSize SheetRow::sizeHint() const { return QSize(320, minimumHeight()); }

void SheetRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isEnabled() && (underMouse() || hasFocus())) p.fillRect(rect(), QColor(230, 237, 243, hasFocus() ? 24 : 14));
  const bool marked = isCheckable() && isChecked();
  const QColor main = !isEnabled() ? AppTheme::disabledText : marked ? AppTheme::accentBlue : AppTheme::text;
  const int markWidth = marked ? 40 : 0;
  QFont f = font();
  f.setPixelSize(15);
  p.setFont(f);
  p.setPen(main);
  const int top = _sub.isEmpty() ? 0 : 8;
  p.drawText(QRect(16, top, width() - 32 - markWidth, _sub.isEmpty() ? height() : 24), Qt::AlignVCenter | Qt::AlignLeft,
             text());
  if (!_sub.isEmpty()) {
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(isEnabled() ? AppTheme::secondaryText : AppTheme::disabledText);
    p.drawText(QRect(16, 32, width() - 32 - markWidth, 20), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(_sub, Qt::ElideRight, width() - 32 - markWidth));
  }
  if (marked)
    p.drawPixmap(width() - 16 - 24, (height() - 24) / 2,
                 Icons::icon(QStringLiteral("check"), AppTheme::accentBlue, 24).pixmap(24, 24));
}

void SheetRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}
