/*
 * Drives the program's window with simulated clicks and checks labels, clipboard, transfer queue
 * and QR pictures, with a separate peer process at the far end where a test needs one. The window
 * tests each open a fresh window over one set of services, built once in initTestCase and shared,
 * so cleanup has to bring the controller back to idle before the next test. A networked test runs
 * in a fixed order: open the window, goOnline, start a peer, pair, then transfer. Without a usable
 * LAN address goOnline returns false, and those tests skip from that point instead of failing.
 */
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/drovana_app.h"
#include "app/startup.h"
#include "gen_l10n/app_localizations.h"
#include "peer_process.h"
#include "platform/qr_decoder.h"
#include "platform/qr_encoder.h"
#include "screens/home_page.h"
#include "screens/send_text_dialog.h"
#include "screens/wifi_qr_scan_screen.h"
#include "services/device_discovery_controller.h"
#include "services/received_texts.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "toolkit/navigator.h"
#include "transfer/transfer_manager.h"
#include "utils/pairing_code.h"
#include "utils/text_message.h"
#include "widget_support.h"
#include "widgets/pairing_code_dialog.h"

// Sending a text from the Send tab, the notice of a text received, and pairing by a code
// on the screen, in the program's window against drovana-peer processes.
class TestTextAndPairing : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup();
  void qrCodesReadBack_data();
  void qrCodesReadBack();
  void sendTextDialog();
  void textGoesToThePeer();
  void textFromThePeerIsOffered();
  void pairingCodeOnScreen();
  void scannedCodeSendsThePairingRequest();
  void pairingCodeNeedsThisDeviceOnline();

 private:
  // QVERIFY here returns only from this helper: a picture that cannot be saved marks the test as
  // failed, yet the caller runs on to its next line.
  void save(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
    QVERIFY(w->window()->grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name));
  }
  // Swaps the installed string table only. A window that is already open is switched with
  // _setLocale instead; tests that call this do so before they open theirs.
  static void setLanguage(const QString& code) {
    AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(code)));
  }
  // The program's window, shown.
  std::unique_ptr<DrovanaApp> openWindow() {
    // The window borrows the shared services and is owned by the caller, so it closes when the
    // test returns. A window not exposed in time is destroyed here and null is returned.
    auto app = std::make_unique<DrovanaApp>(*_services);
    app->resize(1100, 760);
    app->show();
    if (!QTest::qWaitForWindowExposed(app.get())) return nullptr;
    return app;
  }
  bool goOnline() {
    // Checked before connecting, so a machine without a LAN address gives a quick false that
    // callers turn into a skip. After connecting, the state decides: still idle counts as not
    // online.
    if (testLanAddress().isEmpty()) return false;
    await(_services->controller->connect());
    return _services->controller->state() != AppConnectionState::idle;
  }
  // Pairs the window's controller with a peer that accepts.
  bool pairWith(Peer& peer, const QString& name) {
    // The peer is a process of its own and has no port until it is listening, so a request built
    // before that would carry port 0.
    if (!QTest::qWaitFor([&] { return peer.port() > 0; }, 10000)) return false;
    // Both instances share this namespace's addresses: the peer is reached at the address
    // this side announces, so that both see the other at the address it names itself by.
    DeviceInfo info = peer.info(name);
    // Dereferenced without a check: call this only after goOnline has returned true.
    info.host = *_services->controller->localIp();
    info.ipv4 = info.host;
    if (!await(_services->controller->requestPair(info))) return false;
    // A true answer from requestPair is not yet a pairing. The peer's acceptance arrives later
    // through the event loop, and pairedDevice is what shows it.
    return QTest::qWaitFor([&] { return _services->controller->pairedDevice().has_value(); }, 15000);
  }
  // Clicks the real button, so the dialog goes through its normal opening path and reads the
  // clipboard at that moment: set the clipboard before calling. Null means the button or the
  // dialog was not found.
  static Overlay* openSendText(DrovanaApp& app) {
    app.homePage()->selectTab(1);
    auto* button = app.findChild<QToolButton*>(QStringLiteral("SendTextButton"));
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return visibleOverlay(&app, QStringLiteral("SendTextDialog"));
  }

  // Declared before the services so that it is destroyed after them: the directory they were
  // pointed at outlives them.
  QTemporaryDir _home;
  // Optional because the test object is constructed before initTestCase runs, and the services may
  // only be built once the environment there is set.
  std::optional<AppServices> _services;
};

