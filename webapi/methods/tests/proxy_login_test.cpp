// A download with the retry policy through a real proxy (tinyproxy) that wants a login the client does not
// give it: the call fails once with the proxy's refusal, after a single tunnel request, and nothing is sent
// again (a refusal the policy took for a broken transfer would be re-sent after every pause without end).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/transport/tests/EngineSupport.h"
#include "webapi/transport/tests/TinyProxy.h"

namespace HVXClientTest {
namespace {

using namespace std::chrono_literals;
using Api = HVXClient::API<wchar_t>;
using Download = HVXClient::APIMethod<Api::GetFileImpl, HVXClient::Client::kTicketAndRelogin>;

constexpr auto kPause = 20ms;

class ProxyLoginTest : public EngineTest {
 protected:
  // The tunnel requests the proxy has logged.
  std::size_t TunnelRequests(const TinyProxy& proxy) const {
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(service.Port());
    const std::string log = proxy.Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1)) ++count;
    return count;
  }
  // The plain requests to `plain` that the proxy has logged (it names the whole URL).
  static std::size_t PlainRequests(const TinyProxy& proxy, const Testing::WebStandIn& plain) {
    const std::string target = " http://127.0.0.1:" + std::to_string(plain.Port()) + "/";
    const std::string log = proxy.Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(target); at != std::string::npos; at = log.find(target, at + 1)) ++count;
    return count;
  }
  // Runs a download of the client with a fresh retry policy; its failure.
  static std::shared_ptr<Common::Exception> FailureOfDownload(HVXClient::Client& client) {
    Api::GetFileImpl::Params params;
    params.filespaceId = Common::FromUtf8(kFilespace);
    params.paths = {L"/a.txt"};
    params.outputStream = std::make_shared<VectorWriter>();
    Download call(&client, params, HVXClient::MakeRetryPolicy(kPause));
    auto completion = std::make_shared<RecordingCompletion>();
    call.Begin(completion);
    EXPECT_TRUE(completion->WaitFor(1));
    const auto deliveries = completion->Deliveries();
    return deliveries.empty() ? nullptr : deliveries.front().failure;
  }
};

TEST_F(ProxyLoginTest, ADownloadThroughAProxyThatWantsALoginFailsOnceAndIsNotSentAgain) {
  service.Model().SeedFile(kFilespace, "/a.txt", "contents");
  TinyProxy proxy(service.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  settings.SetUseSystemProxy(false);
  settings.SetProxyHost(L"127.0.0.1");
  settings.SetProxyPort(proxy.Port());
  settings.SetProxyAuthMode(1);  // no login for the proxy
  HVXClient::Client client(service.RootUrl(), settings);
  // The login the download waits for goes through the proxy too.
  HVXClient::StartLogin(client, {L"alice", L"acme", L"alice-pw", L"hvxe", false});

  const auto failure = FailureOfDownload(client);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(Describe(*failure), "ExCurl 7/407");
  const auto* refusal = dynamic_cast<const ExCurl*>(failure.get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->GetProxy(), proxy.Address());
  EXPECT_EQ(refusal->GetProxyUserName(), "");
  EXPECT_EQ(TunnelRequests(proxy), 1u);
  // The call has ended, so nothing of it can come later; a pause's worth of re-sends would show by now.
  std::this_thread::sleep_for(kPause * 5);
  EXPECT_EQ(TunnelRequests(proxy), 1u);

  // Until the settings change (a new client), the proxy is not asked again.
  const auto again = FailureOfDownload(client);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Describe(*again), "ExCurl 7/407");
  EXPECT_EQ(TunnelRequests(proxy), 1u);
  EXPECT_EQ(service.Requests().Count("login") + service.Requests().Count("getfile"), 0u);
}

// Over plain HTTP there is no tunnel: the proxy answers the request itself, with 407. That is the same
// refusal, once, naming the proxy, and the proxy is not asked again.
TEST_F(ProxyLoginTest, APlainHttpDownloadThroughAProxyThatWantsALoginFailsOnceAndIsNotSentAgain) {
  Testing::WebStandIn::Options options;
  options.https = false;
  Testing::WebStandIn plain(options);
  SeedAcme(plain);
  plain.Model().SeedFile(kFilespace, "/a.txt", "contents");
  TinyProxy proxy(plain.ScratchFolder(), "user s3cret");
  ASSERT_TRUE(proxy.Started());
  settings.SetUseSystemProxy(false);
  settings.SetProxyHost(L"127.0.0.1");
  settings.SetProxyPort(proxy.Port());
  settings.SetProxyAuthMode(1);  // no login for the proxy
  HVXClient::Client client(plain.RootUrl(), settings);
  HVXClient::StartLogin(client, {L"alice", L"acme", L"alice-pw", L"hvxe", false});

  const auto failure = FailureOfDownload(client);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(Describe(*failure), "ExCurl 7/407");
  const auto* refusal = dynamic_cast<const ExCurl*>(failure.get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->GetProxy(), proxy.Address());
  EXPECT_EQ(refusal->GetProxyUserName(), "");
  EXPECT_FALSE(refusal->IsTransient());
  EXPECT_EQ(PlainRequests(proxy, plain), 1u) << proxy.Log();
  std::this_thread::sleep_for(kPause * 5);
  EXPECT_EQ(PlainRequests(proxy, plain), 1u) << proxy.Log();

  const auto again = FailureOfDownload(client);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Describe(*again), "ExCurl 7/407");
  EXPECT_EQ(PlainRequests(proxy, plain), 1u) << proxy.Log();
  EXPECT_EQ(plain.Requests().Count("login") + plain.Requests().Count("getfile"), 0u);
}

}  // namespace
}  // namespace HVXClientTest
