// The user's proxy configuration on Linux: the environment first, else the desktop's settings read by the
// real gsettings (from a key file the test writes).

#include "platform/ProxyConfig.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/testing/ProxyEnvironment.h"
#include "platform/tests/TempFolder.h"

namespace Platform {
namespace {

// A temporary folder and a proxy environment belong to the test alone, and the source under test
// is made on the first Read.
class ProxyConfigTest : public ::testing::Test {
 protected:
  // The lifetime matters only in the first call, which creates the source; later calls keep that
  // source and ignore the argument. With the default of 0, changed desktop settings show in the
  // next Read.
  UserProxyConfig Read(unsigned desktopLifetime = 0) {
    if (!m_source) m_source = MakeLinuxProxyConfigSource("gsettings", desktopLifetime);
    UserProxyConfig config;
    EXPECT_EQ(m_source->ReadUserProxyConfig(config), 0u);
    return config;
  }

  // Declared before `environment`, whose initializer uses the folder's path; members are built in
  // this order and destroyed in reverse.
  PlatformTest::TempFolder folder;
  Testing::ScopedProxyEnvironment environment{folder.path()};
  // Null until the first Read, unless a test puts in a source of its own beforehand.
  std::unique_ptr<ProxyConfigSource> m_source;
};

TEST_F(ProxyConfigTest, NothingConfiguredMeansNoProxy) {
  const UserProxyConfig config = Read();
  EXPECT_FALSE(config.autoDetect);
  EXPECT_EQ(config.autoConfigUrl, L"");
  EXPECT_EQ(config.FixedProxyFor("https"), L"");
  EXPECT_EQ(config.FixedProxyFor("http"), L"");
  EXPECT_TRUE(config.bypass.empty());
}

TEST_F(ProxyConfigTest, TheEnvironmentGivesAProxyPerSchemeLowerCaseFirst) {
  environment.Set("http_proxy", "http://lower.example:3128/");
  environment.Set("HTTP_PROXY", "http://upper.example:3128");
  // The surrounding spaces are dropped, and a proxy given without a scheme stays without one.
  environment.Set("HTTPS_PROXY", " secure.example:8443 ");
  environment.Set("ALL_PROXY", "http://all.example:1080");
  const UserProxyConfig config = Read();
  EXPECT_EQ(config.FixedProxyFor("http"), L"http://lower.example:3128");  // the path says nothing
  EXPECT_EQ(config.FixedProxyFor("https"), L"secure.example:8443");
  // There is no variable for ftp here, so ALL_PROXY answers.
  EXPECT_EQ(config.FixedProxyFor("ftp"), L"http://all.example:1080");
  EXPECT_FALSE(config.autoDetect);
}

TEST_F(ProxyConfigTest, AllProxyServesSchemesWithoutTheirOwn) {
  environment.Set("all_proxy", "http://all.example:1080");
  // An empty variable counts as not set, so https falls through to all_proxy.
  environment.Set("https_proxy", "");
  const UserProxyConfig config = Read();
  EXPECT_EQ(config.FixedProxyFor("https"), L"http://all.example:1080");
  EXPECT_EQ(config.FixedProxyFor("http"), L"http://all.example:1080");
}

TEST_F(ProxyConfigTest, NoProxyListsTheHostsThatGoDirect) {
  environment.Set("https_proxy", "proxy.example:3128");
  // Commas and spaces both separate entries, and the empty ones after the last comma vanish: three
  // hosts remain.
  environment.Set("NO_PROXY", "intranet.example, .corp.example 10.0.0.0/8,,");
  EXPECT_EQ(Read().bypass, (std::vector<std::wstring>{L"intranet.example", L".corp.example", L"10.0.0.0/8"}));
  // The upper-case variable is still set, but the lower-case one wins. The same source sees the
  // change, so the environment is read again on each call.
  environment.Set("no_proxy", "*");
  EXPECT_EQ(Read().bypass, std::vector<std::wstring>{L"*"});
}

TEST_F(ProxyConfigTest, TheDesktopsManualProxies) {
  environment.SetDesktop(
      "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.corp.example', \"it's.example\"]\n"
      "[system/proxy/http]\nhost='web.example'\nport=3128\nauthentication-password='never read'\n"
      "[system/proxy/https]\nhost='secure.example'\nport=8443\n");
  // A bypass list alone does not push the desktop aside: its proxies still apply, and this host is
  // added behind the desktop's own.
  environment.Set("no_proxy", "extra.example");
  const UserProxyConfig config = Read();
  EXPECT_EQ(config.FixedProxyFor("http"), L"web.example:3128");
  EXPECT_EQ(config.FixedProxyFor("https"), L"secure.example:8443");
  EXPECT_EQ(config.FixedProxyFor("ftp"), L"");
  EXPECT_EQ(config.bypass,
            (std::vector<std::wstring>{L"localhost", L"*.corp.example", L"it's.example", L"extra.example"}));
}

// https without a proxy of its own takes the http one while use-same-proxy is on (its default).
TEST_F(ProxyConfigTest, TheDesktopsHttpsFallsBackOnHttpWithUseSameProxy) {
  environment.SetDesktop("[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='web.example'\nport=3128\n");
  EXPECT_EQ(Read().FixedProxyFor("https"), L"web.example:3128");
  // The host and port stay the same; only the switch changes, so the empty result for https comes
  // from the switch.
  environment.SetDesktop(
      "[system/proxy]\nmode='manual'\nuse-same-proxy=false\n[system/proxy/http]\nhost='web.example'\nport=3128\n");
  EXPECT_EQ(Read().FixedProxyFor("https"), L"");
}

TEST_F(ProxyConfigTest, TheDesktopsAutomaticModes) {
  environment.SetDesktop("[system/proxy]\nmode='auto'\nautoconfig-url='http://config.example/proxy.pac'\n");
  UserProxyConfig config = Read();
  EXPECT_EQ(config.autoConfigUrl, L"http://config.example/proxy.pac");
  EXPECT_FALSE(config.autoDetect);

  // Automatic mode without a URL means detection, while with a URL it means that script and no
  // detection.
  environment.SetDesktop("[system/proxy]\nmode='auto'\n");
  config = Read();
  EXPECT_EQ(config.autoConfigUrl, L"");
  EXPECT_TRUE(config.autoDetect);

  // Mode none: the other keys do not count.
  environment.SetDesktop(
      "[system/proxy]\nmode='none'\nautoconfig-url='http://config.example/proxy.pac'\n"
      "[system/proxy/http]\nhost='web.example'\nport=3128\n");
  config = Read();
  EXPECT_EQ(config.autoConfigUrl, L"");
  EXPECT_EQ(config.FixedProxyFor("http"), L"");
  EXPECT_TRUE(config.bypass.empty());
}

TEST_F(ProxyConfigTest, TheEnvironmentComesBeforeTheDesktop) {
  environment.SetDesktop("[system/proxy]\nmode='auto'\nignore-hosts=['desktop.example']\n");
  environment.Set("https_proxy", "proxy.example:3128");
  const UserProxyConfig config = Read();
  EXPECT_FALSE(config.autoDetect);
  EXPECT_EQ(config.FixedProxyFor("https"), L"proxy.example:3128");
  // Once the environment names a proxy, the desktop's settings are left out as a whole, its
  // ignored hosts included.
  EXPECT_TRUE(config.bypass.empty());
}

TEST_F(ProxyConfigTest, WithoutGsettingsThereAreNoDesktopSettings) {
  environment.SetDesktop("[system/proxy]\nmode='auto'\n");
  // Set before Read, which then skips its own creation. The program cannot be started, and Read
  // still expects a return of 0: a missing tool means no settings, not a failure.
  m_source = MakeLinuxProxyConfigSource("/nonexistent/gsettings", 0);
  const UserProxyConfig config = Read();
  EXPECT_FALSE(config.autoDetect);
}

// A request does not start a process: the desktop is asked again only after the lifetime.
TEST_F(ProxyConfigTest, TheDesktopIsReadAgainAfterItsLifetime) {
  ManualClock clock(1000, 0);
  ScopedClockOverrideForTest useClock(clock);
  environment.SetDesktop("[system/proxy]\nmode='auto'\n");
  EXPECT_TRUE(Read(5000).autoDetect);
  environment.SetDesktop("[system/proxy]\nmode='none'\n");
  // After 4999 of 5000 the answer is still the kept one although the desktop has changed; one more
  // step reaches the lifetime exactly and the desktop is asked again.
  clock.Advance(4999);
  EXPECT_TRUE(Read().autoDetect);
  clock.Advance(1);
  EXPECT_FALSE(Read().autoDetect);
}

TEST(ProxyConfigSource, TheComputersNameHasNoTrailingDot) {
  std::wstring name;
  ASSERT_TRUE(MakeLinuxProxyConfigSource()->GetFullyQualifiedComputerName(name));
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name.back(), L'.');
}

// Gives fixed answers, so that a test depends on neither the environment nor the network name of
// the computer.
class FixedSource final : public ProxyConfigSource {
 public:
  DWORD ReadUserProxyConfig(UserProxyConfig& config) override {
    config.autoDetect = true;
    return 0;
  }
  bool GetFullyQualifiedComputerName(std::wstring& name) override {
    name = L"h.example";
    return true;
  }
};

TEST(ProxyConfigSource, ATestsSourceStandsInWhileItsOverrideLives) {
  ProxyConfigSource* system = &CurrentProxyConfigSource();
  // Declared outside the inner block, so it outlives the override that refers to it.
  FixedSource fixed;
  {
    ScopedProxyConfigSourceForTest useFixed(fixed);
    EXPECT_EQ(&CurrentProxyConfigSource(), &fixed);
  }
  // The same address as before shows that the end of the override restores the earlier source.
  EXPECT_EQ(&CurrentProxyConfigSource(), system);
}

}  // namespace
}  // namespace Platform
