/*
 * Drives the home window on real services and checks what a user meets: start-up, language, tabs,
 * rating prompts, dialogs, keyboard and accessibility. initTestCase points HOME at a temporary
 * folder and builds one AppServices; the tests that need a window then build their own DrovanaApp
 * on it. The controller, the preferences file, the rating service, the system-locale hook and the
 * URL handler outlive a single test, so a test sets the values it depends on and undoes what would
 * disturb the next. Qt Test runs the slots in the order they are declared. Two tests go online and
 * skip themselves when there is no LAN address.
 */
#include <algorithm>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/after_first_frame.h"
#include "app/drovana_app.h"
#include "gen_l10n/app_localizations.h"
#include "layouts/rail_home_layout.h"
#include "platform/preferences_store.h"
#include "platform/url_launcher.h"
#include "screens/profile_screen.h"
#include "screens/home_page.h"
#include "screens/work_directory_screen.h"
#include "services/app_rating_service.h"
#include "services/device_discovery_controller.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "toolkit/dialogs.h"
#include "toolkit/navigator.h"

using namespace std::chrono_literals;

// The home window as a user sees it, on a temporary home folder.
class TestHomePage : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void startupCreatesFolderAndId();
  void localeRule_data();
  void localeRule();
  void runtimeSwitchRelabelsRail();
  void delegateAndSaveFailure();
  void desktopMaxWidth_data();
  void desktopMaxWidth();
  void screenshots();
  void ratingPrompts();
  void switchesToSendOnChangeIntoConnected();
  void scanToJoinSnackBarOnlyWhenJoined();
  void quittingWhileOnlineDisconnectsFirst();
  void ratingDialogOverPushedPage();
  void rateOpensDownloadPage();
  void languageChangeReachesEachWidgetOnce();
  void tabsBuiltOnFirstShowing();
  void accessibilityTree();
  void railByKeyboardAndDeviceNameFits();
  void howToDialogFitsItsText();
  void workAfterFirstFrame();

 private:
  // Reads the rail by object name, RailDestination0 to RailDestination2, in tab order, so index 0
  // is Connect, 1 is Send and 2 is Profile. The lookups are dereferenced directly, so the rail
  // must already exist under root.
  QStringList railLabels(QWidget* root) const {
    QStringList out;
    for (int i = 0; i < 3; ++i)
      out << root->findChild<RailDestination*>(QStringLiteral("RailDestination%1").arg(i))->text();
    return out;
  }
  // A closed dialog can stay in the object tree until it is deleted, so a plain findChild could
  // return the old one. Looking for a visible overlay picks the one now open; the answer is null
  // when there is none.
  static Overlay* visibleOverlay(QWidget* root, const QString& name) {
    for (Overlay* o : root->findChildren<Overlay*>(name)) {
      if (o->isVisible()) return o;
    }
    return nullptr;
  }
  // QVERIFY returns from the function it stands in. A picture that cannot be written is therefore
  // recorded as a failure, but the calling test runs on after save().
  void save(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
    QVERIFY(w->grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name));
  }

  // Declared before _services so that it is destroyed after it: the folder is removed once the
  // services that use it are gone.
  QTemporaryDir _home;
  // Empty until initTestCase has prepared the environment, because building the services reads and
  // creates files under HOME.
  std::optional<AppServices> _services;
};

// Runs once before the tests. If a check fails here, Qt Test runs none of them, so they may
// dereference _services without asking.
void TestHomePage::initTestCase() {
  qputenv("HOME", _home.path().toUtf8());
  // These variables take precedence over paths derived from HOME. Left set, they would lead the
  // program to the real user's data instead of the temporary folder.
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CONFIG_HOME");
  qunsetenv("XDG_DOCUMENTS_DIR");
  // The name becomes a folder in the data path (.local/share/drovana), so it has to be set before
  // the services are built.
  QCoreApplication::setApplicationName(QStringLiteral("drovana"));
  AppTheme::applyDark();
  const Result<AppServices> services = buildAppServices();
  QVERIFY2(services.ok(), qPrintable(services.error()));
  _services = services.value();
}

