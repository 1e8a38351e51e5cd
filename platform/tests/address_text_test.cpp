// Address literals read into network-order bytes, and the texts that are no literal.
#include "platform/AddressText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Platform::IPv4Address;
using Platform::IPv6Address;
using Platform::ParseIPv4Literal;
using Platform::ParseIPv6Literal;

// Each parser takes only its own family. The dotted text is refused by the IPv6 parser here, and
// "::1" is refused by the IPv4 one in the next test.
TEST(AddressTextTest, DottedTextGivesItsFourBytesInOrder) {
  EXPECT_EQ(ParseIPv4Literal("127.0.0.1"), (IPv4Address{127, 0, 0, 1}));
  EXPECT_EQ(ParseIPv4Literal("10.200.3.255"), (IPv4Address{10, 200, 3, 255}));
  EXPECT_EQ(ParseIPv4Literal("0.0.0.0"), (IPv4Address{0, 0, 0, 0}));
  EXPECT_FALSE(ParseIPv6Literal("127.0.0.1"));
}

TEST(AddressTextTest, Ipv6TextGivesItsSixteenBytesInOrder) {
  EXPECT_EQ(ParseIPv6Literal("::1"), (IPv6Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The text writes three groups, so "::" stands for five zero groups. Each group gives two bytes,
  // high byte first: 12 becomes 0x00, 0x12.
  EXPECT_EQ(ParseIPv6Literal("fe80::12:abcd"),
            (IPv6Address{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xab, 0xcd}));
  // A dotted tail fills the last four bytes in decimal, right after the ffff group in bytes 10 and
  // 11.
  EXPECT_EQ(ParseIPv6Literal("::ffff:192.168.1.2"),
            (IPv6Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 2}));
  EXPECT_FALSE(ParseIPv4Literal("::1"));
}

// Names, partial and decorated forms are no literal: a caller takes them for host names.
TEST(AddressTextTest, TextsThatAreNoLiteralGiveNothing) {
  // The bad forms include a missing or extra part, a value over 255, hexadecimal, a space at
  // either end, a port and an empty part.
  const std::vector<std::string> notIPv4 = {"",           "localhost",  "1.2.3",    "1.2.3.4.5",
                                            "256.0.0.1",  "0x7f.0.0.1", "1.2.3.4 ", " 1.2.3.4",
                                            "1.2.3.4:80", "1..2.3",     "a.b.c.d"};
  for (const std::string& text : notIPv4) EXPECT_FALSE(ParseIPv4Literal(text)) << text;
  // Brackets and a zone suffix are refused too, as are a ninth group, a third colon and a digit
  // beyond f.
  const std::vector<std::string> notIPv6 = {"",    "example.org", "[::1]", "fe80::1%eth0", "1:2:3:4:5:6:7:8:9",
                                            ":::", "g::1"};
  for (const std::string& text : notIPv6) EXPECT_FALSE(ParseIPv6Literal(text)) << text;
}

}  // namespace
