#pragma once

#include <QWidget>

class DeviceDiscoveryController;
class QLabel;
class QPushButton;
class IconButton;
class Overlay;

// Pairing without discovery, for networks that block multicast: while online, this
// device's address and port ("This device: 192.168.1.5:53317", selectable, with a copy
// button), its pairing code to scan, and an entry that opens the address dialog.
class LocalAddressBar : public QWidget {
  Q_OBJECT

 public:
  explicit LocalAddressBar(DeviceDiscoveryController* controller, QWidget* parent = nullptr);
  // "ip:port" of this device while online; empty otherwise.
  QString address() const;
  QLabel* addressLabel() const { return _label; }
  QPushButton* connectButton() const { return _connect; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _update();

  DeviceDiscoveryController* _controller;
  QLabel* _label;
  IconButton* _copy;
  IconButton* _showCode;  // this device's pairing code as a QR code
  QPushButton* _connect;
};

// The text shown for an address the parser refused.
QString localizedAddressError(const QString& code);

// The dialog with one field for a peer's address; a valid address closes it and sends the
// pairing request, which then goes on as one to a listed peer; anything else is explained
// under the field and the dialog stays.
Overlay* showConnectByAddressDialog(QWidget* anchor, DeviceDiscoveryController* controller);
