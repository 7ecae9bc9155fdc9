#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include "utils/sha256.h"

// The running digests that transfers keep: bytes in pieces of any size, across the
// hash thread's batches, forked mid-way, fed twice or out of order.
class TestSha256 : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void asyncPieces_data();
  void asyncPieces();
  void prefixDigestSkipsRepeats();

 private:
  static QByteArray bytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out[i] = static_cast<char>(x);
    }
    return out;
  }
  static QByteArray expected(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
  }
  static QByteArray result(QFuture<QByteArray> f) {
    f.waitForFinished();
    return f.result();
  }
};

void TestSha256::asyncPieces_data() {
  QTest::addColumn<qsizetype>("piece");
  QTest::newRow("1 byte") << qsizetype(1);
  QTest::newRow("16 KiB") << qsizetype(16 * 1024);
  QTest::newRow("a batch less one") << qsizetype((1 << 20) - 1);
  QTest::newRow("a batch and one") << qsizetype((1 << 20) + 1);
  QTest::newRow("3 MiB") << qsizetype(3 << 20);
}

void TestSha256::asyncPieces() {
  QFETCH(qsizetype, piece);
  // Single bytes only over a short stretch; the others over several batches.
  const QByteArray data = bytes(piece == 1 ? 70000 : (5 << 20) + 17);
  const qsizetype half = data.size() / 2 + 3;
  AsyncSha256 sha;
  for (qsizetype at = 0; at < half; at += piece) sha.update(data.constData() + at, std::min(piece, half - at));
  // A fork goes on from here with other bytes; the original is not touched by them.
  AsyncSha256 other = sha.fork();
  other.update("tail", 4);
  for (qsizetype at = half; at < data.size(); at += piece)
    sha.update(data.constData() + at, std::min(piece, data.size() - at));
  QCOMPARE(result(sha.hexDigest()), expected(data));
  QCOMPARE(result(other.hexDigest()), expected(data.left(half) + "tail"));
  // The digest can be read again, and more bytes still count.
  sha.update("!", 1);
  QCOMPARE(result(sha.hexDigest()), expected(data + "!"));
}

void TestSha256::prefixDigestSkipsRepeats() {
  const QByteArray data = bytes((2 << 20) + 100);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.bin"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
  f.close();
  FilePrefixDigest digest;
  const qsizetype a = 700000, b = 1500000;
  digest.feed(0, data.constData(), a);
  digest.feed(0, data.constData(), 1000);            // sent again after a drop
  digest.feed(a - 10, data.constData() + a - 10, 20);  // overlaps the end: only the new part counts
  digest.feed(b, data.constData() + b, 50);            // beyond a gap: not hashed
  QCOMPARE(digest.hashedUpTo(), a + 10);
  digest.catchUp(path, b);  // what was skipped is read from the file
  digest.feed(b, data.constData() + b, data.size() - b);
  QCOMPARE(result(digest.hexDigest()), expected(data));
  // A file that cannot be read leaves no digest rather than a wrong one.
  FilePrefixDigest broken;
  broken.catchUp(dir.filePath(QStringLiteral("missing")), 10);
  QCOMPARE(result(broken.hexDigest()), QByteArray());
}

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
