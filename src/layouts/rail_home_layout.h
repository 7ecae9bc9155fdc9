#pragma once

#include <QLabel>
#include <QList>
#include <QWidget>
#include <optional>

// The content width for a window width: 1200 above 1400 pixels, 800 above 900, otherwise
// unlimited (none).
std::optional<int> getDesktopMaxWidth(int windowWidth);

// The desktop frame of the home screen: a navigation rail with the display name and the
// three destinations, a 1-pixel divider, and the body centred at getDesktopMaxWidth.
class RailHomeLayout : public QWidget {
  Q_OBJECT

 public:
  RailHomeLayout(const QString& deviceName, QWidget* body, QWidget* parent = nullptr);

  void setSelectedIndex(int index);
  int selectedIndex() const { return _selectedIndex; }
  QWidget* body() const { return _body; }

 Q_SIGNALS:
  void destinationSelected(int index);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Destination {
    QWidget* item;
    QLabel* indicator;
    QLabel* label;
  };
  void _retranslate();
  void _applySelection();
  void _placeBody();

  QString _deviceName;
  QLabel* _nameLabel;
  QWidget* _content;
  QWidget* _body;
  QList<Destination> _destinations;
  int _selectedIndex = 0;
};
