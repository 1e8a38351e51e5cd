// How the discovery reaches the network for proxy scripts and WPAD probes: direct requests over a real
// socket, bounded in time and in size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/WebStandIn.h"
#include "webapi/transport/ProxyDiscovery.h"

namespace HVXClient {
namespace {

using std::chrono::milliseconds;

Testing::WebStandIn::Options PlainHttp() {
  Testing::WebStandIn::Options options;
  options.https = false;
  return options;
}

class ProxyScriptFetcherTest : public ::testing::Test {
 protected:
  std::string At(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server.Port()) + path; }

  Testing::WebStandIn server{PlainHttp()};
  std::shared_ptr<ProxyScriptFetcher> fetcher = MakeDirectProxyScriptFetcher(std::chrono::seconds(30), 64);
};

TEST_F(ProxyScriptFetcherTest, AScriptIsItsBodyWhenItIsThere) {
  server.ServeFile("/wpad.dat", "application/x-ns-proxy-autoconfig", "function FindProxyForURL() {}");
  EXPECT_EQ(fetcher->Fetch(At("/wpad.dat")), std::optional<std::string>("function FindProxyForURL() {}"));
  EXPECT_TRUE(fetcher->IsUrlReachable(At("/wpad.dat")));
  // Any answer means the host is there; only a 200 is a script.
  EXPECT_TRUE(fetcher->IsUrlReachable(At("/missing.dat")));
  EXPECT_EQ(fetcher->Fetch(At("/missing.dat")), std::nullopt);
  EXPECT_EQ(server.Requests().Count("wpad.dat"), 2u);
}

TEST_F(ProxyScriptFetcherTest, AScriptLongerThanTheLimitIsRefused) {
  server.ServeFile("/big.pac", "application/x-ns-proxy-autoconfig", std::string(65, 'x'));
  server.ServeFile("/fits.pac", "application/x-ns-proxy-autoconfig", std::string(64, 'x'));
  EXPECT_EQ(fetcher->Fetch(At("/big.pac")), std::nullopt);
  EXPECT_EQ(fetcher->Fetch(At("/fits.pac")), std::optional<std::string>(std::string(64, 'x')));
}

// A host that takes the connection and never answers is given up at the probe limit, not after the
// transport's five-minute stall rule.
TEST(ProxyScriptFetcher, AHostThatNeverAnswersIsGivenUpAtTheLimit) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // the system completes connections; nobody reads or answers
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/wpad.dat";

  const auto fetcher = MakeDirectProxyScriptFetcher(milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetcher->IsUrlReachable(url));
  EXPECT_EQ(fetcher->Fetch(url), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  close(listener);
}

}  // namespace
}  // namespace HVXClient
