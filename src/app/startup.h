#pragma once

#include <QString>
#include <memory>

#include "utils/result.h"

class WorkDirectoryService;
class TransferHistory;
class DeviceDiscoveryController;
class TransferManager;

// The long-lived objects of a run, built by start-up in its fixed order and kept until
// the process ends.
struct AppServices {
  QString workDir;
  QString displayName;
  WorkDirectoryService* workDirectory = nullptr;
  TransferHistory* history = nullptr;
  DeviceDiscoveryController* controller = nullptr;
  TransferManager* manager = nullptr;
};

// Steps 2 to 9 of start-up: the user ID, the work folder, the display name, the work
// folder service, the loaded history, the receive callbacks, the controller (nothing
// started) and the transfer queue. Fails when the documents folder is unknown or the
// work folder cannot be created.
Result<AppServices> buildAppServices();
