#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "fake_peer.h"
#include "platform/preferences_store.h"
#include "services/app_rating_service.h"
#include "test_support.h"
#include "transfer/queue_files.h"
#include "transfer/transfer_manager.h"

namespace {
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(size, 'm'));
  return path;
}
}  // namespace

class TestTransferManager : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void queueRunsThreeNewestFirst();
  void manyFilesQueuedInSlices();
  void cancelPendingRunningAndFinished();
  void missingAndEmptyFiles();
  void failureKeepsClientMessage();
  void listenerAddingTasksWhileOneStarts();
  void progressIsAnnouncedAtMostThirtyTimesASecond();

 private:
  QTemporaryDir _prefs;
};

void TestTransferManager::initTestCase() {
  // The rating count of completed sends goes to a store of the test's own.
  PreferencesStore::setDefaultPath(_prefs.filePath(QStringLiteral("prefs.sqlite")));
}

// A long selection is queued a slice per turn of the event loop: the first slice before
// the call returns, the rest while the loop runs on; missing files are passed over; a
// manager that goes stops the queueing.
void TestTransferManager::manyFilesQueuedInSlices() {
  QTemporaryDir dir;
  FakePeer peer;
  peer.initDelayMs = 20000;  // nothing ends while the queue fills
  const QList<int> missing = {5, 250, 449};
  QStringList paths;
  for (int i = 0; i < 450; ++i) {
    const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(i));
    if (!missing.contains(i)) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
    paths << path;
  }
  auto* manager = new TransferManager(nullptr);
  qsizetype atFirstTurn = -1;
  QTimer::singleShot(0, manager, [&] { atFirstTurn = manager->tasks().size(); });
  int queued = -1;
  QCoro::connect(queueFiles(manager, peer.info(), paths), this, [&](int n) { queued = n; });
  QCOMPARE(manager->tasks().size(), kQueueSlice - 1);  // one of the first slice is missing
  QTRY_COMPARE(queued, 447);
  QVERIFY(atFirstTurn >= kQueueSlice - 1 && atFirstTurn < 447);
  QCOMPARE(manager->tasks().size(), 447);
  QCOMPARE(manager->tasks().last().fileName, QStringLiteral("f0.bin"));  // newest first
  QCOMPARE(manager->tasks().first().fileName, QStringLiteral("f448.bin"));
  for (const TransferTask& t : manager->tasks()) manager->cancelTask(t.id);

  // The manager goes after the first slice: what was queued is counted, nothing more.
  auto* doomed = new TransferManager(nullptr);
  queued = -1;
  QCoro::connect(queueFiles(doomed, peer.info(), paths), this, [&](int n) { queued = n; });
  for (const TransferTask& t : doomed->tasks()) doomed->cancelTask(t.id);
  delete doomed;
  QTRY_COMPARE(queued, kQueueSlice - 1);
  delete manager;
}

void TestTransferManager::queueRunsThreeNewestFirst() {
  QTemporaryDir dir;
  FakePeer peer;
  peer.holdPiece = 0;  // the first piece to arrive is held: its task stays uploading
  QList<TransferTask> completed;
  TransferManager manager([&](const TransferTask& t) { completed << t; });
  // Each status change is told once, in order; the counts always match the lists.
  QHash<QString, QList<TransferTaskStatus>> told;
  connect(&manager, &TransferManager::taskStatusChanged, this,
          [&](const TransferTask& t) { told[t.id] << t.status; });
  bool countsRight = true;
  connect(&manager, &TransferManager::changed, this, [&] {
    countsRight = countsRight &&
                  manager.countWith(TransferTaskStatus::uploading) == manager.activeTasks().size() &&
                  manager.countWith(TransferTaskStatus::pending) == manager.pendingTasks().size();
  });
  QStringList ids;
  for (const char* name : {"1.bin", "2.bin", "3.bin", "4.bin", "5.bin"}) {
    ids << manager.addTask(peer.info(), makeFile(dir, QString::fromLatin1(name), 100));
  }
  // Ids are unique, with consecutive counters.
  QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 5);
  for (int i = 1; i < 5; ++i) {
    QCOMPARE(ids[i].section(QLatin1Char('_'), 1).toInt(), ids[i - 1].section(QLatin1Char('_'), 1).toInt() + 1);
  }
  QCOMPARE(manager.activeTasks().size(), 3);
  QCOMPARE(manager.pendingTasks().size(), 2);
  QCOMPARE(manager.pendingTasks()[0].fileName, QStringLiteral("5.bin"));  // newest first
  // Two of the three finish; the newest waiting one starts first.
  QTRY_COMPARE(peer.inits.size(), 5);
  QCOMPARE(peer.inits.mid(0, 3), (QList<QString>{"1.bin", "2.bin", "3.bin"}));
  QCOMPARE(peer.inits[3], QStringLiteral("5.bin"));
  QCOMPARE(peer.inits[4], QStringLiteral("4.bin"));
  peer.released = true;
  QTRY_COMPARE(completed.size(), 5);
  for (const TransferTask& t : manager.tasks()) {
    QCOMPARE(t.status, TransferTaskStatus::completed);
    QVERIFY(t.progress.completed);
    QCOMPARE(t.progress.transferredBytes, 100);
    QVERIFY(!t.error);
  }
  QCOMPARE(manager.recentDoneTasks().size(), 5);
  QVERIFY(countsRight);
  QCOMPARE(manager.countWith(TransferTaskStatus::completed), 5);
  for (const QString& id : ids) {
    QCOMPARE(told.value(id), (QList<TransferTaskStatus>{TransferTaskStatus::pending, TransferTaskStatus::uploading,
                                                        TransferTaskStatus::completed}));
    QCOMPARE(manager.task(id)->id, id);
  }
}

