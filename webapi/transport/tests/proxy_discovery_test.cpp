// The decisions of proxy discovery in their order, the WPAD search and its cache, scripts that fail, and
// the reachable proxy address, over a configuration and a network the test supplies. The connection tests
// are real, on loopback.

#include "webapi/transport/ProxyDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/Text.h"
#include "common/tests/LinesLog.h"
#include "platform/Clock.h"
#include "platform/ProxyConfig.h"

namespace HVXClient {
namespace {

using std::chrono::milliseconds;

constexpr const char* kPacUrl = "http://config.example/proxy.pac";

class FakeConfigSource final : public Platform::ProxyConfigSource {
 public:
  DWORD ReadUserProxyConfig(Platform::UserProxyConfig& out) override {
    ++reads;
    out = config;
    return error;
  }
  bool GetFullyQualifiedComputerName(std::wstring& out) override {
    out = name;
    return !name.empty();
  }

  std::vector<std::string> GetDhcpProxyScriptUrls() override { return dhcp; }

  Platform::UserProxyConfig config;
  DWORD error = 0;
  std::wstring name = L"pc.dept.example.com";
  std::vector<std::string> dhcp;
  std::atomic<int> reads{0};
};

// Scripts by address; an address with a script is reachable.
class FakeFetcher final : public ProxyScriptFetcher {
 public:
  bool IsUrlReachable(const std::string& url) override {
    std::lock_guard lock(mutex);
    probes.push_back(url);
    return scripts.count(url) != 0;
  }
  std::optional<std::string> Fetch(const std::string& url) override {
    std::lock_guard lock(mutex);
    fetches.push_back(url);
    const auto found = scripts.find(url);
    return found == scripts.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  std::mutex mutex;
  std::map<std::string, std::string> scripts;
  std::vector<std::string> probes;
  std::vector<std::string> fetches;
};

std::string Answering(const std::string& answer) {
  return "function FindProxyForURL(url, host) { return '" + answer + "'; }";
}

class ProxyDiscoveryTest : public ::testing::Test {
 protected:
  // A script that answers never comes near its limit, even on a loaded machine; the test of a script that
  // runs without end sets a short one of its own.
  static ProxyDiscoveryTiming Timing() {
    ProxyDiscoveryTiming timing;
    timing.script.time = milliseconds(30000);
    timing.connectLimitMilliseconds = 5000;
    return timing;
  }

  std::vector<Platform::IPv4Address> LookUp(const std::string& host) {
    ++lookups;
    const auto found = addresses.find(host);
    return found == addresses.end() ? std::vector<Platform::IPv4Address>() : found->second;
  }

  FakeConfigSource source;
  Platform::ScopedProxyConfigSourceForTest useSource{source};
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<CommonTest::LinesLog> log = std::make_shared<CommonTest::LinesLog>();
  std::map<std::string, std::vector<Platform::IPv4Address>> addresses;
  std::atomic<int> lookups{0};
  ProxyDiscovery discovery{fetcher, [this](const std::string& host) { return LookUp(host); }, Timing()};