// Goes through four starts: a separate process on an empty home, the services already built here,
// a second start over existing files, and a start whose documents folder cannot be made.
void TestHomePage::startupCreatesFolderAndId() {
  // A first start of the program itself, on a fresh home folder.
  QTemporaryDir fresh;
  const QString work = fresh.filePath(QStringLiteral("Documents/drovana_work"));
  QProcess program;
  // The child inherits this process's environment, from which initTestCase has already removed the
  // XDG variables, so replacing HOME is enough to send its files to the fresh folder.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), fresh.path());
  // The offscreen platform lets the program open its window on a machine without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(DROVANA_BIN), {});
  QVERIFY(program.waitForStarted());
  const QString prefs = fresh.filePath(QStringLiteral(".local/share/drovana/preferences.sqlite"));
  // The folder and the preferences file appear at some point during start-up, so both are polled
  // for up to ten seconds.
  QTRY_VERIFY_WITH_TIMEOUT(QDir(work).exists() && QFile::exists(prefs), 10000);
  // A start that failed just after making its files would have exited by the end of this pause,
  // and the state check below would catch it.
  QTest::qWait(300);
  QCOMPARE(program.state(), QProcess::Running);  // the window is up
  program.terminate();
  // The preferences are opened only after the program has ended, so nothing else is writing to
  // them when the id is read.
  QVERIFY(program.waitForFinished(5000));
  const auto id = PreferencesStore::openAt(prefs)->getString(QStringLiteral("device_id"));
  // Three separate conditions: the read succeeded, a value is stored, and it has 32 characters.
  QVERIFY(id.ok() && id.value() && id.value()->size() == 32);

  // In this process: the services of a start on the test's home folder.
  const QString ownWork = _home.filePath(QStringLiteral("Documents/drovana_work"));
  QCOMPARE(_services->workDir, ownWork);
  QCOMPARE(_services->controller->state(), AppConnectionState::idle);
  QVERIFY(!_services->controller->httpServer().isRunning());  // nothing on the network at start-up
  // Remembered so that the second start can be compared with it: the id has to be read back, not
  // made anew.
  const auto ownId = PreferencesStore::open()->getString(QStringLiteral("device_id"));
  QVERIFY(ownId.ok() && ownId.value());

  // A second start finds the folder with files in it and leaves them alone.
  QFile f(ownWork + QStringLiteral("/kept.txt"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("keep me");
  f.close();
  const Result<AppServices> second = buildAppServices();
  QVERIFY(second.ok());
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), QByteArray("keep me"));
  QCOMPARE(*PreferencesStore::open()->getString(QStringLiteral("device_id")).value(), *ownId.value());

  // Without a documents folder that can be made, start-up fails with a clear error.
  QTemporaryDir other;
  // A regular file takes the name Documents, so no folder can be created beneath it. Unlike
  // removed permissions, this also stops a process running as root.
  QFile blocker(other.filePath(QStringLiteral("Documents")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("HOME", other.path().toUtf8());
  const Result<AppServices> broken = buildAppServices();
  // HOME goes back before the checks, because a failing QVERIFY leaves the function at once and
  // the later tests would run on a folder that has been deleted.
  qputenv("HOME", _home.path().toUtf8());
  QVERIFY(!broken.ok());
  QVERIFY(broken.error().contains(QStringLiteral("drovana_work")));
}

// An empty saved value stands for no stored choice. The rows fix the rule that a stored choice
// goes before the system locale, and that the language alone decides: zh with any of these regions
// gives Chinese, the other languages English. With system zh_CN and saved en the result is
// English.
void TestHomePage::localeRule_data() {
  QTest::addColumn<QString>("system");
  QTest::addColumn<QString>("saved");
  QTest::addColumn<bool>("chinese");
  QTest::newRow("zh_TW") << "zh_TW"
                         << "" << true;
  QTest::newRow("zh_CN") << "zh_CN"
                         << "" << true;
  QTest::newRow("fr_FR") << "fr_FR"
                         << "" << false;
  QTest::newRow("en_GB") << "en_GB"
                         << "" << false;
  QTest::newRow("saved en on Chinese") << "zh_CN"
                                       << "en" << false;
  QTest::newRow("saved zh on English") << "en_US"
                                       << "zh" << true;
  // A saved value of another language (by hand, or by another version) follows the same
  // rule as a system locale instead of failing the start.
  QTest::newRow("saved fr on Chinese") << "zh_CN"
                                       << "fr" << false;
  // The switch inside the program stores plain "zh"; a stored value with a region has to count as
  // Chinese as well.
  QTest::newRow("saved zh_TW") << "en_US"
                               << "zh_TW" << true;
}

// The locale hook and the stored choice are both in place before the window is built, since
// nothing later in this test would make it read them again.
void TestHomePage::localeRule() {
  QFETCH(QString, system);
  QFETCH(QString, saved);
  QFETCH(bool, chinese);
  // systemLocale() gives access to a replaceable function. The lambda holds its own copy of the
  // name because it stays installed after this function returns.
  DrovanaApp::systemLocale() = [system] { return QLocale(system); };
  auto store = PreferencesStore::open();
  // No stored choice means that the key is absent, which is a different case from a stored empty
  // text.
  if (saved.isEmpty())
    QVERIFY(store->remove(QStringLiteral("app_locale")).ok());
  else
    QVERIFY(store->setString(QStringLiteral("app_locale"), saved).ok());
  DrovanaApp app(*_services);
  QCOMPARE(AppLocalizations::of().isChinese(), chinese);
  QCOMPARE(railLabels(&app)[0], chinese ? QStringLiteral("连接") : QStringLiteral("Connect"));
  QCOMPARE(app.windowTitle(), QStringLiteral("Drovana"));
  // Leaves no choice behind for the tests that follow. The rows themselves do not rely on it, as
  // each sets or removes the key at its start.
  QVERIFY(store->remove(QStringLiteral("app_locale")).ok());
}

// Follows one window through both switches. The labels are compared straight after _setLocale
// without a turn of the event loop, so relabelling has to be finished when the call returns.
void TestHomePage::runtimeSwitchRelabelsRail() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en_US")); };
  DrovanaApp app(*_services);
  QCOMPARE(railLabels(&app), (QStringList{"Connect", "Send", "Profile"}));
  QVERIFY(app._setLocale(QLocale(QStringLiteral("zh"))).ok());
  QCOMPARE(railLabels(&app), (QStringList{"连接", "发送", "个人中心"}));
  QCOMPARE(*PreferencesStore::open()->getString(QStringLiteral("app_locale")).value(), QStringLiteral("zh"));
  QCOMPARE(app.findChild<QToolButton*>(QStringLiteral("HowToConnectButton"))->toolTip(), QStringLiteral("如何连接"));
  // Following the system again removes the stored choice.
  QVERIFY(app._setLocale(std::nullopt).ok());
  QCOMPARE(railLabels(&app)[2], QStringLiteral("Profile"));
  // The outer value() is the successful read, the inner optional the stored choice. Following the
  // system has to leave the key absent, not holding the system's language.
  QVERIFY(!PreferencesStore::open()->getString(QStringLiteral("app_locale")).value().has_value());
}

// Covers the lookup below the window, which refuses a language it has no texts for, and then a
// language switch whose choice cannot be written.
void TestHomePage::delegateAndSaveFailure() {
  QVERIFY(AppLocalizationsDelegate::isSupported(QLocale(QStringLiteral("zh_TW"))));
  // The delegate refuses French, whereas DrovanaApp on a French system starts in English, as
  // localeRule checks.
  QVERIFY(!AppLocalizationsDelegate::isSupported(QLocale(QStringLiteral("fr_FR"))));
  // Matching goes by language, so en_GB gets the texts whose own name is plain "en".
  QCOMPARE(lookupAppLocalizations(QLocale(QStringLiteral("en_GB")))->localeName(), QStringLiteral("en"));
  try {
    lookupAppLocalizations(QLocale(QStringLiteral("fr_FR")));
    // Reached only when the lookup returns normally; the expected path goes from the line above
    // into the catch.
    QFAIL("no error for an unsupported locale");
  } catch (const std::invalid_argument& e) {
    QVERIFY(QString::fromUtf8(e.what()).startsWith(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"fr_FR\".")));
  }
  // A store that cannot save the choice: the language still changes, and the failure is answered.
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  QTemporaryDir dir;
  // A regular file stands where the path below needs a folder, so file/p.sqlite cannot be created.
  QFile blocker(dir.filePath(QStringLiteral("file")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PreferencesStore::setDefaultPath(dir.filePath(QStringLiteral("file/p.sqlite")));
  const Status saved = app._setLocale(QLocale(QStringLiteral("zh")));
  // The redirected path is undone before the checks, so that a failure cannot leave later tests
  // with a store that does not open.
  PreferencesStore::setDefaultPath(QString());
  QVERIFY(!saved.ok());
  QCOMPARE(railLabels(&app)[0], QStringLiteral("连接"));
  QVERIFY(app._setLocale(std::nullopt).ok());
  // Choosing the current language again writes nothing.
  QVERIFY(app._setLocale(std::nullopt).ok());
}

// The rows pin the steps: 1401 gives 1200 but 1400 still gives 800, so the wider limit starts
// above 1400, and at 900 there is no limit. The widths between 900 and 1000 are not covered by a
// row.
void TestHomePage::desktopMaxWidth_data() {
  QTest::addColumn<int>("window");
  QTest::addColumn<int>("expected");  // -1: unlimited
  QTest::newRow("1600") << 1600 << 1200;
  QTest::newRow("1401") << 1401 << 1200;
  QTest::newRow("1400") << 1400 << 800;
  QTest::newRow("1000") << 1000 << 800;
  QTest::newRow("900") << 900 << -1;
}

void TestHomePage::desktopMaxWidth() {
  QFETCH(int, window);
  QFETCH(int, expected);
  QCOMPARE(getDesktopMaxWidth(window).value_or(-1), expected);
  // The content is laid out at that width, centred.
  DrovanaApp app(*_services);
  app.resize(window, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  QWidget* content = app.findChild<QWidget*>(QStringLiteral("RailContent"));
  QWidget* body = app.findChild<QWidget*>(QStringLiteral("HomeTabs"));
  // The content area can be narrower than the window, so the limit applies only where there is
  // room for it: with a limit of 800 and a content width of 760, the body has to be 760 wide.
  // Polled because the layout settles after the window is shown.
  QTRY_COMPARE(body->width(), expected < 0 ? content->width() : std::min(expected, content->width()));
  // Halving in whole pixels loses the odd one: 1401 of content and 1200 of body leave 201, which
  // gives 100 where the exact centre is 100.5. Hence the tolerance of one pixel.
  QVERIFY(std::abs(body->x() - (content->width() - body->width()) / 2) <= 1);
}

// Takes the pictures in both languages and, on the way, opens and closes the help dialog with the
// mouse as a user would.
void TestHomePage::screenshots() {
  for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh")}) {
    DrovanaApp::systemLocale() = [lang] { return QLocale(lang); };
    DrovanaApp app(*_services);
    app.resize(1600, 900);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QTest::qWait(50);
    save(&app, QStringLiteral("home_%1.png").arg(lang));
    QTest::mouseClick(app.findChild<QToolButton*>(QStringLiteral("HowToConnectButton")), Qt::LeftButton);
    Overlay* dialog = app.findChild<Overlay*>(QStringLiteral("HowToConnectDialog"));
    QVERIFY(dialog);
    const QString p2 = dialog->findChild<QLabel*>(QStringLiteral("HowToParagraph2"))->text();
    // U+2011 is the non-breaking hyphen, which keeps the word from being split at the end of a
    // line.
    QVERIFY(p2.contains(QStringLiteral("Wi\u2011Fi")));
    // Quotation marks belong to the translation: straight ones in English, corner brackets in
    // Chinese.
    QVERIFY(lang == QLatin1String("en") ? p2.contains(QLatin1Char('"')) : p2.contains(QStringLiteral("「")));
    QTest::qWait(50);
    save(&app, QStringLiteral("how_to_connect_%1.png").arg(lang));
    // "Got it" closes it.
    QPushButton* gotIt = dialog->findChild<QPushButton*>();
    QCOMPARE(gotIt->text(), lang == QLatin1String("en") ? QStringLiteral("Got it") : QStringLiteral("知道了"));
    QTest::mouseClick(gotIt, Qt::LeftButton);
    // The order matters: once the overlay has been deleted, the first half is true and the dialog
    // pointer is not touched. Only while it still exists is it asked whether it is visible.
    QTRY_VERIFY(!app.findChild<Overlay*>(QStringLiteral("HowToConnectDialog")) || !dialog->isVisible());
  }
}

// Plays three runs of successful sends against the rating service: dialogs answered one by one, a
// dialog left open during a batch, and the choice not to be asked again.
void TestHomePage::ratingPrompts() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  auto store = PreferencesStore::open();
  // The service holds its count between a send and its write: it hands it back to the
  // store before the store is changed here.
  AppRatingService::instance().flush();
  // Without a stored count the next send is the first, so the loop variable below equals the
  // service's own count. Clearing the rated mark as well lets the prompts appear at all.
  QVERIFY(store->remove(AppRatingService::kSendCountKey).ok());
  QVERIFY(store->remove(AppRatingService::kUserRatedKey).ok());
  QList<int> shownAt;
  for (int send = 1; send <= 45; ++send) {
    AppRatingService::instance().onSendSuccess();
    QCoreApplication::processEvents();
    if (Overlay* dialog = visibleOverlay(&app, QStringLiteral("RatingDialog"))) {
      shownAt << send;
      if (send == 3) save(&app, QStringLiteral("rating_dialog.png"));
      // The dialog is closed before the next send, since an open one keeps further dialogs from
      // appearing, as the second run checks.
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("RatingNotNow")), Qt::LeftButton);
      QCoreApplication::processEvents();
    }
  }
  // The loop ends at 45, between the prompt at 40 and the one the last run meets at 60.
  QCOMPARE(shownAt, (QList<int>{1, 3, 5, 10, 20, 40}));
  // A dialog left open while a batch of files goes out: the counts it passes meanwhile do
  // not stack more dialogs over it; the next count after it closes opens one again.
  AppRatingService::instance().flush();
  // Puts the count back to 45, so the 80 sends of the loop are numbers 46 to 125 and pass the
  // prompt at 60 early on. The dialog opened there stays up for the rest.
  QVERIFY(store->setInt(AppRatingService::kSendCountKey, 45).ok());
  for (int send = 46; send <= 125; ++send) {
    AppRatingService::instance().onSendSuccess();
    QCoreApplication::processEvents();
  }
  // Counts dialogs that are not finished rather than visible ones, so that a closed dialog still
  // waiting to be deleted is left out.
  const auto openRatingDialogs = [&app] {
    const QList<Overlay*> all = app.findChildren<Overlay*>(QStringLiteral("RatingDialog"));
    return std::count_if(all.cbegin(), all.cend(), [](Overlay* o) { return !o->isFinished(); });
  };
  QCOMPARE(openRatingDialogs(), 1);
  QTest::mouseClick(visibleOverlay(&app, QStringLiteral("RatingDialog"))->findChild<QPushButton*>(QStringLiteral("RatingNotNow")),
                    Qt::LeftButton);
  QTRY_COMPARE(openRatingDialogs(), 0);
  AppRatingService::instance().flush();
  // Again from 45, so the loop variable matches the count and the next prompt is due at 60.
  QVERIFY(store->setInt(AppRatingService::kSendCountKey, 45).ok());
  // "Don't show again": never again.
  for (int send = 46; send <= 60; ++send) {
    AppRatingService::instance().onSendSuccess();
    QCoreApplication::processEvents();
    if (Overlay* dialog = visibleOverlay(&app, QStringLiteral("RatingDialog"))) {
      QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("RatingDontShowAgain"))->text(),
               QStringLiteral("Don't show again"));
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("RatingDontShowAgain")), Qt::LeftButton);
      QCoreApplication::processEvents();
      shownAt << send;
    }
  }
  // A prompt at an earlier number would show here too: its button would have stopped the one at
  // 60, and that earlier number would be the last in the list.
  QCOMPARE(shownAt.last(), 60);
  // No events are handled between these sends. One look at the end is enough, because a dialog
  // opened by one of them would still be on screen.
  for (int send = 61; send <= 100; ++send) AppRatingService::instance().onSendSuccess();
  QCoreApplication::processEvents();
  QVERIFY(!visibleOverlay(&app, QStringLiteral("RatingDialog")));
}