void TestTextAndPairing::initTestCase() {
  // Must come before buildAppServices. HOME is moved to a temporary directory, and the XDG
  // variables are removed because they would take precedence over it and lead back to the real
  // user's folders.
  qputenv("HOME", _home.path().toUtf8());
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CONFIG_HOME");
  qunsetenv("XDG_DOCUMENTS_DIR");
  QCoreApplication::setApplicationName(QStringLiteral("drovana"));
  AppTheme::applyDark();
  StartupOptions options;
  // This name comes back in pairingCodeOnScreen, both in the dialog and in the decoded code;
  // change them together.
  options.displayName = QStringLiteral("Windows-Desk");
  const Result<AppServices> services = buildAppServices(options);
  QVERIFY2(services.ok(), qPrintable(services.error()));
  _services = services.value();
  // Freezes the clock that names sent texts: 16 December 2026, 09:30:01 gives
  // text-20261216-093001.txt, the name textGoesToThePeer expects.
  sendTextClock() = [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 30, 1)); };
}

// Runs before each test and each data row. A test that stopped half way may have left Chinese
// strings or clipboard text behind, and the send dialog fills itself from the clipboard.
void TestTextAndPairing::init() {
  setLanguage(QStringLiteral("en"));
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  QGuiApplication::clipboard()->clear();
}

// Runs after a failed or skipped test too, so a pairing cannot leak into a test that expects to
// start offline.
void TestTextAndPairing::cleanup() {
  if (_services->controller->state() != AppConnectionState::idle) await(_services->controller->disconnect());
}

// The second column is the module size handed to the encoder, varied so that decoding is tried at
// several picture scales.
void TestTextAndPairing::qrCodesReadBack_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("module");
  QTest::newRow("pairing code") << PairingCodes::encode(
                                       PairingCode(QStringLiteral("10.0.3.17:43711"), QStringLiteral("林的 PC")))
                                << 6;
  QTest::newRow("one pixel a module") << QStringLiteral("drovana://pair?v=1&addr=10.0.3.17%3A1") << 3;
  // A bracketed IPv6 address has colons besides the one before the port, and the 64 characters of
  // the name take three UTF-8 bytes each, 192 bytes before any escaping.
  QTest::newRow("long name") << PairingCodes::encode(
                                    PairingCode(QStringLiteral("[fe80::1]:8080"), QString(64, QChar(0x540D))))
                             << 4;
}

void TestTextAndPairing::qrCodesReadBack() {
  QFETCH(QString, text);
  QFETCH(int, module);
  const QImage image = QrEncoder::encode(text, module);
  QVERIFY(!image.isNull());
  // Comparing with a one-element list checks two things: exactly one code is found, and its text
  // is unchanged.
  QCOMPARE(QrDecoder::decode(image), QStringList{text});
  // Far more than a code holds: no picture, no failure.
  QVERIFY(QrEncoder::encode(QString(8000, QLatin1Char('x'))).isNull());
}

