#pragma once
// Host name lookups, the stand-in for Windows Sockets' gethostbyname, and the computer's own IPv4
// address.

#include <string>
#include <vector>

#include "platform/AddressText.h"

namespace Platform {

// The IPv4 addresses of `host` (a name or dotted text) in the order the resolver gives them, each once;
// empty when the name does not resolve to any. Blocks for as long as the resolver takes. Any thread.
std::vector<IPv4Address> LookupIPv4(const std::string& host);

// The IPv4 address of the first interface that is up and not the loopback, as dotted text; "127.0.0.1"
// when there is none.
std::string LocalIPv4Address();

// Dotted text of an address.
std::string IPv4ToText(const IPv4Address& address);

}  // namespace Platform
