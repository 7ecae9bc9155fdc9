#pragma once

#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "models/device_info.h"

class TransferManager;

// Queues many files for one peer a slice at a time, letting the event loop run between
// slices: a selection of thousands of files does not freeze the window while each file is
// looked at and queued, and the first uploads start while the rest are being queued.
// The first slice is queued before this returns. Answers how many files were queued (a
// file that no longer exists is passed over); stops early if the manager goes.
QCoro::Task<int> queueFiles(QPointer<TransferManager> manager, DeviceInfo peer, QStringList paths);

// Files queued per turn of the event loop.
inline constexpr int kQueueSlice = 200;
