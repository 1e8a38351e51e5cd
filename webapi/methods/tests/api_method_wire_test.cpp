// Web API calls on the wire, against the web stand-in over HTTPS: a call without login, re-sends by the
// policy and an abort during its pause, the synchronous call and the manager's call factory. The calls
// that need a ticket take it from the client's own login.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/methods/tests/ProbeMethods.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::ApiMethod2RetryPolicy;
using HVXClient::ExAPIFailure;
using Testing::Fault;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WireCallTest : public EngineTest {
 protected:
  WireCallTest() {
    service.Model().SeedFile(kFilespace, "/report.txt", "the report");
    client = std::make_shared<Client>(service.RootUrl(), settings);
  }
  ~WireCallTest() override { client.reset(); }

  // Logs the client in; the calls made later carry its ticket.
  void SendWithTicket() {
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Requests().Clear();
  }
  static std::string OutcomeOfEnd(Common::Operation& call) {
    try {
      call.End();
      return "ok";
    } catch (const Common::Exception& e) {
      return Describe(e);
    }
  }

  std::shared_ptr<Client> client;
};

// A login needs no ticket: the call goes as the client builds it. Its description never shows the
// password, though the password goes to the service.
TEST_F(WireCallTest, ALoginCallRunsWithoutTicketAndItsDescriptionHidesThePassword) {
  HVXClient::APIMethod<LoginProbeImpl, 0> login(client.get(), {L"alice", L"acme", L"alice-pw"});
  const std::wstring description = login.GetDescription();
  EXPECT_EQ(description,
            L"username=alice, orgname=acme, password=***, applicationkey=hvxe, force=false, forcegmt=true");
  EXPECT_EQ(description.find(L"alice-pw"), std::wstring::npos);
  Common::RunSync(login);
  EXPECT_FALSE(login.GetResult().ticket.empty());
  const auto recorded = service.Requests().OfMethod("login");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].Parameter("password"), "alice-pw");
  EXPECT_TRUE(recorded[0].cookies.empty());

  HVXClient::APIMethod<LoginProbeImpl, 0> refused(client.get(), {L"alice", L"acme", L"wrong"});
  EXPECT_THROW(Common::RunSync(refused), ExAPIFailure);
  EXPECT_EQ(refused.GetDescription().find(L"wrong"), std::wstring::npos);
}

// A download answered 503 is re-sent after its pause as a new request, and the second answer is the
// result.
TEST_F(WireCallTest, ADownloadIsResentAfterItsPauseAndTheSecondAnswerIsTheResult) {
  SendWithTicket();
  service.Faults().Add("getfile", Fault::WithStatus(503, "<html>busy</html>"), 1);
  HVXClient::APIMethod<FileProbeImpl, 2> call(client.get(), {kFilespace, L"/report.txt"},
                                              std::make_shared<ApiMethod2RetryPolicy>(50ms));
  Common::RunSync(call);
  EXPECT_EQ(call.GetResult().bytes, "the report");
  const auto recorded = service.Requests().OfMethod("getfile");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_GE(recorded[1].arrival - recorded[0].arrival, 50ms);
  for (const auto& request : recorded) ASSERT_NE(request.Cookie("ticket"), nullptr);
}

// The system's policy, telling when it is asked.
class SignallingPolicy final : public HVXClient::IAPIMethodRetryPolicy {
 public:
  explicit SignallingPolicy(std::chrono::milliseconds pause) : m_policy(pause) {}
  void ShouldRetry(const Common::Operation& call, const Common::Exception& error, HVXClient::Curl& transport,
                   Answer answer) override {
    m_policy.ShouldRetry(call, error, transport, std::move(answer));
    m_asked.set_value();
  }
  void Cancel() override { m_policy.Cancel(); }
  // Waits until the policy has been asked (and, for a download, its pause runs).
  bool WaitUntilAsked() { return m_asked.get_future().wait_for(60s) == std::future_status::ready; }

 private:
  ApiMethod2RetryPolicy m_policy;
  std::promise<void> m_asked;
};

// Abort while the policy pauses: the call ends at once with the failure of its attempt, no further
// request reaches the service.
TEST_F(WireCallTest, AbortDuringTheRetryPauseEndsTheCallAtOnce) {
  SendWithTicket();
  service.Faults().Add("getfile", Fault::WithBytes(Fault::Kind::CloseMidBody, 3), Testing::FaultPlan::kAlways);
  auto policy = std::make_shared<SignallingPolicy>(600s);
  HVXClient::APIMethod<FileProbeImpl, 2> call(client.get(), {kFilespace, L"/report.txt"}, policy);
  std::promise<Clock::time_point> ended;
  auto completion = std::make_shared<RecordingCompletion>();
  completion->SetOnComplete([&ended](Common::Operation*) { ended.set_value(Clock::now()); });
  call.Begin(completion);
  ASSERT_TRUE(policy->WaitUntilAsked());
  ASSERT_TRUE(completion->Deliveries().empty());
  const Clock::time_point abortedAt = Clock::now();
  call.Abort();
  const Clock::time_point endedAt = ended.get_future().get();
  const auto latency = endedAt - abortedAt;
  EXPECT_LT(latency, 30s);  // far below the pause; how far depends on the machine's load
  RecordProperty("abortLatencyMicroseconds",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries()[0].outcome, "ExCurl 0/18");
  EXPECT_EQ(service.Requests().Count("getfile"), 1u);
}