// Pairs the window's controller with a second one in the same process and watches which tab is
// selected as the state changes.
void TestHomePage::switchesToSendOnChangeIntoConnected() {
  if (testLanAddress().isEmpty()) QSKIP("pairing needs the test network namespace (run through scripts/test)");
  DrovanaApp app(*_services);
  HomePage* home = app.homePage();
  DeviceDiscoveryController* c = _services->controller;
  QTemporaryDir peerDir;
  DiscoveryTimings fast;
  // Polling every 200 ms lets the answer to the pairing request be noticed soon after it is given.
  fast.pairPollInterval = 200ms;
  DeviceDiscoveryController peer(QStringLiteral("Windows-peer"), LocalHttpServerCallbacks{}, peerDir.path(), fast);
  await(c->connect());
  await(peer.connect());
  // Starts from Profile, so that finding Send selected afterwards can only come from a switch.
  home->selectTab(2);
  // The peer is given the window's own HTTP port over loopback, so pairing does not have to wait
  // for discovery.
  DeviceInfo target = loopbackPeer(c->deviceName(), c->localHttpPort());
  QVERIFY(await(peer.requestPair(target)));
  QTRY_VERIFY_WITH_TIMEOUT(c->pendingPairRequest().has_value(), 5000);
  await(c->acceptPair(*c->pendingPairRequest()));
  QCOMPARE(c->state(), AppConnectionState::connected);
  QCOMPARE(home->selectedIndex(), 1);  // Send
  QCOMPARE(app.findChild<QStackedWidget*>(QStringLiteral("HomeTabs"))->currentIndex(), 1);

  // Staying connected does not switch again; coming back into connected does.
  home->selectTab(2);
  // Nothing was being transferred, so this is no change of state and the user's tab has to stay.
  c->setTransferring(false);
  QCOMPARE(c->state(), AppConnectionState::connected);
  QCOMPARE(home->selectedIndex(), 2);
  // Starting a transfer leaves the connected state and ending it comes back, and that entry is
  // what selects Send again.
  c->setTransferring(true);
  c->setTransferring(false);
  QCOMPARE(home->selectedIndex(), 1);
  await(peer.disconnect());
  // The controller is shared with the other tests, so it is taken offline again here.
  await(c->disconnect());
}

