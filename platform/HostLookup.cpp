/*
 * Turns host names into IPv4 addresses through the system resolver and picks an address of this
 * computer from its interface list. Both lookups go through Resolve: LookupIPv4 asks for IPv4
 * alone and drops the verdict, while LookupHost asks for any family, so a host with only IPv6
 * addresses counts as resolved with an empty list. Nothing is kept between calls.
 */
#include "platform/HostLookup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

// Resolves `host` for a stream connection, of `family` (AF_INET, or AF_UNSPEC for any); false when it does not
// resolve. The IPv4 addresses found go to `addresses`, in the resolver's order, each once.
bool Resolve(const std::string& host, int family, std::vector<IPv4Address>& addresses) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type the resolver may list the same address once per type (stream, datagram,
  // raw).
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    IPv4Address address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

std::vector<IPv4Address> LookupIPv4(const std::string& host) {
  std::vector<IPv4Address> addresses;
  Resolve(host, AF_INET, addresses);
  return addresses;
}

HostAddresses LookupHost(const std::string& host) {
  HostAddresses found;
  found.resolved = Resolve(host, AF_UNSPEC, found.ipv4);
  return found;
}

std::string LocalIPv4Address() {
  std::string text = "127.0.0.1";
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return text;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    IPv4Address address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
    text = IPv4ToText(address);
    break;
  }
  ::freeifaddrs(interfaces);
  return text;
}

std::string IPv4ToText(const IPv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

}  // namespace Platform
