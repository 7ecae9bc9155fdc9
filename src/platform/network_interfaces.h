#pragma once

#include "platform/ip_address.h"
#include <QList>
#include <QString>

// The host's network interfaces as the kernel lists them (getifaddrs), with their flags and
// addresses.
struct NetworkInterface {
  struct Entry {
    IpAddress ip;  // link-local IPv6 addresses carry the interface's name as their scope
    int prefixLength = -1;
  };
  QString name;
  unsigned index = 0;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  QList<Entry> entries;

  bool hasAddressOf(IpAddress::Protocol protocol) const;
};

QList<NetworkInterface> networkInterfaces();
