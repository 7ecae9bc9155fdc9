#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "models/device_info.h"

class DeviceDiscoveryController;
class WorkDirectoryService;
class TransferManager;
class CircularConnectButton;
class DeviceList;
class LocalAddressBar;
class Overlay;
class QScrollArea;

// The Connect tab: the big connect button and, while online and looking for peers, the
// nearby devices. It follows the controller with three dialogs (a peer asks to pair, this
// instance waits for a peer's answer, a pairing error) and tells the controller whether an
// upload is running. Dialogs open and close after the frame in which the change was seen.
class TransferTab : public QWidget {
  Q_OBJECT

 public:
  TransferTab(DeviceDiscoveryController* controller, WorkDirectoryService* workDir, TransferManager* manager,
              QWidget* parent = nullptr);

  CircularConnectButton* connectButton() const { return _button; }
  DeviceList* deviceList() const { return _list; }
  // Whether the device list is part of the layout in the current state.
  bool showsDeviceList() const;
  bool incomingDialogShown() const { return _incoming.shown; }
  bool waitingDialogShown() const { return _waiting.shown; }
  bool errorDialogShown() const { return _error.shown; }
  Overlay* incomingDialog() const { return _incoming.overlay; }
  Overlay* waitingDialog() const { return _waiting.overlay; }
  Overlay* errorDialog() const { return _error.overlay; }

  static QString _localizedError(const QString& error);

 private:
  // A dialog the tab opens from the controller's state. The ticket tells a pending
  // opening or a late "finished" of an older dialog from the current one.
  struct DialogSlot {
    bool shown = false;
    QPointer<Overlay> overlay;
    int ticket = 0;
    std::optional<DeviceInfo> device;  // the request or peer the dialog is about
  };

  void _onTransferUpdate();
  void _onControllerUpdate();
  void _rebuild();
  // Clears the flag and closes the slot's dialog after the current frame.
  void _closeAfterFrame(DialogSlot& slot);
  Overlay* _openIncoming(const DeviceInfo& device);
  Overlay* _openWaiting(const DeviceInfo& device);
  Overlay* _openError(const QString& error);
  // Marks the slot as open and tracks its dialog until it is gone, however it goes.
  void _track(DialogSlot& slot, int ticket, Overlay* overlay, bool clearErrorWhenGone);

  DeviceDiscoveryController* _controller;
  WorkDirectoryService* _workDir;
  TransferManager* _manager;
  CircularConnectButton* _button;
  QWidget* _listHolder;
  LocalAddressBar* _addressBar = nullptr;
  DeviceList* _list;
  QScrollArea* _scroll;
  DialogSlot _incoming;
  DialogSlot _waiting;
  DialogSlot _error;
};
