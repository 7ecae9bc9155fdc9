#pragma once

#include <QFrame>
#include <QPointer>
#include <optional>

#include "models/device_info.h"

class DeviceDiscoveryController;
class ElidedLabel;
class Overlay;
class QLabel;
class QPushButton;

// The peer that files go to: the paired peer, or the connected one right after a pairing.
std::optional<DeviceInfo> sendTargetOf(const DeviceDiscoveryController& controller);

// The subtitle of a file's Send row: whom the file goes to, or that a device must be
// paired first.
QString sendRowSubtitle(const std::optional<DeviceInfo>& target);

// A strip at the top of the Send tab that says whom files go to: the paired peer's
// platform icon and name with a Disconnect button, or, while nothing is paired, how to pair.
class PairedPeerStrip : public QFrame {
  Q_OBJECT

 public:
  explicit PairedPeerStrip(DeviceDiscoveryController* controller, QWidget* parent = nullptr);

  bool showsPeer() const { return _peer.has_value(); }
  QString title() const;
  QString hint() const;
  QString iconName() const;
  QPushButton* disconnectButton() const { return _disconnect; }

  // Asks whether to disconnect; "Disconnect" ends the pairing and takes the device offline.
  Overlay* _confirmDisconnect();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild();

  DeviceDiscoveryController* _controller;
  std::optional<DeviceInfo> _peer;
  QLabel* _icon;
  ElidedLabel* _title;
  QLabel* _hint;
  QPushButton* _disconnect;
  QPointer<Overlay> _confirm;
};
