#pragma once

#include <QString>

struct DeviceInfo;

// The name of a peer as its user gave it. A peer found by browsing is recorded under its
// full service-instance name ("Laptop._lanfile._tcp.local"), which the protocol needs; on
// screen only the instance label counts. The label's DNS-SD escapes ("\." for a dot inside
// the label, "\\" for a backslash, "\DDD" for a byte in decimal, RFC 6763 section 4.3)
// are undone. A name without the service suffix (one a pairing message carried) is shown
// as it is.
QString peerDisplayName(const QString& deviceName);
QString peerDisplayName(const DeviceInfo& device);