void TestHomePage::scanToJoinSnackBarOnlyWhenJoined() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  // The round without a join comes first: after a successful one, a bar still on screen would
  // spoil the check that none appears.
  for (const bool joined : {false, true}) {
    QTest::mouseClick(app.findChild<QToolButton*>(QStringLiteral("ScanToJoinButton")), Qt::LeftButton);
    QCOMPARE(app.navigator()->depth(), 2);
    // Popping the page with a result takes the place of the scan itself, so neither a camera nor a
    // network is needed.
    app.navigator()->pop(joined);
    QCoreApplication::processEvents();
    QCOMPARE(app.navigator()->depth(), 1);
    QWidget* bar = app.findChild<QWidget*>(QStringLiteral("SnackBar"));
    // The bar may not exist at all before its first use, so a missing one and a hidden one both
    // count as not shown.
    QCOMPARE(bar != nullptr && bar->isVisible(), joined);
    if (joined) QCOMPARE(bar->findChild<QLabel*>()->text(), QStringLiteral("Network joined"));
  }
}

void TestHomePage::quittingWhileOnlineDisconnectsFirst() {
  if (testLanAddress().isEmpty()) QSKIP("going online needs the test network namespace (run through scripts/test)");
  auto app = std::make_unique<DrovanaApp>(*_services);
  app->show();
  DeviceDiscoveryController* c = _services->controller;
  await(c->connect());
  QVERIFY(c->httpServer().isRunning());
  // close() answers false because the window refuses the first request. It starts going offline
  // and goes away by itself when that is done, which the next line waits for.
  QVERIFY(!app->close());  // held back until the peer and the network are told
  QTRY_VERIFY_WITH_TIMEOUT(!app->isVisible(), 1500);
  // Checked as soon as the window is gone: state, server and announcement must be down by then,
  // not some time later.
  QCOMPARE(c->state(), AppConnectionState::idle);
  QVERIFY(!c->httpServer().isRunning());
  QVERIFY(!c->mdns().isAdvertising());
}

