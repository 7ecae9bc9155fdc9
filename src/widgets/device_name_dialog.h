#pragma once

#include <QString>
#include <functional>

#include "services/device_name.h"

class Overlay;
class QWidget;

// Why a device name is refused, in the current language.
QString deviceNameProblemText(DeviceName::Problem problem, const QString& name);

// Asks for a new name for this device, starting from `current`. Save stays disabled and a
// message says why while the name cannot be used (empty, over 63 bytes of UTF-8, control
// characters); a usable name, white space at its ends removed, goes to `onSave`.
Overlay* openDeviceNameDialog(QWidget* anchor, const QString& current, std::function<void(QString)> onSave);
