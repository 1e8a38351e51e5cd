#pragma once
// Address literals, the stand-in for Windows Sockets' InetPton: the dotted text of an IPv4 address and the
// text form of an IPv6 address, read into network-order bytes.
//
// Only the address itself is read: a text with brackets, a zone ("%eth0"), a port or blanks around it is no
// literal, nor is an IPv4 address in another form than four decimal numbers up to 255 ("1.2.3" and
// "0x7f.0.0.1" are refused, as InetPton refuses them). Pure functions, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

using IPv4Address = std::array<std::uint8_t, 4>;   // network order
using IPv6Address = std::array<std::uint8_t, 16>;  // network order

// The longest dotted text of an IPv4 address with its ending NUL ("255.255.255.255"), INET_ADDRSTRLEN.
inline constexpr std::size_t kIPv4TextSize = 16;

// The address `text` writes as four dotted decimal numbers; nothing when it is no IPv4 literal.
std::optional<IPv4Address> ParseIPv4Literal(const std::string& text);
// The address `text` writes in IPv6's text form (with "::" and a trailing dotted IPv4 part allowed);
// nothing when it is no IPv6 literal.
std::optional<IPv6Address> ParseIPv6Literal(const std::string& text);

}  // namespace Platform