// Sends the request signal directly, so the prompt does not depend on the send count. A pushed
// page hides the home screen, and the dialog has to appear above that page.
void TestHomePage::ratingDialogOverPushedPage() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("zh")); };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  auto page = app.navigator()->push(new QLabel(QStringLiteral("a page over the home screen")));
  QVERIFY(!app.homePage()->isVisible());
  Q_EMIT AppRatingService::instance().requestShowRating();
  QCoreApplication::processEvents();
  Overlay* dialog = visibleOverlay(&app, QStringLiteral("RatingDialog"));
  QVERIFY2(dialog, "the rating request was lost while a page covered the home screen");
  QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("RatingRate"))->text(), QStringLiteral("去评分"));
  QTest::qWait(50);
  save(&app, QStringLiteral("rating_dialog_zh.png"));
  // Tapping outside closes it and changes nothing.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
  QTRY_VERIFY(!visibleOverlay(&app, QStringLiteral("RatingDialog")));
  app.navigator()->pop();
}

// The desktop has no in-app review: "Rate" opens the download page as the store page, and
// the dialog is not offered again.
void TestHomePage::rateOpensDownloadPage() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  // Shared with the handler, so the list stays valid for as long as the handler is installed, even
  // if a failed check returns before the last line removes it.
  auto opened = std::make_shared<QList<QUrl>>();
  // Takes the place of opening a browser. Returning true reports the address as opened.
  UrlLauncher::handler() = [opened](const QUrl& url) {
    *opened << url;
    return true;
  };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  auto store = PreferencesStore::open();
  // Clears what an earlier test may have stored, so that the mark found at the end comes from this
  // click.
  QVERIFY(store->remove(AppRatingService::kUserRatedKey).ok());
  Q_EMIT AppRatingService::instance().requestShowRating();
  QCoreApplication::processEvents();
  Overlay* dialog = visibleOverlay(&app, QStringLiteral("RatingDialog"));
  QVERIFY(dialog);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("RatingRate")), Qt::LeftButton);
  // Comparing the whole list also shows that the page was opened once and not twice.
  QCOMPARE(*opened, QList<QUrl>{QUrl(ProfileScreen::downloadUrl())});
  QTRY_VERIFY(!visibleOverlay(&app, QStringLiteral("RatingDialog")));
  QCOMPARE(store->getBool(AppRatingService::kUserRatedKey).value(), std::optional<bool>(true));
  UrlLauncher::handler() = nullptr;
}

