#pragma once

#include <QString>

#include "models/device_info.h"
#include "utils/result.h"

// Reads an address a user typed to reach a peer without discovery: "ip:port",
// "[ipv6]:port" or "http://host:port" (a trailing "/" allowed). Anything else is refused
// with an error code: "address_empty", "address_invalid", "address_scheme" (not http),
// "address_path" (a path, query, fragment or credentials), "address_no_port",
// "address_port" (not 1 to 65535), "address_ip", "address_ipv6", "address_ipv6_form" (an
// IPv6 address without brackets). The peer is named by its address until it answers.
Result<DeviceInfo> parsePeerAddress(const QString& input);
