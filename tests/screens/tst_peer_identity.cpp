// Who is who: peers shown by the names their users gave them, the Send tab's strip that
// says whom files go to, and renaming this device.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/startup.h"
#include "gen_l10n/app_localizations.h"
#include "layouts/rail_home_layout.h"
#include "platform/preferences_store.h"
#include "screens/home_page.h"
#include "screens/profile_screen.h"
#include "screens/work_directory_screen.h"
#include "services/device_discovery_controller.h"
#include "services/device_name.h"
#include "services/work_directory_service.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "toolkit/navigator.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_manager.h"
#include "utils/peer_name.h"
#include "widget_support.h"
#include "widgets/device_list.h"
#include "widgets/device_name_dialog.h"
#include "widgets/paired_peer_strip.h"
#include "widgets/pending_pair_card.h"

namespace {

// As the program switches: the texts, then every window re-applies them.
void setLanguage(const QString& code) {
  // The new texts are installed first, because the widgets read them while they handle the event.
  AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(code)));
  QEvent change(QEvent::LanguageChange);
  // sendEvent delivers at once and Qt carries the event down to the children, so labels can be
  // compared as soon as setLanguage returns.
  for (QWidget* w : QApplication::topLevelWidgets()) QApplication::sendEvent(w, &change);
}

// One instance: its controller and, on demand, its Send tab in a window.
struct Instance {
  // Members are destroyed in reverse order, so the navigator goes first, then the objects its
  // screen points to, and this folder last, when nothing uses its files any more.
  QTemporaryDir home;
  QString root;
  std::unique_ptr<WorkDirectoryService> service;
  std::unique_ptr<TransferHistory> history;
  std::unique_ptr<DeviceDiscoveryController> controller;
  std::unique_ptr<TransferManager> manager;
  std::unique_ptr<Navigator> navigator;
  // Null until showSendTab() has been called.
  WorkDirectoryScreen* screen = nullptr;

  // Gives the instance its own work folder and preferences file, so that two of them can live in
  // one process without sharing anything on disk.
  explicit Instance(const QString& name) {
    root = home.filePath(QStringLiteral("drovana_work"));
    QDir().mkpath(root);
    service = std::make_unique<WorkDirectoryService>(root);
    auto store = PreferencesStore::openAt(home.filePath(QStringLiteral("prefs.sqlite")));
    // The lambda keeps a copy of the store pointer, which is needed after the constructor has
    // returned.
    history = std::make_unique<TransferHistory>([store] { return store; });
    history->load();
    controller = std::make_unique<DeviceDiscoveryController>(name, LocalHttpServerCallbacks{}, root, fastTimings());
    manager = std::make_unique<TransferManager>([](const TransferTask&) {});
  }
  void showSendTab() {
    screen = new WorkDirectoryScreen(service.get(), controller.get(), manager.get(), history.get());
    navigator = std::make_unique<Navigator>(screen);
    navigator->resize(900, 560);
    navigator->show();
  }
  // This instance as a peer that found it by browsing would record it.
  DeviceInfo asPeer(const QString& recordedName) const {
    // Starts from a loopback record and replaces its address with the LAN address. That address is
    // dereferenced, so the controller has to be online before this is called.
    DeviceInfo d = loopbackPeer(recordedName, controller->localHttpPort());
    d.host = *controller->localIp();
    d.ipv4 = d.host;
    d.platform = QStringLiteral("windows");
    return d;
  }
};

// A asks B to pair and B accepts.
bool pair(Instance& a, Instance& b) {
  // Both controllers must be connected first. The steps follow the protocol: A asks, B sees the
  // request, B accepts, A learns of it. The result is false if the request fails or a wait runs
  // out after three seconds.
  if (!await(a.controller->requestPair(b.asPeer(b.controller->deviceName())))) return false;
  if (!QTest::qWaitFor([&] { return b.controller->pendingPairRequest().has_value(); }, 3000)) return false;
  await(b.controller->acceptPair(*b.controller->pendingPairRequest()));
  return QTest::qWaitFor([&] { return a.controller->pairedDevice().has_value(); }, 3000);
}