void TestTransferManager::cancelPendingRunningAndFinished() {
  QTemporaryDir dir;
  FakePeer peer;
  peer.holdPiece = 0;
  QList<TransferTask> completed;
  TransferManager manager([&](const TransferTask& t) { completed << t; });
  for (const char* n : {"a.bin", "b.bin", "c.bin"})
    manager.addTask(peer.info(), makeFile(dir, QString::fromLatin1(n), 10));
  const QString d = manager.addTask(peer.info(), makeFile(dir, QStringLiteral("d.bin"), 10));
  QCOMPARE(manager.task(d)->status, TransferTaskStatus::pending);

  // A pending task is cancelled at once and recorded.
  QVERIFY(manager.cancelTask(d));
  QCOMPARE(manager.task(d)->status, TransferTaskStatus::cancelled);
  QCOMPARE(manager.task(d)->error, std::optional<QString>(QStringLiteral("cancelled")));
  QCOMPARE(completed.size(), 1);
  QCOMPARE(completed[0].id, d);

  // The held upload (the first piece to arrive) is cancelled while running.
  QTRY_COMPARE(peer.pieces.size(), 3);
  QTRY_COMPARE(completed.size(), 3);  // the two others went through
  QString running;
  for (const TransferTask& t : manager.activeTasks()) running = t.id;
  QVERIFY(!running.isEmpty());
  QVERIFY(manager.cancelTask(running));
  QCOMPARE(manager.task(running)->status, TransferTaskStatus::uploading);  // until the upload reports it
  QTRY_COMPARE(manager.task(running)->status, TransferTaskStatus::cancelled);
  QCOMPARE(manager.task(running)->error, std::optional<QString>(QStringLiteral("cancelled")));
  QCOMPARE(manager.task(running)->progress.error, std::optional<QString>(QStringLiteral("cancelled")));
  QCOMPARE(completed.size(), 4);
  QCOMPARE(peer.cancels.size(), 1);
  peer.released = true;

  // A finished task is left alone; an unknown id is an error.
  QVERIFY(manager.cancelTask(running));
  QCOMPARE(completed.size(), 4);
  QVERIFY(!manager.cancelTask(QStringLiteral("no-such-task")));
}

void TestTransferManager::missingAndEmptyFiles() {
  QTemporaryDir dir;
  FakePeer peer;
  peer.holdPiece = 0;
  QList<TransferTask> completed;
  TransferManager manager([&](const TransferTask& t) { completed << t; });
  QCOMPARE(manager.addTask(peer.info(), dir.filePath(QStringLiteral("absent"))), QString());
  QVERIFY(manager.tasks().isEmpty());
  // Three running; a fourth waits, and its file goes away before its turn.
  for (const char* n : {"x.bin", "y.bin", "z.bin"})
    manager.addTask(peer.info(), makeFile(dir, QString::fromLatin1(n), 5));
  const QString gone = manager.addTask(peer.info(), makeFile(dir, QStringLiteral("gone.bin"), 5));
  QVERIFY(QFile::remove(dir.filePath(QStringLiteral("gone.bin"))));
  const QString empty = manager.addTask(peer.info(), makeFile(dir, QStringLiteral("empty.txt"), 0));
  peer.released = true;
  QTRY_COMPARE(manager.task(gone)->status, TransferTaskStatus::failed);
  QCOMPARE(manager.task(gone)->error, std::optional<QString>(QStringLiteral("file_not_found")));
  QTRY_COMPARE(manager.task(empty)->status, TransferTaskStatus::completed);
  QTRY_COMPARE(completed.size(), 4);  // not the vanished file
  for (const TransferTask& t : completed) QVERIFY(t.id != gone);
  QCOMPARE(peer.multipart.size(), 1);  // the empty file went as one multipart request
}

