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

// What the resolver knows of `host` (a name or address text) for a connection: whether it resolves at all,
// to addresses of any family, and its IPv4 addresses in the resolver's order, each once (empty for a host
// with IPv6 addresses only). Blocks for as long as the resolver takes. Any thread.
struct HostAddresses {
  bool resolved = false;
  std::vector<IPv4Address> ipv4;
};
HostAddresses LookupHost(const std::string& host);

// The IPv4 address of the first interface that is up and not the loopback, as dotted text; "127.0.0.1"
// when there is none.
std::string LocalIPv4Address();

// Dotted text of an address.
std::string IPv4ToText(const IPv4Address& address);

}  // namespace Platform
