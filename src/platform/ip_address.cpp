/*
 * Holds an address as a protocol tag plus either a host-order IPv4 number or sixteen IPv6 bytes,
 * and converts it from and to text and socket structures. Constructors that read outside input
 * leave the default null state when it does not fit. _v4View is the shared route by which
 * IPv4-mapped IPv6 addresses are treated as IPv4 in the loopback, link-local and converting
 * comparisons; subnet tests and strict equality keep the two protocols apart.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QHashFunctions>
#include <algorithm>
#include <cstring>

namespace {
constexpr quint8 kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

IpAddress::IpAddress(SpecialAddress special) {
  switch (special) {
    case LocalHost:
      *this = IpAddress(quint32(INADDR_LOOPBACK));
      break;
    case AnyIPv4:
      *this = IpAddress(quint32(0));
      break;
    case AnyIPv6:
      // _v6 is already all zeros by its default, which is the address ::.
      _protocol = IPv6Protocol;
      break;
  }
}

IpAddress::IpAddress(quint32 ip4) : _protocol(IPv4Protocol), _v4(ip4) {}

IpAddress::IpAddress(const quint8* ip6) : _protocol(IPv6Protocol) { std::memcpy(_v6.data(), ip6, 16); }

IpAddress::IpAddress(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.contains(QLatin1Char(':'))) {
    const qsizetype percent = trimmed.indexOf(QLatin1Char('%'));
    const QByteArray address = (percent < 0 ? trimmed : trimmed.left(percent)).toLatin1();
    in6_addr a{};
    if (::inet_pton(AF_INET6, address.constData(), &a) != 1) return;
    *this = IpAddress(a.s6_addr);
    // Set after the assignment above, which replaces the whole object and would wipe the scope.
    if (percent >= 0) setScopeId(trimmed.mid(percent + 1));
    return;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, trimmed.toLatin1().constData(), &a) != 1) return;
  *this = IpAddress(quint32(ntohl(a.s_addr)));
}

IpAddress::IpAddress(const sockaddr* address) {
  if (!address) return;
  if (address->sa_family == AF_INET) {
    *this = IpAddress(quint32(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr)));
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    *this = IpAddress(in6->sin6_addr.s6_addr);
    // Prefers the interface name and falls back to the number when the index has no name, so scope
    // 3 may read "eth0" or "3".
    if (in6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      setScopeId(::if_indextoname(in6->sin6_scope_id, name) ? QString::fromLocal8Bit(name)
                                                              : QString::number(in6->sin6_scope_id));
    }
  }
}

bool IpAddress::_v4View(quint32* v4) const {
  if (_protocol == IPv4Protocol) {
    *v4 = _v4;
    return true;
  }
  if (_protocol == IPv6Protocol && std::memcmp(_v6.data(), kMappedPrefix, 12) == 0) {
    *v4 = quint32(_v6[12]) << 24 | quint32(_v6[13]) << 16 | quint32(_v6[14]) << 8 | _v6[15];
    return true;
  }
  return false;
}

quint32 IpAddress::toIPv4Address(bool* ok) const {
  quint32 v4 = 0;
  const bool has = _v4View(&v4);
  if (ok) *ok = has;
  return has ? v4 : 0;
}

IpAddress::V6Bytes IpAddress::toIPv6Address() const {
  if (_protocol != IPv4Protocol) return _v6;
  V6Bytes mapped{};
  if (_v4 == 0) return mapped;  // the any-address of one is the other's
  std::memcpy(mapped.data(), kMappedPrefix, 12);
  mapped[12] = quint8(_v4 >> 24);
  mapped[13] = quint8(_v4 >> 16);
  mapped[14] = quint8(_v4 >> 8);
  mapped[15] = quint8(_v4);
  return mapped;
}

QString IpAddress::toString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (_protocol == IPv4Protocol) {
    const in_addr a{htonl(_v4)};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
  }
  if (_protocol != IPv6Protocol) return {};
  in6_addr a{};
  std::memcpy(a.s6_addr, _v6.data(), 16);
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  QString out = QString::fromLatin1(text);
  if (!_scope.isEmpty()) out += QLatin1Char('%') + _scope;
  return out;
}

void IpAddress::setScopeId(const QString& scope) {
  if (_protocol == IPv6Protocol) _scope = scope;
}

bool IpAddress::isLoopback() const {
  quint32 v4 = 0;
  if (_v4View(&v4)) return (v4 >> 24) == 127;
  static constexpr V6Bytes kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return _protocol == IPv6Protocol && _v6 == kLoopback;
}

bool IpAddress::isLinkLocal() const {
  quint32 v4 = 0;
  // 0xA9FE is 169.254 in the top sixteen bits.
  if (_v4View(&v4)) return (v4 >> 16) == 0xA9FE;
  // Ten bits are compared, so the second byte may run from 0x80 to 0xBF.
  return _protocol == IPv6Protocol && _v6[0] == 0xFE && (_v6[1] & 0xC0) == 0x80;
}

bool IpAddress::isInSubnet(const IpAddress& subnet, int prefixLength) const {
  if (_protocol == UnknownProtocol || subnet._protocol != _protocol || prefixLength < 0) return false;
  if (_protocol == IPv4Protocol) {
    if (prefixLength >= 32) return _v4 == subnet._v4;
    // Shifting a 32-bit value by 32 is undefined, hence the separate zero case; a prefix of 24
    // shifts by 8 and gives 0xFFFFFF00.
    const quint32 mask = prefixLength == 0 ? 0 : ~quint32(0) << (32 - prefixLength);
    return (_v4 & mask) == (subnet._v4 & mask);
  }
  const int bits = std::min(prefixLength, 128);
  // Whole bytes are compared first and the leftover bits after: prefix 10 compares one byte, then
  // the next under mask 0xC0.
  const int whole = bits / 8;
  if (std::memcmp(_v6.data(), subnet._v6.data(), size_t(whole)) != 0) return false;
  // Also keeps _v6[whole] in range, since 128 bits make whole 16, one past the last byte.
  if (bits % 8 == 0) return true;
  const quint8 mask = quint8(0xFF << (8 - bits % 8));
  return (_v6[whole] & mask) == (subnet._v6[whole] & mask);
}

// The scope takes no part, so fe80::1 on two interfaces compares equal.
bool IpAddress::isEqual(const IpAddress& other, ConversionMode mode) const {
  if (_protocol == other._protocol) {
    if (_protocol == IPv4Protocol) return _v4 == other._v4;
    if (_protocol == IPv6Protocol) return _v6 == other._v6;
    return true;  // both null
  }
  if (mode != ConvertV4MappedToIPv4 || isNull() || other.isNull()) return false;
  quint32 a = 0, b = 0;
  return _v4View(&a) && other._v4View(&b) && a == b;
}

size_t qHash(const IpAddress& address, size_t seed) {
  // IPv4 and its mapped IPv6 form hash by different routes, which fits operator==, where they are
  // unequal.
  if (address.protocol() == IpAddress::IPv4Protocol) return qHash(address.toIPv4Address(), seed);
  const IpAddress::V6Bytes bytes = address.toIPv6Address();
  return qHashBits(bytes.data(), bytes.size(), seed);
}
