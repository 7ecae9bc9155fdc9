/*
 * Tests multicast DNS from the packet format up to the service. The first slots serialize and
 * parse messages in memory, feed broken packets to the parser, and check address choice and the
 * conversion of found instances into DeviceInfo. Later slots send real multicast traffic between
 * two services, against python3-zeroconf and to a single responder; they skip themselves when
 * testLanAddress() is empty. Each network test starts its own services on the shared port 5353,
 * and waits with the event loop running for answers to arrive.
 */
#include <qcoro/qcorotimer.h>

#include <QProcess>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include "platform/mdns/dns_message.h"
#include "platform/mdns/mdns_browser.h"
#include "platform/mdns/mdns_responder.h"
#include "services/mdns_service.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {
QByteArray hex(const char* text) {
  return QByteArray::fromHex(text);
}

// Builds one message that uses every record kind the tests compare: PTR, SRV, TXT, both address
// types and one type kept as raw bytes. Names repeat across the records on purpose, which is what
// the compression test counts.
dns::Message sampleResponse() {
  dns::Message m;
  m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
  const dns::Name service = dns::nameFromText(QStringLiteral("_lanfile._tcp.local"));
  // The instance label contains a dot, so it is given as a single label and joined to the service
  // name. Read from dotted text it would be split in two.
  const dns::Name instance = dns::Name{"Windows 3c7e.x"} + service;
  const dns::Name host = dns::nameFromText(QStringLiteral("myhost"));
  m.answers << dns::ptrRecord(service, instance, 120);
  m.additionals << dns::srvRecord(instance, 10, 1, 40123, host, 120)
                << dns::txtRecord(instance, {"platform=windows", "httpPort=40123", "ip=10.0.0.2"}, 120)
                << dns::addressRecord(host, IpAddress(QStringLiteral("10.0.0.2")), 120)
                << dns::addressRecord(host, IpAddress(QStringLiteral("fe80::1")), 120);
  dns::Record other;
  other.name = host;
  other.type = 47;  // NSEC: kept as raw data
  // The first two bytes look like a compression pointer. They must come back unchanged, since the
  // data of a raw record is copied and not read as a name.
  other.rdata = hex("c00c000140");
  m.additionals << other;
  dns::Question q;
  q.name = service;
  // In multicast DNS this flag travels in the top bit of the question's class, so the round trip
  // also shows that the bit is split off from the class again.
  q.unicastResponse = true;
  m.questions << q;
  return m;
}
}  // namespace

class TestMdns : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void roundTripKeepsEveryField();
  void namesAreCompressed();
  void malformedPacketsAreRefused_data();
  void malformedPacketsAreRefused();
  void addressChoice_data();
  void addressChoice();
  void txtAndInstanceConversion();
  void responderAndBrowserFindEachOther();
  void secondAdvertisingAndGoodbye();
  void interoperatesWithZeroconf();
  void busyPortSkipsTheAnnouncement();
  void onLinkSources_data();
  void onLinkSources();
  void interfacesOfTheHost();
  void offLinkQueryGetsNoAnswer();
};

