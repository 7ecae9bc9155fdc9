#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/device_info.h"
#include "models/file_info.h"

class WorkDirectoryService;
class DeviceDiscoveryController;
class TransferManager;
class TransferHistory;
class FileGridModel;
class FileGridView;
class FileSelectionBar;
class FloatingTransferList;
class IconButton;
class Overlay;
class QLabel;
class QStackedWidget;
class TopBar;

// The Send tab: one folder of the work folder at a time as a grid of tiles, with imports,
// per-file actions, the floating transfer panel over its bottom edge and the history one
// tap away. Files and folders dropped from the desktop are imported as the add sheet would.
class WorkDirectoryScreen : public QWidget {
  Q_OBJECT

 public:
  WorkDirectoryScreen(WorkDirectoryService* service, DeviceDiscoveryController* controller, TransferManager* manager,
                      TransferHistory* history, QWidget* parent = nullptr);

  QString currentPath() const { return _currentPath; }
  bool isLoading() const { return _loading; }
  const QList<FileInfo>& files() const;
  bool _isRoot() const;
  bool _isConnected() const;
  std::optional<DeviceInfo> _sendTarget() const;
  QString title() const;
  TopBar* topBar() const { return _bar; }
  FileGridView* grid() const { return _grid; }
  FloatingTransferList* transferList() const { return _transferList; }
  FileSelectionBar* selectionBar() const { return _selectionBar; }

  QCoro::Task<> _load();
  // Lists the current folder again and applies only what differs, without the spinner.
  QCoro::Task<> _refresh();
  QCoro::Task<> _navigateTo(QString path);
  // Opens the folder of a file inside the work folder and selects the file there.
  QCoro::Task<> showFile(QString path);
  QCoro::Task<> _goBack();
  Overlay* _showAddOptions();
  Overlay* _showFileTapSheet(const FileInfo& file);
  Overlay* _showFileOptions(const FileInfo& file);
  QCoro::Task<> _importFiles(QStringList paths, bool fromGallery);
  QCoro::Task<> _importFolder(QString folder);
  QCoro::Task<> _pickFiles();
  QCoro::Task<> _pickFolder();
  QCoro::Task<> _pickFromGallery();
  QCoro::Task<> _saveToPhone(FileInfo file);
  void _sendFileToPaired(const FileInfo& file);
  QCoro::Task<> _renameFile(FileInfo file);
  QCoro::Task<> _deleteFile(FileInfo file);
  QCoro::Task<> _open(FileInfo file);
  // The files selected in the grid: each queued for the peer, or all deleted after one
  // question.
  void _sendSelected();
  QCoro::Task<> _deleteSelected();

  // The file choosers; tests put their own in. Each answers the chosen paths (empty: none).
  using FilesPicker = std::function<QCoro::Task<QStringList>(QWidget*, bool media)>;
  // Shares `paths` by link (ending any share before) and opens the share's sheet; with no
  // server online or no file among them, says so and answers null. One file's sheet and a
  // selection of the grid both come here.
  Overlay* shareByLink(QStringList paths);
  // Opens the sheet of the active share again; null when none is active.
  Overlay* _showShareSheet();
  static FilesPicker& filesPicker();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void _rebuild();
  void _placeTransferList();
  // A double click on a tile opens the file rather than leave its tap sheet open.
  void _openOnSecondClick(Overlay* sheet, const FileInfo& file);
  void _scheduleRefresh();
  void _fileAdded(const QString& path);
  void _applyAdded();
  void _message(const QString& text);
  QCoro::Task<> _dropped(QStringList paths);
  // Connects the grid's selection to the selection bar (work_directory_selection.cpp).
  void _wireSelection();
  void _updateSelectionBar();

  WorkDirectoryService* _service;
  DeviceDiscoveryController* _controller;
  TransferManager* _manager;
  TransferHistory* _history;
  QString _currentPath;
  bool _loading = true;
  quint64 _listing = 0;  // the number of the latest listing started
  // The first listing starts before the screen's widgets are made, so that a large folder
  // is read on a worker while they are; the first load waits for it.
  std::optional<QCoro::Task<QList<FileInfo>>> _firstListing;
  TopBar* _bar;
  IconButton* _historyButton;
  IconButton* _addButton;
  IconButton* _shareButton;
  QStackedWidget* _body;
  QLabel* _emptyTitle;
  QLabel* _emptyHint;
  FileGridModel* _model;
  FileGridView* _grid;
  FloatingTransferList* _transferList;
  FileSelectionBar* _selectionBar = nullptr;
  // Changes of the work folder are gathered for a moment and applied together: a burst of
  // thousands of received files costs a few small updates, not a listing per file.
  QStringList _added;
  QTimer _addedTimer;
  QTimer _refreshTimer;
  bool _refreshing = false;
  bool _refreshAgain = false;
};
