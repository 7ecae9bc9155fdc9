#pragma once

#include <QString>
#include <QtGlobal>
#include <array>

struct sockaddr;

// An IPv4 or IPv6 address, with the scope (interface) of a link-local IPv6 one: what the
// program keeps, compares and prints of the network's addresses. Text is read strictly: four
// decimal numbers for IPv4, the standard forms for IPv6 (with an optional "%scope").
class IpAddress {
 public:
  enum Protocol { UnknownProtocol = -1, IPv4Protocol = 0, IPv6Protocol = 1 };
  enum SpecialAddress { LocalHost, AnyIPv4, AnyIPv6 };
  // Whether an IPv4 address and the same one mapped into IPv6 (::ffff:a.b.c.d) are equal.
  enum ConversionMode { StrictConversion, ConvertV4MappedToIPv4 };
  using V6Bytes = std::array<quint8, 16>;

  IpAddress() = default;
  IpAddress(SpecialAddress special);
  explicit IpAddress(quint32 ip4);
  explicit IpAddress(const quint8* ip6);  // 16 bytes, network order
  explicit IpAddress(const QString& text);  // null when the text is not an address
  explicit IpAddress(const sockaddr* address);  // AF_INET or AF_INET6; null otherwise

  Protocol protocol() const { return _protocol; }
  bool isNull() const { return _protocol == UnknownProtocol; }
  // The IPv4 address, also of an IPv4-mapped IPv6 one; `ok` says whether there is one.
  quint32 toIPv4Address(bool* ok = nullptr) const;
  // IPv6 bytes; an IPv4 address comes mapped (::ffff:a.b.c.d), 0.0.0.0 as ::.
  V6Bytes toIPv6Address() const;
  QString toString() const;
  QString scopeId() const { return _scope; }
  void setScopeId(const QString& scope);

  bool isLoopback() const;   // 127.0.0.0/8, ::1
  bool isLinkLocal() const;  // 169.254.0.0/16, fe80::/10
  bool isInSubnet(const IpAddress& subnet, int prefixLength) const;
  bool isEqual(const IpAddress& other, ConversionMode mode = StrictConversion) const;
  bool operator==(const IpAddress& other) const { return isEqual(other); }
  bool operator!=(const IpAddress& other) const { return !isEqual(other); }

 private:
  // The IPv4 address this one is or maps, when it does.
  bool _v4View(quint32* v4) const;

  Protocol _protocol = UnknownProtocol;
  quint32 _v4 = 0;
  V6Bytes _v6{};
  QString _scope;
};

size_t qHash(const IpAddress& address, size_t seed = 0);
