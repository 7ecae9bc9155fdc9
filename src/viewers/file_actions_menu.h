#pragma once

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QList>
#include <functional>
#include <optional>

#include "models/device_info.h"
#include "models/file_info.h"
#include "toolkit/icon_button.h"

class DeviceDiscoveryController;

// The "more" button in a viewer's title bar and its menu: save a copy to a folder, send the
// file straight to the peer (no queue, no history), rename it, delete it. After a rename
// or a deletion the work folder reloads and the viewer closes.
class FileActionsPopupMenu : public IconButton {
  Q_OBJECT

 public:
  FileActionsPopupMenu(FileInfo file, DeviceDiscoveryController* controller, std::function<void()> onFileChanged,
                       std::function<void()> onDeleted, std::optional<QColor> iconColor = std::nullopt,
                       QWidget* parent = nullptr);

  struct Item {
    QString value;
    QString text;
    bool danger = false;
  };
  // The items offered now: Send only while a peer is paired or connected.
  QList<Item> items() const;
  static bool _canSend(const DeviceDiscoveryController* controller);
  static std::optional<DeviceInfo> _sendTarget(const DeviceDiscoveryController* controller);

  // Opens the menu under the button and runs the chosen item.
  QCoro::Task<> open();
  QCoro::Task<> _onSelect(QString value);

 private:
  QCoro::Task<> _saveToPhone();
  QCoro::Task<> _sendFile();
  QCoro::Task<> _renameFile();
  QCoro::Task<> _deleteFile();
  // The page that holds the button: "still shown" after a wait means this page is.
  QWidget* _page() const;
  bool _shown() const;
  void _message(const QString& text);

  FileInfo _file;
  // The folder that rename and delete stay inside.
  QString _workRoot() const;
  DeviceDiscoveryController* _controller;
  std::function<void()> _onFileChanged;
  std::function<void()> _onDeleted;
};
