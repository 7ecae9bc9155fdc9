#include "screens/home_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "gen_l10n/app_localizations.h"
#include "layouts/rail_home_layout.h"
#include "screens/profile_screen.h"
#include "screens/transfer_tab.h"
#include "screens/work_directory_screen.h"
#include "services/app_rating_service.h"
#include "services/device_discovery_controller.h"
#include "theme/app_theme.h"
#include "theme/icons.h"
#include "toolkit/dialogs.h"
#include "toolkit/icon_button.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/top_bar.h"
#include "toolkit/label.h"
#include "viewers/media_module.h"
#include "platform/preferences_store.h"
#include "services/device_name.h"

namespace {

const QString kWifi = QStringLiteral("Wi\u2011Fi");

// A tab's place in the stack until it is first shown: only then is the tab itself built,
// so that start-up pays only for the tab on screen. Once built it stays, keeping its state.
class LazyTab : public QWidget {
 public:
  explicit LazyTab(std::function<QWidget*()> build) : _build(std::move(build)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
  }

  // Builds the tab now if it is not built yet (a tab selected while the window is hidden
  // or covered is then there for whoever reaches into it).
  void ensureBuilt() {
    if (!_build) return;
    QWidget* tab = std::exchange(_build, nullptr)();
    layout()->addWidget(tab);
    tab->show();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    ensureBuilt();
    QWidget::showEvent(event);
  }

 private:
  std::function<QWidget*()> _build;
};

}  // namespace