void TestTextAndPairing::sendTextDialog() {
  for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh")}) {
    setLanguage(lang);
    // Both the string table and the system locale are set before the window is opened, so it
    // starts in the language under test.
    DrovanaApp::systemLocale() = [lang] { return QLocale(lang); };
    const bool zh = lang == QLatin1String("zh");
    QGuiApplication::clipboard()->setText(QStringLiteral("Wi-Fi: Harbour Cafe\n密码 espresso42"));
    std::unique_ptr<DrovanaApp> app = openWindow();
    QVERIFY(app);
    app->homePage()->selectTab(1);
    auto* button = app->findChild<QToolButton*>(QStringLiteral("SendTextButton"));
    QVERIFY(button);
    // Named for screen readers as its tooltip.
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
             zh ? QStringLiteral("发送文字") : QStringLiteral("Send text"));
    Overlay* dialog = openSendText(*app);
    QVERIFY(dialog);
    auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("SendTextField"));
    auto* send = dialog->findChild<QPushButton*>(QStringLiteral("SendTextSend"));
    QTRY_VERIFY(field->hasFocus());  // ready to type into
    // Filled from the clipboard; not paired, so nothing can go yet.
    QCOMPARE(field->toPlainText(), QStringLiteral("Wi-Fi: Harbour Cafe\n密码 espresso42"));
    QCOMPARE(send->text(), zh ? QStringLiteral("发送") : QStringLiteral("Send"));
    QVERIFY(!send->isEnabled());
    QVERIFY(buttonNamed(dialog, zh ? QStringLiteral("取消") : QStringLiteral("Cancel")));
    QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name),
             zh ? QStringLiteral("要发送的文字") : QStringLiteral("Text to send"));
    save(app.get(), QStringLiteral("send_text_dialog_%1.png").arg(lang));
    QTest::mouseClick(buttonNamed(dialog, zh ? QStringLiteral("取消") : QStringLiteral("Cancel")), Qt::LeftButton);
    QVERIFY(dialog->isFinished());
    // Cancelling queued nothing. The manager is shared by the tests, so this also relies on no
    // earlier test having left a task.
    QVERIFY(_services->manager->tasks().isEmpty());
  }
  // A clipboard holding more than a text may be is not loaded: the field stays empty and
  // the dialog says why.
  setLanguage(QStringLiteral("en"));
  DrovanaApp::systemLocale() = [] { return QLocale(QStringLiteral("en")); };
  // Each z is one byte in UTF-8, so this is exactly one byte over the limit.
  QGuiApplication::clipboard()->setText(QString(TextMessage::kMaxBytes + 1, QLatin1Char('z')));
  std::unique_ptr<DrovanaApp> app = openWindow();
  Overlay* dialog = openSendText(*app);
  QVERIFY(dialog);
  QVERIFY(dialog->findChild<QPlainTextEdit*>(QStringLiteral("SendTextField"))->toPlainText().isEmpty());
  auto* message = dialog->findChild<QLabel*>(QStringLiteral("SendTextMessage"));
  QVERIFY(message->isVisible());
  QVERIFY(message->text().startsWith(QStringLiteral("The text is over 1 MB")));
  QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("SendTextSend"))->isEnabled());
}

