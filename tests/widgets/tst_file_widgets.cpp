/*
 * Checks file tiles, the viewers' file menu and the grid's model through what a user or a view
 * would notice: texts, dialogs, signals and the files left on disk. Tile, icon and model tests use
 * records that name no real file, while the menu tests work on real files in temporary folders. A
 * menu test starts an action, answers the dialog it opens, awaits the action and only then looks
 * at the disk, the last message and the viewer's counters. The pairing part runs two controllers
 * in one process and needs a LAN address.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "gen_l10n/app_localizations.h"
#include "theme/icons.h"
#include "services/device_discovery_controller.h"
#include "test_support.h"
#include "widget_support.h"
#include "theme/app_theme.h"
#include "toolkit/dialogs.h"
#include "viewers/file_actions_menu.h"
#include "viewers/file_operations.h"
#include "widgets/file_grid.h"
#include "widgets/file_grid_item.h"

namespace {

// Builds the record by hand and reads nothing from disk, so the path need not exist. A folder gets
// an empty extension even if its name has a dot.
FileInfo fileNamed(const QString& name, qint64 size = 0, bool folder = false) {
  FileInfo f;
  f.name = name;
  f.path = QStringLiteral("/nowhere/") + name;
  f.size = size;
  f.isDirectory = folder;
  f.extension = folder ? QString() : FileInfo::extensionOf(name);
  return f;
}




// A folder chooser's answer, given at once.
QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> folder) { co_return folder; }

}  // namespace

// File tiles, type icons and the viewers' file menu.
class TestFileWidgets : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this once before the first test function, so the theme is set before any tile,
  // menu or dialog is built.
  void initTestCase() { AppTheme::applyDark(); }
  // Qt Test pairs a slot with the one of the same name plus "_data": that one fills the table, and
  // the test then runs once per row.
  void typeIcons_data();
  void typeIcons();
  void tileTexts();
  void tileTapAndLongPress();
  void menuItemsFollowThePeer();
  void renameRules();
  void deleteFlow();
  void saveNeverLosesAFile();
  void gridModelUpdates_data();
  void gridModelUpdates();

 private:
  // A shown window holding one menu, with counters for its two callbacks. The layout gives the
  // menu to `window`, which deletes it, so `menu` is only a borrowed pointer.
  struct Viewer {
    QWidget window;
    FileActionsPopupMenu* menu = nullptr;
    int changed = 0;
    int closed = 0;
    // The callbacks capture `this`, so a Viewer has to stay where it was built. The window must be
    // shown, because the helpers that look for dialogs and buttons skip hidden ones.
    Viewer(const FileInfo& file, DeviceDiscoveryController* controller = nullptr) {
      window.resize(480, 360);
      auto* v = new QVBoxLayout(&window);
      menu = new FileActionsPopupMenu(
          file, controller, [this] { ++changed; }, [this] { ++closed; });
      v->addWidget(menu);
      window.show();
    }
  };
};

void TestFileWidgets::typeIcons_data() {
  QTest::addColumn<FileInfo>("file");
  QTest::addColumn<QString>("icon");
  QTest::addColumn<QString>("colour");
  // The upper-case ending has to give the same result as "pdf" would: the type does not depend on
  // the case of the name.
  QTest::newRow("report.PDF") << fileNamed(QStringLiteral("report.PDF")) << "picture_as_pdf" << "#e53935";
  QTest::newRow("notes.txt") << fileNamed(QStringLiteral("notes.txt")) << "description" << "#3b82f6";
  QTest::newRow("no extension") << fileNamed(QStringLiteral("README")) << "insert_drive_file" << "#9ca3af";
  // Named like an image on purpose: being a folder decides the icon, not the ending of the name.
  QTest::newRow("folder") << fileNamed(QStringLiteral("photos.jpg"), 0, true) << "folder" << "#3b82f6";
  QTest::newRow("image") << fileNamed(QStringLiteral("a.png")) << "image" << "#ec4899";
  QTest::newRow("audio") << fileNamed(QStringLiteral("song.mp3")) << "audiotrack" << "#8b5cf6";
  QTest::newRow("video") << fileNamed(QStringLiteral("clip.mp4")) << "videocam" << "#ef4444";
  QTest::newRow("archive") << fileNamed(QStringLiteral("a.zip")) << "archive" << "#f59e0b";
  QTest::newRow("code") << fileNamed(QStringLiteral("main.cpp")) << "code" << "#10b981";
  QTest::newRow("installer") << fileNamed(QStringLiteral("setup.exe")) << "install_desktop" << "#06b6d4";
}

void TestFileWidgets::typeIcons() {
  QFETCH(FileInfo, file);
  QFETCH(QString, icon);
  QFETCH(QString, colour);
  QCOMPARE(fileTypeIconName(file), icon);
  // QColor::name() gives lower-case "#rrggbb", so the colours in the table have to be written that
  // way.
  QCOMPARE(fileTypeColor(file).name(), colour);
  QVERIFY(!Icons::glyph(icon).isEmpty());  // a name the icon font knows
}

void TestFileWidgets::tileTexts() {
  QCOMPARE(FileGridItem::secondLine(fileNamed(QStringLiteral("music"), 0, true)), QStringLiteral("Folder"));
  // The language is switched for the whole process. The folder line has to read the same under it,
  // and English is put back before the size checks.
  AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(QStringLiteral("zh"))));
  QCOMPARE(FileGridItem::secondLine(fileNamed(QStringLiteral("music"), 0, true)), QStringLiteral("Folder"));
  AppLocalizations::install(AppLocalizationsDelegate::load(QLocale(QStringLiteral("en"))));
  QCOMPARE(FileGridItem::secondLine(fileNamed(QStringLiteral("empty.txt"), 0)), QStringLiteral("0 B"));
  // Sizes are counted in steps of 1024: 1536 / 1024 = 1.5.
  QCOMPARE(FileGridItem::secondLine(fileNamed(QStringLiteral("a.txt"), 1536)), QStringLiteral("1.5 KB"));

  const QFontMetrics fm(QFont(QStringLiteral("DejaVu Sans"), 10));
  const QString longName = QStringLiteral("a-very-long-file-name-that-goes-on-and-on-for-ever-and-ever.txt");
  // At most two lines of at most 100 pixels each. The name is too long for both, so the last line
  // ends in an ellipsis, while the first is an uncut beginning of the name.
  const QStringList lines = elidedLines(fm, longName, 100, 2);
  QCOMPARE(lines.size(), 2);
  QVERIFY(lines[1].endsWith(QStringLiteral("…")));
  for (const QString& l : lines) QVERIFY(fm.horizontalAdvance(l) <= 100);
  QVERIFY(longName.startsWith(lines[0]));
  // A name that fits gives a single line; the list is not padded to the two lines allowed.
  QCOMPARE(elidedLines(fm, QStringLiteral("a.txt"), 100, 2), QStringList{QStringLiteral("a.txt")});
}

void TestFileWidgets::tileTapAndLongPress() {
  int taps = 0, longPresses = 0;
  FileGridItem file(fileNamed(QStringLiteral("a.txt"), 10), [&] { ++taps; }, [&] { ++longPresses; });
  // No layout sizes the tile here, so it takes its own hint; the simulated mouse events go to the
  // centre of the widget unless told otherwise.
  file.resize(file.sizeHint());
  file.show();
  QCOMPARE(file.accessibleName(), QStringLiteral("a.txt"));
  QTest::mouseClick(&file, Qt::LeftButton);
  QCOMPARE(taps, 1);
  QTest::mousePress(&file, Qt::LeftButton);
  // qWait keeps the event loop running, so the hold can be noticed while the button is down. The
  // extra 150 ms are slack for a slow machine.
  QTest::qWait(FileGridItem::kLongPressMs + 150);
  QTest::mouseRelease(&file, Qt::LeftButton);
  QCOMPARE(longPresses, 1);
  QCOMPARE(taps, 1);  // the release after a long press is not a tap
  // The desktop forms: a right click (context menu) and Enter for a tap.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), file.mapToGlobal(QPoint(10, 10)));
  // sendEvent delivers before it returns, so the count can be compared at once; the tap from the
  // Enter key below is polled for instead.
  QApplication::sendEvent(&file, &menu);
  QCOMPARE(longPresses, 2);
  file.setFocus();
  QTest::keyClick(&file, Qt::Key_Return);
  QTRY_COMPARE(taps, 2);

  // A folder has no long press: holding it is a tap.
  int folderTaps = 0;
  // Built without a long-press callback. The hold lasts as long as the one above, yet here the
  // release has to count as one tap.
  FileGridItem folder(fileNamed(QStringLiteral("music"), 0, true), [&] { ++folderTaps; });
  folder.resize(folder.sizeHint());
  folder.show();
  QTest::mousePress(&folder, Qt::LeftButton);
  QTest::qWait(FileGridItem::kLongPressMs + 150);
  QTest::mouseRelease(&folder, Qt::LeftButton);
  QCOMPARE(folderTaps, 1);
}

void TestFileWidgets::menuItemsFollowThePeer() {
  QTemporaryDir dirA, dirB;
  // Declared after the folders and before the viewer, so the menu goes first, then the controller
  // it points to, then the folder the controller works in.
  DeviceDiscoveryController a(QStringLiteral("Windows-a1"), LocalHttpServerCallbacks{}, dirA.path(), fastTimings());
  auto valuesOf = [](const QList<FileActionsPopupMenu::Item>& items) {
    QStringList out;
    for (const auto& i : items) out << i.value;
    return out;
  };
  const QString path = writeFile(dirA.filePath(QStringLiteral("notes.txt")), "hello peer");
  Viewer viewer(FileInfo::fromFile(path), &a);
  QCOMPARE(valuesOf(viewer.menu->items()), (QStringList{"save_phone", "rename", "delete"}));
  QCOMPARE(viewer.menu->items().first().text, QStringLiteral("Save to folder"));
  QVERIFY(viewer.menu->items().last().danger);
  QCOMPARE(viewer.menu->accessibleName(), QStringLiteral("More"));
  // Skipping leaves the function here, so the menu checks for an unpaired device above have
  // already run on any machine.
  if (testLanAddress().isEmpty()) QSKIP("pairing needs the test network namespace (run through scripts/test)");

  DeviceDiscoveryController b(QStringLiteral("Windows-b1"), LocalHttpServerCallbacks{}, dirB.path(), fastTimings());
  // Both sides must be connected first: b's port and address are read just below, and the address
  // is dereferenced without a test.
  await(a.connect());
  await(b.connect());
  // At b's own address, so that a's sends come from the address b paired with (both run
  // in one namespace here).
  DeviceInfo peerB = loopbackPeer(QStringLiteral("Windows-b1"), b.localHttpPort());
  peerB.host = *b.localIp();
  peerB.ipv4 = peerB.host;
  // A true result does not yet mean paired. The request still has to arrive at b and be accepted
  // there, and a learns of that later, hence the two waits of up to 3 seconds.
  QVERIFY(await(a.requestPair(peerB)));
  QTRY_VERIFY_WITH_TIMEOUT(b.pendingPairRequest().has_value(), 3000);
  await(b.acceptPair(*b.pendingPairRequest()));
  QTRY_VERIFY_WITH_TIMEOUT(a.pairedDevice().has_value(), 3000);
  // The same menu as before pairing, not a new one: items() has to reflect the controller's
  // present state. "send" comes in second, between saving and renaming.
  QCOMPARE(valuesOf(viewer.menu->items()), (QStringList{"save_phone", "send", "rename", "delete"}));
  QCOMPARE(viewer.menu->items()[1].text, QStringLiteral("发送"));

  // Sent straight to the peer, in one request.
  await(viewer.menu->_onSelect(QStringLiteral("send")));
  QCOMPARE(lastMessage(viewer.menu), QStringLiteral("已发送"));
  QCOMPARE(readFile(dirB.filePath(QStringLiteral("notes.txt"))), QByteArray("hello peer"));
  await(a.disconnect());
  await(b.disconnect());
}

// Refused names must leave both files, the counters and the viewer as they were; one accepted name
// must then go through. All refusals share one viewer, so any stray callback would show in the
// later rounds as well.
void TestFileWidgets::renameRules() {
  QTemporaryDir dir;
  const QString path = writeFile(dir.filePath(QStringLiteral("draft.md")), "draft");
  writeFile(dir.filePath(QStringLiteral("taken.md")), "other");
  Viewer viewer(FileInfo::fromFile(path));
  // Each case: the text typed, then what is on disk after "确定".
  struct Case {
    QString typed;
    // When empty, no message is compared for that case; the files and counters are still checked.
    QString message;
  };
  const QList<Case> refused = {
      {QStringLiteral("draft.md"), QString()},
      {QStringLiteral("   "), QString()},
      {QStringLiteral("../escape.md"), QStringLiteral("重命名失败: 文件名不能包含 / 或 \\，也不能是 . 或 ..，也不能以 ._upload_ 开头")},
      {QStringLiteral("sub\\x.md"), QStringLiteral("重命名失败: 文件名不能包含 / 或 \\，也不能是 . 或 ..，也不能以 ._upload_ 开头")},
      {QStringLiteral("taken.md"), QStringLiteral("重命名失败: 已有同名文件「taken.md」")},
      // The receiver's start-up clean-up would delete a file of that form.
      {QStringLiteral("._upload_1_0_7_draft.md"),
       QStringLiteral("重命名失败: 文件名不能包含 / 或 \\，也不能是 . 或 ..，也不能以 ._upload_ 开头")},
  };
  for (const Case& c : refused) {
    // The action returns to the test unfinished, with its dialog already open. It may be awaited
    // only after the dialog is answered, or the wait would have nothing to end it.
    auto run = viewer.menu->_onSelect(QStringLiteral("rename"));
    Overlay* dialog = visibleOverlay(viewer.menu, QStringLiteral("RenameDialog"));
    QVERIFY(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("RenameField"));
    QCOMPARE(field->placeholderText(), QStringLiteral("输入新名称"));
    field->setText(c.typed);
    QTest::mouseClick(buttonNamed(dialog, QStringLiteral("确定")), Qt::LeftButton);
    await(std::move(run));
    QCOMPARE(readFile(path), QByteArray("draft"));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("taken.md"))), QByteArray("other"));
    QCOMPARE(viewer.closed, 0);
    QCOMPARE(viewer.changed, 0);
    if (!c.message.isEmpty()) QCOMPARE(lastMessage(viewer.menu), c.message);
  }
  // Enter in the field confirms; the folder reloads and the viewer closes.
  auto run = viewer.menu->_onSelect(QStringLiteral("rename"));
  auto* field = visibleOverlay(viewer.menu, QStringLiteral("RenameDialog"))->findChild<QLineEdit*>();
  // The spaces around the name are dropped: the file on disk is "final.md".
  field->setText(QStringLiteral("  final.md "));
  QTest::keyClick(field, Qt::Key_Return);
  await(std::move(run));
  QCOMPARE(readFile(dir.filePath(QStringLiteral("final.md"))), QByteArray("draft"));
  QVERIFY(!QFile::exists(path));
  QCOMPARE(viewer.changed, 1);
  QCOMPARE(viewer.closed, 1);

  // A file reached through a folder of the work folder that links elsewhere stays put.
  QTemporaryDir work, elsewhere;
  const QString far = writeFile(elsewhere.filePath(QStringLiteral("far.md")), "far");
  // Makes work/link point to the other folder, so "link/far.md" looks as if it were inside the
  // work folder while the file really lies outside. The rename must fail and touch neither name
  // there.
  QVERIFY(QFile::link(elsewhere.path(), work.filePath(QStringLiteral("link"))));
  const FileOperations::RenameOutcome out = FileOperations::renameWithinFolder(
      work.filePath(QStringLiteral("link/far.md")), QStringLiteral("moved.md"), work.path());
  QCOMPARE(out.result, FileOperations::RenameResult::failed);
  QCOMPARE(readFile(far), QByteArray("far"));
  QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("moved.md"))));
}

// Two rounds back out and a third confirms. The counters are compared only at the end, so a value
// of 1 also shows that the cancelled rounds reported nothing.
void TestFileWidgets::deleteFlow() {
  QTemporaryDir dir;
  const QString path = writeFile(dir.filePath(QStringLiteral("old.log")), "x");
  Viewer viewer(FileInfo::fromFile(path));
  for (int way = 0; way < 2; ++way) {
    auto run = viewer.menu->_onSelect(QStringLiteral("delete"));
    Overlay* dialog = visibleOverlay(viewer.menu, QStringLiteral("DeleteDialog"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("DialogContent"))->text(),
             QStringLiteral("删除「old.log」后无法恢复，确定要删除吗？"));
    // Way 0 presses the cancel button. Way 1 clicks the layer itself at (3, 3), close to its
    // corner and away from the dialog's box, which has to count as cancelling too.
    if (way == 0)
      QTest::mouseClick(buttonNamed(dialog, QStringLiteral("取消")), Qt::LeftButton);
    else
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    await(std::move(run));
    QVERIFY(QFile::exists(path));
  }
  auto run = viewer.menu->_onSelect(QStringLiteral("delete"));
  Overlay* dialog = visibleOverlay(viewer.menu, QStringLiteral("DeleteDialog"));
  QTest::mouseClick(buttonNamed(dialog, QStringLiteral("删除")), Qt::LeftButton);
  await(std::move(run));
  QVERIFY(!QFile::exists(path));
  QCOMPARE(viewer.changed, 1);
  QCOMPARE(viewer.closed, 1);
}

void TestFileWidgets::saveNeverLosesAFile() {
  QTemporaryDir dir, target;
  const QString path = writeFile(dir.filePath(QStringLiteral("photo.jpg")), "new picture");
  const QString existing = writeFile(target.filePath(QStringLiteral("photo.jpg")), "old picture");
  Viewer viewer(FileInfo::fromFile(path));
  std::optional<QString> chosen = target.path();
  // Replaces the folder chooser for the whole process. The lambda refers to `chosen`, so assigning
  // to that variable changes the answer the next save gets.
  FileOperations::folderPicker() = [&chosen](QWidget*) { return answerWith(chosen); };

  // No folder chosen: nothing happens.
  chosen.reset();
  // The target already holds a "photo.jpg", but without a folder the action ends before any
  // conflict question, so it can be awaited directly.
  await(viewer.menu->_onSelect(QStringLiteral("save_phone")));
  QVERIFY(!visibleOverlay(viewer.menu, QStringLiteral("SaveConflictDialog")));
  chosen = target.path();

  // The three answers to a name that is taken.
  const QStringList answers = {QStringLiteral("取消"), QStringLiteral("保留两者"), QStringLiteral("替换")};
  // The order matters: cancelling and keeping both must find "old picture" still in place, so
  // replacing, which overwrites it, comes last.
  for (const QString& answer : answers) {
    auto run = viewer.menu->_onSelect(QStringLiteral("save_phone"));
    // The question comes up only after the chooser's answer has been taken in, so it is polled
    // for.
    QTRY_VERIFY(visibleOverlay(viewer.menu, QStringLiteral("SaveConflictDialog")));
    QTest::mouseClick(buttonNamed(visibleOverlay(viewer.menu, QStringLiteral("SaveConflictDialog")), answer),
                      Qt::LeftButton);
    await(std::move(run));
    if (answer == answers[0]) {
      QCOMPARE(readFile(existing), QByteArray("old picture"));
      QVERIFY(!QFile::exists(target.filePath(QStringLiteral("photo (1).jpg"))));
    } else if (answer == answers[1]) {
      QCOMPARE(readFile(existing), QByteArray("old picture"));
      QCOMPARE(readFile(target.filePath(QStringLiteral("photo (1).jpg"))), QByteArray("new picture"));
      QCOMPARE(lastMessage(viewer.menu), QStringLiteral("已保存到 ") + target.path());
    } else {
      QCOMPARE(readFile(existing), QByteArray("new picture"));
    }
  }
  // No partial copies left beside the files.
  QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // A vanished file: the file system's error.
  QFile::remove(path);
  // With the copy in the target gone as well, no conflict question is due, and the save goes on to
  // fail on the missing source.
  QFile::remove(existing);
  await(viewer.menu->_onSelect(QStringLiteral("save_phone")));
  QVERIFY(lastMessage(viewer.menu).startsWith(QStringLiteral("保存失败: ")));
  // The chooser refers to a local variable of this test, so it must not stay installed after the
  // function returns.
  FileOperations::folderPicker() = nullptr;
}

namespace {
// "name" or "name=size", as files under /nowhere.
QList<FileInfo> entries(const QStringList& specs) {
  QList<FileInfo> out;
  // "b=2" gives the name "b" and size 2. Without "=" the second section is empty and converts to
  // 0, so "b" has size 0.
  for (const QString& spec : specs) out << fileNamed(spec.section(QLatin1Char('='), 0, 0), spec.section(QLatin1Char('='), 1).toLongLong());
  return out;
}
}  // namespace

void TestFileWidgets::gridModelUpdates_data() {
  QTest::addColumn<bool>("add");  // addFiles, otherwise updateFiles with a new listing
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QStringList>("change");
  QTest::addColumn<QStringList>("after");
  // This column and the next three count signals, not rows: neighbouring rows that come or go
  // together count once.
  QTest::addColumn<int>("insertions");
  QTest::addColumn<int>("removals");
  QTest::addColumn<int>("changes");
  QTest::addColumn<int>("resets");
  const QStringList none;
  QTest::newRow("listing: one appended") << false << QStringList{"a", "b"} << QStringList{"a", "b", "c"}
                                         << QStringList{"a", "b", "c"} << 1 << 0 << 0 << 0;
  // "b" goes between "a" and "c" and "d" after "c", which makes two insertions; "e" and "f" are
  // neighbours and leave in one removal.
  QTest::newRow("listing: some in, some out") << false << QStringList{"a", "c", "e", "f"}
                                              << QStringList{"a", "b", "c", "d"} << QStringList{"a", "b", "c", "d"} << 2
                                              << 1 << 0 << 0;
  QTest::newRow("listing: all gone") << false << QStringList{"a", "b"} << none << none << 0 << 1 << 0 << 0;
  QTest::newRow("listing: a size changed") << false << QStringList{"a=1", "b=1"} << QStringList{"a=1", "b=2"}
                                           << QStringList{"a", "b"} << 0 << 0 << 1 << 0;
  // Order ignores case, so "a.txt" goes before the kept "B.txt". "b.txt" differs from it only by
  // case but is a file of its own, placed after it.
  QTest::newRow("listing: names by case") << false << QStringList{"B.txt"} << QStringList{"a.txt", "B.txt", "b.txt"}
                                          << QStringList{"a.txt", "B.txt", "b.txt"} << 2 << 0 << 0 << 0;
  // The kept rows would have to change places, which insertions and removals alone cannot express
  // while keeping both, so one reset is expected.
  QTest::newRow("listing: rows out of order") << false << QStringList{"b", "a"} << QStringList{"a", "b"}
                                              << QStringList{"a", "b"} << 0 << 0 << 0 << 1;
  // The new files arrive unsorted but end up side by side after "b", so they go in as one run.
  QTest::newRow("added: a run at the end") << true << QStringList{"a", "b"} << QStringList{"d", "c"}
                                           << QStringList{"a", "b", "c", "d"} << 1 << 0 << 0 << 0;
  // "a" lands before "b", "C" between "b" and "d", and "e" after "d": three separate places, three
  // insertions.
  QTest::newRow("added: spread out") << true << QStringList{"b", "d"} << QStringList{"e", "a", "C"}
                                     << QStringList{"a", "b", "C", "d", "e"} << 3 << 0 << 0 << 0;
  // The row exists already, so its size goes from 1 to 5 in place; the repeated entry must not
  // report a second change.
  QTest::newRow("added: one already shown") << true << QStringList{"a=1", "b=1"} << QStringList{"b=5", "b=5"}
                                            << QStringList{"a", "b"} << 0 << 0 << 1 << 0;
  QTest::newRow("added: named twice") << true << none << QStringList{"x", "x"} << QStringList{"x"} << 1 << 0 << 0 << 0;
}

// New listings and new files change only the rows that differ: the rows kept keep their
// indexes (and with them the view's selection and focus).
void TestFileWidgets::gridModelUpdates() {
  QFETCH(bool, add);
  QFETCH(QStringList, before);
  QFETCH(QStringList, change);
  QFETCH(QStringList, after);
  QFETCH(int, insertions);
  QFETCH(int, removals);
  QFETCH(int, changes);
  QFETCH(int, resets);
  FileGridModel model;
  // Filled before the spies below are attached, so the signals of this first load are not counted.
  model.setFiles(entries(before));
  QList<QPersistentModelIndex> kept;
  // Persistent indexes follow their rows only if the model announces each insertion and removal
  // properly, which is what makes them a test of that.
  for (int row = 0; row < model.rowCount(); ++row) kept << QPersistentModelIndex(model.index(row));
  // Taken before the change and in row order, so names[i] stays the name that kept[i] pointed to.
  const QStringList names = [&] {
    QStringList n;
    for (const FileInfo& f : model.files()) n << f.name;
    return n;
  }();
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  if (add)
    model.addFiles(entries(change));
  else
    model.updateFiles(entries(change));
  QStringList shown;
  for (int row = 0; row < model.rowCount(); ++row) shown << model.index(row).data().toString();
  QCOMPARE(shown, after);
  QCOMPARE(model.files().size(), after.size());
  QCOMPARE(inserted.count(), insertions);
  QCOMPARE(removed.count(), removals);
  QCOMPARE(changed.count(), changes);
  QCOMPARE(reset.count(), resets);
  // A reset invalidates persistent indexes, so they are followed only in the other cases. For a,
  // c, e, f turned into a, b, c, d, the index of "c" moves from row 1 to row 2 and must still read
  // "c"; "e" and "f" are skipped as gone.
  if (resets == 0) {
    for (int i = 0; i < kept.size(); ++i) {
      if (!after.contains(names[i])) continue;
      QVERIFY(kept[i].isValid());
      QCOMPARE(kept[i].data().toString(), names[i]);
    }
  }
  // Whatever came in, the sizes are those of the change.
  for (const FileInfo& f : entries(change)) {
    const auto it = std::find_if(model.files().cbegin(), model.files().cend(),
                                 [&](const FileInfo& m) { return m.path == f.path; });
    QVERIFY(it != model.files().cend());
    QCOMPARE(it->size, f.size);
  }
}

// Supplies main() with the application object that widgets need. The .moc include has to follow
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestFileWidgets)
#include "tst_file_widgets.moc"
