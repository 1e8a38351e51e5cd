// The manual proxy options, through a real proxy (tinyproxy, started by the test on loopback).

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/support/ScopedEnvironment.h"
#include "webapi/transport/tests/EngineSupport.h"
#include "webapi/transport/tests/TinyProxy.h"

namespace HVXClientTest {
namespace {

class ManualProxyTest : public EngineTest {
 protected:
  void UseProxy(const TinyProxy& proxy, int authMode, const std::wstring& user, const std::wstring& password) {
    settings.SetUseSystemProxy(false);
    settings.SetProxyHost(L"127.0.0.1");
    settings.SetProxyPort(proxy.Port());
    settings.SetProxyAuthMode(authMode);
    settings.SetProxyUserName(user);
    settings.SetProxyPassword(password);
  }
  Delivery FetchDelivery() {
    Curl transport(settings);
    return Run(*transport.CreateRequest(AppInfoUrl()));
  }
  std::string Fetch() { return FetchDelivery().outcome; }
  // The tunnel requests the proxy has logged.
  std::size_t TunnelRequests(const TinyProxy& proxy) const {
    const std::string log = proxy.Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(Tunnel()); at != std::string::npos; at = log.find(Tunnel(), at + 1)) ++count;
    return count;
  }
  std::string Tunnel() const { return "CONNECT 127.0.0.1:" + std::to_string(service.Port()); }
};

TEST_F(ManualProxyTest, RequestsGoThroughTheManualProxy) {
  TinyProxy proxy(service.ScratchFolder(), "");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 1, L"", L"");
  EXPECT_EQ(Fetch(), "ok");
  EXPECT_NE(proxy.Log().find(Tunnel()), std::string::npos) << proxy.Log();
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
}

// Mode 3 gives the proxy the user name and password; mode 1 gives none, so such a proxy refuses. A refusal
// is the proxy's, naming it and the login it was given (tinyproxy answers a wrong password with 401).
TEST_F(ManualProxyTest, ProxyCredentialsComeWithModeThree) {
  TinyProxy proxy(service.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 3, L"user", L"s3cret");
  EXPECT_EQ(Fetch(), "ok");
  struct Case {
    int mode;
    const wchar_t* password;
    std::string outcome;
    std::string userName;
  };
  for (const Case& c : {Case{3, L"wrong", "ExCurl 7/401", "user"}, Case{1, L"s3cret", "ExCurl 7/407", ""}}) {
    SCOPED_TRACE(c.outcome);
    UseProxy(proxy, c.mode, L"user", c.password);
    const Delivery refused = FetchDelivery();
    EXPECT_EQ(refused.outcome, c.outcome);
    const auto* failure = dynamic_cast<const ExCurl*>(refused.failure.get());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->GetProxy(), proxy.Address());
    EXPECT_EQ(failure->GetProxyUserName(), c.userName);
    EXPECT_FALSE(failure->IsTransient());
  }
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
}

// A transport asks a proxy that refused its login no more: its settings never change, so the proxy would
// refuse again. Every later request fails at once with the same refusal, without a tunnel request.
TEST_F(ManualProxyTest, AProxyThatRefusedTheLoginIsNotAskedAgain) {
  TinyProxy proxy(service.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 1, L"", L"");
  Curl transport(settings);
  EXPECT_EQ(Run(*transport.CreateRequest(AppInfoUrl())).outcome, "ExCurl 7/407");
  EXPECT_EQ(TunnelRequests(proxy), 1u);
  const Delivery again = Run(*transport.CreateRequest(AppInfoUrl()));
  EXPECT_EQ(again.outcome, "ExCurl 7/407");
  EXPECT_EQ(again.mode, Common::kCompletedInBegin);
  EXPECT_EQ(TunnelRequests(proxy), 1u);
}

// A manual setting without a proxy is a direct connection, whatever the environment names.
TEST_F(ManualProxyTest, ManualWithoutAHostIsDirect) {
  const TestSupport::ScopedEnv lower("https_proxy", "http://127.0.0.1:1");
  const TestSupport::ScopedEnv upper("HTTPS_PROXY", "http://127.0.0.1:1");
  settings.SetUseSystemProxy(false);
  EXPECT_EQ(Fetch(), "ok");
}

}  // namespace
}  // namespace HVXClientTest
