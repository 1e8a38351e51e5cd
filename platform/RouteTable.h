#pragma once
// The kernel's IPv4 route table (/proc/net/route), the stand-in for the gateway lists of the adapters'
// information: the gateways of the default routes.

#include <string>
#include <vector>

namespace Platform {

struct DefaultGateway {
  std::string interfaceName;
  std::string address;  // dotted IPv4

  friend bool operator==(const DefaultGateway&, const DefaultGateway&) = default;
};

// The gateways of the default routes that are up (destination and mask 0.0.0.0, through a gateway), in the
// table's order; lines the table's form does not allow are passed over. Empty when `table` cannot be read.
// Any thread.
std::vector<DefaultGateway> ReadDefaultGateways(const std::string& table = "/proc/net/route");

}  // namespace Platform