  void SetUp() override { discovery.SetLog(log); }
};

TEST_F(ProxyDiscoveryTest, LoopbackGoesDirectBeforeAnythingIsRead) {
  source.config.fixedProxyForAll = L"proxy.example:3128";
  for (const char* url : {"http://localhost/", "https://localhost:8443/api", "https://127.0.0.1:1/",
                          "http://127.9.8.7/", "https://[::1]:443/", "http://app.localhost/"}) {
    EXPECT_EQ(discovery.GetSystemHTTPProxies(url), ProxyList()) << url;
  }
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://localhost.example.com/"), ProxyList{"proxy.example:3128"});
  EXPECT_EQ(source.reads, 1);
}

TEST_F(ProxyDiscoveryTest, AConfigurationThatCannotBeReadThrowsWithItsError) {
  source.error = 1223;
  try {
    discovery.GetSystemHTTPProxies("https://files.example.com/");
    FAIL() << "no exception";
  } catch (const ExGetSystemHTTPProxies& e) {
    EXPECT_EQ(e.GetError(), 1223);
    EXPECT_STREQ(e.what(), "ExGetSystemHTTPProxies");
    const std::unique_ptr<Common::Exception> copy = e.Clone();
    EXPECT_THROW(copy->Rethrow(), ExGetSystemHTTPProxies);
  }
}

TEST_F(ProxyDiscoveryTest, BypassedHostsGoDirectWhateverElseIsConfigured) {
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  source.config.fixedProxyForAll = L"fixed.example:1";
  source.config.bypass = {L".corp.example"};
  fetcher->scripts[kPacUrl] = Answering("PROXY scripted.example:2");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.corp.example/x"), ProxyList());
  EXPECT_TRUE(fetcher->fetches.empty());
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/x"), ProxyList{"scripted.example:2"});
}

// The script's answer, then the fixed proxy of the address's scheme when the script cannot be had.
TEST_F(ProxyDiscoveryTest, TheScriptComesBeforeTheFixedProxy) {
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  source.config.fixedProxyByScheme["https"] = L"http://secure-fixed.example:3";
  source.config.fixedProxyForAll = L"fixed.example:1";
  fetcher->scripts[kPacUrl] = Answering("PROXY p1.example:80; PROXY p2.example:81");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"),
            (ProxyList{"p1.example:80", "p2.example:81"}));

  source.config.autoConfigUrl = L"http://config.example/missing.pac";
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"secure-fixed.example:3"});
  EXPECT_EQ(discovery.GetSystemHTTPProxies("ftp://files.example.com/"), ProxyList{"fixed.example:1"});
}

TEST_F(ProxyDiscoveryTest, AScriptsDirectIsFinal) {
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  source.config.autoDetect = true;
  source.config.fixedProxyForAll = L"fixed.example:1";
  fetcher->scripts[kPacUrl] = Answering("DIRECT");
  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("PROXY wpad.example:1");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList());
  EXPECT_TRUE(fetcher->probes.empty());
}

// A script is given an https address without its path and query.
TEST_F(ProxyDiscoveryTest, TheScriptSeesWhatItNeedsOfTheAddress) {
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  fetcher->scripts[kPacUrl] =
      "function FindProxyForURL(url, host) {"
      "  if (url === 'https://files.example.com:8443/' && host === 'files.example.com') return 'PROXY secure:1';"
      "  if (url === 'http://www.example.com/page?q=1' && host === 'www.example.com') return 'PROXY plain:2';"
      "  return 'PROXY wrong:3 ' + url; }";
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com:8443/api/hvx/getfile?path=%2Fsecret"),
            ProxyList{"secure:1"});
  EXPECT_EQ(discovery.GetSystemHTTPProxies("http://www.example.com/page?q=1"), ProxyList{"plain:2"});
}

// A script that throws or runs without end: direct, a log line, and no fall-through.
TEST_F(ProxyDiscoveryTest, AScriptThatThrowsOrLoopsGoesDirectWithALogLine) {
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  source.config.fixedProxyForAll = L"fixed.example:1";
  const struct {
    std::string script;
    milliseconds limit;
    std::wstring logged;
  } cases[] = {
      {"function FindProxyForURL(url, host) { throw new Error('no idea'); }", Timing().script.time,
       L"failed (Error: no idea)"},
      {"function FindProxyForURL(url, host) { while (true) {} }", milliseconds(300), L"ran longer than 300 ms"},
      {"function FindProxyForURL(url, host) { return 'PROXY a:1' ", Timing().script.time, L"failed (SyntaxError"},
  };
  for (const auto& c : cases) {
    fetcher->scripts[kPacUrl] = c.script;
    ProxyDiscoveryTiming timing = Timing();
    timing.script.time = c.limit;
    ProxyDiscovery fresh(
        fetcher, [](const std::string&) { return std::vector<Platform::IPv4Address>(); }, timing);
    fresh.SetLog(log);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fresh.GetSystemHTTPProxies("https://files.example.com/"), ProxyList()) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const std::vector<std::wstring> lines = log->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(L"] [WARNING] [ProxyDiscovery] [http://config.example/proxy.pac] "), std::wstring::npos)
        << Common::ToUtf8(lines.back());
    EXPECT_NE(lines.back().find(c.logged), std::wstring::npos) << Common::ToUtf8(lines.back());
    EXPECT_NE(lines.back().find(L"the request goes direct"), std::wstring::npos);
  }
  EXPECT_EQ(log->Lines().size(), 3u);
}

