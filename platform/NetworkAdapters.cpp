/*
 * Turns the getifaddrs list, which can hold several entries for one interface, into one record per
 * interface, matched by name, with its IPv4 addresses and masks gathered as dotted text.
 */
#include "platform/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "platform/SystemError.h"

namespace Platform {

namespace {

// The caller makes sure the address is IPv4, as the cast does not check the family. A null one,
// such as a missing netmask, gives an empty string because the buffer starts zeroed.
std::string DottedText(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  if (address != nullptr) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

DWORD ListNetworkAdapters(std::vector<NetworkAdapter>& adapters) {
  adapters.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    const int err = errno;
    SetLastErrno(err);
    return Win32ErrorFromErrno(err);
  }
  // The system lists an interface once per address (and once for its link): the first entry gives its flags.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                [&](const NetworkAdapter& known) { return known.name == entry->ifa_name; });
    if (adapter == adapters.end()) {
      NetworkAdapter found;
      found.name = entry->ifa_name;
      found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      found.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
      adapters.push_back(std::move(found));
      adapter = adapters.end() - 1;
    }
    // An entry without an IPv4 address still leaves its adapter listed; two AF_INET entries for
    // eth0 give one adapter with two addresses.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      adapter->ipv4.push_back({DottedText(entry->ifa_addr), DottedText(entry->ifa_netmask)});
    }
  }
  ::freeifaddrs(list);
  return kErrorSuccess;
}

}  // namespace Platform
