#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/preferences_store.h"
#include "reader/text_loader.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "toolkit/dialogs.h"
#include "toolkit/icon_button.h"
#include "toolkit/navigator.h"
#include "viewers/immersive_text_viewer.h"
#include "viewers/reader_page_view.h"
#include "widget_support.h"

namespace {

QByteArray book() {
  QByteArray text = "第一章 开始\n";
  for (int i = 0; i < 120; ++i) text += "这是第" + QByteArray::number(i) + "行，故事还在继续，没有结束的迹象。\n";
  text += "第二章 继续\n";
  for (int i = 0; i < 120; ++i) text += "More lines of the story, number " + QByteArray::number(i) + ".\n";
  return text;
}
}  // namespace

// The reading screen over a real store and files made by the test.
class TestTextReader : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    AppTheme::applyDark();
    _store = PreferencesStore::openAt(_dir.filePath(QStringLiteral("prefs.sqlite")));
    _book = writeFile(_dir.filePath(QStringLiteral("book.txt")), book());
  }
  void turningAndPosition();
  void themesFontsAndSettings();
  void autoTurn();
  void outlineSheet();
  void otherStates();

 private:
  struct Open {
    Navigator navigator{new QLabel(QStringLiteral("folder"))};
    ImmersiveTextViewer* viewer;
    QCoro::Task<QVariant> page;
    Open(const QString& path, std::shared_ptr<PreferencesStore> store)
        : viewer(new ImmersiveTextViewer(FileInfo::fromFile(path), nullptr, {}, store)), page(navigator.push(viewer)) {
      navigator.resize(600, 800);
      navigator.show();
    }
  };
  void save(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"));
    QVERIFY(w->grab().save(QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name));
  }
  QTemporaryDir _dir;
  std::shared_ptr<PreferencesStore> _store;
  QString _book;
};

void TestTextReader::turningAndPosition() {
  {
    Open o(_book, _store);
    ImmersiveTextViewer* v = o.viewer;
    QTRY_COMPARE_WITH_TIMEOUT(v->contentState(), QStringLiteral("pages"), 10000);
    QVERIFY(v->pageCount() > 3);
    QCOMPARE(v->pageCounterText(), QStringLiteral("1 / %1").arg(v->pageCount()));
    // First page: a press in the left third only toggles the controls.
    QTest::mouseClick(v->pageView(), Qt::LeftButton, {}, QPoint(20, 300));
    QCOMPARE(v->currentPage(), 0);
    QVERIFY(v->controlsShown());
    QVERIFY(!v->findChild<IconButton*>(QStringLiteral("ReaderPrevious"))->isEnabled());
    QVERIFY(v->findChild<IconButton*>(QStringLiteral("ReaderNext"))->isEnabled());
    QTest::qWait(350);  // the bars slide in
    save(v, QStringLiteral("text_reader_controls.png"));
    // The right third turns and toggles.
    QTest::mouseClick(v->pageView(), Qt::LeftButton, {}, QPoint(580, 300));
    QCOMPARE(v->currentPage(), 1);
    QVERIFY(!v->controlsShown());
    // A swipe to the left turns forward.
    QTest::mousePress(v->pageView(), Qt::LeftButton, {}, QPoint(350, 300));
    QTest::mouseRelease(v->pageView(), Qt::LeftButton, {}, QPoint(200, 300));
    QCOMPARE(v->currentPage(), 2);
    v->_jumpToPage(v->pageCount() + 5);  // outside: nothing
    QCOMPARE(v->currentPage(), 2);
    // The keyboard: Right, Page Down and Space forward; Left and Page Up back.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_PageDown, Qt::Key_Space}) QTest::keyClick(v->pageView(), key);
    QCOMPARE(v->currentPage(), 5);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_PageUp, Qt::Key_Left}) QTest::keyClick(v->pageView(), key);
    QCOMPARE(v->currentPage(), 2);
    QCOMPARE(*_store->getInt(QStringLiteral("reading_position_") + _book).value(), qint64(2));
  }
  // Opened again: the page last shown.
  Open again(_book, _store);
  QTRY_COMPARE_WITH_TIMEOUT(again.viewer->contentState(), QStringLiteral("pages"), 10000);
  QVERIFY(again.viewer->loader()->cameFromCache());
  QTRY_COMPARE(again.viewer->pageView()->current(), 2);
  QCOMPARE(again.viewer->currentPage(), 2);
  // A saved page beyond the pages (the content shrank) is ignored.
  QVERIFY(_store->setInt(QStringLiteral("reading_position_") + _book, 999).ok());
  Open beyond(_book, _store);
  QTRY_COMPARE_WITH_TIMEOUT(beyond.viewer->contentState(), QStringLiteral("pages"), 10000);
  QTest::qWait(20);
  QCOMPARE(beyond.viewer->currentPage(), 0);
}