// A script that answers a list naming no proxy (nothing but malformed or unknown entries): the request
// cannot follow the setting. Every request failed in libcurl, far from the cause; now the discovery says
// which script answered what, for the script the settings name and for the one the detection found (whose
// answer is kept, as any detected answer is), with a line in the log. A list with one usable entry is used.
TEST_F(ProxyDiscoveryTest, AnAnswerThatNamesNoProxyThrowsWithTheScriptAndItsAnswer) {
  const struct {
    const char* what;
    std::string answer;
  } unusable[] = {
      {"no port number", "PROXY proxy.example:port"},
      {"no host", "PROXY :8080"},
      {"no server", "PROXY"},
      {"port out of range", "PROXY proxy.example:70000; PROXY other.example:0"},
      {"unknown kind", "GATEWAY gw.example:80"},
      {"an unclosed address", "PROXY [::1:8080"},
  };
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  source.config.fixedProxyForAll = L"fixed.example:1";
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.what);
    fetcher->scripts[kPacUrl] = Answering(c.answer);
    ProxyDiscovery fresh(
        fetcher, [](const std::string&) { return std::vector<Platform::IPv4Address>(); }, Timing());
    fresh.SetLog(log);
    try {
      fresh.GetSystemHTTPProxies("https://files.example.com/");
      ADD_FAILURE() << "no failure for " << c.answer;
    } catch (const ExProxyScriptAnswer& e) {
      EXPECT_EQ(e.GetScriptUrl(), kPacUrl);
      EXPECT_EQ(e.GetAnswer(), c.answer);
    }
    ASSERT_FALSE(log->Lines().empty());
    EXPECT_NE(
        log->Lines().back().find(L"[ProxyDiscovery] [http://config.example/proxy.pac] The proxy script answered \"" +
                                 Common::FromUtf8(c.answer) + L"\", which names no proxy"),
        std::wstring::npos)
        << Common::ToUtf8(log->Lines().back());
  }

  // A usable entry among malformed ones is taken.
  fetcher->scripts[kPacUrl] = Answering("PROXY proxy.example:port; PROXY good.example:3128");
  ProxyDiscovery mixed(
      fetcher, [](const std::string&) { return std::vector<Platform::IPv4Address>(); }, Timing());
  EXPECT_EQ(mixed.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"good.example:3128"});

  // Found by the detection: the answer is kept, and every request meets it.
  source.config.autoConfigUrl.clear();
  source.config.autoDetect = true;
  source.dhcp = {"http://dhcp.example/proxy.pac"};
  fetcher->scripts["http://dhcp.example/proxy.pac"] = Answering("PROXY proxy.example:port");
  ProxyDiscovery detected(
      fetcher, [](const std::string&) { return std::vector<Platform::IPv4Address>(); }, Timing());
  for (const char* url : {"https://files.example.com/", "https://other.example.org/"}) {
    try {
      detected.GetSystemHTTPProxies(url);
      ADD_FAILURE() << "no failure for " << url;
    } catch (const ExProxyScriptAnswer& e) {
      EXPECT_EQ(e.GetScriptUrl(), "http://dhcp.example/proxy.pac");
      EXPECT_EQ(e.GetAnswer(), "PROXY proxy.example:port");
    }
  }
}

