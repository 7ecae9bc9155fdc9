/*
 * Runs a table of address texts through QHostAddress and IpAddress and takes Qt's answer as the
 * expected value for null state, protocol, text, scope, address ranges and raw bytes. A second
 * table holds texts that Qt accepts and IpAddress must turn down. The remaining slots check
 * equality, hashing, subnet membership and the reading of sockaddr structures. Every slot builds
 * its own values, so none depends on another having run.
 */
#include <sys/socket.h>
#include <netinet/in.h>

#include <QHostAddress>
#include <QtTest>

#include "platform/ip_address.h"

// The program's own address type, read against Qt's: the same answers for every form the
// program meets, and a strict reading where Qt's is lax.
class TestIpAddress : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void agreesWithQt_data();
  void agreesWithQt();
  void laxFormsAreRefused_data();
  void laxFormsAreRefused();
  void equalityAndSubnets();
  void fromSocketAddresses();
};

void TestIpAddress::agreesWithQt_data() {
  QTest::addColumn<QString>("text");
  for (const char* text : {"1.2.3.4", "127.0.0.1", "0.0.0.0", " 10.0.0.7 ", "169.254.3.4", "256.1.1.1", "1.2.3.4%eth0",
                           "::1", "::", "FE80::1", "fe80::1%eth0", "fe80::1%2", "::ffff:192.168.1.5", "::ffff:127.0.0.1",
                           "::ffff:169.254.1.1", "2001:0db8:0000:0000:0000:0000:0000:0001", "1:0:0:0:0:0:0:8",
                           "1:0:3:4:5:6:7:8", "[::1]", "", "abc", "1.2.3.4.5"})
    QTest::newRow(text) << QString::fromLatin1(text);
}

void TestIpAddress::agreesWithQt() {
  QFETCH(QString, text);
  const QHostAddress qt(text);
  const IpAddress ours(text);
  QCOMPARE(ours.isNull(), qt.isNull());
  if (qt.isNull()) return;
  // The two protocol enums are separate types, so they are compared as numbers; IpAddress has to
  // keep Qt's numeric values.
  QCOMPARE(int(ours.protocol()), int(qt.protocol()));
  QCOMPARE(ours.toString(), qt.toString());
  QCOMPARE(ours.scopeId(), qt.scopeId());
  QCOMPARE(ours.isLoopback(), qt.isLoopback());
  QCOMPARE(ours.isLinkLocal(), qt.isLinkLocal());
  bool qtOk = false, ourOk = false;
  const quint32 qtV4 = qt.toIPv4Address(&qtOk);
  const quint32 ourV4 = ours.toIPv4Address(&ourOk);
  // Qt takes "::" for the IPv4 any-address as well; an IPv6 address is not an IPv4 one here.
  if (text != QStringLiteral("::")) {
    QCOMPARE(ourOk, qtOk);
    QCOMPARE(ourV4, qtV4);
  }
  const Q_IPV6ADDR qtV6 = qt.toIPv6Address();
  const IpAddress::V6Bytes ourV6 = ours.toIPv6Address();
  QVERIFY(std::equal(ourV6.begin(), ourV6.end(), qtV6.c));
  // Equality leaves out the scope, so this line alone would miss a lost "%eth0"; the text and
  // scope comparisons above cover that.
  QCOMPARE(IpAddress(ours.toString()), ours);  // what it prints reads back
}

void TestIpAddress::laxFormsAreRefused_data() {
  QTest::addColumn<QString>("text");
  // Qt reads these as 127.0.0.1 and 1.2.3.4, as inet_aton does; an address check written for
  // dotted quads would not expect them.
  QTest::newRow("short") << QStringLiteral("127.1");
  QTest::newRow("hex") << QStringLiteral("0x7f.0.0.1");
  QTest::newRow("leading zero") << QStringLiteral("01.2.3.4");
}

void TestIpAddress::laxFormsAreRefused() {
  QFETCH(QString, text);
  // Checks the premise first: if Qt refused the text as well, the row would no longer show a
  // difference between the two.
  QVERIFY(!QHostAddress(text).isNull());
  QVERIFY(IpAddress(text).isNull());
}

