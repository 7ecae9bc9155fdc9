/*
 * Checks that the HTTP server library and its TLS library are opened by file name at run time, and
 * that a failure comes back as an error text. The open() slot tries pairs of file names and, where
 * both fit, starts a real daemon through the loaded functions. The last slot runs HttpServer with
 * a library name that does not exist. That name is set once before all tests, while open() passes
 * its own names and is not affected by it.
 */
#include <QtTest>

#include "platform/http/http_server.h"
#include "platform/http/mhd_library.h"
#include "platform/http/router.h"

namespace {
// A name no system carries: the run's library cannot be opened.
constexpr const char* kMissing = "libdrovana-no-such-microhttpd.so.12";
}  // namespace

class TestMhdLibrary : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before the other slots, so the missing name is in place before any server asks for the
  // library.
  void initTestCase() { MhdLibrary::setFileName(kMissing); }
  void open_data();
  void open();
  void listenWithoutLibrary();
};

void TestMhdLibrary::open_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("tlsFile");
  QTest::addColumn<QString>("error");  // empty: opens with every function
  const QByteArray tls = MhdLibrary::kTlsFileName;
  QTest::newRow("libmicrohttpd") << QByteArray(MhdLibrary::kDefaultFileName) << tls << QString();
  // Only the start of the message is compared, because the loader's own reason follows and differs
  // between systems.
  QTest::newRow("missing file") << QByteArray(kMissing) << tls
                                << QStringLiteral("Cannot load the HTTP server library %1: ").arg(kMissing);
  QTest::newRow("missing TLS library") << QByteArray(MhdLibrary::kDefaultFileName)
                                       << QByteArray("libdrovana-no-such-gnutls.so.30")
                                       << QStringLiteral(
                                              "Cannot load the HTTP server library libdrovana-no-such-gnutls.so.30: ");
  // Libraries that are there but are not the ones expected: nothing of them is taken.
  QTest::newRow("not microhttpd") << QByteArray("libz.so.1") << tls
                                  << QStringLiteral("The HTTP server libraries libz.so.1 and %1 lack MHD_start_daemon")
                                         .arg(QString::fromLatin1(tls));
  // The expected text stops at "gnutls_", so the row does not depend on which function is looked
  // up first.
  QTest::newRow("not gnutls") << QByteArray(MhdLibrary::kDefaultFileName) << QByteArray("libz.so.1")
                              << QStringLiteral("The HTTP server libraries %1 and libz.so.1 lack gnutls_")
                                     .arg(QString::fromLatin1(MhdLibrary::kDefaultFileName));
}

void TestMhdLibrary::open() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, tlsFile);
  QFETCH(QString, error);
  const Result<MhdLibrary> lib = MhdLibrary::open(file.constData(), tlsFile.constData());
  if (error.isEmpty()) {
    QVERIFY2(lib.ok(), qPrintable(lib.error()));
    // A sample from both libraries, since the table is filled from the two files together.
    QVERIFY(lib->start_daemon && lib->run && lib->destroy_response && lib->gnutls_certificate_get_peers &&
            lib->gnutls_transport_set_errno);
    // The variadic start works through the table as through the linked function.
    MHD_Daemon* daemon = lib->start_daemon(
        MHD_USE_EPOLL, 0, nullptr, nullptr,
        [](void*, MHD_Connection*, const char*, const char*, const char*, const char*, size_t*, void**) {
          // No request is sent to this daemon, so the handler only has to have the right
          // signature.
          return MHD_NO;
        },
        nullptr, MHD_OPTION_CONNECTION_LIMIT, 4u, MHD_OPTION_END);
    QVERIFY(daemon);
    // The daemon was started on port 0, so the system chose one. The returned data belongs to the
    // daemon and has to be read before it is stopped.
    const MHD_DaemonInfo* port = lib->get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    QVERIFY(port && port->port > 0);
    lib->stop_daemon(daemon);
  } else {
    QVERIFY(!lib.ok());
    QVERIFY2(lib.error().startsWith(error), qPrintable(lib.error()));
  }
}

void TestMhdLibrary::listenWithoutLibrary() {
  // Without the library the server cannot listen and says why; nothing crashes, and a
  // second try says the same.
  HttpServer server{HttpRouter()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Port 0 rules out a port conflict, which leaves the missing library as the reason for the
    // failure.
    const Result<quint16> bound = server.listen(IpAddress(IpAddress::LocalHost), 0);
    QVERIFY(!bound.ok());
    QVERIFY2(bound.error().contains(QLatin1String(kMissing)), qPrintable(bound.error()));
  }
  // Asking for TLS support must also cope with the missing library and answer no.
  QVERIFY(!HttpServer::tlsSupported());
  QVERIFY(!server.isListening());
}

QTEST_GUILESS_MAIN(TestMhdLibrary)
#include "tst_mhd_library.moc"