namespace {
// Counts the language changes that arrive at one widget and then hands the event on to the base
// class.
class LanguageCounter : public QWidget {
 public:
  using QWidget::QWidget;
  int count = 0;

 protected:
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::LanguageChange) ++count;
    QWidget::changeEvent(e);
  }
};
}  // namespace

// Qt passes a language change from a widget to its children by itself. Code that also forwarded it
// by hand would deliver it twice, and the count would be 2 after a single switch.
void TestHomePage::languageChangeReachesEachWidgetOnce() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  // Deep inside the home screen, and inside an open dialog.
  auto* deep = new LanguageCounter(app.findChild<QWidget*>(QStringLiteral("ConnectPage")));
  auto* inDialog = new LanguageCounter;
  Overlay* dialog = Dialogs::open(&app, QStringLiteral("T"), inDialog, {DialogButton(QStringLiteral("OK"))});
  QVERIFY(app._setLocale(QLocale(QStringLiteral("zh"))).ok());
  QCOMPARE(deep->count, 1);
  QCOMPARE(inDialog->count, 1);
  QVERIFY(app._setLocale(std::nullopt).ok());
  // One more for the second switch, so exactly one event per change.
  QCOMPARE(deep->count, 2);
  dialog->finish(std::nullopt);
}

// Start-up builds the tab on screen only; each other tab is built when first shown, in the
// language then in use, and kept with its state afterwards.
void TestHomePage::tabsBuiltOnFirstShowing() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  QVERIFY(app.findChild<QWidget*>(QStringLiteral("ConnectPage")));
  QVERIFY(!app.findChild<WorkDirectoryScreen*>());
  QVERIFY(!app.findChild<ProfileScreen*>());
  // Switched before the Profile tab exists, so the page built by the next click has to pick up the
  // new language by itself.
  QVERIFY(app._setLocale(QLocale(QStringLiteral("zh"))).ok());
  QTest::mouseClick(app.findChild<QWidget*>(QStringLiteral("RailDestination2")), Qt::LeftButton);
  auto* profile = app.findChild<ProfileScreen*>();
  QVERIFY(profile);
  QTRY_VERIFY(profile->isVisible());
  // Showing Profile must not build the Send tab along with it.
  QVERIFY(!app.findChild<WorkDirectoryScreen*>());
  const QList<QLabel*> labels = profile->findChildren<QLabel*>();
  QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel* l) { return l->text() == QStringLiteral("个人中心"); }));
  app.homePage()->selectTab(1);
  auto* send = app.findChild<WorkDirectoryScreen*>();
  QVERIFY(send);
  QTRY_VERIFY(send->isVisible());
  app.homePage()->selectTab(2);
  // The same pointer means that the page was kept when another tab was shown, and with it its
  // state.
  QCOMPARE(app.findChild<ProfileScreen*>(), profile);
  QVERIFY(profile->isVisible());
  QCOMPARE(app.findChildren<ProfileScreen*>().size(), 1);
  QVERIFY(app._setLocale(std::nullopt).ok());
  // A tab selected while the window is hidden (a received file shown from a notification)
  // is built at once.
  DrovanaApp hidden(*_services);
  QVERIFY(!hidden.findChild<WorkDirectoryScreen*>());
  hidden.homePage()->selectTab(1);
  QVERIFY(hidden.findChild<WorkDirectoryScreen*>());
}

