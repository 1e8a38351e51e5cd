#include "platform/RouteTable.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

// A field of the table: hexadecimal digits only, the 32 bits as the kernel holds them.
bool ParseHex(const std::string& field, std::uint32_t& value) {
  if (field.empty() || field.size() > 8 || field.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  value = static_cast<std::uint32_t>(std::stoul(field, nullptr, 16));
  return true;
}

}  // namespace

std::vector<DefaultGateway> ReadDefaultGateways(const std::string& table) {
  std::vector<DefaultGateway> gateways;
  std::ifstream in(table);
  std::string line;
  // The first line names the columns.
  if (!std::getline(in, line)) {
    return gateways;
  }
  while (std::getline(in, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::istringstream fields(line);
    std::string name, destinationText, gatewayText, flagsText, refCount, use, metric, maskText;
    if (!(fields >> name >> destinationText >> gatewayText >> flagsText >> refCount >> use >> metric >> maskText)) {
      continue;
    }
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    std::uint32_t flags = 0;
    std::uint32_t mask = 0;
    if (!ParseHex(destinationText, destination) || !ParseHex(gatewayText, gateway) || !ParseHex(flagsText, flags) ||
        !ParseHex(maskText, mask)) {
      continue;
    }
    if (destination != 0 || mask != 0 || gateway == 0 || (flags & RTF_UP) == 0 || (flags & RTF_GATEWAY) == 0) {
      continue;
    }
    // The kernel writes the address's bytes as one number of this machine's order: the same number is
    // the address again.
    in_addr address{};
    address.s_addr = gateway;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
      gateways.push_back({name, text});
    }
  }
  return gateways;
}

}  // namespace Platform
