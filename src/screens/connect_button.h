#pragma once

#include <QAbstractButton>
#include <QPointF>
#include <QVariantAnimation>

class DeviceDiscoveryController;
class CircularSpinner;

// The label of the connect button for a connection situation; the first matching rule
// wins: connecting, disconnecting, paired, active, otherwise.
QString connectButtonLabel(bool isConnecting, bool isDisconnecting, bool paired, bool active);

// The large round button of the connect tab: one press takes the instance online or
// offline. Around its disc an arc turns while the instance is online or busy; the disc
// shows the situation in a word or two, a spinner while connecting or disconnecting, and
// a green check above "Connected" when paired. Presses are ignored while busy.
class CircularConnectButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kDiameter = 208;
  static constexpr int kTurnMs = 1800;

  explicit CircularConnectButton(DeviceDiscoveryController* controller, QWidget* parent = nullptr);

  QSize sizeHint() const override { return QSize(kDiameter, kDiameter); }
  QString label() const { return _label; }
  bool isSpinning() const { return _ring.state() == QAbstractAnimation::Running; }
  // The arc's position in its turn, 0..1.
  qreal ringValue() const;
  const QVariantAnimation& ring() const { return _ring; }
  bool isBusy() const { return _busy; }
  bool showsCheck() const { return _paired && !_busy; }
  CircularSpinner* spinner() const { return _spinner; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void _onControllerUpdate();
  void _onTap();
  bool _shouldSpin() const;
  void _startRipple(const QPointF& at);

  DeviceDiscoveryController* _controller;
  QVariantAnimation _ring;
  // The disc's look moves between "active" (1) and not (0), and between busy (1) and not
  // (0), over 250 ms.
  QVariantAnimation _activeLook;
  QVariantAnimation _busyLook;
  QVariantAnimation _ripple;
  QPointF _rippleCentre;
  CircularSpinner* _spinner;
  QString _label;
  bool _active = false;
  bool _busy = false;
  bool _paired = false;
  bool _keyboardFocus = false;
};
