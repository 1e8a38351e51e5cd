/*
 * Reads IPv4 and IPv6 literals into byte arrays through inet_pton, which writes them in network
 * order.
 */
#include "platform/AddressText.h"

#include <arpa/inet.h>

namespace Platform {

static_assert(kIPv4TextSize == INET_ADDRSTRLEN);

std::optional<IPv4Address> ParseIPv4Literal(const std::string& text) {
  IPv4Address address;
  // Malformed text gives 0, not a negative value, hence the comparison with 1.
  if (::inet_pton(AF_INET, text.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

std::optional<IPv6Address> ParseIPv6Literal(const std::string& text) {
  IPv6Address address;
  if (::inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

}  // namespace Platform
