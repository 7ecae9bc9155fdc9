#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QFrame>
#include <QList>

#include "models/device_info.h"

class DeviceDiscoveryController;
class QVBoxLayout;

// The text shown for a pairing error: the two codes in the current language, any other
// text unchanged.
QString localizedConnectionError(const QString& error);

// The Material icon name for a peer's platform tag (exact, case-sensitive).
QString platformIconName(const QString& platform);

// One peer in the device list: its platform icon, its name and its platform tag. A button,
// so that it can be reached by keyboard and named by screen readers.
class DeviceRow : public QAbstractButton {
  Q_OBJECT

 public:
  DeviceRow(const DeviceInfo& device, QWidget* parent = nullptr);
  const DeviceInfo& device() const { return _device; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  DeviceInfo _device;
};

// The peers that discovery found, in the controller's order, in a rounded panel; nothing
// at all when there are none. Picking one asks for confirmation, sends the pairing
// request and reports a request that could not be delivered.
class DeviceList : public QFrame {
  Q_OBJECT

 public:
  explicit DeviceList(DeviceDiscoveryController* controller, QWidget* parent = nullptr);

  QList<DeviceRow*> rows() const { return _rows; }
  QCoro::Task<> _onTapDevice(DeviceInfo device);

 private:
  void _rebuild();

  DeviceDiscoveryController* _controller;
  QVBoxLayout* _layout;
  QList<DeviceRow*> _rows;
  QList<DeviceInfo> _shown;
};

// Sends a pairing request and, when it cannot be delivered, says why in a dialog over the
// window of `anchor` (the error is cleared however that dialog goes).
QCoro::Task<> requestPairAndReport(QWidget* anchor, DeviceDiscoveryController* controller, DeviceInfo device);
