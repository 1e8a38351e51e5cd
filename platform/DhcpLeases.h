#pragma once
// The DHCP leases of the machine's network interfaces, the stand-in for the DHCP part of the adapters'
// information (GetAdaptersInfo's DHCP server) and for WinHTTP's search of a proxy script by DHCP (option
// 252, "wpad").
//
// The leases come from NetworkManager over the system bus (each device's DHCP4Config and its options), the
// only program on a desktop that holds them. Where NetworkManager does not run or does not manage an
// interface (a server with systemd-networkd, a container), that interface has no lease here: the system
// keeps the lease in the DHCP client's own files, which no other program may read.

#include <chrono>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

struct DhcpLease {
  std::string interfaceName;  // "eth0"
  std::string serverAddress;  // the DHCP server's address (option 54); empty when the lease does not say
  std::string wpadUrl;        // the proxy script's address the server offers (option 252); usually empty
};

// The leases NetworkManager holds, one per device with a DHCPv4 configuration, in its order of devices.
// Returns 0, or 2 (file not found) when no system bus or no NetworkManager answers; every call to the bus
// is bounded by `limit` (the system bus address comes from $DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket). Any thread: each call opens a bus connection of its own and closes it.
DWORD ReadDhcpLeases(std::vector<DhcpLease>& leases, std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

}  // namespace Platform
