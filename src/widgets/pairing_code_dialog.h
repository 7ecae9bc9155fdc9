#pragma once

#include <QString>

class DeviceDiscoveryController;
class Overlay;
class QWidget;

// The pairing code of this device while it is online: "drovana://pair?v=1&addr=…&name=…"
// with the address "Connect by address" takes; empty while offline.
QString currentPairingCode(DeviceDiscoveryController* controller);

// A dialog with this device's pairing code as a QR code, its name and address, for another
// device to scan. It closes by itself when the device goes offline or its address changes.
Overlay* showPairingCodeDialog(QWidget* anchor, DeviceDiscoveryController* controller);