// Finds a row by its text in the language now in use; null if the sheet has no such row.
QAbstractButton* sheetRow(Overlay* sheet, const QString& title) {
  for (QAbstractButton* r : sheet->findChildren<QAbstractButton*>(QStringLiteral("SheetRow")))
    if (r->text() == title) return r;
  return nullptr;
}

// An object without an accessible interface gives an empty name, so a comparison fails instead of
// crashing.
QString accessibleName(QObject* o) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
  return i ? i->text(QAccessible::Name) : QString();
}

}  // namespace

// Goes from the plain rules for names, through the widgets that show or edit them, to two
// instances that meet on the network. The network parts skip themselves when there is no LAN
// address.
class TestPeerIdentity : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  // Qt Test calls this before each test and each data row, so a test that stopped while Chinese
  // was installed does not affect the next one.
  void init() { setLanguage(QStringLiteral("en")); }
  void peerNames_data();
  void peerNames();
  void namesOnScreen();
  void sendTabStrip();
  void nameRules_data();
  void nameRules();
  void renameDialog();
  void renameKeptAndShown();
  void renamedOnTheNetwork();

 private:
  QTemporaryDir _home;
  void save(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
    // Grabs the whole window of the widget, so that what lies around or over it is in the picture
    // too.
    QVERIFY(w->window()->grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name));
  }
};

void TestPeerIdentity::initTestCase() {
  qputenv("HOME", _home.path().toUtf8());
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CONFIG_HOME");
  qunsetenv("XDG_DOCUMENTS_DIR");
  QCoreApplication::setApplicationName(QStringLiteral("drovana"));
  // The tests that call PreferencesStore::open() without a path work on this file.
  PreferencesStore::setDefaultPath(_home.filePath(QStringLiteral("prefs.sqlite")));
  AppTheme::applyDark();
}

// The recorded names are C++ literals, so a doubled backslash is a single one in the data. Only a
// name ending in this service type is cut and unescaped; anything else is shown as it was
// recorded.
void TestPeerIdentity::peerNames_data() {
  QTest::addColumn<QString>("recorded");
  QTest::addColumn<QString>("shown");
  QTest::newRow("browsed") << "Laptop._lanfile._tcp.local"
                           << "Laptop";
  QTest::newRow("trailing dot") << "Laptop._lanfile._tcp.local."
                                << "Laptop";
  QTest::newRow("any case") << "Laptop._LANFILE._TCP.LOCAL"
                            << "Laptop";
  // A backslash before a character that is not a digit stands for that character itself, so an
  // escaped dot belongs to the label and does not end it.
  QTest::newRow("dot in the label") << "Anna\\'s PC v2\\.1._lanfile._tcp.local"
                                    << "Anna's PC v2.1";
  // Three digits after a backslash are a byte in decimal: 032 is 32, the space.
  QTest::newRow("decimal escape") << "Living\\032Room._lanfile._tcp.local"
                                  << "Living Room";
  // Escaped bytes are put together before they are read as UTF-8: 228 189 160 is one character,
  // 229 165 189 the next. Turning each byte into a character of its own would garble them.
  QTest::newRow("UTF-8 bytes") << "\\228\\189\\160\\229\\165\\189._lanfile._tcp.local"
                               << "你好";
  QTest::newRow("backslash") << "Back\\\\slash._lanfile._tcp.local"
                             << "Back\\slash";
  // One digit is too few for a byte, so the backslash and the digit are kept as they are.
  QTest::newRow("unfinished escape stays") << "Odd\\9._lanfile._tcp.local"
                                           << "Odd\\9";
  QTest::newRow("a name from a pairing message") << "Laptop"
                                                 << "Laptop";
  // Without the service suffix the name did not come from browsing, so a backslash in it is
  // ordinary text.
  QTest::newRow("escapes outside a browsed name stay") << "A\\032B"
                                                       << "A\\032B";
  QTest::newRow("another service type") << "Laptop._other._tcp.local"
                                        << "Laptop._other._tcp.local";
  // Cutting the suffix here would leave an empty label, so the name is shown whole.
  QTest::newRow("the suffix alone") << "._lanfile._tcp.local"
                                    << "._lanfile._tcp.local";
}