HomePage::HomePage(DeviceDiscoveryController* controller, WorkDirectoryService* workDir, TransferManager* manager,
                   TransferHistory* history, std::function<void(std::optional<QLocale>)> onLocaleChanged,
                   QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _workDir(workDir),
      _manager(manager),
      _history(history),
      _onLocaleChanged(std::move(onLocaleChanged)),
      _lastState(controller->state()) {
  setObjectName(QStringLiteral("HomePage"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  // Each widget is made under the parent it keeps: a finished tree moved under another
  // parent has the style sheet applied to all of it again, which the start would pay for.
  _stack = new QStackedWidget;
  _stack->setObjectName(QStringLiteral("HomeTabs"));
  _layout = new RailHomeLayout(controller->deviceName(), _stack, this);
  v->addWidget(_layout);
  _buildBody();
  connect(_layout, &RailHomeLayout::destinationSelected, this, &HomePage::selectTab);
  connect(controller, &DeviceDiscoveryController::changed, this, &HomePage::_onControllerChange);
  // Each request of the rating service opens the dialog after the current frame.
  connect(&AppRatingService::instance(), &AppRatingService::requestShowRating, this,
          [this] { QTimer::singleShot(0, this, &HomePage::_showRatingDialog); });
  _retranslate();
}

void HomePage::selectTab(int index) {
  if (auto* lazy = dynamic_cast<LazyTab*>(_stack->widget(index))) lazy->ensureBuilt();
  _selectedIndex = index;
  _stack->setCurrentIndex(index);
  _layout->setSelectedIndex(index);
}

void HomePage::_onControllerChange() {
  const AppConnectionState state = _controller->state();
  if (_lastState != AppConnectionState::connected && state == AppConnectionState::connected) selectTab(1);
  _lastState = state;
  // The name in use changes when a renamed device next goes online.
  _layout->setDeviceName(_controller->deviceName());
  if (_connectPage->topBar()->title() != _controller->deviceName()) _connectPage->topBar()->setTitle(_controller->deviceName());
}

void HomePage::_buildBody() {
  _stack->addWidget(_buildConnectPage());
  // The Send and Profile tabs are built when first shown (the Connect tab is shown first).
  _stack->addWidget(new LazyTab([this] { return _buildSendPage(); }));
  _stack->addWidget(new LazyTab([this] {
    auto* profile = new ProfileScreen(_controller->deviceName(), [this](QLocale locale) {
      if (_onLocaleChanged) _onLocaleChanged(locale);
    });
    // A new name is kept in the preferences and taken by the controller at the next connect.
    DeviceDiscoveryController* controller = _controller;
    profile->setOnDeviceNameChanged([controller](const QString& name) {
      (void)DeviceName::save(*PreferencesStore::open(), name);
      controller->setDeviceName(name);
    });
    return profile;
  }));
}

QWidget* HomePage::_buildConnectPage() {
  _scanButton = new IconButton(QStringLiteral("qr_code_scanner"));
  _scanButton->setObjectName(QStringLiteral("ScanToJoinButton"));
  connect(_scanButton, &QToolButton::clicked, this, &HomePage::_scanToJoin);
  _helpButton = new IconButton(QStringLiteral("help_outline"));
  _helpButton->setObjectName(QStringLiteral("HowToConnectButton"));
  connect(_helpButton, &QToolButton::clicked, this, &HomePage::_showHowToConnect);
  auto* p = new TopBarPage(_controller->deviceName(), nullptr, false, _stack);
  p->setBody(new TransferTab(_controller, _workDir, _manager, p));
  p->topBar()->addAction(_scanButton);
  p->topBar()->addAction(_helpButton);
  p->setObjectName(QStringLiteral("ConnectPage"));
  _connectPage = p;
  return p;
}

QWidget* HomePage::_buildSendPage() {
  return new WorkDirectoryScreen(_workDir, _controller, _manager, _history);
}

void HomePage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) _retranslate();
  QWidget::changeEvent(event);
}

void HomePage::_retranslate() {
  _scanButton->setToolTip(text(QStringLiteral("扫码连接"), QStringLiteral("Scan to join")));
  _helpButton->setToolTip(text(QStringLiteral("如何连接"), QStringLiteral("How to connect")));
}

void HomePage::_showHowToConnect() {
  const QList<std::pair<QString, QString>> paragraphs = {
      {QStringLiteral("1. 将两台设备连接到同一 %1。").arg(kWifi),
       QStringLiteral("1. Connect both devices to the same %1.").arg(kWifi)},
      {QStringLiteral("若不在同一 %1 下：安卓设备可点击连接页「不在同一 %1 "
                      "下？点这里」创建热点并生成二维码，其他设备（含 iPhone）扫码即可加入同一网络，再按以下步骤连接。")
           .arg(kWifi),
       QStringLiteral("If not on the same %1: On Android, tap \"Not on the same %1? Tap here\" on the connect page to "
                      "create a hotspot and show a QR code. Other devices (including iPhone) can scan to join the same "
                      "network, then follow the steps above.")
           .arg(kWifi)},
      {QStringLiteral("2. 在两台设备上均打开 Drovana。"), QStringLiteral("2. Open Drovana on both devices.")},
      {QStringLiteral("3. 在本设备上点击大圆圈，开始搜索附近设备。"),
       QStringLiteral("3. On this device, tap the big circle to search for nearby devices.")},
      {QStringLiteral("4. 当对方设备出现在列表中时，点击该设备，再点击「请求」发送连接请求。"),
       QStringLiteral(
           "4. When the other device appears in the list, tap it and tap \"Request\" to send a connection request.")},
      {QStringLiteral("5. 在对方设备上，在弹窗中点击「接受」。"),
       QStringLiteral("5. On the other device, tap \"Accept\" in the popup.")},
      {QStringLiteral("6. 连接成功后，在「发送」页添加文件即可发送。"),
       QStringLiteral("6. Once connected, go to the Send tab to add and send files.")},
  };
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("DialogContent"));
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  for (int i = 0; i < paragraphs.size(); ++i) {
    if (i == 2) v->addSpacing(8);  // a larger gap before the numbered steps go on
    auto* l = new Label(text(paragraphs[i].first, paragraphs[i].second), column);
    l->setObjectName(QStringLiteral("HowToParagraph%1").arg(i + 1));
    l->setWordWrap(true);
    v->addWidget(l);
  }
  // The dialog is as tall as its paragraphs, and scrolls only in a window too short for them.
  auto* scroll = new ContentScrollArea(column);
  scroll->setObjectName(QStringLiteral("DialogContent"));
  DialogOptions options;
  options.overlay.maxWidth = 560;
  Dialogs::open(this, text(QStringLiteral("如何连接"), QStringLiteral("How to connect")), scroll,
                {DialogButton(text(QStringLiteral("知道了"), QStringLiteral("Got it")), QStringLiteral("text"))},
                QStringLiteral("HowToConnectDialog"), options);
}