TEST_F(WireCallTest, CallSyncReturnsTheResultAndNeverRetries) {
  SendWithTicket();
  service.Model().SetFeatures({"BatchDeletion", "Links"});
  const FeaturesProbeImpl::Result result = HVXClient::CallSync<FeaturesProbeImpl>(client.get(), {});
  EXPECT_EQ(result.features, (std::vector<std::string>{"BatchDeletion", "Links"}));

  service.Requests().Clear();
  service.Faults().Add("getfeatures", Fault::WithStatus(503, "<html>busy</html>"), 1);
  try {
    HVXClient::CallSync<FeaturesProbeImpl>(client.get(), {});
    FAIL();
  } catch (const ExAPIFailure& e) {
    EXPECT_EQ(e.GetStatusCode(), 503);
  }
  EXPECT_EQ(service.Requests().Count("getfeatures"), 1u);

  // A connection refused is transient, and still not re-sent.
  Client unreachable("https://127.0.0.1:1/api/hvx/", settings);
  int made = 0;
  Client::ScopedRequestFactoryForTest counted(
      unreachable, [&](const std::shared_ptr<MethodInfo>& info, const std::shared_ptr<MethodData>& data, int) {
        ++made;
        return std::make_shared<Client::HTTPRequest>(unreachable, *info, *data);
      });
  try {
    HVXClient::CallSync<FeaturesProbeImpl>(&unreachable, {});
    FAIL();
  } catch (const ExCurl& e) {
    EXPECT_EQ(e.GetError(), 7);
  }
  EXPECT_EQ(made, 1);
}

// The manager as the call factory sees it: a lock, a login that may be in progress, a client.
class ScriptedManager final : public HVXClient::IManagerLogin {
 public:
  std::mutex& GetManagerLock() override { return m_lock; }
  bool WaitLogin(std::unique_lock<std::mutex>& held) override {
    ++m_waits;
    m_loginCondition.wait(held, [&] { return !m_loginInProgress; });
    return m_client != nullptr && m_loginState == 1;
  }
  std::shared_ptr<Client> GetClient() override { return m_client; }

  void StartLogin() {
    std::lock_guard lock(m_lock);
    m_loginInProgress = true;
  }
  void EndLogin(std::shared_ptr<Client> client) {
    {
      std::lock_guard lock(m_lock);
      m_loginInProgress = false;
      m_loginState = client != nullptr ? 1 : 0;
      m_client = std::move(client);
    }
    m_loginCondition.notify_all();
  }
  int Waits() const { return m_waits; }

 private:
  std::mutex m_lock;
  std::condition_variable m_loginCondition;
  bool m_loginInProgress = false;    // guarded by m_lock
  int m_loginState = 0;              // guarded by m_lock
  std::shared_ptr<Client> m_client;  // guarded by m_lock
  std::atomic<int> m_waits{0};
};

TEST_F(WireCallTest, TheCallFactoryCreatesCallsOnlyWhileLoggedIn) {
  SendWithTicket();
  ScriptedManager manager;
  // Logged off: refused at once, nothing sent.
  EXPECT_THROW(HVXClient::CreateAPIMethod<FeaturesProbeImpl>(manager, {}, nullptr), Common::ExAbort);

  struct Case {
    bool succeeds;
    std::string outcome;
  };
  for (const Case& c : {Case{true, "call"}, Case{false, "abort"}}) {
    SCOPED_TRACE(c.outcome);
    manager.EndLogin(nullptr);
    manager.StartLogin();
    auto created = std::async(std::launch::async, [&] {
      try {
        return std::shared_ptr<Common::Operation>(HVXClient::CreateAPIMethod<FeaturesProbeImpl>(manager, {}, nullptr));
      } catch (const Common::ExAbort&) {
        return std::shared_ptr<Common::Operation>();
      }
    });
    // Waits for the login in progress.
    EXPECT_EQ(created.wait_for(300ms), std::future_status::timeout);
    manager.EndLogin(c.succeeds ? client : nullptr);
    std::shared_ptr<Common::Operation> call = created.get();
    EXPECT_EQ(call != nullptr ? "call" : "abort", c.outcome);
    if (call) {
      auto typed = std::dynamic_pointer_cast<HVXClient::APIMethod<FeaturesProbeImpl, 2>>(call);
      ASSERT_NE(typed, nullptr);
      Common::RunSync(*typed);
      EXPECT_EQ(typed->GetAuthMode(), 2);
    }
  }
  EXPECT_EQ(service.Requests().Count("getfeatures"), 1u);
}

// A call holds the client it was made on: a logoff that drops the manager's client leaves the call
// running on it, and the client goes with the call.
TEST_F(WireCallTest, ACallHoldsItsClientUntilTheCallGoes) {
  SendWithTicket();
  ScriptedManager manager;
  manager.EndLogin(client);
  std::shared_ptr<HVXClient::APIMethod<FeaturesProbeImpl, 2, 0>> call =
      HVXClient::CreateAPIMethod<FeaturesProbeImpl>(manager, {}, nullptr);
  const std::weak_ptr<Client> leased = client;
  manager.EndLogin(nullptr);
  client.reset();
  ASSERT_FALSE(leased.expired()) << "the call's client went with the logoff";
  Common::RunSync(*call);
  EXPECT_EQ(service.Requests().Count("getfeatures"), 1u);
  call.reset();
  EXPECT_TRUE(leased.expired()) << "the client outlived its last call";
}

}  // namespace
}  // namespace HVXClientTest