void TestMdns::roundTripKeepsEveryField() {
  const dns::Message m = sampleResponse();
  const Result<dns::Message> back = dns::parse(dns::serialize(m));
  // A failed parse has no value to look at, so the result is checked before value() is called.
  QVERIFY2(back.ok(), qPrintable(back.error()));
  const dns::Message& b = back.value();
  QCOMPARE(b.flags, m.flags);
  QCOMPARE(b.questions.size(), 1);
  QVERIFY(b.questions[0].unicastResponse);
  QVERIFY(dns::sameName(b.questions[0].name, m.questions[0].name));
  QCOMPARE(b.answers.size(), 1);
  // The size has to match before the loop below indexes both lists with the same i.
  QCOMPARE(b.additionals.size(), 5);
  for (int i = 0; i < m.additionals.size(); ++i) {
    QVERIFY2(b.additionals[i].sameData(m.additionals[i]), qPrintable(QString::number(i)));
    QCOMPARE(b.additionals[i].ttl, m.additionals[i].ttl);
    QCOMPARE(b.additionals[i].cacheFlush, m.additionals[i].cacheFlush);
  }
  QVERIFY(b.answers[0].sameData(m.answers[0]));
  QCOMPARE(dns::nameToText(b.answers[0].target), QStringLiteral("Windows 3c7e.x._lanfile._tcp.local"));
  QCOMPARE(b.additionals[0].port, quint16(40123));
  QCOMPARE(b.additionals[0].priority, quint16(10));
  QCOMPARE(b.additionals[0].weight, quint16(1));
  QCOMPARE(b.additionals[1].txt, (QList<QByteArray>{"platform=windows", "httpPort=40123", "ip=10.0.0.2"}));
  QCOMPARE(b.additionals[2].address, IpAddress(QStringLiteral("10.0.0.2")));
  QCOMPARE(b.additionals[3].type, quint16(dns::AAAA));
  QCOMPARE(b.additionals[3].address, IpAddress(QStringLiteral("fe80::1")));
  // Compares the raw bytes directly, in addition to sameData, so that a change to the pointer-like
  // start of the data shows up here.
  QCOMPARE(b.additionals[4].rdata, hex("c00c000140"));
}

void TestMdns::namesAreCompressed() {
  const QByteArray packet = dns::serialize(sampleResponse());
  // "_lanfile" is written once; every later use is a pointer.
  QCOMPARE(packet.count("_lanfile"), 1);
  // The host is the SRV target and the owner of three more records. Those are four uses, one of
  // them inside record data, and its letters may still occur only once.
  QCOMPARE(packet.count("myhost"), 1);
}

void TestMdns::malformedPacketsAreRefused_data() {
  QTest::addColumn<QByteArray>("packet");
  // The header is 12 bytes long, so the question's name starts at offset 12, written as 0c in the
  // pointers below.
  const QByteArray header1q = hex("000000000001000000000000");  // one question
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("short header") << hex("0000840000");
  // The label "_lan" is whole, but the packet ends before the closing zero byte, the type and the
  // class.
  QTest::newRow("question cut") << header1q + hex("045f6c616e");
  // The length byte 3f announces 63 bytes and one follows.
  QTest::newRow("label past end") << header1q + hex("3f41");
  QTest::newRow("pointer to itself") << header1q + hex("c00c00010001");
  // The pointer at offset 12 leads to offset 16, inside the question's own class field. The byte
  // there is zero and would end the name cleanly, so it is the forward direction that has to be
  // refused.
  QTest::newRow("forward pointer") << header1q + hex("c01000010001") + hex("0141") + hex("00");
  // The pointer at offset 14 goes back to 12, as a proper one does, but 12 is the start of the
  // same name. Following it would read the label "A" again and again, so comparing the target with
  // the pointer's own position is not enough.
  QTest::newRow("pointer loop") << header1q + hex("0141c00c00010001");
  // The top two bits of 40 are 01. A plain label has 00 there and a pointer has 11.
  QTest::newRow("reserved label type") << header1q + hex("4041") + hex("00010001");
  QByteArray longName;
  // Each label takes 64 bytes with its length byte, so five make 320. Every label is within its
  // own limit of 63 and only the total is too long.
  for (int i = 0; i < 5; ++i) longName += char(63) + QByteArray(63, 'a');
  QTest::newRow("name over 255") << header1q + longName + hex("0000010001");
  const QByteArray header1a = hex("000084000000000100000000");  // one answer
  // The record claims 255 bytes of data (00ff) and four are left in the packet.
  QTest::newRow("rdlength past end") << header1a + hex("0141000100010000007800ff0a000001");
  // All five bytes are present, so a bounds check alone would pass; an A record must have exactly
  // four.
  QTest::newRow("A of 5 bytes") << header1a + hex("01410000010001000000780005") + hex("0a00000102");
  // The data is 3 bytes long and its string claims 5, with two left inside the record. The limit
  // is the end of the record's data, not the end of the packet.
  QTest::newRow("TXT string past rdata") << header1a + hex("0141000010000100000078000305616263");
  // Six of the seven data bytes are priority, weight and port, and the seventh is a label length
  // of 1. The label and its closing zero can be read from the packet but lie outside the record.
  QTest::newRow("SRV name past rdata") << header1a + hex("014100002100010000007800070000000100500141") + hex("00");
  // Each of the four counts is 255 with nothing after the header, so a count may not be believed
  // before its records are read.
  QTest::newRow("counts without records") << hex("0000840000ff00ff00ff00ff");
}