void TestTextReader::themesFontsAndSettings() {
  Open o(_book, _store);
  ImmersiveTextViewer* v = o.viewer;
  QTRY_COMPARE_WITH_TIMEOUT(v->contentState(), QStringLiteral("pages"), 10000);
  const int start = v->themeType();
  QList<QColor> backgrounds;
  for (int i = 0; i < 3; ++i) {
    v->_applyTheme(i);
    backgrounds << v->backgroundColor();
  }
  QCOMPARE(backgrounds, (QList<QColor>{QColor(0xFFFBF0), QColor(0x1E1E1E), QColor(0xFFFFFF)}));
  v->_applyTheme(0);
  v->_nextTheme();
  QCOMPARE(v->themeType(), 1);
  QCOMPARE(v->textColor(), QColor(0xE0E0E0));
  save(v, QStringLiteral("text_reader_dark.png"));
  v->_nextTheme();
  save(v, QStringLiteral("text_reader_white.png"));
  v->_nextTheme();
  save(v, QStringLiteral("text_reader_paper.png"));
  QCOMPARE(v->themeType(), 0);
  v->_applyTheme(7);  // stored, colours kept
  QCOMPARE(v->themeType(), 7);
  QCOMPARE(v->backgroundColor(), QColor(0xFFFBF0));
  v->_applyTheme(start);

  // Font size: one step per press of the dialog's buttons, between 12 and 32.
  QCOMPARE(v->fontSize(), 20.0);
  Overlay* dialog = v->_showFontSizeDialog();
  QTest::mouseClick(dialog->findChild<IconButton*>(QStringLiteral("FontLarger")), Qt::LeftButton);
  QVERIFY(dialog->isFinished());
  QCOMPARE(v->fontSize(), 22.0);
  for (int i = 0; i < 10; ++i) v->_changeFontSize(1);
  QCOMPARE(v->fontSize(), 32.0);
  for (int i = 0; i < 20; ++i) v->_changeFontSize(-1);
  QCOMPARE(v->fontSize(), 12.0);
  QCOMPARE(*_store->getDouble(QStringLiteral("reader_font_size")).value(), 12.0);
  // Families cycle; an unknown stored family becomes serif on the next press.
  QCOMPARE(v->fontFamily(), QStringLiteral("serif"));
  v->_nextFontFamily();
  QCOMPARE(v->fontFamily(), QStringLiteral("sans-serif"));
  v->_nextFontFamily();
  QCOMPARE(v->fontFamily(), QStringLiteral("monospace"));
  for (int i = 0; i < 4; ++i) v->_changeFontSize(1);  // back to 20
}

void TestTextReader::autoTurn() {
  QVERIFY(_store->setString(QStringLiteral("reader_font_family"), QStringLiteral("Comic")).ok());
  Open o(_book, _store);
  ImmersiveTextViewer* v = o.viewer;
  QTRY_COMPARE_WITH_TIMEOUT(v->contentState(), QStringLiteral("pages"), 10000);
  QCOMPARE(v->fontFamily(), QStringLiteral("Comic"));  // handed on unchanged
  v->_nextFontFamily();
  QCOMPARE(v->fontFamily(), QStringLiteral("serif"));
  v->_jumpToPage(v->pageCount() - 2);
  v->_setAutoTurnInterval(1);
  v->_toggleAutoTurn();
  QVERIFY(v->isAutoTurning());
  QVERIFY(v->findChild<QLabel*>(QStringLiteral("ReaderAutoTurnBadge"))->isVisible());
  QCOMPARE(v->findChild<QLabel*>(QStringLiteral("ReaderAutoTurnBadge"))->text(), QStringLiteral("⏱ 1s/page"));
  // Showing the controls stops the timer but keeps the flag.
  v->_toggleControls();
  QVERIFY(v->isAutoTurning());
  QVERIFY(!v->autoTurnTimerActive());
  v->_toggleControls();
  v->_toggleAutoTurn();  // off
  v->_toggleAutoTurn();  // on again
  QTRY_COMPARE_WITH_TIMEOUT(v->currentPage(), v->pageCount() - 1, 3000);
  // At the last page the turning stops and the badge goes.
  QTRY_VERIFY_WITH_TIMEOUT(!v->isAutoTurning(), 3000);
  QVERIFY(!v->findChild<QLabel*>(QStringLiteral("ReaderAutoTurnBadge"))->isVisible());
  QCOMPARE(v->currentPage(), v->pageCount() - 1);
  v->_setAutoTurnInterval(5);
}

