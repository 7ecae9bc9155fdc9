/*
 * Turns the flat list from getifaddrs, which has one element per address, into one
 * NetworkInterface per name with its addresses gathered under it. Flags and index come from the
 * first element seen for a name. If the system call fails, the result is an empty list.
 */
#include "platform/network_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <arpa/inet.h>

#include <algorithm>
#include <bit>

namespace {
int prefixOf(const sockaddr* mask) {
  if (!mask) return -1;
  int bits = 0;
  if (mask->sa_family == AF_INET) {
    bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  } else if (mask->sa_family == AF_INET6) {
    for (const unsigned char byte : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr)
      bits += std::popcount(byte);
  } else {
    return -1;
  }
  return bits;
}
}  // namespace

bool NetworkInterface::hasAddressOf(IpAddress::Protocol protocol) const {
  for (const Entry& e : entries)
    if (e.ip.protocol() == protocol) return true;
  return false;
}

QList<NetworkInterface> networkInterfaces() {
  QList<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    const QString name = QString::fromLocal8Bit(a->ifa_name);
    auto it = std::find_if(out.begin(), out.end(), [&name](const NetworkInterface& i) { return i.name == name; });
    if (it == out.end()) {
      NetworkInterface i;
      i.name = name;
      i.index = ::if_nametoindex(a->ifa_name);
      i.up = a->ifa_flags & IFF_UP;
      i.loopback = a->ifa_flags & IFF_LOOPBACK;
      i.multicast = a->ifa_flags & IFF_MULTICAST;
      out << i;
      // Appending may move the list's storage, so the iterator is taken afresh.
      it = out.end() - 1;
    }
    NetworkInterface::Entry e;
    // A link-local IPv6 address comes with its interface's name as scope.
    e.ip = IpAddress(a->ifa_addr);
    // Skipped only after the interface was added, so one without any IP address is still listed,
    // with no entries.
    if (e.ip.isNull()) continue;  // no address, or the link layer's own entry
    e.prefixLength = prefixOf(a->ifa_netmask);
    it->entries << e;
  }
  ::freeifaddrs(list);
  return out;
}