namespace {
// Every accessible object under `root`, depth first.
void collect(QAccessibleInterface* node, QList<QAccessibleInterface*>& out) {
  // An accessible object may report a child it cannot supply, so a null entry is skipped.
  if (!node) return;
  out << node;
  for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out);
}
// Returns the first object in depth-first order with this role and exactly this name, or null. The
// interfaces belong to Qt's accessibility cache and are not deleted here.
QAccessibleInterface* findAccessible(QWidget* root, QAccessible::Role role, const QString& name) {
  QList<QAccessibleInterface*> all;
  collect(QAccessible::queryAccessibleInterface(root), all);
  for (QAccessibleInterface* a : all) {
    if (a->role() == role && a->text(QAccessible::Name) == name) return a;
  }
  return nullptr;
}
}  // namespace

void TestHomePage::accessibilityTree() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(1200, 800);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  // The rail's destinations are page tabs named by their labels; the top bar's icon buttons
  // are buttons named by their tooltips.
  for (const QString& tab : {QStringLiteral("Connect"), QStringLiteral("Send"), QStringLiteral("Profile")})
    QVERIFY2(findAccessible(&app, QAccessible::PageTab, tab), qPrintable(tab));
  QAccessibleInterface* connect = findAccessible(&app, QAccessible::PageTab, QStringLiteral("Connect"));
  // The interface reads the state from its widget on each call, so the same pointer can be asked
  // again after the tab has changed.
  QVERIFY(connect->state().selected);
  QVERIFY(findAccessible(&app, QAccessible::Button, QStringLiteral("Scan to join")));
  QAccessibleInterface* help = findAccessible(&app, QAccessible::Button, QStringLiteral("How to connect"));
  QVERIFY(help);
  // Pressed through the tree, they do what a click does.
  QAccessibleInterface* send = findAccessible(&app, QAccessible::PageTab, QStringLiteral("Send"));
  QVERIFY(send->actionInterface());
  send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(app.homePage()->selectedIndex(), 1);
  QVERIFY(send->state().selected);
  QVERIFY(!connect->state().selected);
  help->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  Overlay* dialog = visibleOverlay(&app, QStringLiteral("HowToConnectDialog"));
  QVERIFY(dialog);
  // The dialog is found below the window because it is an overlay inside it, not a window of its
  // own.
  QVERIFY(findAccessible(&app, QAccessible::Dialog, QStringLiteral("How to connect")));
  QVERIFY(findAccessible(dialog, QAccessible::Button, QStringLiteral("Got it")));
  dialog->finish(std::nullopt);
  // The names follow the language.
  QVERIFY(app._setLocale(QLocale(QStringLiteral("zh"))).ok());
  QVERIFY(findAccessible(&app, QAccessible::PageTab, QStringLiteral("个人中心")));
  QVERIFY(findAccessible(&app, QAccessible::Button, QStringLiteral("扫码连接")));
  QVERIFY(app._setLocale(std::nullopt).ok());
}