void TestMdns::malformedPacketsAreRefused() {
  QFETCH(QByteArray, packet);
  QVERIFY(!dns::parse(packet).ok());
}

void TestMdns::addressChoice_data() {
  QTest::addColumn<QStringList>("listed");
  QTest::addColumn<QString>("chosen");
  QTest::newRow("hotspot wins") << QStringList{"192.168.1.20", "192.168.43.1"} << "192.168.43.1";
  QTest::newRow("10. beats home") << QStringList{"192.168.1.20", "10.0.0.8"} << "10.0.0.8";
  // Neither address ranks above the other, so the first one listed stays: a later address has to
  // score strictly higher to replace it.
  QTest::newRow("equal scores keep order") << QStringList{"192.168.1.20", "172.16.0.4"} << "192.168.1.20";
  QTest::newRow("p2p exact over prefix") << QStringList{"192.168.49.7", "10.1.1.1", "192.168.49.1"} << "192.168.49.1";
  // Loopback is no candidate even when nothing else is listed. The empty text stands for "no
  // address" in this table.
  QTest::newRow("loopback only") << QStringList{"127.0.0.1"} << "";
  QTest::newRow("nothing") << QStringList{} << "";
}

void TestMdns::addressChoice() {
  QFETCH(QStringList, listed);
  QFETCH(QString, chosen);
  MdnsService service(QStringLiteral("Windows-0001"), QStringLiteral("windows"));
  // The list is captured by value, so the lister can be called more than once and gives the same
  // addresses each time.
  service.setAddressLister([listed] {
    QList<IpAddress> out;
    for (const QString& a : listed) out << IpAddress(a);
    return out;
  });
  QCOMPARE(service._getLocalIPv4().value_or(QString()), chosen);
  if (chosen.isEmpty()) {
    // Having no address is not an error: the result is ok, holds no value, and the service stays
    // off the air.
    const auto started = service.startAdvertising(1234);
    QVERIFY(started.ok());
    QVERIFY(!started.value().has_value());
    QVERIFY(!service.isAdvertising());
  }
}

