#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "platform/http/tls_read_ahead.h"
#include "platform/tls/tls_identity.h"

// A TLS server session over one end of a socket pair, a client over the other, both
// without blocking, shaken hands.
class SessionPair {
 public:
  explicit SessionPair(const TlsIdentity& identity) {
    int fds[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    clientFd = fds[0];
    serverFd = fds[1];
    for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    gnutls_certificate_allocate_credentials(&serverCred);
    gnutls_certificate_allocate_credentials(&clientCred);
    const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.certificatePem().data())),
                              static_cast<unsigned>(identity.certificatePem().size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.privateKeyPem().data())),
                             static_cast<unsigned>(identity.privateKeyPem().size())};
    QCOMPARE(gnutls_certificate_set_x509_key_mem(serverCred, &cert, &key, GNUTLS_X509_FMT_PEM), 0);
    gnutls_init(&server, GNUTLS_SERVER | GNUTLS_NONBLOCK);
    gnutls_init(&client, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    for (auto [s, cred, fd] : {std::tuple{server, serverCred, serverFd}, std::tuple{client, clientCred, clientFd}}) {
      gnutls_priority_set_direct(s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
      gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
      gnutls_transport_set_int(s, fd);
    }
    int serverDone = GNUTLS_E_AGAIN, clientDone = GNUTLS_E_AGAIN;
    for (int turn = 0; turn < 1000 && (serverDone != 0 || clientDone != 0); ++turn) {
      if (clientDone != 0) clientDone = gnutls_handshake(client);
      if (serverDone != 0) serverDone = gnutls_handshake(server);
      QVERIFY(clientDone == 0 || clientDone == GNUTLS_E_AGAIN);
      QVERIFY(serverDone == 0 || serverDone == GNUTLS_E_AGAIN);
    }
    QCOMPARE(serverDone, 0);
    QCOMPARE(clientDone, 0);
    ready = true;
  }
  ~SessionPair() {
    gnutls_deinit(server);
    gnutls_deinit(client);
    gnutls_certificate_free_credentials(serverCred);
    gnutls_certificate_free_credentials(clientCred);
    ::close(clientFd);
    ::close(serverFd);
  }

  // What the server reads until the session says it would wait.
  QByteArray drain() {
    QByteArray got;
    char buf[65536];
    for (;;) {
      const ssize_t n = gnutls_record_recv(server, buf, sizeof buf);
      if (n <= 0) {
        lastRead = static_cast<int>(n);
        return got;
      }
      got.append(buf, n);
    }
  }

  int clientFd = -1, serverFd = -1;
  gnutls_session_t server = nullptr, client = nullptr;
  gnutls_certificate_credentials_t serverCred = nullptr, clientCred = nullptr;
  bool ready = false;
  int lastRead = 0;
};

class TestTlsReadAhead : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(_dir.isValid());
    auto identity = TlsIdentity::loadOrCreate(_dir.path());
    QVERIFY(identity.ok());
    _identity = identity.value();
  }

  // Several records read in one go from the socket come out whole and in order; the session
  // says "would wait" only once the socket is empty too; after the object is gone the
  // session reads the socket itself again.
  void recordsComeWholeAndWaitingMeansEmpty() {
    SessionPair pair(_identity);
    QVERIFY(pair.ready);
    QByteArray sent;
    {
      TlsReadAhead readAhead(pair.server, pair.serverFd);
      for (int i = 0; i < 5; ++i) {
        const QByteArray record(10000 + i, static_cast<char>('a' + i));
        QCOMPARE(gnutls_record_send(pair.client, record.constData(), record.size()), ssize_t(record.size()));
        sent += record;
      }
      char first[65536];
      QCOMPARE(gnutls_record_recv(pair.server, first, sizeof first), ssize_t(10000));
      QVERIFY2(readAhead.buffered() > 0, "the records after the first wait in the block read with it");
      const QByteArray rest = pair.drain();
      QCOMPARE(pair.lastRead, int(GNUTLS_E_AGAIN));
      QCOMPARE(readAhead.buffered(), std::size_t(0));
      QCOMPARE(QByteArray(first, 10000) + rest, sent);

      // A record that arrives in two parts: the first part alone is "would wait".
      const QByteArray later(12000, 'z');
      QCOMPARE(gnutls_record_send(pair.client, later.constData(), later.size()), ssize_t(later.size()));
      char wire[20000];
      const ssize_t onWire = ::recv(pair.serverFd, wire, sizeof wire, 0);
      QVERIFY(onWire > 100);
      int split[2];
      QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, split) == 0);
      // Put the record back in two writes with the reader's turn in between.
      QVERIFY(::dup2(split[1], pair.serverFd) >= 0);
      ::fcntl(pair.serverFd, F_SETFL, ::fcntl(pair.serverFd, F_GETFL) | O_NONBLOCK);
      QCOMPARE(::write(split[0], wire, 50), ssize_t(50));
      QCOMPARE(pair.drain(), QByteArray());
      QCOMPARE(pair.lastRead, int(GNUTLS_E_AGAIN));
      QCOMPARE(::write(split[0], wire + 50, onWire - 50), onWire - 50);
      QCOMPARE(pair.drain(), later);
      ::close(split[1]);
      pair.clientFd = ::dup2(split[0], pair.clientFd);
      ::close(split[0]);
    }
    // The object is gone: the session reads the socket itself.
    const QByteArray last(3000, 'q');
    QCOMPARE(gnutls_record_send(pair.client, last.constData(), last.size()), ssize_t(last.size()));
    QCOMPARE(pair.drain(), last);
  }

 private:
  QTemporaryDir _dir;
  TlsIdentity _identity;
};

QTEST_GUILESS_MAIN(TestTlsReadAhead)
#include "tst_tls_read_ahead.moc"
