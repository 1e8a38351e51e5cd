// The system's proxy through the transport, with a real proxy (tinyproxy on loopback) and the real Linux
// configuration: the environment, and the desktop's settings read by gsettings from a key file.
//
// Loopback addresses always go direct, so a request meant for the proxy names the stand-in by
// Testing::kStandInTestName, which only the proxy (in a mount namespace of its own) maps to loopback.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ProxyConfig.h"
#include "platform/testing/ProxyEnvironment.h"
#include "testing/TestCertificates.h"
#include "webapi/transport/tests/EngineSupport.h"
#include "webapi/transport/tests/TinyProxy.h"

namespace HVXClientTest {
namespace {

class SystemProxyTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!proxy.Started()) GTEST_SKIP() << "the proxy needs root for a mount namespace of its own";
  }

  std::string AppInfoUrlOn(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(service.Port()) +
           "/api/hvx/getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0";
  }
  std::string Fetch(const std::string& url) {
    Curl transport(settings);  // the system proxy is the default
    return Run(*transport.CreateRequest(url)).outcome;
  }
  std::string Tunnel() const {
    return "CONNECT " + std::string(Testing::kStandInTestName) + ":" + std::to_string(service.Port());
  }

  Platform::Testing::ScopedProxyEnvironment environment{service.ScratchFolder() + "/config"};
  const std::unique_ptr<Platform::ProxyConfigSource> linuxSource = Platform::MakeLinuxProxyConfigSource("gsettings", 0);
  Platform::ScopedProxyConfigSourceForTest useLinuxSource{*linuxSource};
  TinyProxy proxy{service.ScratchFolder(), TinyProxy::Options{"", true}};
};

TEST_F(SystemProxyTest, TheProxyTheEnvironmentNamesCarriesTheRequest) {
  environment.Set("https_proxy", "http://" + proxy.Address() + "/");
  EXPECT_EQ(Fetch(AppInfoUrlOn(Testing::kStandInTestName)), "ok");
  EXPECT_NE(proxy.Log().find(Tunnel()), std::string::npos) << proxy.Log();
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
}

TEST_F(SystemProxyTest, TheProxyAScriptFromTheServiceNamesCarriesTheRequest) {
  Testing::WebStandIn::Options plain;
  plain.https = false;
  Testing::WebStandIn scriptServer(plain);
  const std::string origin =
      "https://" + std::string(Testing::kStandInTestName) + ":" + std::to_string(service.Port()) + "/";
  scriptServer.ServeFile("/proxy.pac", "application/x-ns-proxy-autoconfig",
                         "function FindProxyForURL(url, host) {\n"
                         "  if (dnsDomainIs(host, '.hvx.test') && url === '" +
                             origin +
                             "')\n"
                             "    return 'PROXY " +
                             proxy.Address() +
                             "; DIRECT';\n"
                             "  return 'DIRECT';\n"
                             "}\n");
  environment.SetDesktop("[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:" +
                         std::to_string(scriptServer.Port()) + "/proxy.pac'\n");
  EXPECT_EQ(Fetch(AppInfoUrlOn(Testing::kStandInTestName)), "ok");
  EXPECT_NE(proxy.Log().find(Tunnel()), std::string::npos) << proxy.Log();
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 1u);
  EXPECT_EQ(scriptServer.Requests().Count("proxy.pac"), 1u);
}

TEST_F(SystemProxyTest, LoopbackBypassesTheProxy) {
  environment.Set("https_proxy", "http://" + proxy.Address());
  environment.Set("all_proxy", "http://" + proxy.Address());
  for (const char* host : {"localhost", "127.0.0.1"}) EXPECT_EQ(Fetch(AppInfoUrlOn(host)), "ok") << host;
  EXPECT_EQ(service.Requests().Count("getapplicationinformation"), 2u);
  EXPECT_EQ(proxy.Log().find("Request ("), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace HVXClientTest