void TestMdns::txtAndInstanceConversion() {
  // The first matching string counts, so "ios" is ignored, and the blanks around the value are
  // trimmed.
  QCOMPARE(MdnsService::_parseTxt({"platform= mac ", "platform=ios"}, QStringLiteral("platform")),
           std::optional<QString>("mac"));
  // The key must be followed directly by the equals sign; a longer key that begins with the same
  // letters does not match.
  QCOMPARE(MdnsService::_parseTxt({"platformx=1"}, QStringLiteral("platform")), std::optional<QString>());
  MdnsFoundInstance f;
  f.name = dns::Name{"Pixel"} + dns::nameFromText(QStringLiteral("_lanfile._tcp.local"));
  f.target = dns::nameFromText(QStringLiteral("pixel-host"));
  f.port = 5000;
  // "abc" is not a number, so the port falls back to 5000, the one of the instance itself.
  f.txt = {"platform= mac ", "httpPort=abc"};
  f.ipv6 = {IpAddress(QStringLiteral("fe80::2"))};
  DeviceInfo d = MdnsService::deviceFromInstance(f);
  QCOMPARE(d.deviceName, QStringLiteral("Pixel._lanfile._tcp.local"));
  QCOMPARE(d.platform, QStringLiteral("mac"));
  QCOMPARE(d.port, qint64(5000));
  QCOMPARE(d.host, QStringLiteral("pixel-host"));
  QVERIFY(!d.ipv4);
  QCOMPARE(d.ipv6, std::optional<QString>(QStringLiteral("fe80::2")));
  // A readable httpPort takes precedence over the instance's port, 6001 over 5000 here. With the
  // platform string gone the platform becomes "unknown".
  f.txt = {"httpPort=6001"};
  // With several IPv4 addresses the first one goes into the base URL.
  f.ipv4 = {IpAddress(QStringLiteral("10.0.0.9")), IpAddress(QStringLiteral("10.0.0.10"))};
  d = MdnsService::deviceFromInstance(f);
  QCOMPARE(d.platform, QStringLiteral("unknown"));
  QCOMPARE(d.port, qint64(6001));
  QCOMPARE(d.baseUrl(), QStringLiteral("http://10.0.0.9:6001"));
  QVERIFY(!d.offersTls());
  // The offer of encrypted transfers: both strings, well formed, or nothing.
  const QByteArray fp = QByteArray("AB").repeated(32);
  f.txt = {"httpPort=6001", "tls=6002", "fp=" + fp};
  d = MdnsService::deviceFromInstance(f);
  QVERIFY(d.offersTls());
  QCOMPARE(d.securePort, qint64(6002));
  QCOMPARE(d.keyFingerprint, std::optional<QString>(QString::fromLatin1(fp.toLower())));
  // In turn: no fingerprint, no port, a port that is not a number, a fingerprint of two digits,
  // and a port above 65535. One bad half is enough to drop the whole offer.
  for (const QList<QByteArray>& partial : {QList<QByteArray>{"tls=6002"}, QList<QByteArray>{"fp=" + fp},
                                           QList<QByteArray>{"tls=x", "fp=" + fp}, QList<QByteArray>{"tls=6002", "fp=12"},
                                           QList<QByteArray>{"tls=70000", "fp=" + fp}}) {
    f.txt = partial;
    QVERIFY2(!MdnsService::deviceFromInstance(f).offersTls(), partial.join(' ').constData());
  }
}

void TestMdns::responderAndBrowserFindEachOther() {
  if (testLanAddress().isEmpty()) QSKIP("multicast runs only inside the test network namespace");
  MdnsService a(QStringLiteral("Windows-aaaa"), QStringLiteral("windows"));
  MdnsService b(QStringLiteral("Windows-bbbb"), QStringLiteral("windows"));
  const auto addrA = a.startAdvertising(4001);
  QVERIFY2(addrA.ok() && addrA.value(), qPrintable(addrA.error()));
  QVERIFY(a.isAdvertising());
  // The offer is set before advertising starts, so the announcement can carry it. Service a makes
  // none, which the loop below checks as the opposite case.
  b.setTlsOffer(4102, QString(64, QLatin1Char('c')));
  QVERIFY(b.startAdvertising(4002).value());
  b.setBrowseDuration(1500ms);
  const Result<QList<DeviceInfo>> found = await(b.discover());
  QVERIFY2(found.ok(), qPrintable(found.error()));
  QStringList names;
  for (const DeviceInfo& d : found.value()) names << d.deviceName;
  QVERIFY2(names.contains(QStringLiteral("Windows-aaaa._lanfile._tcp.local")), qPrintable(names.join(',')));
  QVERIFY(names.contains(QStringLiteral("Windows-bbbb._lanfile._tcp.local")));  // the controller drops itself
  // An instance may be heard several times during one browse but is listed once.
  QCOMPARE(names.count(QStringLiteral("Windows-aaaa._lanfile._tcp.local")), 1);
  for (const DeviceInfo& d : found.value()) {
    if (d.deviceName.startsWith(QStringLiteral("Windows-aaaa"))) {
      QCOMPARE(d.port, qint64(4001));
      QCOMPARE(d.platform, QStringLiteral("windows"));
      QCOMPARE(d.ipv4, *addrA.value());
      QVERIFY(!d.offersTls());
    }
    if (d.deviceName.startsWith(QStringLiteral("Windows-bbbb"))) {
      QCOMPARE(d.securePort, qint64(4102));
      QCOMPARE(d.keyFingerprint, std::optional<QString>(QString(64, QLatin1Char('c'))));
    }
  }
  a.stopAdvertising();
  b.stopAdvertising();
}

