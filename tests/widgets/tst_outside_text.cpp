// Text from outside (peer names, file names, error replies) shown by the widgets that
// carry it: always as written, never read as markup.
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QtTest>

#include "gen_l10n/app_localizations.h"
#include "models/device_info.h"
#include "models/file_info.h"
#include "models/transfer_progress.h"
#include "theme/app_theme.h"
#include "toolkit/dialogs.h"
#include "toolkit/elided_label.h"
#include "toolkit/label.h"
#include "toolkit/sheet_row.h"
#include "toolkit/snack_bar.h"
#include "toolkit/top_bar.h"
#include "viewers/file_info_dialog.h"
#include "viewers/reader_contents.h"
#include "widgets/device_list.h"
#include "widgets/pending_pair_card.h"
#include "widgets/transfer_progress_card.h"

namespace {

// What a reader sees of `text` in a widget that reads it in `format`.
QString seen(const QString& text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

}  // namespace

class TestOutsideText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    AppTheme::applyDark();
    AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(QStringLiteral("en"))));
  }
  void shownAsWritten_data();
  void shownAsWritten();
  void plainToolTips_data() { shownAsWritten_data(); }
  void plainToolTips();
};

void TestOutsideText::shownAsWritten_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("bold tag") << QStringLiteral("<b>x</b>");
  QTest::newRow("image tag") << QStringLiteral("<img src=\"file:///nonexistent/zero.png\" width=99999 height=99999>");
  QTest::newRow("entity") << QStringLiteral("&amp; &lt;");
  QTest::newRow("html document") << QStringLiteral("<html><body><h1>Hi</h1></body></html>");
  QTest::newRow("format marks") << QStringLiteral("%1 %2 report");
  QTest::newRow("right to left") << QStringLiteral("\u202Etxt.exe \u05E9\u05DC\u05D5\u05DD");
  QTest::newRow("control characters") << QStringLiteral("a\tb\u0007c\u0001d");
  QTest::newRow("very long") << QStringLiteral("<i>").append(QString(3000, QLatin1Char('w')));
}

void TestOutsideText::shownAsWritten() {
  QFETCH(QString, name);
  QWidget window;
  window.resize(900, 700);
  auto* host = new QWidget(&window);
  host->resize(900, 700);

  DeviceInfo device;
  device.deviceName = name;
  device.platform = name;
  device.host = QStringLiteral("10.0.0.9");
  device.port = 4000;
  auto* card = new PendingPairCard(nullptr, device, host);
  auto* bar = new TopBar(name, true, host);
  auto* elided = new ElidedLabel(name, host);
  elided->resize(120, 20);
  TransferProgress progress = TransferProgress::indeterminate(name);
  progress.totalBytes = 10;
  progress.error = name;
  auto* transfer = new TransferProgressCard(progress, {}, host);
  new SheetRow(name, name, host);
  auto* label = new Label(name, host);
  auto* deviceRow = new DeviceRow(device, host);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  SnackBar::show(host, name);
  Dialogs::open(host, name, new Label(name), {DialogButton(QStringLiteral("OK"))}, QStringLiteral("NameDialog"));
  FileInfo file;
  file.name = name;
  file.path = QStringLiteral("/nowhere/") + name;
  showFileInfoDialog(host, file, name);
  QApplication::processEvents();
  QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
  window.grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/outside_text_%1.png")
                         .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));

  // Every label that holds the text shows it as written; none reads it as markup.
  // (The sheet row and the device row paint their texts: plain by nature.)
  const QList<QWidget*> expected = {card, bar, transfer, label};
  QSet<QWidget*> showing;
  for (QLabel* l : window.findChildren<QLabel*>()) {
    // A label that cuts its text shows a part of it; the whole is what it was given.
    auto* cut = qobject_cast<ElidedLabel*>(l);
    if (!l->text().contains(name) && !(cut && cut->fullText() == name)) continue;
    QVERIFY2(seen(l->text(), l->textFormat()) == l->text() || l->textFormat() == Qt::PlainText,
             qPrintable(QStringLiteral("%1 reads the text as markup").arg(l->objectName())));
    if (!cut) QVERIFY(seen(l->text(), l->textFormat()).contains(name));
    for (QWidget* w : expected)
      if (w == l || w->isAncestorOf(l)) showing.insert(w);
  }
  for (QWidget* w : expected) QVERIFY2(showing.contains(w), w->metaObject()->className());
  // Too long for its place: cut, with the whole text for screen readers and as tooltip.
  QCOMPARE(elided->fullText(), name);
  QVERIFY(seen(elided->text(), elided->textFormat()).startsWith(name.left(3)) || elided->text().contains(name));
  // The snack bar and the dialogs opened over the window show it too.
  bool snack = false, dialogTitle = false, infoValue = false;
  for (QLabel* l : window.findChildren<QLabel*>()) {
    if (l->textFormat() != Qt::PlainText && l->text().contains(name)) continue;  // checked above
    snack |= l->objectName() == QLatin1String("SnackBarText") && l->text() == name;
    dialogTitle |= l->objectName() == QLatin1String("DialogTitle") && l->text() == name;
    infoValue |= l->text() == name && !l->objectName().startsWith(QLatin1String("Dialog"));
  }
  QVERIFY(snack);
  QVERIFY(dialogTitle);
  QVERIFY(infoValue);
  // Screen readers get the text as written.
  QAccessibleInterface* rowAccess = QAccessible::queryAccessibleInterface(deviceRow);
  QVERIFY(rowAccess);
  QCOMPARE(rowAccess->text(QAccessible::Name), name);
}

void TestOutsideText::plainToolTips() {
  QFETCH(QString, name);
  const QString tip = plainToolTip(name);
  QCOMPARE(seen(tip, Qt::AutoText).trimmed(), name.trimmed());
  // Tooltips of the widgets that show outside text.
  DeviceInfo device;
  device.deviceName = QStringLiteral("Peer");
  device.host = name;
  device.port = 4000;
  DeviceRow row(device);
  QVERIFY(seen(row.toolTip(), Qt::AutoText).contains(name.trimmed()));
  ElidedLabel elided(name);
  elided.resize(40, 20);
  elided.show();
  QApplication::processEvents();
  QCOMPARE(seen(elided.toolTip(), Qt::AutoText).trimmed(), name.trimmed());
  // A chapter title in the reader's contents is a line of the file.
  ReaderContentsModel contents({OutlineItem(name, 0, 1)}, 0);
  QCOMPARE(seen(contents.index(0).data(Qt::ToolTipRole).toString(), Qt::AutoText).trimmed(), name.trimmed());
}

QTEST_MAIN(TestOutsideText)
#include "tst_outside_text.moc"
