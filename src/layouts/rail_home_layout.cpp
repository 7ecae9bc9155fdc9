#include "layouts/rail_home_layout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "gen_l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "theme/icons.h"

namespace {
struct DestinationSpec {
  const char* zh;
  const char* en;
  const char* icon;
  const char* selectedIcon;
};
const DestinationSpec kDestinations[] = {
    {"连接", "Connect", "insert_link", "link"},
    {"发送", "Send", "outbox", "send"},
    {"个人中心", "Profile", "person_outline", "person"},
};
constexpr int kRailWidth = 96;
}  // namespace

std::optional<int> getDesktopMaxWidth(int windowWidth) {
  if (windowWidth > 1400) return 1200;
  if (windowWidth > 900) return 800;
  return std::nullopt;
}

RailHomeLayout::RailHomeLayout(const QString& deviceName, QWidget* body, QWidget* parent)
    : QWidget(parent), _deviceName(deviceName), _body(body) {
  setObjectName(QStringLiteral("RailHomeLayout"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* rail = new QWidget(this);
  rail->setObjectName(QStringLiteral("NavigationRail"));
  rail->setAttribute(Qt::WA_StyledBackground);
  rail->setFixedWidth(kRailWidth);
  auto* column = new QVBoxLayout(rail);
  column->setContentsMargins(8, 20, 8, 20);
  column->setSpacing(12);
  _nameLabel = new QLabel(rail);
  _nameLabel->setObjectName(QStringLiteral("RailDeviceName"));
  _nameLabel->setAlignment(Qt::AlignCenter);
  _nameLabel->setText(_nameLabel->fontMetrics().elidedText(_deviceName, Qt::ElideRight, kRailWidth - 16));
  _nameLabel->setToolTip(_deviceName);
  column->addWidget(_nameLabel);
  column->addSpacing(12);
  for (int i = 0; i < 3; ++i) {
    auto* item = new QWidget(rail);
    item->setObjectName(QStringLiteral("RailDestination%1").arg(i));
    item->setCursor(Qt::PointingHandCursor);
    item->installEventFilter(this);
    auto* v = new QVBoxLayout(item);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* indicator = new QLabel(item);
    indicator->setObjectName(QStringLiteral("RailIndicator"));
    indicator->setFixedSize(56, 32);
    indicator->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(item);
    label->setObjectName(QStringLiteral("RailLabel"));
    label->setAlignment(Qt::AlignCenter);
    v->addWidget(indicator, 0, Qt::AlignHCenter);
    v->addWidget(label, 0, Qt::AlignHCenter);
    column->addWidget(item);
    _destinations << Destination{item, indicator, label};
  }
  column->addStretch(1);
  row->addWidget(rail);

  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("RailDivider"));
  divider->setProperty("role", QStringLiteral("divider"));
  divider->setFixedWidth(1);
  row->addWidget(divider);

  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("RailContent"));
  _body->setParent(_content);
  _content->installEventFilter(this);
  row->addWidget(_content, 1);

  _retranslate();
  _applySelection();
}

void RailHomeLayout::setSelectedIndex(int index) {
  if (index == _selectedIndex) return;
  _selectedIndex = index;
  _applySelection();
}

bool RailHomeLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _content && event->type() == QEvent::Resize) _placeBody();
  if (event->type() == QEvent::MouseButtonRelease) {
    for (int i = 0; i < _destinations.size(); ++i) {
      if (_destinations[i].item == watched) {
        Q_EMIT destinationSelected(i);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RailHomeLayout::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) _retranslate();
  QWidget::changeEvent(event);
}

void RailHomeLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeBody();
}

void RailHomeLayout::_placeBody() {
  // The content area's width limit follows the window's width.
  const std::optional<int> limit = getDesktopMaxWidth(window()->width());
  const int available = _content->width();
  const int w = limit ? std::min(*limit, available) : available;
  _body->setGeometry((available - w) / 2, 0, w, _content->height());
}

void RailHomeLayout::_retranslate() {
  for (int i = 0; i < _destinations.size(); ++i) {
    _destinations[i].label->setText(
        text(QString::fromUtf8(kDestinations[i].zh), QString::fromUtf8(kDestinations[i].en)));
  }
}

void RailHomeLayout::_applySelection() {
  for (int i = 0; i < _destinations.size(); ++i) {
    const bool selected = i == _selectedIndex;
    const Destination& d = _destinations[i];
    d.indicator->setProperty("selected", selected);
    d.label->setProperty("selected", selected);
    d.indicator->setPixmap(
        Icons::icon(QString::fromLatin1(selected ? kDestinations[i].selectedIcon : kDestinations[i].icon),
                    selected ? AppTheme::accentBlue : AppTheme::secondaryText, 24)
            .pixmap(24, 24));
    for (QWidget* w : {static_cast<QWidget*>(d.indicator), static_cast<QWidget*>(d.label)}) {
      w->style()->unpolish(w);
      w->style()->polish(w);
    }
  }
}