void TestMdns::secondAdvertisingAndGoodbye() {
  if (testLanAddress().isEmpty()) QSKIP("multicast runs only inside the test network namespace");
  MdnsService a(QStringLiteral("Windows-cccc"), QStringLiteral("windows"));
  QVERIFY(a.startAdvertising(4003).value());
  // The empty value has a second meaning here: in addressChoice it stands for no usable address,
  // so a caller needs isAdvertising() to tell the two apart.
  QCOMPARE(a.startAdvertising(4004).value(), std::optional<QString>());  // already up

  // A browser that saw the instance drops it from the pending list once goodbye arrives;
  // a new browse after the goodbye does not find it.
  a.stopAdvertising();
  QVERIFY(!a.isAdvertising());
  MdnsService b(QStringLiteral("Windows-dddd"), QStringLiteral("windows"));
  b.setBrowseDuration(1200ms);
  const auto found = await(b.discover());
  QVERIFY(found.ok());
  for (const DeviceInfo& d : found.value()) QVERIFY(!d.deviceName.startsWith(QStringLiteral("Windows-cccc")));
}

void TestMdns::interoperatesWithZeroconf() {
  if (testLanAddress().isEmpty()) QSKIP("multicast runs only inside the test network namespace");
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) QSKIP("python3 is not installed");
  MdnsService ours(QStringLiteral("Windows-eeee"), QStringLiteral("windows"));
  const auto address = ours.startAdvertising(4005);
  QVERIFY(address.ok() && address.value());

  // python3-zeroconf resolves our announcement and announces one of its own.
  const QString script = QStringLiteral(R"PY(
import socket, sys, time
from zeroconf import Zeroconf, ServiceInfo
zc = Zeroconf(interfaces=["%1"])
info = zc.get_service_info("_lanfile._tcp.local.", "Windows-eeee._lanfile._tcp.local.", timeout=3000)
if info is None:
    print("RESOLVE-FAILED", flush=True)
else:
    print("RESOLVED", info.port, info.properties[b"platform"].decode(), info.properties[b"httpPort"].decode(),
          info.properties[b"ip"].decode(), ",".join(info.parsed_addresses()), flush=True)
pub = ServiceInfo("_lanfile._tcp.local.", "Zeroconf Peer._lanfile._tcp.local.", port=4999,
                  properties={"platform": "android", "httpPort": "4998"}, server="zc-peer.local.",
                  addresses=[socket.inet_aton("%1")])
zc.register_service(pub)
print("REGISTERED", flush=True)
time.sleep(6)
zc.unregister_service(pub)
zc.close()
)PY")
                             .arg(testLanAddress());
  QProcess py;
  QByteArray out;
  // Merging the channels puts python's error output into out as well, so a failed check prints the
  // traceback.
  py.setProcessChannelMode(QProcess::MergedChannels);
  connect(&py, &QProcess::readyRead, this, [&] { out += py.readAll(); });
  py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
  QVERIFY(py.waitForStarted());
  // Waits with the event loop running, which delivers readyRead and so fills out. The second
  // condition ends the wait at once if the script dies, for example when the zeroconf module is
  // not installed.
  QTRY_VERIFY_WITH_TIMEOUT(out.contains("REGISTERED") || py.state() == QProcess::NotRunning, 15000);
  // The port comes first from the SRV record and then from the TXT string httpPort. The address
  // also appears twice, from the TXT string ip and from the address records, so both sources must
  // agree.
  const QByteArray expected =
      "RESOLVED 4005 windows 4005 " + address.value()->toUtf8() + " " + address.value()->toUtf8();
  QVERIFY2(out.contains(expected), out.constData());
  MdnsService browser(QStringLiteral("Windows-ffff"), QStringLiteral("windows"));
  // The script keeps its service registered for six seconds after printing REGISTERED, so a browse
  // of 2.5 seconds fits inside that time.
  browser.setBrowseDuration(2500ms);
  const auto found = await(browser.discover());
  // Placed before the checks, because a failing check returns from the function at once; this way
  // python normally gets to withdraw its service first.
  py.waitForFinished(15000);
  QVERIFY(found.ok());
  bool sawPeer = false;
  for (const DeviceInfo& d : found.value()) {
    if (d.deviceName == QStringLiteral("Zeroconf Peer._lanfile._tcp.local")) {
      sawPeer = true;
      QCOMPARE(d.platform, QStringLiteral("android"));
      // The peer's SRV port is 4999 and its httpPort is 4998, so this shows that the TXT value
      // wins for a foreign announcement too.
      QCOMPARE(d.port, qint64(4998));
      QCOMPARE(d.ipv4, testLanAddress());
    }
  }
  QVERIFY2(sawPeer, out.constData());
  ours.stopAdvertising();
}