void TestTextAndPairing::textGoesToThePeer() {
  std::unique_ptr<DrovanaApp> app = openWindow();
  if (!goOnline()) QSKIP("pairing needs the test network namespace (run through scripts/test)");
  Peer far({QStringLiteral("--online"), QStringLiteral("--accept"), QStringLiteral("--name"), QStringLiteral("Far")});
  QVERIFY(pairWith(far, QStringLiteral("Far")));
  const QString text = QStringLiteral("Ticket 4417: https://example.com/t?id=4417&x=1\n第二行 ✓\n");
  // Known text that differs from what is sent later: it makes the field non-empty when the dialog
  // opens, which enables the button.
  QGuiApplication::clipboard()->setText(QStringLiteral("old clipboard"));
  Overlay* dialog = openSendText(*app);
  QVERIFY(dialog);
  auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("SendTextField"));
  auto* send = dialog->findChild<QPushButton*>(QStringLiteral("SendTextSend"));
  QVERIFY(send->isEnabled());  // paired, and the clipboard's text is in the field
  field->clear();
  QVERIFY(!send->isEnabled());  // an empty field sends nothing
  // Over the limit: refused with a message, the dialog stays, nothing is queued.
  field->setPlainText(QString(TextMessage::kMaxBytes / 3 + 1, QChar(0x4E2D)));
  // The limit counts bytes, not characters, and this character takes three. With a limit of 10 the
  // field would hold 10 / 3 + 1 = 4 characters, which is 12 bytes. The button stays enabled for
  // such a text; the refusal comes on the click.
  QTest::mouseClick(send, Qt::LeftButton);
  QVERIFY(!dialog->isFinished());
  QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("SendTextMessage"))->isVisible());
  QVERIFY(_services->manager->tasks().isEmpty());
  field->setPlainText(text);
  // Editing the field hides the old refusal at once, with no wait for the event loop.
  QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("SendTextMessage"))->isVisible());
  QTest::mouseClick(send, Qt::LeftButton);
  QVERIFY(dialog->isFinished());
  // Through the same queue as any file, under its name.
  QCOMPARE(_services->manager->tasks().size(), 1);
  // The name comes from the clock fixed in initTestCase. The size check above needs the queue to
  // have been empty at the start of the test.
  QCOMPARE(_services->manager->tasks().first().fileName, QStringLiteral("text-20261216-093001.txt"));
  QTRY_VERIFY_WITH_TIMEOUT(far.saw("text"), 15000);
  // The event's first value is the path where the peer stored the file. The peer runs on this
  // machine, so the test can open it directly.
  const QString arrived = QString::fromUtf8(far.event("text").value(0));
  QCOMPARE(QFileInfo(arrived).fileName(), QStringLiteral("text-20261216-093001.txt"));
  // Compared as bytes, so the line breaks, the final newline and the non-ASCII characters must all
  // arrive unaltered.
  QCOMPARE(readFile(arrived), text.toUtf8());
  // The sender may learn of the end a little after the peer has reported the file, hence the wait.
  QTRY_VERIFY(_services->manager->tasks().first().status == TransferTaskStatus::completed);
  save(app.get(), QStringLiteral("send_text_sent.png"));
}