void TestPeerIdentity::peerNames() {
  QFETCH(QString, recorded);
  QFETCH(QString, shown);
  QCOMPARE(peerDisplayName(recorded), shown);
}

// Rows, the request dialog and the incoming request card show the label; the record
// keeps the full name for the protocol.
void TestPeerIdentity::namesOnScreen() {
  Instance a(QStringLiteral("Desk"));
  // The port is never used, because the request to this device is cancelled in the dialog.
  DeviceInfo laptop = loopbackPeer(QStringLiteral("Laptop._lanfile._tcp.local"), 1);
  laptop.platform = QStringLiteral("mac");
  DeviceRow row(laptop);
  QCOMPARE(row.text(), QStringLiteral("Laptop"));
  QCOMPARE(accessibleName(&row), QStringLiteral("Laptop"));
  QCOMPARE(row.device().deviceName, QStringLiteral("Laptop._lanfile._tcp.local"));

  QWidget window;
  window.resize(600, 500);
  auto* list = new DeviceList(a.controller.get(), &window);
  window.show();
  // The tap stays pending until the dialog is answered. Its result is kept and awaited after
  // Cancel, so that it has finished before the window and the instance go away.
  auto asking = list->_onTapDevice(laptop);
  Overlay* dialog = visibleOverlay(&window, QStringLiteral("RequestPairDialog"));
  QVERIFY(dialog);
  bool named = false;
  for (QLabel* l : dialog->findChildren<QLabel*>())
    named |= l->text() == QLatin1String("Request connection to Laptop? The other device must accept to connect.");
  QVERIFY(named);
  QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
  await(std::move(asking));

  PendingPairCard card(a.controller.get(), laptop);
  bool titled = false;
  for (QLabel* l : card.findChildren<QLabel*>()) titled |= l->text() == QLatin1String("Laptop wants to connect");
  QVERIFY(titled);
}

