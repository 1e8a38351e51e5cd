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
  std::string Fetch() {
    Curl transport(settings);
    return Run(*transport.CreateRequest(AppInfoUrl())).outcome;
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

// Mode 3 gives the proxy the user name and password; mode 1 gives none, so such a proxy refuses.
TEST_F(ManualProxyTest, ProxyCredentialsComeWithModeThree) {
  TinyProxy proxy(service.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  UseProxy(proxy, 3, L"user", L"s3cret");
  EXPECT_EQ(Fetch(), "ok");
  UseProxy(proxy, 3, L"user", L"wrong");
  EXPECT_EQ(Fetch(), "ExCurl 0/56");
  UseProxy(proxy, 1, L"user", L"s3cret");
  EXPECT_EQ(Fetch(), "ExCurl 0/56");
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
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