void TestTextReader::outlineSheet() {
  Open o(_book, _store);
  ImmersiveTextViewer* v = o.viewer;
  QTRY_COMPARE_WITH_TIMEOUT(v->contentState(), QStringLiteral("pages"), 10000);
  QVERIFY(v->loader()->hasOutline());
  v->_toggleControls();
  QVERIFY(v->findChild<QPushButton*>(QStringLiteral("ReaderTocButton"))->isVisible());
  Overlay* toc = v->_showOutline();
  const QList<QPushButton*> entries = toc->findChildren<QPushButton*>(QStringLiteral("TocEntry"));
  QCOMPARE(entries.size(), 2);
  QCOMPARE(entries[0]->accessibleName(), QStringLiteral("第一章 开始"));
  save(v, QStringLiteral("text_reader_toc.png"));
  const int target = v->loader()->outline()[1].pageIndex;
  QTest::mouseClick(entries[1], Qt::LeftButton);
  QCOMPARE(v->currentPage(), target);

  // A text without headings: no TOC button, and the sheet says so.
  const QString plain = writeFile(_dir.filePath(QStringLiteral("plain.txt")), "just a line of text, nothing more.\n");
  Open p(plain, _store);
  QTRY_COMPARE_WITH_TIMEOUT(p.viewer->contentState(), QStringLiteral("pages"), 10000);
  p.viewer->_toggleControls();
  QVERIFY(!p.viewer->findChild<QPushButton*>(QStringLiteral("ReaderTocButton"))->isVisible());
}

void TestTextReader::otherStates() {
  {
    // A large text: the processing view shows its stage and percentage while it works.
    QByteArray big;
    for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += "第" + QByteArray::number(i) + "章\n一行又一行的文字，慢慢地铺满整本书。\n\n";
    const QString path = writeFile(_dir.filePath(QStringLiteral("big.txt")), big);
    Open o(path, _store);
    QTRY_COMPARE_WITH_TIMEOUT(o.viewer->contentState(), QStringLiteral("processing"), 10000);
    QVERIFY(o.viewer->findChild<QLabel*>(QStringLiteral("ReaderStage"))->isVisible());
    save(o.viewer, QStringLiteral("text_reader_processing.png"));
    QTRY_COMPARE_WITH_TIMEOUT(o.viewer->contentState(), QStringLiteral("pages"), 60000);
  }
  const QString log = writeFile(_dir.filePath(QStringLiteral("notes.log")), "x");
  Open unsupported(log, _store);
  QTRY_COMPARE(unsupported.viewer->contentState(), QStringLiteral("error"));
  QCOMPARE(unsupported.viewer->findChild<QLabel*>(QStringLiteral("ReaderErrorText"))->text(),
           QStringLiteral("Unsupported format: log"));
  QVERIFY(unsupported.viewer->findChild<QPushButton*>(QStringLiteral("ReaderErrorBack"))->isVisible());
  const QString empty = writeFile(_dir.filePath(QStringLiteral("empty.md")), "");
  Open none(empty, _store);
  QTRY_COMPARE(none.viewer->contentState(), QStringLiteral("empty"));
  QCOMPARE(none.viewer->findChild<QLabel*>(QStringLiteral("ReaderEmpty"))->text(), QStringLiteral("No content"));
  QVERIFY(!none.viewer->findChild<QLabel*>(QStringLiteral("ReaderPageCounter"))->isVisible());
  // The file information: characters, pages and the current page.
  Open o(_book, _store);
  QTRY_COMPARE_WITH_TIMEOUT(o.viewer->contentState(), QStringLiteral("pages"), 10000);
  Overlay* info = o.viewer->_showFileInfo();
  QCOMPARE(info->findChild<QLabel*>(QStringLiteral("InfoValue3"))->text(),
           QString::number(QString::fromUtf8(book()).size()));
  QCOMPARE(info->findChild<QLabel*>(QStringLiteral("InfoValue4"))->text(), QString::number(o.viewer->pageCount()));
}

QTEST_MAIN(TestTextReader)
#include "tst_text_reader.moc"