void TestMdns::busyPortSkipsTheAnnouncement() {
  if (testLanAddress().isEmpty()) QSKIP("needs the test network namespace");
  // Another program holds port 5353 on both protocols without sharing it.
  QUdpSocket v4, v6;
  QVERIFY(v4.bind(QHostAddress(QHostAddress::AnyIPv4), 5353, QUdpSocket::DontShareAddress));
  const bool v6Bound = v6.bind(QHostAddress(QHostAddress::AnyIPv6), 5353, QUdpSocket::DontShareAddress);
  // The outcome of the IPv6 bind is not a condition of the test; holding the port on IPv4 is.
  Q_UNUSED(v6Bound);
  MdnsService service(QStringLiteral("Windows-busy"), QStringLiteral("windows"));
  const auto address = service.startAdvertising(4010);
  QVERIFY2(address.ok(), qPrintable(address.error()));
  // A busy port does not make startAdvertising fail: the caller still gets the local address, and
  // only isAdvertising() shows that nothing was announced. Browsing is useless without the port,
  // so discover() below reports an error naming it.
  QCOMPARE(address.value(), std::optional<QString>(service._getLocalIPv4()));
  QVERIFY(!service.isAdvertising());
  const auto browse = await(service.discover());
  QVERIFY(!browse.ok());
  QVERIFY(browse.error().contains(QStringLiteral("5353")));
}

void TestMdns::onLinkSources_data() {
  QTest::addColumn<QString>("sender");
  QTest::addColumn<bool>("onLink");
  QTest::newRow("same subnet") << "192.168.1.77" << true;
  QTest::newRow("own address") << "192.168.1.10" << true;
  QTest::newRow("other subnet") << "192.168.2.5" << false;
  QTest::newRow("public") << "203.0.113.9" << false;
  // Loopback and both link-local rows count as on-link although they lie in neither of the two
  // networks given to the check.
  QTest::newRow("loopback") << "127.0.0.1" << true;
  QTest::newRow("v4 link-local") << "169.254.3.4" << true;
  QTest::newRow("v6 link-local") << "fe80::1234" << true;
  QTest::newRow("v6 in own prefix") << "2001:db8:1::99" << true;
  QTest::newRow("v6 elsewhere") << "2001:db8:2::99" << false;
  QTest::newRow("v4-mapped") << "::ffff:192.168.1.80" << true;
  QTest::newRow("v4-mapped elsewhere") << "::ffff:10.9.9.9" << false;
}

void TestMdns::onLinkSources() {
  QFETCH(QString, sender);
  QFETCH(bool, onLink);
  const NetworkInterface::Entry v4{IpAddress(QStringLiteral("192.168.1.10")), 24};
  const NetworkInterface::Entry v6{IpAddress(QStringLiteral("2001:db8:1::1")), 64};
  QCOMPARE(isOnLinkSource(IpAddress(sender), {v4, v6}), onLink);
}

