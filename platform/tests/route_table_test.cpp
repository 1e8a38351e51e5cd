// The gateways of the default routes, as the kernel's route table gives them.
#include "platform/RouteTable.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace {

using Platform::DefaultGateway;
using Platform::ReadDefaultGateways;

// An address field of the table for `dotted`, as the kernel writes it on this machine.
std::string Field(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1);
  char text[9] = {};
  std::snprintf(text, sizeof text, "%08X", address.s_addr);
  return text;
}

TEST(RouteTableTest, OnlyTheDefaultRoutesThatAreUpGiveTheirGateways) {
  TestSupport::TempFolder temp;
  const std::string table = (temp.path() / "route").string();
  const std::string tail = "\t0\t0\t0\n";
  std::ofstream(table) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                       // the default route through a gateway
                       << "eth0\t00000000\t" << Field("192.168.1.1") << "\t0003\t0\t0\t100\t00000000"
                       << tail
                       // the network the adapter is on, without a gateway
                       << "eth0\t" << Field("192.168.1.0") << "\t00000000\t0001\t0\t0\t100\t" << Field("255.255.255.0")
                       << tail
                       // a default route without a gateway (a tunnel)
                       << "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000"
                       << tail
                       // a default route that is not up
                       << "eth1\t00000000\t" << Field("10.0.0.254") << "\t0002\t0\t0\t200\t00000000"
                       << tail
                       // a route to a network through a gateway: no default route
                       << "eth2\t" << Field("172.16.0.0") << "\t" << Field("172.16.0.1") << "\t0003\t0\t0\t100\t"
                       << Field("255.240.0.0")
                       << tail
                       // lines the table's form does not allow
                       << "broken\tzz\n"
                       << "eth3\t00000000\t0x0A0A\t0003\t0\t0\t100\t00000000" << tail << "wlan0\t00000000\t"
                       << Field("10.0.10.1") << "\t0003\t0\t0\t600\t00000000" << tail;
  EXPECT_EQ(ReadDefaultGateways(table), (std::vector<DefaultGateway>{{"eth0", "192.168.1.1"}, {"wlan0", "10.0.10.1"}}));
}

TEST(RouteTableTest, ATableThatCannotBeReadGivesNoGateway) {
  TestSupport::TempFolder temp;
  EXPECT_TRUE(ReadDefaultGateways((temp.path() / "none").string()).empty());
  std::ofstream(temp.path() / "empty");
  EXPECT_TRUE(ReadDefaultGateways((temp.path() / "empty").string()).empty());
}

}  // namespace
