#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QWidget>
#include <optional>

// The content width for a window width: 1200 above 1400 pixels, 800 above 900, otherwise
// unlimited (none).
std::optional<int> getDesktopMaxWidth(int windowWidth);

// One destination of the navigation rail: an icon in a pill over a label. A button: it takes
// the keyboard focus, Space and Enter activate it, and screen readers see a page tab named
// by its label.
class RailDestination : public QAbstractButton {
  Q_OBJECT

 public:
  RailDestination(const QString& icon, const QString& selectedIcon, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(80, 60); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QString _icon;
  QString _selectedIcon;
  bool _hovered = false;
  bool _focusRing = false;  // the focus came from the keyboard (or from code), not a click
};

// The desktop frame of the home screen: a navigation rail with the display name and the
// three destinations, a 1-pixel divider, and the body centred at getDesktopMaxWidth.
class RailHomeLayout : public QWidget {
  Q_OBJECT

 public:
  RailHomeLayout(const QString& deviceName, QWidget* body, QWidget* parent = nullptr);

  void setSelectedIndex(int index);
  int selectedIndex() const { return _selectedIndex; }
  // The device was renamed.
  void setDeviceName(const QString& deviceName);
  QString deviceName() const { return _deviceName; }
  QWidget* body() const { return _body; }

 Q_SIGNALS:
  void destinationSelected(int index);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _retranslate();
  void _applySelection();
  void _placeBody();

  QString _deviceName;
  QLabel* _nameLabel;
  QWidget* _content;
  QWidget* _body;
  QList<RailDestination*> _destinations;
  int _selectedIndex = 0;
};
