#include <QtTest>

#include "platform/http/curl_library.h"
#include "platform/http/http_client.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {
// A name no system carries: the run's library cannot be opened.
constexpr const char* kMissing = "libdrovana-no-such-curl.so.4";
}  // namespace

class TestCurlLibrary : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { CurlLibrary::setFileName(kMissing); }
  void open_data();
  void open();
  void requestWithoutLibrary();
};

void TestCurlLibrary::open_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("error");  // empty: opens with every function
  QTest::newRow("libcurl") << QByteArray(CurlLibrary::kDefaultFileName) << QString();
  QTest::newRow("missing file") << QByteArray(kMissing)
                                << QStringLiteral("Cannot load the HTTP library %1: ").arg(kMissing);
  // A library that is there but is not curl: nothing of it is taken.
  QTest::newRow("not curl") << QByteArray("libz.so.1")
                            << QStringLiteral("The HTTP library libz.so.1 lacks curl_global_init");
}

void TestCurlLibrary::open() {
  QFETCH(QByteArray, file);
  QFETCH(QString, error);
  const Result<CurlLibrary> lib = CurlLibrary::open(file.constData());
  if (error.isEmpty()) {
    QVERIFY2(lib.ok(), qPrintable(lib.error()));
    QVERIFY(lib->global_init && lib->easy_setopt && lib->multi_socket_action && lib->slist_free_all);
    // The variadic setter works through the table as through the linked function.
    CURL* easy = lib->easy_init();
    QVERIFY(easy);
    QCOMPARE(lib->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    QCOMPARE(lib->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(12)), CURLE_OK);
    QCOMPARE(lib->easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L), CURLE_OK);
    lib->easy_cleanup(easy);
  } else {
    QVERIFY(!lib.ok());
    QVERIFY2(lib.error().startsWith(error), qPrintable(lib.error()));
  }
}

void TestCurlLibrary::requestWithoutLibrary() {
  // Without the library every request ends at once with the reason; nothing crashes,
  // and the client stays usable for the next one, which says the same.
  HttpClient client;
  for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
    HttpBody body;
    if (method == "POST") body = HttpBody::fromJson(Json::object());
    const HttpResult result = await(client.request(method, QStringLiteral("http://127.0.0.1:1/x"), body, {}));
    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind, HttpErrorKind::unknown);
    QVERIFY2(result.error().messageOrKindName().contains(QLatin1String(kMissing)),
             qPrintable(result.error().toString()));
  }
  const Result<const CurlLibrary*> loaded = CurlLibrary::loaded();
  QVERIFY(!loaded.ok());
  QVERIFY(loaded.error().contains(QLatin1String(kMissing)));
}

QTEST_GUILESS_MAIN(TestCurlLibrary)
#include "tst_curl_library.moc"