// The strip on the Send tab: how to pair while nothing is paired, the peer with a way to
// disconnect once paired; the tap sheet's Send row says the same.
void TestPeerIdentity::sendTabStrip() {
  // The unpaired half needs no network and runs before the skip, so it is checked on any machine.
  // One and the same strip is then followed through pairing and disconnecting.
  Instance a(QStringLiteral("Desk-A"));
  a.showSendTab();
  auto* strip = a.screen->findChild<PairedPeerStrip*>();
  QVERIFY(strip);
  QVERIFY(strip->isVisible());
  QVERIFY(!strip->showsPeer());
  QCOMPARE(strip->title(), QStringLiteral("No device paired"));
  QVERIFY(strip->hint().startsWith(QStringLiteral("On the Connect tab, tap the big circle")));
  QCOMPARE(strip->iconName(), QStringLiteral("link_off"));
  QVERIFY(!strip->disconnectButton()->isVisible());
  QCOMPARE(accessibleName(strip), QStringLiteral("No device paired"));
  const QString path = writeFile(a.root + QStringLiteral("/notes.txt"), "notes");
  Overlay* sheet = a.screen->_showFileTapSheet(FileInfo::fromFile(path));
  QAbstractButton* send = sheetRow(sheet, QStringLiteral("Send"));
  // The row has to be there but disabled; its accessible description, checked next, tells why it
  // cannot be used.
  QVERIFY(send && !send->isEnabled());
  QCOMPARE(send->accessibleDescription(), QStringLiteral("Not paired: pair a device on the Connect tab first"));
  sheet->finish(std::nullopt);
  for (const char* lang : {"en", "zh"}) {
    setLanguage(QLatin1String(lang));
    QTest::qWait(50);
    save(a.screen, QStringLiteral("send_tab_unpaired_%1.png").arg(QLatin1String(lang)));
  }
  // The loop ended in Chinese, so the strip must have changed its text while on screen. English
  // comes back before the next comparisons.
  QCOMPARE(strip->title(), QStringLiteral("未配对设备"));
  setLanguage(QStringLiteral("en"));

  if (testLanAddress().isEmpty()) QSKIP("pairing needs the test network namespace (run through scripts/test)");
  Instance b(QStringLiteral("Desk-B"));
  // Both go online before pair(), which needs the LAN address of B.
  await(a.controller->connect());
  await(b.controller->connect());
  QVERIFY(pair(a, b));
  QTRY_VERIFY(strip->showsPeer());
  QCOMPARE(strip->title(), QStringLiteral("Desk-B"));
  // The icon follows the platform in the peer's record, which asPeer() sets to windows.
  QCOMPARE(strip->iconName(), QStringLiteral("desktop_windows"));
  // Alone, the name would not tell a screen reader user what it means, so the accessible name is
  // longer than the visible title.
  QCOMPARE(accessibleName(strip), QStringLiteral("Paired with Desk-B"));
  QPushButton* disconnect = strip->disconnectButton();
  QVERIFY(disconnect->isVisible());
  QCOMPARE(disconnect->focusPolicy(), Qt::StrongFocus);
  QCOMPARE(accessibleName(disconnect), QStringLiteral("Disconnect"));
  // Opened anew after pairing, so that its rows are built for the paired state.
  sheet = a.screen->_showFileTapSheet(FileInfo::fromFile(path));
  send = sheetRow(sheet, QStringLiteral("Send"));
  QVERIFY(send->isEnabled());
  QCOMPARE(send->accessibleDescription(), QStringLiteral("To Desk-B"));
  sheet->finish(std::nullopt);
  for (const char* lang : {"en", "zh"}) {
    setLanguage(QLatin1String(lang));
    QTest::qWait(50);
    save(a.screen, QStringLiteral("send_tab_paired_%1.png").arg(QLatin1String(lang)));
  }
  setLanguage(QStringLiteral("en"));

  // Disconnect asks first; Cancel (or Escape) keeps the pairing.
  disconnect->setFocus();
  // The first question is raised by keyboard and the second below by mouse, so both ways to the
  // dialog are covered.
  QTest::keyClick(disconnect, Qt::Key_Space);
  Overlay* confirm = visibleOverlay(a.screen, QStringLiteral("DisconnectPeerDialog"));
  QVERIFY(confirm);
  QTest::mouseClick(buttonNamed(confirm, QStringLiteral("Cancel")), Qt::LeftButton);
  // Asking alone must not end the pairing.
  QVERIFY(a.controller->pairedDevice().has_value());
  QTest::mouseClick(disconnect, Qt::LeftButton);
  confirm = visibleOverlay(a.screen, QStringLiteral("DisconnectPeerDialog"));
  QTest::mouseClick(buttonNamed(confirm, QStringLiteral("Disconnect")), Qt::LeftButton);
  // Disconnecting takes a few turns of the event loop, so the state is polled; once it is idle,
  // the pairing and the strip must have followed already.
  QTRY_COMPARE(a.controller->state(), AppConnectionState::idle);
  QVERIFY(!a.controller->pairedDevice());
  QVERIFY(!strip->showsPeer());
  QVERIFY(!disconnect->isVisible());
  // The peer hears of it and drops the pairing too.
  QTRY_VERIFY_WITH_TIMEOUT(!b.controller->pairedDevice(), 3000);
  // B has lost its peer but is still online, so it is taken down before it is destroyed.
  await(b.controller->disconnect());
}

