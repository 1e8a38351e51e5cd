// The DHCP leases as NetworkManager gives them over the system bus: a private bus of the test's own stands
// for the system bus, and a fake NetworkManager on it holds the devices and their DHCP4 configurations.
// The proxy configuration's DHCP-offered scripts are read through the same leases.

#include "platform/DhcpLeases.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProxyConfig.h"
#include "platform/SystemError.h"
#include "testing/support/FakeNetworkManager.h"
#include "testing/support/PrivateBus.h"
#include "testing/support/ScopedEnvironment.h"

namespace {

using TestSupport::FakeNetworkManager;
using TestSupport::PrivateBus;

class DhcpLeasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.Address().empty()) GTEST_FAIL() << "dbus-daemon did not start (scripts/install-deps installs it)";
  }

  PrivateBus bus;
  TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()};
};

TEST_F(DhcpLeasesTest, EachDeviceWithADhcp4ConfigurationGivesItsLease) {
  FakeNetworkManager manager(
      bus.Address(),
      {{"/org/freedesktop/NetworkManager/Devices/1", "lo", {}},
       {"/org/freedesktop/NetworkManager/Devices/2",
        "enp3s0",
        {{"dhcp_server_identifier", "192.0.2.1"},
         {"ip_address", "192.0.2.77"},
         {"wpad", "http://proxy.corp.example/wpad.dat"}}},
       {"/org/freedesktop/NetworkManager/Devices/3", "wlan0", {{"dhcp_server_identifier", "198.51.100.1"}}}});
  std::vector<Platform::DhcpLease> leases;
  ASSERT_EQ(Platform::ReadDhcpLeases(leases), Platform::kErrorSuccess);
  ASSERT_EQ(leases.size(), 2u);
  EXPECT_EQ(leases[0].interfaceName, "enp3s0");
  EXPECT_EQ(leases[0].serverAddress, "192.0.2.1");
  EXPECT_EQ(leases[0].wpadUrl, "http://proxy.corp.example/wpad.dat");
  EXPECT_EQ(leases[1].interfaceName, "wlan0");
  EXPECT_EQ(leases[1].serverAddress, "198.51.100.1");
  EXPECT_EQ(leases[1].wpadUrl, "");
}

// The proxy configuration gives only the web addresses a DHCP server offers, each once.
TEST_F(DhcpLeasesTest, TheProxyScriptsOfferedByDhcpAreWebAddressesOnly) {
  FakeNetworkManager manager(
      bus.Address(),
      {{"/org/freedesktop/NetworkManager/Devices/1", "eth0", {{"wpad", "file:///etc/passwd"}}},
       {"/org/freedesktop/NetworkManager/Devices/2", "eth1", {{"wpad", "HTTP://proxy.corp.example/wpad.dat"}}},
       {"/org/freedesktop/NetworkManager/Devices/3", "eth2", {{"wpad", "HTTP://proxy.corp.example/wpad.dat"}}}});
  const std::unique_ptr<Platform::ProxyConfigSource> source = Platform::MakeLinuxProxyConfigSource();
  EXPECT_EQ(source->GetDhcpProxyScriptUrls(), std::vector<std::string>{"HTTP://proxy.corp.example/wpad.dat"});
}

TEST_F(DhcpLeasesTest, WithoutNetworkManagerOnTheBusThereAreNoLeases) {
  std::vector<Platform::DhcpLease> leases{{"stale", "", ""}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Platform::ReadDhcpLeases(leases), Platform::kErrorFileNotFound);
  EXPECT_TRUE(leases.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no service is no wait";
}

TEST(DhcpLeasesWithoutBusTest, WithoutASystemBusThereAreNoLeases) {
  TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hvx-no-bus"};
  std::vector<Platform::DhcpLease> leases;
  EXPECT_EQ(Platform::ReadDhcpLeases(leases), Platform::kErrorFileNotFound);
  EXPECT_TRUE(leases.empty());
}

}  // namespace