void TestIpAddress::equalityAndSubnets() {
  const IpAddress v4(QStringLiteral("1.2.3.4"));
  const IpAddress mapped(QStringLiteral("::ffff:1.2.3.4"));
  QVERIFY(v4 != mapped);
  QVERIFY(v4.isEqual(mapped, IpAddress::ConvertV4MappedToIPv4));
  QVERIFY(mapped.isEqual(v4, IpAddress::ConvertV4MappedToIPv4));
  QVERIFY(!IpAddress(QStringLiteral("127.0.0.1")).isEqual(IpAddress(QStringLiteral("::1")), IpAddress::ConvertV4MappedToIPv4));
  QVERIFY(!IpAddress().isEqual(IpAddress(IpAddress::AnyIPv4), IpAddress::ConvertV4MappedToIPv4));
  QCOMPARE(IpAddress(QStringLiteral("fe80::1%a")), IpAddress(QStringLiteral("fe80::1%b")));  // as Qt: the scope is not compared
  // Equal addresses must hash alike however they were built. The integer is in host order, so
  // 0x01020304 is 1.2.3.4.
  QCOMPARE(qHash(v4), qHash(IpAddress(quint32(0x01020304))));
  QCOMPARE(IpAddress(IpAddress::LocalHost).toString(), QStringLiteral("127.0.0.1"));
  QCOMPARE(IpAddress(IpAddress::AnyIPv6).toString(), QStringLiteral("::"));

  struct Row {
    const char* address;
    const char* subnet;
    int prefix;
  };
  // Qt's result is the expected one for each row, including prefixes outside the valid range (33
  // and -1) and mixed protocols. fe90::1 against fe80::/12 is a boundary case: the two differ in
  // the twelfth bit, the last one that counts.
  for (const Row& r : {Row{"192.168.1.77", "192.168.1.10", 24}, Row{"192.168.2.5", "192.168.1.10", 24},
                       Row{"2001:db8:1::99", "2001:db8:1::1", 64}, Row{"2001:db8:2::99", "2001:db8:1::1", 64},
                       Row{"10.1.2.3", "10.0.0.0", 0}, Row{"10.1.2.3", "10.1.2.4", 33}, Row{"10.1.2.3", "10.1.2.3", 32},
                       Row{"::ffff:1.2.3.4", "1.2.3.0", 24}, Row{"1.2.3.4", "::", 0}, Row{"fe80::1", "fe80::", 13},
                       Row{"fe90::1", "fe80::", 12}, Row{"10.1.2.3", "10.0.0.0", -1}}) {
    const QString a = QString::fromLatin1(r.address), s = QString::fromLatin1(r.subnet);
    QVERIFY2(IpAddress(a).isInSubnet(IpAddress(s), r.prefix) == QHostAddress(a).isInSubnet(QHostAddress(s), r.prefix),
             qPrintable(QStringLiteral("%1 in %2/%3").arg(a, s).arg(r.prefix)));
  }
}

void TestIpAddress::fromSocketAddresses() {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Socket structures hold the address in network byte order; C0 A8 01 05 are the bytes of
  // 192.168.1.5.
  in.sin_addr.s_addr = htonl(0xC0A80105);
  QCOMPARE(IpAddress(reinterpret_cast<const sockaddr*>(&in)).toString(), QStringLiteral("192.168.1.5"));
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr.s6_addr[0] = 0xfe;
  in6.sin6_addr.s6_addr[1] = 0x80;
  in6.sin6_addr.s6_addr[15] = 1;
  in6.sin6_scope_id = 1;  // the loopback interface's index
  QCOMPARE(IpAddress(reinterpret_cast<const sockaddr*>(&in6)).toString(), QStringLiteral("fe80::1%lo"));
  // With a family that is neither AF_INET nor AF_INET6 the result has to be null. A plain sockaddr
  // is also smaller than sockaddr_in6, so the family decides how much may be read.
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  QVERIFY(IpAddress(&unknown).isNull());
  QVERIFY(IpAddress(static_cast<const sockaddr*>(nullptr)).isNull());
}

QTEST_GUILESS_MAIN(TestIpAddress)
#include "tst_ip_address.moc"