void TestPeerIdentity::nameRules_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<int>("problem");  // -1: none
  // The expected problem is stored as a number, so that the value for no problem fits into the
  // same column.
  const int none = -1, empty = int(DeviceName::Problem::empty), tooLong = int(DeviceName::Problem::tooLong),
            control = int(DeviceName::Problem::controlCharacter);
  QTest::newRow("plain") << "Study PC"
                         << "Study PC" << none;
  QTest::newRow("ends trimmed") << "  Study PC \t"
                                << "Study PC" << none;
  QTest::newRow("empty") << ""
                         << "" << empty;
  QTest::newRow("only spaces") << "   "
                               << "" << empty;
  // The limit is inclusive: 63 bytes pass, and the next row with one more is refused.
  QTest::newRow("63 bytes") << QString(63, QLatin1Char('x')) << QString(63, QLatin1Char('x')) << none;
  QTest::newRow("64 bytes") << QString(64, QLatin1Char('x')) << QString(64, QLatin1Char('x')) << tooLong;
  // Three bytes a character in UTF-8: 21 fit, 22 do not, though both are short in UTF-16.
  QTest::newRow("21 Chinese characters") << QString(21, QChar(0x684C)) << QString(21, QChar(0x684C)) << none;
  // 22 times 3 makes 66 bytes. The name comes back whole with a problem attached; it is not cut to
  // fit.
  QTest::newRow("22 Chinese characters") << QString(22, QChar(0x684C)) << QString(22, QChar(0x684C)) << tooLong;
  // The joiner U+200D is a format character, not a control character, so names with combined emoji
  // are allowed.
  QTest::newRow("emoji with a joiner") << QStringLiteral("PC \U0001F468\u200D\U0001F4BB")
                                       << QStringLiteral("PC \U0001F468\u200D\U0001F4BB") << none;
  // Trimming reaches only the ends, where the tab of an earlier row is removed. A line break in
  // the middle stays and is refused.
  QTest::newRow("line break inside") << "Study\nPC"
                                     << "Study\nPC" << control;
}

void TestPeerIdentity::nameRules() {
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  QFETCH(int, problem);
  // The check gets the trimmed name, so a name of spaces is reported as empty.
  const QString name = DeviceName::normalized(typed);
  QCOMPARE(name, kept);
  const std::optional<DeviceName::Problem> p = DeviceName::check(name);
  QCOMPARE(p ? int(*p) : -1, problem);
  // Only usable names are stored; a refused one leaves the stored name as it was.
  QTemporaryDir dir;
  auto store = PreferencesStore::openAt(dir.filePath(QStringLiteral("p.sqlite")));
  // A known good name is stored first, so that a refusal can be told from an overwrite. In the row
  // with 64 bytes, save fails and load still gives "Before".
  QVERIFY(DeviceName::save(*store, QStringLiteral("Before")).ok());
  QCOMPARE(DeviceName::save(*store, name).ok(), problem < 0);
  QCOMPARE(*DeviceName::load(*store), problem < 0 ? name : QStringLiteral("Before"));
  // A stored value that breaks the rules (written by hand) is not used.
  if (problem >= 0) {
    // Written past DeviceName::save, which would refuse it. load has to apply the rules once more
    // and answer that there is no name.
    QVERIFY(store->setString(DeviceName::kPreferenceKey, name).ok());
    QVERIFY(!DeviceName::load(*store));
  }
}

