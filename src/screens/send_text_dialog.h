#pragma once

#include <QDateTime>
#include <functional>

#include "toolkit/icon_button.h"

class DeviceDiscoveryController;
class TransferManager;
class Overlay;

// The Send tab's "Send text" action: a button for the top bar that opens the dialog.
class SendTextButton : public IconButton {
  Q_OBJECT

 public:
  SendTextButton(DeviceDiscoveryController* controller, TransferManager* manager, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _retranslate();
};

// The dialog: a multi-line field, filled with the clipboard's text when it holds one, and
// Send / Cancel. Send is enabled while a peer is paired and the field holds something; it
// queues the text to that peer as "text-{yyyyMMdd-HHmmss}.txt" and closes the dialog. A
// text over the limit is refused with a message and the dialog stays.
Overlay* showSendTextDialog(QWidget* anchor, DeviceDiscoveryController* controller, TransferManager* manager);

// The time a text is named after; tests put a fixed one in.
std::function<QDateTime()>& sendTextClock();