void TestHomePage::railByKeyboardAndDeviceNameFits() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(900, 700);
  app.show();
  app.activateWindow();
  // Waits for the window to be active, not merely exposed, because keyboard focus needs an active
  // window.
  QVERIFY(QTest::qWaitForWindowActive(&app));
  auto* profile = app.findChild<RailDestination*>(QStringLiteral("RailDestination2"));
  auto* send = app.findChild<RailDestination*>(QStringLiteral("RailDestination1"));
  QVERIFY(profile->focusPolicy() & Qt::TabFocus);
  profile->setFocus();
  QTest::keyClick(profile, Qt::Key_Space);
  QCOMPARE(app.homePage()->selectedIndex(), 2);
  QVERIFY(profile->isChecked());
  send->setFocus();
  QTest::keyClick(send, Qt::Key_Return);
  QCOMPARE(app.homePage()->selectedIndex(), 1);
  // Space and Return both choose a destination, and choosing one has to uncheck the other.
  QVERIFY(!profile->isChecked());
  QTest::qWait(50);
  save(&app, QStringLiteral("home_900.png"));

  // A default display name is shown whole, in the rail's own font, whatever its digits.
  for (const QString& name : {QStringLiteral("Windows-0000"), QStringLiteral("Windows-dddd"),
                              QStringLiteral("Windows-8b8b"), QStringLiteral("Windows-ffff")}) {
    RailHomeLayout rail(name, new QWidget);
    rail.resize(900, 600);
    rail.show();
    // Letters and digits differ in width, so names of equal length need different room. A label
    // that had shortened its text would no longer equal the name.
    QCOMPARE(rail.findChild<QLabel*>(QStringLiteral("RailDeviceName"))->text(), name);
  }
}

void TestHomePage::howToDialogFitsItsText() {
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  DrovanaApp app(*_services);
  app.resize(1200, 900);
  app.show();
  QVERIFY(QTest::qWaitForWindowExposed(&app));
  app.homePage()->_showHowToConnect();
  Overlay* dialog = visibleOverlay(&app, QStringLiteral("HowToConnectDialog"));
  QCoreApplication::processEvents();
  QWidget* surface = dialog->surface();
  QLabel* last = dialog->findChild<QLabel*>(QStringLiteral("HowToParagraph7"));
  QPushButton* gotIt = dialog->findChild<QPushButton*>();
  // The text lies inside the scroll area and the button outside it, so both edges are mapped to
  // the dialog's surface before they are compared. A text ending at 500 and a button starting at
  // 524 give a gap of 24, which passes.
  const int textBottom = last->mapTo(surface, QPoint(0, last->height())).y();
  const int buttonTop = gotIt->mapTo(surface, QPoint(0, 0)).y();
  QVERIFY2(buttonTop - textBottom <= 32, qPrintable(QStringLiteral("a gap of %1 px").arg(buttonTop - textBottom)));
  // The whole text shows without scrolling in a window tall enough for it.
  auto* scroll = dialog->findChild<QScrollArea*>();
  // A maximum of 0 means that the scroll bar has no way to go, so the whole text is in view.
  QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
  dialog->finish(std::nullopt);
  // In a short window it scrolls instead of growing past the window.
  app.resize(1200, 400);
  app.homePage()->_showHowToConnect();
  dialog = visibleOverlay(&app, QStringLiteral("HowToConnectDialog"));
  QCoreApplication::processEvents();
  // 400 is the window's height, so the dialog may be at most 352 pixels high.
  QVERIFY(dialog->surface()->height() <= 400 - 48);
  QVERIFY(dialog->findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0);
  dialog->finish(std::nullopt);
}

void TestHomePage::workAfterFirstFrame() {
  // Shown: the work runs on a later turn of the loop, after the window's first paint.
  struct Window : QWidget {
    // Set by the paint event; the callback copies it when it runs, because by the time of the
    // checks it would be true in either order.
    bool painted = false;
    void paintEvent(QPaintEvent*) override { painted = true; }
  } window;
  window.resize(300, 200);
  window.show();
  bool ran = false;
  bool paintedBefore = false;
  runAfterFirstFrame(&window, [&] {
    ran = true;
    paintedBefore = window.painted;
  });
  // Not run inside the call itself: the work has to wait for the event loop.
  QVERIFY(!ran);
  QTRY_VERIFY(ran);
  QVERIFY(paintedBefore);

  // A native window that is never exposed still gets its work done, a moment later.
  QWidget hidden;
  // Asking for the id creates the native window without showing it, so no first paint will ever
  // come.
  hidden.winId();
  bool hiddenRan = false;
  runAfterFirstFrame(&hidden, [&] { hiddenRan = true; });
  QTest::qWait(100);
  // The event loop has been turning for 100 ms, so the work was really held back; the next line
  // then gives it three seconds to run without a paint.
  QVERIFY(!hiddenRan);
  QTRY_VERIFY_WITH_TIMEOUT(hiddenRan, 3000);
}

// Supplies main() with a QApplication. The generated meta-object code is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