// The profile's device-name row: the dialog refuses what cannot be a name, with the reason,
// and passes on a usable one.
void TestPeerIdentity::renameDialog() {
  QWidget window;
  window.resize(800, 900);
  ProfileSources sources;
  // The id and the version come from small functions, so the screen can be built here without any
  // services.
  sources.uid = [] { return QStringLiteral("id"); };
  sources.version = [] { return std::optional<QString>(QStringLiteral("1.0")); };
  auto* screen = new ProfileScreen(QStringLiteral("Windows-3c7e"), nullptr, sources, &window);
  screen->resize(window.size());
  QStringList renamed;
  // Collects each name the screen passes on, so that both a missing call and a surplus one can be
  // seen.
  screen->setOnDeviceNameChanged([&](const QString& n) { renamed << n; });
  window.show();
  auto* row = screen->findChild<ProfileTile*>(QStringLiteral("ProfileDeviceRow"));
  QCOMPARE(accessibleName(row), QStringLiteral("Device name"));
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Return);  // by keyboard
  QTRY_VERIFY(visibleOverlay(&window, QStringLiteral("DeviceNameDialog")));
  Overlay* dialog = visibleOverlay(&window, QStringLiteral("DeviceNameDialog"));
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("DeviceNameField"));
  auto* problem = dialog->findChild<QLabel*>(QStringLiteral("DeviceNameProblem"));
  QPushButton* saveButton = buttonNamed(dialog, QStringLiteral("Save"));
  QCOMPARE(field->text(), QStringLiteral("Windows-3c7e"));
  QCOMPARE(accessibleName(field), QStringLiteral("Device name"));
  // The field takes the focus by itself, which lets a user type at once after opening the dialog
  // by keyboard.
  QTRY_VERIFY(field->hasFocus());

  field->clear();
  QVERIFY(!saveButton->isEnabled());
  QCOMPARE(problem->text(), QStringLiteral("The name cannot be empty"));
  // Return is a second way to save, so it has to refuse a bad name just as the disabled button
  // does.
  QTest::keyClick(field, Qt::Key_Return);  // refused: the dialog stays
  QVERIFY(!dialog->isFinished());
  field->setText(QString(64, QLatin1Char('x')));
  QCOMPARE(problem->text(), QStringLiteral("The name is too long: at most 63 bytes of UTF-8, this one has 64"));
  save(&window, QStringLiteral("rename_device_refused_en.png"));
  setLanguage(QStringLiteral("zh"));
  // Asks for the texts directly, as they are made from the problem and the typed name. The number
  // of bytes is counted from that name, here 64.
  QCOMPARE(deviceNameProblemText(DeviceName::Problem::tooLong, field->text()),
           QStringLiteral("名称太长：最多 63 字节（UTF-8），当前 64 字节"));
  QCOMPARE(deviceNameProblemText(DeviceName::Problem::empty, QString()), QStringLiteral("名称不能为空"));
  setLanguage(QStringLiteral("en"));
  QVERIFY(!saveButton->isEnabled());
  // The button is still disabled, so the click must neither close the dialog nor report a name.
  QTest::mouseClick(saveButton, Qt::LeftButton);
  QVERIFY(!dialog->isFinished());
  QVERIFY(renamed.isEmpty());

  field->setText(QStringLiteral("  Study PC "));
  QVERIFY(saveButton->isEnabled());
  QCOMPARE(problem->text(), QString());
  QTest::mouseClick(saveButton, Qt::LeftButton);
  QVERIFY(dialog->isFinished());
  // The spaces around the typed name are gone before it is passed on, and it is passed on once.
  QCOMPARE(renamed, QStringList{QStringLiteral("Study PC")});
  QCOMPARE(screen->deviceName(), QStringLiteral("Study PC"));
  QCOMPARE(row->accessibleDescription(), QStringLiteral("Study PC"));

  // Cancel changes nothing.
  Overlay* again = screen->_renameDevice();
  again->findChild<QLineEdit*>(QStringLiteral("DeviceNameField"))->setText(QStringLiteral("Other"));
  QTest::mouseClick(buttonNamed(again, QStringLiteral("Cancel")), Qt::LeftButton);
  // Still the one entry from the saved name: cancelling reported nothing.
  QCOMPARE(renamed.size(), 1);
  QCOMPARE(screen->deviceName(), QStringLiteral("Study PC"));
}

