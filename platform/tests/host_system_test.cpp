// What the machine runs on, as the system report shows it: host lookups, the network adapters, the kernel
// and the processors, against what the system itself says.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostLookup.h"
#include "platform/NetworkAdapters.h"
#include "platform/SystemInfo.h"

namespace {

TEST(HostLookupTest, AHostResolvesToItsIPv4AddressesOrToNoneWhenItHasIPv6OnesOnly) {
  struct Case {
    const char* host;
    bool resolved;
    std::vector<std::string> ipv4;
  };
  const Case cases[] = {
      {"127.0.0.1", true, {"127.0.0.1"}},
      {"::1", true, {}},                    // an address of IPv6 only: it resolves, with no IPv4 address
      {"no-such-host.invalid", false, {}},  // the domain that never resolves
      {"", false, {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.host);
    const Platform::HostAddresses found = Platform::LookupHost(item.host);
    EXPECT_EQ(found.resolved, item.resolved);
    std::vector<std::string> texts;
    for (const Platform::IPv4Address& address : found.ipv4) {
      texts.push_back(Platform::IPv4ToText(address));
    }
    EXPECT_EQ(texts, item.ipv4);
  }
}

TEST(NetworkAdaptersTest, TheLoopbackIsListedWithItsAddressAndMask) {
  std::vector<Platform::NetworkAdapter> adapters;
  ASSERT_EQ(Platform::ListNetworkAdapters(adapters), 0u);
  const Platform::NetworkAdapter* loopback = nullptr;
  for (const Platform::NetworkAdapter& adapter : adapters) {
    EXPECT_FALSE(adapter.name.empty());
    if (adapter.name == "lo") loopback = &adapter;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_TRUE(loopback->loopback);
  EXPECT_FALSE(loopback->pointToPoint);
  ASSERT_FALSE(loopback->ipv4.empty());
  EXPECT_EQ(loopback->ipv4.front().address, "127.0.0.1");
  EXPECT_EQ(loopback->ipv4.front().mask, "255.0.0.0");
}

TEST(SystemInfoTest, TheKernelAndTheProcessorsAreTheOnesTheSystemNames) {
  Platform::KernelVersion version;
  ASSERT_EQ(Platform::GetKernelVersion(version), 0u);
  std::ifstream release("/proc/sys/kernel/osrelease");
  std::string expected;
  std::getline(release, expected);
  EXPECT_EQ(version.release, expected);
  EXPECT_FALSE(version.machine.empty());
  const long processors = Platform::GetOnlineProcessorCount();
  EXPECT_GE(processors, 1);
  EXPECT_EQ(static_cast<unsigned>(processors), std::thread::hardware_concurrency());
}

}  // namespace