void HomePage::_showRatingDialog() {
  if (_ratingDialog && !_ratingDialog->isFinished()) return;
  // The home screen stays open under pages pushed over it: the dialog then opens over the
  // pushed page, in the same window.
  auto* surface = new QFrame;
  surface->setObjectName(QStringLiteral("DialogSurface"));
  auto* v = new QVBoxLayout(surface);
  v->setContentsMargins(24, 28, 24, 16);
  v->setSpacing(12);
  auto* icon = new Label(surface);
  icon->setFixedSize(64, 64);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(QStringLiteral("background: rgba(88, 166, 255, 0.16); border-radius: 32px;"));
  icon->setPixmap(Icons::icon(QStringLiteral("thumb_up"), AppTheme::accentBlue, 32).pixmap(32, 32));
  v->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new Label(text(QStringLiteral("觉得好用吗？"), QStringLiteral("Enjoying Drovana?")), surface);
  title->setObjectName(QStringLiteral("DialogTitle"));
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);
  auto* body = new Label(text(QStringLiteral("给个好评鼓励我们一下吧～"),
                               QStringLiteral("Your feedback helps us improve. Would you like to rate us?")),
                          surface);
  body->setObjectName(QStringLiteral("DialogContent"));
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  v->addWidget(body);
  auto* row = new QHBoxLayout;
  QPushButton* later =
      Dialogs::button(text(QStringLiteral("稍后再说"), QStringLiteral("Not now")), QStringLiteral("outlined"), surface);
  QPushButton* rate =
      Dialogs::button(text(QStringLiteral("去评分"), QStringLiteral("Rate")), QStringLiteral("filled"), surface);
  later->setObjectName(QStringLiteral("RatingNotNow"));
  rate->setObjectName(QStringLiteral("RatingRate"));
  row->addWidget(later, 1);
  row->addWidget(rate, 1);
  v->addSpacing(8);
  v->addLayout(row);
  QPushButton* never = Dialogs::button(text(QStringLiteral("不再提示"), QStringLiteral("Don't show again")),
                                       QStringLiteral("text"), surface);
  never->setObjectName(QStringLiteral("RatingDontShowAgain"));
  v->addWidget(never, 0, Qt::AlignHCenter);
  OverlayOptions options;
  options.maxWidth = 400;
  auto* overlay = new Overlay(this, surface, Overlay::Placement::center, options);
  overlay->setObjectName(QStringLiteral("RatingDialog"));
  _ratingDialog = overlay;
  overlay->setAccessibleName(title->text());
  overlay->setDefaultButton(rate);
  connect(later, &QPushButton::clicked, overlay, [overlay] { overlay->finish(0); });
  connect(rate, &QPushButton::clicked, overlay, [overlay] {
    overlay->finish(1);
    AppRatingService::instance().userChoseRate();
  });
  connect(never, &QPushButton::clicked, overlay, [overlay] {
    overlay->finish(2);
    AppRatingService::instance().userChoseDontShowAgain();
  });
}

void HomePage::_scanToJoin() {
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  // The scanner lives in the media module, loaded the first time it is asked for.
  QString reason;
  MediaModule* media = MediaModules::get(&reason);
  if (!media) {
    SnackBar::show(this, MediaModules::unavailableMessage(reason));
    return;
  }
  // The back arrow pops the screen without a result, which shows nothing.
  QWidget* scanPage = media->codeScanner(_controller);
  QPointer<HomePage> self(this);
  QCoro::connect(navigator->push(scanPage), this, [self](const QVariant& result) {
    if (!self || !result.toBool()) return;
    SnackBar::show(self, text(QStringLiteral("已加入网络"), QStringLiteral("Network joined")), AppTheme::accentBlue);
  });
}