// As the program wires it: the new name goes into the preferences and to the controller
// (at once while offline: the rail shows it), and the next start-up uses it.
void TestPeerIdentity::renameKeptAndShown() {
  // A stored name would be used instead of the derived one, so any left from before is removed
  // first.
  QVERIFY(PreferencesStore::open()->remove(DeviceName::kPreferenceKey).ok());
  const Result<AppServices> first = buildAppServices();
  QVERIFY2(first.ok(), qPrintable(first.error()));
  QVERIFY(first->displayName.startsWith(QStringLiteral("Windows-")));  // derived without a chosen name
  HomePage home(first->controller, first->workDirectory, first->manager, first->history, nullptr);
  home.resize(1000, 700);
  home.show();
  // The Profile page is built when its tab is first shown, so it can be looked up only after this.
  home.selectTab(2);
  auto* profile = home.findChild<ProfileScreen*>();
  Overlay* dialog = profile->_renameDevice();
  dialog->findChild<QLineEdit*>(QStringLiteral("DeviceNameField"))->setText(QStringLiteral("Study PC"));
  QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Save")), Qt::LeftButton);
  // Read through a newly opened store, right after the click: the name must be in the preferences
  // by then, not just in the window.
  QCOMPARE(*DeviceName::load(*PreferencesStore::open()), QStringLiteral("Study PC"));
  QCOMPARE(first->controller->deviceName(), QStringLiteral("Study PC"));
  // The name used for announcing is kept separately from the controller's own and has to change
  // with it.
  QCOMPARE(first->controller->mdns().deviceName(), QStringLiteral("Study PC"));
  QCOMPARE(home.findChild<RailHomeLayout*>()->deviceName(), QStringLiteral("Study PC"));

  // Builds the services again on the same preferences, which is what the next start of the program
  // does.
  const Result<AppServices> next = buildAppServices();
  QVERIFY(next.ok());
  QCOMPARE(next->displayName, QStringLiteral("Study PC"));
  QVERIFY(PreferencesStore::open()->remove(DeviceName::kPreferenceKey).ok());
}

// Renamed while online: peers keep the old name until the next connect, then the
// announcement and the pairing messages carry the new one.
void TestPeerIdentity::renamedOnTheNetwork() {
  if (testLanAddress().isEmpty()) QSKIP("needs the test network namespace (run through scripts/test)");
  Instance a(QStringLiteral("Old Name"));
  Instance b(QStringLiteral("Watcher"));
  await(a.controller->connect());
  await(b.controller->connect());
  // The peers know this session by the old name, so the new one is held back while the controller
  // is online.
  a.controller->setDeviceName(QStringLiteral("Study PC"));
  QCOMPARE(a.controller->deviceName(), QStringLiteral("Old Name"));  // until the next connect
  await(a.controller->disconnect());
  // A disconnect followed by a connect is what puts the waiting name into use.
  await(a.controller->connect());
  QCOMPARE(a.controller->deviceName(), QStringLiteral("Study PC"));
  QCOMPARE(a.controller->mdns().deviceName(), QStringLiteral("Study PC"));
  // Announced under the new name: B finds "Study PC._lanfile._tcp.local" and shows "Study PC".
  auto announced = [&] {
    for (const DeviceInfo& d : b.controller->nearbyDevices()) {
      // Both forms are checked: the record keeps the full service name, and the user sees the
      // label alone.
      if (d.deviceName == QLatin1String("Study PC._lanfile._tcp.local") &&
          peerDisplayName(d) == QLatin1String("Study PC"))
        return true;
    }
    return false;
  };
  // The announcement has to travel over the network before B lists it, so the list is asked again
  // for up to ten seconds.
  QTRY_VERIFY_WITH_TIMEOUT(announced(), 10000);
  // Sent in the pairing request.
  QVERIFY(await(a.controller->requestPair(b.asPeer(QStringLiteral("Watcher")))));
  QTRY_VERIFY_WITH_TIMEOUT(b.controller->pendingPairRequest().has_value(), 3000);
  // The name is the sender's, taken from the request as B received it. B does not answer: the
  // request alone carries what is checked here.
  QCOMPARE(b.controller->pendingPairRequest()->deviceName, QStringLiteral("Study PC"));
  await(a.controller->disconnect());
  await(b.controller->disconnect());
}

QTEST_MAIN(TestPeerIdentity)
#include "tst_peer_identity.moc"