// The script is downloaded once and used again for its lifetime; a failed download is tried again sooner.
TEST_F(ProxyDiscoveryTest, ADownloadedScriptIsKeptForItsLifetime) {
  Platform::ManualClock clock(1000, 0);
  Platform::ScopedClockOverrideForTest useClock(clock);
  source.config.autoConfigUrl = Common::FromUtf8(kPacUrl);
  fetcher->scripts[kPacUrl] = Answering("PROXY first:1");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://a.example/"), ProxyList{"first:1"});
  fetcher->scripts[kPacUrl] = Answering("PROXY second:2");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://b.example/"), ProxyList{"first:1"});
  clock.Advance(static_cast<std::uint64_t>(Timing().scriptLifetime.count()));
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://a.example/"), ProxyList{"second:2"});
  EXPECT_EQ(fetcher->fetches.size(), 2u);

  source.config.autoConfigUrl = L"http://config.example/later.pac";
  source.config.fixedProxyForAll = L"fixed.example:1";
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://a.example/"), ProxyList{"fixed.example:1"});
  fetcher->scripts["http://config.example/later.pac"] = Answering("PROXY later:3");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://a.example/"), ProxyList{"fixed.example:1"});
  clock.Advance(static_cast<std::uint64_t>(Timing().failedScriptLifetime.count()));
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://a.example/"), ProxyList{"later:3"});
}

// With detection on and no script address: the candidates under the computer's name in order; the first
// one that answers gives the list, kept for every later address.
TEST_F(ProxyDiscoveryTest, WpadIsLookedForOnceAndItsAnswerKept) {
  source.config.autoDetect = true;
  source.config.fixedProxyForAll = L"fixed.example:1";
  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("PROXY wpad-proxy.example:8080");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"wpad-proxy.example:8080"});
  EXPECT_EQ(fetcher->probes,
            (std::vector<std::string>{"http://wpad.dept.example.com/wpad.dat", "http://wpad.example.com/wpad.dat"}));
  EXPECT_EQ(fetcher->fetches, std::vector<std::string>{"http://wpad.example.com/wpad.dat"});

  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("DIRECT");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://other.example.org/"), ProxyList{"wpad-proxy.example:8080"});
  EXPECT_EQ(fetcher->probes.size(), 2u);
  EXPECT_EQ(fetcher->fetches.size(), 1u);
}

// The script a DHCP server offers comes before the names under the computer's; an offered address that
// does not answer falls through to the next offer and then to those names.
TEST_F(ProxyDiscoveryTest, TheScriptTheDhcpServerOffersComesFirst) {
  source.config.autoDetect = true;
  source.dhcp = {"http://gone.example/proxy.pac", "http://dhcp.example/proxy.pac"};
  fetcher->scripts["http://dhcp.example/proxy.pac"] = Answering("PROXY dhcp-proxy.example:3128");
  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("PROXY wpad-proxy.example:8080");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"dhcp-proxy.example:3128"});
  EXPECT_EQ(fetcher->probes,
            (std::vector<std::string>{"http://gone.example/proxy.pac", "http://dhcp.example/proxy.pac"}));
}

TEST_F(ProxyDiscoveryTest, WithoutAnAnsweringDhcpOfferTheNamesAreAsked) {
  source.config.autoDetect = true;
  source.dhcp = {"http://gone.example/proxy.pac"};
  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("PROXY wpad-proxy.example:8080");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"wpad-proxy.example:8080"});
  EXPECT_EQ(fetcher->probes.front(), "http://gone.example/proxy.pac");
}