void TestTransferManager::failureKeepsClientMessage() {
  QTemporaryDir dir;
  FakePeer peer;
  peer.refuse = [](const FakePeer::Piece&) { return 409; };
  QList<TransferTask> completed;
  TransferManager manager([&](const TransferTask& t) { completed << t; });
  QSignalSpy changed(&manager, &TransferManager::changed);
  const QString id = manager.addTask(peer.info(), makeFile(dir, QStringLiteral("f.bin"), 10));
  QTRY_COMPARE(manager.task(id)->status, TransferTaskStatus::failed);
  const TransferTask t = *manager.task(id);
  QVERIFY(t.error->startsWith(QStringLiteral("HTTP 409")));
  QCOMPARE(t.progress.error, t.error);
  QCOMPARE(t.progress.transferredBytes, 0);
  QCOMPARE(completed.size(), 1);
  QVERIFY(changed.count() >= 3);  // added, started, ended (and progress)
  // A failure is not counted by the rating prompt. The count of the sends before it is
  // written a moment after them: written now, so that it cannot land in between.
  AppRatingService::instance().flush();
  auto store = PreferencesStore::open();
  const qint64 before = store->getInt(AppRatingService::kSendCountKey).value().value_or(0);
  manager.addTask(peer.info(), makeFile(dir, QStringLiteral("g.bin"), 10));
  QTRY_COMPARE(completed.size(), 2);
  AppRatingService::instance().flush();
  QCOMPARE(store->getInt(AppRatingService::kSendCountKey).value().value_or(0), before);
}

void TestTransferManager::listenerAddingTasksWhileOneStarts() {
  // A listener that adds tasks when it hears of a start moves the task list under the
  // start: every task must still be sent, each exactly once.
  QTemporaryDir dir;
  FakePeer peer;
  QList<TransferTask> completed;
  TransferManager manager([&](const TransferTask& t) { completed << t; });
  int added = 0;
  QObject::connect(&manager, &TransferManager::changed, &manager, [&] {
    if (added >= 20 || manager.activeTasks().isEmpty()) return;
    ++added;
    manager.addTask(peer.info(), makeFile(dir, QStringLiteral("more%1.bin").arg(added), 10));
  });
  manager.addTask(peer.info(), makeFile(dir, QStringLiteral("first.bin"), 10));
  QTRY_COMPARE(completed.size(), 1 + added);
  QCOMPARE(added, 20);
  QCOMPARE(peer.inits.size(), 21);
  QCOMPARE(QSet<QString>(peer.inits.begin(), peer.inits.end()).size(), 21);
  for (const TransferTask& t : manager.tasks()) QCOMPARE(t.status, TransferTaskStatus::completed);
}

void TestTransferManager::progressIsAnnouncedAtMostThirtyTimesASecond() {
  QTemporaryDir dir;
  FakePeer peer;
  TransferManager manager(nullptr);
  int changes = 0;
  QObject::connect(&manager, &TransferManager::changed, &manager, [&] { ++changes; });
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 3; ++i) manager.addTask(peer.info(), makeFile(dir, QStringLiteral("p%1.bin").arg(i), 24 << 20));
  QTRY_VERIFY_WITH_TIMEOUT(manager.recentDoneTasks().size() == 3, 30000);
  QTest::qWait(50);  // the last gathered report
  // State changes are announced at once (three adds, starts and ends); progress at most
  // once per interval.
  const int allowed = 9 + int(t.elapsed() / TransferManager::kProgressIntervalMs) + 2;
  QVERIFY2(changes <= allowed, qPrintable(QStringLiteral("%1 announcements in %2 ms").arg(changes).arg(t.elapsed())));
  for (const TransferTask& task : manager.tasks()) {
    QCOMPARE(task.status, TransferTaskStatus::completed);
    QCOMPARE(task.progress.transferredBytes, 24 << 20);  // the last report is not lost
  }
}

QTEST_GUILESS_MAIN(TestTransferManager)
#include "tst_transfer_manager.moc"
