#pragma once

#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app_state.h"

class DeviceDiscoveryController;
class WorkDirectoryService;
class TransferManager;
class TransferHistory;
class RailHomeLayout;
class QStackedWidget;
class QLabel;
class QToolButton;
class TopBarPage;
class Overlay;

// The one screen of the application root: the Connect, Send and Profile tabs behind the
// navigation rail, all kept alive; jumps to Send when a pairing is made; opens the
// how-to and rating dialogs.
class HomePage : public QWidget {
  Q_OBJECT

 public:
  HomePage(DeviceDiscoveryController* controller, WorkDirectoryService* workDir, TransferManager* manager,
           TransferHistory* history, std::function<void(std::optional<QLocale>)> onLocaleChanged,
           QWidget* parent = nullptr);

  int selectedIndex() const { return _selectedIndex; }
  void selectTab(int index);

  void _showHowToConnect();
  void _showRatingDialog();
  void _scanToJoin();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _onControllerChange();
  void _buildBody();
  QWidget* _buildConnectPage();
  QWidget* _buildSendPage();
  void _retranslate();

  DeviceDiscoveryController* _controller;
  WorkDirectoryService* _workDir;
  TransferManager* _manager;
  TransferHistory* _history;
  std::function<void(std::optional<QLocale>)> _onLocaleChanged;

  int _selectedIndex = 0;
  AppConnectionState _lastState;
  RailHomeLayout* _layout = nullptr;
  QStackedWidget* _stack = nullptr;
  QToolButton* _scanButton = nullptr;
  QToolButton* _helpButton = nullptr;
  TopBarPage* _connectPage = nullptr;
  // The rating dialog while it is open: a request that comes meanwhile (a batch of files
  // reaches the next prompting count) does not stack a second one over it.
  QPointer<Overlay> _ratingDialog;
};