void TestTextAndPairing::textFromThePeerIsOffered() {
  std::unique_ptr<DrovanaApp> app = openWindow();
  if (!goOnline()) QSKIP("pairing needs the test network namespace (run through scripts/test)");
  // Connected before the peer starts, so that no notice can slip by uncounted.
  QSignalSpy offered(_services->receivedTexts, &ReceivedTexts::received);
  QTemporaryDir files;
  const QString notes = writeFile(files.filePath(QStringLiteral("notes.txt")), "an ordinary text file\n");
  const QString here =
      QStringLiteral("%1:%2").arg(*_services->controller->localIp()).arg(_services->controller->localHttpPort());
  // The peer asks to pair, then sends a plain .txt and a text, in that order.
  Peer far({QStringLiteral("--online"), QStringLiteral("--name"), QStringLiteral("Far"),
            QStringLiteral("--pair-address"), here, QStringLiteral("--send"), notes, QStringLiteral("--send-text"),
            QStringLiteral("<b>not bold</b>\n\nline two\nline three\nline four")});
  // Here the roles are reversed: the peer asks and this side accepts. The wait also guarantees
  // that the request dereferenced on the next line exists.
  QTRY_VERIFY_WITH_TIMEOUT(_services->controller->pendingPairRequest().has_value(), 15000);
  await(_services->controller->acceptPair(*_services->controller->pendingPairRequest()));
  QTRY_VERIFY_WITH_TIMEOUT(offered.size() == 1, 20000);
  const QDir work(_services->workDir);
  QTRY_VERIFY_WITH_TIMEOUT(work.exists(QStringLiteral("notes.txt")), 10000);
  // Only the text is offered; both files stay in the work folder.
  const ReceivedText got = offered.at(0).at(0).value<ReceivedText>();
  QVERIFY(QFileInfo(got.path).fileName().startsWith(QStringLiteral("text-")));
  QVERIFY(QFileInfo::exists(got.path));
  QCOMPARE(got.senderName, _services->controller->pairedDevice()->deviceName);
  QVERIFY(got.senderName.startsWith(QStringLiteral("Far")));
  // The notice is a shortened preview: blank lines are dropped and three lines are kept. Of the
  // five lines sent, the empty second one and "line four" are missing here, while Copy further
  // down yields the full text.
  QTRY_COMPARE(lastMessage(app.get()),
               QStringLiteral("Text received from %1\n<b>not bold</b>\nline two\nline three").arg(got.senderName));
  auto* shown = app->findChildren<QLabel*>(QStringLiteral("SnackBarText")).last();
  QCOMPARE(shown->textFormat(), Qt::PlainText);  // the peer's text is never markup
  save(app.get(), QStringLiteral("text_received_en.png"));
  // That something does not happen cannot be waited for, so the event loop gets a short while in
  // which a wrong second notice could still appear.
  QTest::qWait(300);
  QCOMPARE(offered.size(), 1);  // and notes.txt got no such notice
  auto* copy = app->findChildren<QPushButton*>(QStringLiteral("SnackBarAction")).last();
  QCOMPARE(copy->text(), QStringLiteral("Copy"));
  QTest::mouseClick(copy, Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<b>not bold</b>\n\nline two\nline three\nline four"));
  QCOMPARE(lastMessage(app.get()), QStringLiteral("Copied"));
  // The same notice in Chinese.
  app->_setLocale(QLocale(QStringLiteral("zh")));
  // Emitting the signal by hand repeats the notice without another transfer. It also adds to the
  // spy's count, so it has to come after the count was checked.
  Q_EMIT _services->receivedTexts->received(got);
  QCOMPARE(lastMessage(app.get()),
           QStringLiteral("收到来自 %1 的文字\n<b>not bold</b>\nline two\nline three").arg(got.senderName));
  QCOMPARE(app->findChildren<QPushButton*>(QStringLiteral("SnackBarAction")).last()->text(), QStringLiteral("复制"));
  save(app.get(), QStringLiteral("text_received_zh.png"));
  app->_setLocale(std::nullopt);
}

void TestTextAndPairing::pairingCodeOnScreen() {
  std::unique_ptr<DrovanaApp> app = openWindow();
  auto* show = app->findChild<QToolButton*>(QStringLiteral("ShowPairingCode"));
  QVERIFY(show);
  QVERIFY(!show->isVisible());  // offline: no address to show
  if (!goOnline()) QSKIP("going online needs the test network namespace (run through scripts/test)");
  // The button follows the controller's state, which may reach the window only after the event
  // loop has run.
  QTRY_VERIFY(show->isVisible());
  const QString here =
      QStringLiteral("%1:%2").arg(*_services->controller->localIp()).arg(_services->controller->localHttpPort());
  for (const QString& lang : {QStringLiteral("en"), QStringLiteral("zh")}) {
    app->_setLocale(QLocale(lang));
    QCOMPARE(QAccessible::queryAccessibleInterface(show)->text(QAccessible::Name),
             lang == QLatin1String("zh") ? QStringLiteral("显示配对码") : QStringLiteral("Show pairing code"));
    QTest::mouseClick(show, Qt::LeftButton);
    Overlay* dialog = visibleOverlay(app.get(), QStringLiteral("PairingCodeDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("PairingCodeAddress"))->text(), here);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("PairingCodeName"))->text(), QStringLiteral("Windows-Desk"));
    // What a camera pointed at the window reads: this device's address and name.
    const QImage window = app->grab().toImage();
    // Read from the window's pixels rather than from the string behind them, so the drawn size,
    // margin and contrast under the dark theme are tested too.
    const QStringList codes = QrDecoder::decode(window);
    QCOMPARE(codes.size(), 1);
    const std::optional<PairingCode> code = PairingCodes::parse(codes.first());
    QVERIFY(code);
    QCOMPARE(code->address, here);
    QCOMPARE(code->deviceName, QStringLiteral("Windows-Desk"));
    QCOMPARE(codes.first(), currentPairingCode(_services->controller));
    save(app.get(), QStringLiteral("pairing_code_%1.png").arg(lang));
    // Only the last round may go offline: the button and the code need a connection, so the
    // English round closes the dialog by its button and leaves the connection up.
    if (lang == QLatin1String("en")) {
      QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Close")), Qt::LeftButton);
      QVERIFY(dialog->isFinished());
    } else {
      // Going offline takes the code away: it would lead nowhere.
      QPointer<Overlay> shown(dialog);
      await(_services->controller->disconnect());
      // The overlay may already be deleted, in which case the QPointer is null, or be finished and
      // still waiting for deletion. Either is accepted; a plain pointer could dangle here.
      QTRY_VERIFY(!shown || shown->isFinished());
      QVERIFY(!visibleOverlay(app.get(), QStringLiteral("PairingCodeDialog")));
    }
  }
  app->_setLocale(std::nullopt);
}

void TestTextAndPairing::scannedCodeSendsThePairingRequest() {
  std::unique_ptr<DrovanaApp> app = openWindow();
  if (!goOnline()) QSKIP("pairing needs the test network namespace (run through scripts/test)");
  Peer far({QStringLiteral("--online"), QStringLiteral("--accept"), QStringLiteral("--name"), QStringLiteral("Far")});
  QTRY_VERIFY_WITH_TIMEOUT(far.port() > 0, 10000);
  // The peer shares this machine's addresses, so the code joins this side's own IP with the peer's
  // port.
  const QString address = QStringLiteral("%1:%2").arg(*_services->controller->localIp()).arg(far.port());
  const QImage code = QrEncoder::encode(PairingCodes::encode(PairingCode(address, QStringLiteral("Far's laptop"))), 5);
  // Chinese comes first because that round cancels and leaves the controller unpaired, which the
  // English round needs in order to pair.
  for (const QString& lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
    app->_setLocale(QLocale(lang));
    const bool zh = lang == QLatin1String("zh");
    QTest::mouseClick(app->findChild<QToolButton*>(QStringLiteral("ScanToJoinButton")), Qt::LeftButton);
    auto* screen = app->findChild<WifiQrScanScreen*>();
    QVERIFY(screen);
    // A picture holding a code of another kind and the pairing code: the pairing code is taken.
    QImage both(code.width() * 2 + 40, code.height(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before drawing. White also makes the
    // 40-pixel gap a quiet zone between the codes: were the pairing code 200 pixels wide, the
    // picture would be 440 wide and that code would start at 240.
    both.fill(Qt::white);
    {
      // The inner block ends the painter before the picture is decoded, so the drawing is complete
      // and the image is no longer being painted on.
      QPainter p(&both);
      p.drawImage(0, 0, QrEncoder::encode(QStringLiteral("https://example.org/"), 5));
      p.drawImage(code.width() + 40, 0, code);
    }
    QCOMPARE(QrDecoder::decode(both).size(), 2);
    // True says that a code was recognised, not that a request was sent; the user still has to
    // confirm.
    QVERIFY(await(screen->_scanImage(both)));
    Overlay* confirm = visibleOverlay(app.get(), QStringLiteral("PairByCodeDialog"));
    QVERIFY(confirm);
    QCOMPARE(confirm->findChild<QLabel*>(QStringLiteral("DialogContent"))->text(),
             zh ? QStringLiteral("向「Far's laptop」（%1）发送配对请求？").arg(address)
                : QStringLiteral("Send a pairing request to \"Far's laptop\" (%1)?").arg(address));
    save(app.get(), QStringLiteral("pairing_code_confirm_%1.png").arg(lang));
    if (zh) {
      // Cancel: nothing is sent, and scanning goes on.
      QTest::mouseClick(buttonNamed(confirm, QStringLiteral("取消")), Qt::LeftButton);
      QVERIFY(!screen->handled() && screen->scannerRunning());
      QVERIFY(!_services->controller->waitingForPairAccept());
      app->navigator()->pop();
      QTRY_COMPARE(app->navigator()->depth(), 1);
      // The pop can finish before the screen is deleted. The next round looks the screen up by
      // type and would otherwise find this old one.
      QTRY_VERIFY(!app->findChild<WifiQrScanScreen*>());  // gone, not only popped
      continue;
    }
    QTest::mouseClick(buttonNamed(confirm, QStringLiteral("Pair")), Qt::LeftButton);
    // The scan screen goes; the request goes to the code's address as one typed by hand.
    QTRY_COMPARE(app->navigator()->depth(), 1);
    // Checked on the peer's side first: the request must have left this device before a pairing
    // can appear in the controller.
    QTRY_VERIFY_WITH_TIMEOUT(far.saw("request"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(_services->controller->pairedDevice().has_value(), 15000);
    QVERIFY(_services->controller->pairedDevice()->deviceName.startsWith(QStringLiteral("Far")));
    QTRY_VERIFY_WITH_TIMEOUT(far.saw("paired"), 5000);
  }
  app->_setLocale(std::nullopt);
}

// Never goes online and starts no peer, so it also runs where there is no network. It relies on
// cleanup having left the controller idle.
void TestTextAndPairing::pairingCodeNeedsThisDeviceOnline() {
  std::unique_ptr<DrovanaApp> app = openWindow();
  QTest::mouseClick(app->findChild<QToolButton*>(QStringLiteral("ScanToJoinButton")), Qt::LeftButton);
  auto* screen = app->findChild<WifiQrScanScreen*>();
  QVERIFY(screen);
  // Nothing has to listen at this address, because the scan stops before any request is made.
  const QImage code =
      QrEncoder::encode(PairingCodes::encode(PairingCode(QStringLiteral("10.0.3.17:43711"), QStringLiteral("A"))));
  // Offline: recognised, but this device must be online to hear the answer; said once.
  QVERIFY(await(screen->_scanImage(code)));
  QCOMPARE(lastMessage(app.get()),
           QStringLiteral("Go online first (tap the big circle on the Connect tab), then scan the pairing code"));
  QVERIFY(!visibleOverlay(app.get(), QStringLiteral("PairByCodeDialog")));
  // The scan is not used up: the screen keeps running, so the user can go online and scan the same
  // code again.
  QVERIFY(!screen->handled() && screen->scannerRunning());
  // A screen without a controller (as before) refuses a pairing code as any other code.
  WifiQrScanScreen plain;
  QVERIFY(!plain.recognises(PairingCodes::encode(PairingCode(QStringLiteral("10.0.3.17:43711"), QStringLiteral("A")))));
  // Wi-Fi codes do not depend on a controller; only pairing codes do.
  QVERIFY(plain.recognises(QStringLiteral("WIFI:S:Cafe;P:x;;")));
  QVERIFY(
      screen->recognises(PairingCodes::encode(PairingCode(QStringLiteral("10.0.3.17:43711"), QStringLiteral("A")))));
  // Version 2 is refused even with a controller present, so a code in a format this program does
  // not know is not acted on by halves.
  QVERIFY(!screen->recognises(QStringLiteral("drovana://pair?v=2&addr=10.0.3.17%3A1")));
}

// Creates the application object and then the test object, which is why initTestCase and not a
// constructor prepares the environment. The moc include below is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestTextAndPairing)
#include "tst_text_and_pairing.moc"
