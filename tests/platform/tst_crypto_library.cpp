#include <QtTest>

#include "platform/tls/crypto_library.h"

class TestCryptoLibrary : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void open_data();
  void open();
};

void TestCryptoLibrary::open_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("error");  // empty: opens with every function
  QTest::newRow("libcrypto") << QByteArray(CryptoLibrary::kDefaultFileName) << QString();
  QTest::newRow("missing file") << QByteArray("libdrovana-no-such-crypto.so.3")
                                << QStringLiteral("Cannot load the crypto library libdrovana-no-such-crypto.so.3: ");
  // A library that is there but is not OpenSSL's: nothing of it is taken.
  QTest::newRow("not crypto") << QByteArray("libz.so.1")
                              << QStringLiteral("The crypto library libz.so.1 lacks EVP_MD_CTX_new");
}

void TestCryptoLibrary::open() {
  QFETCH(QByteArray, file);
  QFETCH(QString, error);
  const Result<CryptoLibrary> lib = CryptoLibrary::open(file.constData());
  if (!error.isEmpty()) {
    QVERIFY(!lib.ok());
    QVERIFY2(lib.error().startsWith(error), qPrintable(lib.error()));
    return;
  }
  QVERIFY2(lib.ok(), qPrintable(lib.error()));
  // The table's functions are the library's: the digest of "abc" through them.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  QCOMPARE(lib->EVP_Digest("abc", 3, md, &len, lib->EVP_sha256(), nullptr), 1);
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex(),
           QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // And the variadic key maker the identity uses.
  EVP_PKEY* key = lib->EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  QVERIFY(key);
  lib->EVP_PKEY_free(key);
}

QTEST_GUILESS_MAIN(TestCryptoLibrary)
#include "tst_crypto_library.moc"