TEST_F(ProxyDiscoveryTest, NoWpadCandidateMeansTheFixedProxyForGood) {
  source.config.autoDetect = true;
  source.config.fixedProxyForAll = L"fixed.example:1";
  source.name = L"h.a";
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"fixed.example:1"});
  EXPECT_TRUE(fetcher->probes.empty());
  // Not looked for again, even when a candidate would answer now.
  source.name = L"pc.dept.example.com";
  fetcher->scripts["http://wpad.example.com/wpad.dat"] = Answering("PROXY wpad:1");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList{"fixed.example:1"});
  EXPECT_TRUE(fetcher->probes.empty());
}

TEST_F(ProxyDiscoveryTest, NoWpadScriptIsAskedForUnderAPublicSuffix) {
  source.config.autoDetect = true;
  source.name = L"pc.shop.co.uk";
  fetcher->scripts["http://wpad.co.uk/wpad.dat"] = Answering("PROXY attacker.example:1");
  EXPECT_EQ(discovery.GetSystemHTTPProxies("https://files.example.com/"), ProxyList());
  EXPECT_EQ(fetcher->probes, std::vector<std::string>{"http://wpad.shop.co.uk/wpad.dat"});
}

// --- The reachable address of a proxy

// Listens on an address of the loopback block; the port is chosen by the system.
class Listener {
 public:
  explicit Listener(const char* address) : m_socket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where);
    listen(m_socket, 8);
    socklen_t length = sizeof where;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&where), &length);
    m_port = ntohs(where.sin_port);
  }
  ~Listener() { close(m_socket); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string Port() const { return std::to_string(m_port); }

 private:
  int m_socket;
  int m_port = 0;
};

TEST_F(ProxyDiscoveryTest, TheFirstAddressThatAcceptsIsKeptForTheProcess) {
  addresses["proxy.example"] = {{127, 0, 0, 1}, {127, 0, 0, 2}};
  std::string answer;
  std::string port;
  {
    Listener second("127.0.0.2");  // nothing listens on 127.0.0.1 at that port
    port = second.Port();
    answer = discovery.ResolveProxyHost("proxy.example:" + port);
  }
  EXPECT_EQ(answer, "127.0.0.2:" + port);
  EXPECT_EQ(discovery.ResolveProxyHost("proxy.example:" + port), answer);
  EXPECT_EQ(lookups, 1);
}

TEST_F(ProxyDiscoveryTest, ATextWithoutAReachableAddressStaysAsItIs) {
  addresses["nobody.example"] = {{127, 0, 0, 1}};
  std::string closedPort;
  {
    Listener gone("127.0.0.1");
    closedPort = gone.Port();
  }
  for (const std::string& text :
       {std::string("no-port.example"), std::string("unknown.example:3128"), "nobody.example:" + closedPort}) {
    EXPECT_EQ(discovery.ResolveProxyHost(text), text);
  }
}

// A search holds up only the callers of the same proxy, who get its answer.
TEST_F(ProxyDiscoveryTest, ASearchHoldsUpOnlyTheCallersOfTheSameProxy) {
  std::mutex mutex;
  std::condition_variable changed;
  bool slowEntered = false;
  bool release = false;
  int slowLookups = 0;
  ProxyDiscovery gated(
      fetcher,
      [&](const std::string& host) {
        std::unique_lock lock(mutex);
        if (host != "slow.example") return std::vector<Platform::IPv4Address>();
        ++slowLookups;
        slowEntered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::vector<Platform::IPv4Address>();
      },
      Timing());
  std::string first;
  std::string second;
  std::thread firstCaller([&] { first = gated.ResolveProxyHost("slow.example:1"); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return slowEntered; }));
  }
  EXPECT_EQ(gated.ResolveProxyHost("quick.example:2"), "quick.example:2");
  std::thread secondCaller([&] { second = gated.ResolveProxyHost("slow.example:1"); });
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  firstCaller.join();
  secondCaller.join();
  EXPECT_EQ(first, "slow.example:1");
  EXPECT_EQ(second, "slow.example:1");
  EXPECT_EQ(slowLookups, 1);
}

}  // namespace
}  // namespace HVXClient
