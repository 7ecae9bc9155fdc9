#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "models/file_info.h"

class DeviceDiscoveryController;
class QWidget;

// Which built-in viewer shows a file of the work folder, or whether the desktop's default
// application opens it.
namespace FileViewerFactory {

enum class Route { text, document, image, video, code, externalApp };

// The route by the file's type and extension.
Route routeFor(const FileInfo& file);

// The page for a route (none for the default application, and none for the video and PDF
// viewers when the media module cannot be loaded), built with the viewers' three arguments.
QWidget* buildPage(Route route, const FileInfo& file, DeviceDiscoveryController* controller,
                   std::function<void()> onFileChanged);

// Opens the file: "File not found" when it is gone; otherwise its viewer page on the
// navigator of `context`, completing when the page is closed; or the default application,
// whose failure message is shown.
QCoro::Task<> openFile(QWidget* context, FileInfo file, DeviceDiscoveryController* controller,
                       std::function<void()> onFileChanged);

}  // namespace FileViewerFactory
