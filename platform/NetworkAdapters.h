#pragma once
// The machine's network interfaces with their IPv4 addresses, the stand-in for the adapters' information
// (GetAdaptersInfo) as far as the system report shows it; their gateways are in RouteTable.h.

#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

struct NetworkAdapter {
  std::string name;  // the interface's name ("eth0"), which also describes it
  bool loopback = false;
  bool pointToPoint = false;
  struct Address {
    std::string address;  // dotted IPv4
    std::string mask;     // dotted IPv4; empty when the system gives none
  };
  std::vector<Address> ipv4;
};

// Every interface the system lists, in its order, whether up or not, each with its IPv4 addresses in that
// order. Returns 0, or the Win32 error of the failed listing (LastErrno its errno). Any thread.
DWORD ListNetworkAdapters(std::vector<NetworkAdapter>& adapters);

}  // namespace Platform
