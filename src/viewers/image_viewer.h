#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "models/file_info.h"

class DeviceDiscoveryController;
class Overlay;
class ZoomableImageView;
class IconButton;

// One image full screen on black, zoomable and pannable, with the file menu and a file
// information dialog.
class ImageViewer : public QWidget {
  Q_OBJECT

 public:
  ImageViewer(FileInfo file, DeviceDiscoveryController* controller, std::function<void()> onFileChanged,
              QWidget* parent = nullptr);

  ZoomableImageView* view() const { return _view; }
  IconButton* infoButton() const { return _info; }
  Overlay* _showFileInfo();
  // "{year}-{MM}-{dd} {HH}:{mm}" in local time.
  static QString _formatDate(const QDateTime& time);

 private:
  QList<FileInfo> _imageFiles;
  int _currentIndex = 0;
  ZoomableImageView* _view;
  IconButton* _info;
};