void TestMdns::interfacesOfTheHost() {
  // The kernel's list, as the sockets and the on-link check read it.
  const QList<NetworkInterface> all = networkInterfaces();
  const auto lo = std::find_if(all.begin(), all.end(), [](const NetworkInterface& i) { return i.name == QStringLiteral("lo"); });
  QVERIFY(lo != all.end());
  QVERIFY(lo->up && lo->loopback && lo->index > 0);
  QVERIFY(lo->hasAddressOf(IpAddress::IPv4Protocol));
  QVERIFY(isOnLinkSource(IpAddress(QStringLiteral("127.0.0.1")), lo->entries));
  // The loopback checks above hold on a normal host as well, so the skip comes only after them.
  if (testLanAddress().isEmpty()) QSKIP("the rest needs the test network namespace");
  const IpAddress lan(testLanAddress());
  const auto veth = std::find_if(all.begin(), all.end(), [&lan](const NetworkInterface& i) {
    return std::any_of(i.entries.begin(), i.entries.end(), [&lan](const NetworkInterface::Entry& e) { return e.ip == lan; });
  });
  QVERIFY(veth != all.end());
  // Loopback is the first interface of a network namespace, so one added later has a higher index.
  QVERIFY(veth->up && veth->multicast && !veth->loopback && veth->index > lo->index);
  for (const NetworkInterface::Entry& e : veth->entries) {
    if (e.ip == lan) QCOMPARE(e.prefixLength, 24);
    // Link-local IPv6 addresses name their interface, as the kernel's scope does.
    if (e.ip.isLinkLocal() && e.ip.protocol() == IpAddress::IPv6Protocol) QCOMPARE(e.ip.scopeId(), veth->name);
  }
  // A neighbour on the namespace's network is on-link; one a subnet away is not.
  const quint32 neighbour = (lan.toIPv4Address() & 0xFFFFFF00u) | 0x7Bu;
  QVERIFY(isOnLinkSource(IpAddress(neighbour), veth->entries));
  QVERIFY(!isOnLinkSource(IpAddress(neighbour ^ 0x100u), veth->entries));
}

void TestMdns::offLinkQueryGetsNoAnswer() {
  if (testLanAddress().isEmpty()) QSKIP("multicast runs only inside the test network namespace");
  // A one-shot query (from a port other than 5353) is answered directly to its sender,
  // unless the sender is not on one of this host's networks.
  MdnsServiceDescription service;
  service.instanceName = QStringLiteral("Windows-eeee");
  service.serviceType = QStringLiteral("_lanfile._tcp");
  service.domain = QStringLiteral("local");
  service.targetHost = QStringLiteral("eeee.local");
  service.port = 4005;
  service.address = IpAddress(testLanAddress());
  MdnsResponder responder(service);
  QVERIFY(responder.start().ok());
  // Sends one query from a new socket and tells whether a reply came. The new socket keeps a late
  // reply to the first call from counting for the second.
  auto ask = [&]() {
    QUdpSocket asker;
    // Port 0 lets the system pick a free port, which makes this a one-shot query. A failed bind
    // also returns false; the first call, which must succeed, shows that the setup works.
    if (!asker.bind(QHostAddress(testLanAddress()), 0)) return false;
    dns::Message q;
    q.id = 0x4242;
    dns::Question question;
    question.name = responder.serviceName();
    question.type = dns::PTR;
    q.questions << question;
    // The spy is connected before the query is sent. wait() then returns true as soon as a
    // datagram arrives, or false after 800 ms.
    QSignalSpy answered(&asker, &QUdpSocket::readyRead);
    asker.writeDatagram(dns::serialize(q), QHostAddress(MdnsTransport::groupV4().toString()), MdnsTransport::kPort);
    return answered.wait(800);
  };
  QVERIFY2(ask(), "an on-link query got no answer");
  // The same query, with this host's networks seen as elsewhere: no answer.
  responder.setLocalNetworks([] {
    return QList<NetworkInterface::Entry>{{IpAddress(QStringLiteral("192.168.77.1")), 24}};
  });
  // The responder is still running with its sockets open, so the replaced network list has to take
  // effect without a restart.
  QVERIFY(!ask());
  responder.stop();
}

QTEST_GUILESS_MAIN(TestMdns)
#include "tst_mdns.moc"
