// The retry policy: its decisions for each kind of failure, its pauses on the transport's timers, and
// the calls it re-sends against the web stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "webapi/transport/AnswerEnvelope.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/HttpRequest.h"
#include "webapi/transport/RetryPolicy.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::ApiMethod2RetryPolicy;
using HVXClient::ApiMethod2RetryWaiter;
using HVXClient::Client;
using HVXClient::ExAPIFailure;
using HVXClient::MethodInfo;
using Testing::Fault;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the policy sees of a call: its method's name.
class NamedCall final : public HVXClient::ApiCall {
 public:
  explicit NamedCall(std::string name) : m_name(std::move(name)) {}
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return Common::Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }
  const std::string& GetMethodName() const override { return m_name; }

 private:
  std::string m_name;
};

// One answer of a policy: how it came, and where.
class AnswerLatch {
 public:
  HVXClient::IAPIMethodRetryPolicy::Answer Answer() {
    return [this](bool resend) {
      std::lock_guard lock(m_mutex);
      m_answers.push_back(resend);
      m_thread = std::this_thread::get_id();
      m_at = Clock::now();
      m_changed.notify_all();
    };
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_answers.size() >= count; });
  }
  std::vector<bool> Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
  }
  std::thread::id Thread() const {
    std::lock_guard lock(m_mutex);
    return m_thread;
  }
  Clock::time_point At() const {
    std::lock_guard lock(m_mutex);
    return m_at;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_answers;
  std::thread::id m_thread;
  Clock::time_point m_at;
};

std::shared_ptr<Common::Exception> Curl(int code) { return std::make_shared<ExCurl>(ExCurl::kTransfer, code); }
std::shared_ptr<Common::Exception> Status(int status) {
  return std::make_shared<ExAPIFailure>(ExAPIFailure::kHttpStatus, status);
}

TEST(RetryPolicyTest, TheDefaultPauseIsFiveSeconds) {
  EXPECT_EQ(ApiMethod2RetryPolicy().GetPause(), 5000ms);
  const auto made = std::dynamic_pointer_cast<ApiMethod2RetryPolicy>(HVXClient::MakeRetryPolicy());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetPause(), 5000ms);
}

std::shared_ptr<Common::Exception> TlsFault(int code, int fault) {
  auto error = std::make_shared<ExCurl>(ExCurl::kTransfer, code);
  error->SetTlsFault(fault);
  return error;
}

TEST(RetryPolicyTest, TransientAndBrokenTransfersAreToldApart) {
  struct Case {
    std::shared_ptr<Common::Exception> error;
    bool transient;
    bool broken;
  };
  const std::vector<Case> cases{
      {Curl(6), true, false},
      {Curl(7), true, false},
      {Curl(35), true, false},
      {Curl(52), true, false},
      {Curl(28), true, true},
      {Curl(18), false, true},
      {Curl(56), false, true},
      {Curl(55), false, false},
      {Curl(60), false, false},
      // Sent again, these fail again: a proxy that wants a login it is not given, a TLS version below the
      // floor, a certificate for another host.
      {std::make_shared<ExCurl>(ExCurl::ProxyLogin(407, "127.0.0.1:3128", "")), false, false},
      {std::make_shared<ExCurl>(ExCurl::ProxyLogin(401, "127.0.0.1:3128", "user")), false, false},
      {TlsFault(35, ExCurl::kTlsVersionRefused), false, false},
      {TlsFault(60, ExCurl::kHostNameMismatch), false, false},
      {std::make_shared<ExCurl>(ExCurl::kWriter, 56), false, false},
      {std::make_shared<ExCurl>(ExCurl::kInternal, 28, ExCurl::kPoll), false, false},
      {Status(404), true, false},
      {Status(503), true, false},
      {Status(500), false, false},
      {Status(502), false, false},
      {std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 503, "SOME_ERROR_NO_MESSAGE"), false, false},
      {std::make_shared<ExAPIFailure>(ExAPIFailure::kNotConfirmed, 404), false, false},
      {std::make_shared<Common::ExAbort>(), false, false},
      {std::make_shared<HVXClient::ExClient>(HVXClient::ExClient::kNotJson), false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ApiMethod2RetryPolicy::IsTransient(*cases[i].error), cases[i].transient)
        << i << " " << cases[i].error->what();
    EXPECT_EQ(ApiMethod2RetryPolicy::IsBrokenTransfer(*cases[i].error), cases[i].broken)
        << i << " " << cases[i].error->what();
  }
}

// The answers to a sequence of failures of one call. With a pause under one slice the policy answers at
// once, so the whole sequence is decided here.
std::vector<bool> Decide(const std::string& method, const std::vector<std::shared_ptr<Common::Exception>>& errors,
                         HVXClient::Curl& transport) {
  ApiMethod2RetryPolicy policy(0ms);
  NamedCall call(method);
  AnswerLatch latch;
  for (const auto& error : errors) policy.ShouldRetry(call, *error, transport, latch.Answer());
  return latch.Answers();
}

TEST_F(EngineTest, TheRulesCountTheAttemptsOfOneCall) {
  HVXClient::Curl transport(settings);
  const auto repeat = [](std::shared_ptr<Common::Exception> error, int n) {
    return std::vector<std::shared_ptr<Common::Exception>>(n, error);
  };
  const auto join = [](std::vector<std::shared_ptr<Common::Exception>> a,
                       const std::vector<std::shared_ptr<Common::Exception>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<bool> tenYes(10, true);
  std::vector<bool> expected = tenYes;
  expected.push_back(false);
  // A download: ten re-sends for transient failures, the eleventh answer is no.
  EXPECT_EQ(Decide("getfile", repeat(Status(503), 11), transport), expected);
  EXPECT_EQ(Decide("getfile", repeat(Curl(28), 11), transport), expected);
  // Broken transfers start the count again, without end.
  EXPECT_EQ(Decide("getfile", repeat(Curl(56), 40), transport), std::vector<bool>(40, true));
  EXPECT_EQ(Decide("getfile", repeat(Curl(18), 40), transport), std::vector<bool>(40, true));
  // Nine transient, a break (the count is 1 again), then nine more transient re-sends and a no.
  std::vector<bool> afterBreak(19, true);
  afterBreak.push_back(false);
  EXPECT_EQ(Decide("getfile", join(join(repeat(Status(404), 9), {Curl(56)}), repeat(Curl(7), 10)), transport),
            afterBreak);
  // Anything else ends a download at once, and so does an abort.
  EXPECT_EQ(Decide("getfile", {Status(500)}, transport), std::vector<bool>{false});
  EXPECT_EQ(Decide("getfile", {std::make_shared<Common::ExAbort>()}, transport), std::vector<bool>{false});
  EXPECT_EQ(Decide("getfile", {std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 404, "WRONG_PATH")}, transport),
            std::vector<bool>{false});
  // Every other method: a second try after a transient first failure, never a third; broken transfers are
  // no reason.
  EXPECT_EQ(Decide("mkdir", {Curl(7), Curl(7)}, transport), (std::vector<bool>{true, false}));
  EXPECT_EQ(Decide("mkdir", {Status(503), Status(503)}, transport), (std::vector<bool>{true, false}));
  EXPECT_EQ(Decide("mkdir", {Curl(56), Curl(7)}, transport), (std::vector<bool>{false, false}));
  EXPECT_EQ(Decide("dir", {Status(500)}, transport), std::vector<bool>{false});
  // A call that is no web API call is never taken for a download.
  ApiMethod2RetryPolicy policy(0ms);
  AnswerLatch latch;
  auto request = transport.CreateRequest("https://127.0.0.1:1/");
  policy.ShouldRetry(*request, *Curl(56), transport, latch.Answer());
  EXPECT_EQ(latch.Answers(), std::vector<bool>{false});
}

TEST_F(EngineTest, AWaitOfLessThanOneSliceEndsAtOnceAndACancelledWaiterNoLongerPauses) {
  HVXClient::Curl transport(settings);
  ApiMethod2RetryWaiter waiter;
  AnswerLatch latch;
  waiter.Wait(transport, 5, latch.Answer());
  ASSERT_EQ(latch.Answers(), std::vector<bool>{true});
  EXPECT_EQ(latch.Thread(), std::this_thread::get_id());

  waiter.Cancel();
  EXPECT_TRUE(waiter.IsCancelled());
  waiter.Wait(transport, 600000, latch.Answer());
  ASSERT_EQ(latch.Answers(), (std::vector<bool>{true, false}));
  waiter.Wait(transport, 9, latch.Answer());
  EXPECT_EQ(latch.Answers(), (std::vector<bool>{true, false, true}));
}

// A pause answers on the transport thread once it has passed, or at once when it is cancelled.
TEST_F(EngineTest, APauseAnswersOnTheTransportThreadAndACancelEndsItAtOnce) {
  HVXClient::Curl transport(settings);
  ApiMethod2RetryWaiter waiter;
  AnswerLatch latch;
  const Clock::time_point start = Clock::now();
  waiter.Wait(transport, 109, latch.Answer());
  EXPECT_TRUE(latch.Answers().empty());
  ASSERT_TRUE(latch.WaitFor(1));
  EXPECT_EQ(latch.Answers(), std::vector<bool>{true});
  EXPECT_NE(latch.Thread(), std::this_thread::get_id());
  EXPECT_GE(latch.At() - start, 100ms);

  ApiMethod2RetryWaiter cancelled;
  AnswerLatch ended;
  cancelled.Wait(transport, 600000, ended.Answer());
  std::this_thread::sleep_for(50ms);
  const Clock::time_point cancelledAt = Clock::now();
  cancelled.Cancel();
  ASSERT_TRUE(ended.WaitFor(1, 60s));
  EXPECT_EQ(ended.Answers(), std::vector<bool>{false});
  EXPECT_NE(ended.Thread(), std::this_thread::get_id());
  // Far below the pause (how far below depends on the machine's load).
  EXPECT_LT(ended.At() - cancelledAt, 30s);
}

// --- Calls re-sent against the stand-in.

// A web API call of one method, re-sent by its policy: each attempt is a new request of the client; an
// attempt fails on a transport failure or on an answer whose status is no success (read through the
// answer envelope, as the method's reader would).
class RetriedCall final : public HVXClient::ApiCall {
 public:
  RetriedCall(Client& client, std::shared_ptr<MethodInfo> info,
              std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> policy)
      : m_client(client), m_info(std::move(info)), m_policy(std::move(policy)) {}

  bool Begin(const std::shared_ptr<Common::Completion>&) override {
    Send();
    return false;
  }
  void End() override {
    std::lock_guard lock(m_mutex);
    if (m_error) m_error->Rethrow();
  }
  void Abort() noexcept override {
    std::shared_ptr<Client::Request> request;
    {
      std::lock_guard lock(m_mutex);
      m_aborted = true;
      request = m_request;
    }
    if (request) request->Abort();
    m_policy->Cancel();
  }
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return Common::Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }
  const std::string& GetMethodName() const override { return m_info->GetName(); }

  // Waits for the end; false when it did not come.
  bool WaitForEnd(std::chrono::milliseconds timeout = 120s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
  }
  // Waits until the policy is deciding about (or pausing after) a failure.
  bool WaitUntilPausing(std::chrono::milliseconds timeout = 120s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_deciding; });
  }
  // Waits until the call has sent `count` requests.
  bool WaitForAttempts(int count, std::chrono::milliseconds timeout = 120s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_attempts >= count; });
  }
  int Attempts() const {
    std::lock_guard lock(m_mutex);
    return m_attempts;
  }
  Clock::time_point EndedAt() const {
    std::lock_guard lock(m_mutex);
    return m_endedAt;
  }

 private:
  class AttemptEnd final : public Common::Completion {
   public:
    explicit AttemptEnd(RetriedCall& call) : m_call(call) {}
    void OnComplete(Common::Operation* request, int) override {
      m_call.OnAttemptEnd(static_cast<Client::Request&>(*request));
    }

   private:
    RetriedCall& m_call;
  };

  void Send() {
    std::shared_ptr<Client::Request> request =
        m_client.CreateRequest(m_info, std::make_shared<HVXClient::MethodData>(), 0);
    {
      std::lock_guard lock(m_mutex);
      m_request = request;
      m_requests.push_back(request);
      ++m_attempts;
      m_changed.notify_all();
      if (m_aborted) request->Abort();
    }
    request->Begin(std::make_shared<AttemptEnd>(*this));
  }

  void OnAttemptEnd(Client::Request& request) {
    std::shared_ptr<Common::Exception> error;
    try {
      request.End();
      if (!request.IsSuccess()) HVXClient::ApiEnvelope::ParseResponse(request, true);
    } catch (const Common::Exception& e) {
      error = e.Clone();
    }
    {
      std::lock_guard lock(m_mutex);
      m_error = error;
      m_deciding = error != nullptr;
      m_changed.notify_all();
    }
    if (!error) return Finish();
    m_policy->ShouldRetry(*this, *error, m_client.GetTransport(), [this](bool resend) {
      bool aborted;
      {
        std::lock_guard lock(m_mutex);
        aborted = m_aborted;
        m_deciding = false;
      }
      if (resend && !aborted) return Send();
      Finish();
    });
  }

  void Finish() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedAt = Clock::now();
    m_changed.notify_all();
  }

  Client& m_client;
  const std::shared_ptr<MethodInfo> m_info;
  const std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> m_policy;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<Client::Request> m_request;
  std::vector<std::shared_ptr<Client::Request>> m_requests;
  std::shared_ptr<Common::Exception> m_error;
  int m_attempts = 0;
  bool m_aborted = false;
  bool m_deciding = false;
  bool m_ended = false;
  Clock::time_point m_endedAt;
};

class RetriedCallTest : public EngineTest {
 protected:
  RetriedCallTest() {
    service.Model().SeedFile(kFilespace, "/report.txt", "the report");
    client = std::make_unique<Client>(service.RootUrl(), settings);
    ticket = LogIn(client->GetTransport());
  }
  ~RetriedCallTest() override { client.reset(); }

  std::shared_ptr<MethodInfo> GetFile(const std::wstring& path = L"/report.txt") const {
    auto info = std::make_shared<MethodInfo>();
    info->SetName("getfile");
    info->SetKind(MethodInfo::kQueryGet);
    info->AddParameter("filespaceid", std::string(kFilespace));
    info->AddParameter("path", path);
    info->SetTicket(Common::FromUtf8(ticket));
    return info;
  }
  std::shared_ptr<MethodInfo> MkDir() const {
    auto info = std::make_shared<MethodInfo>();
    info->SetName("mkdir");
    info->AddParameter("filespaceid", std::string(kFilespace));
    info->AddParameter("path", L"/new folder");
    info->SetTicket(Common::FromUtf8(ticket));
    return info;
  }
  static std::string Outcome(RetriedCall& call) {
    try {
      call.End();
      return "ok";
    } catch (const Common::Exception& e) {
      return Describe(e);
    }
  }
  // The times the stand-in saw the method's requests arrive.
  std::vector<std::chrono::system_clock::time_point> Arrivals(const std::string& method) {
    std::vector<std::chrono::system_clock::time_point> times;
    for (const auto& recorded : service.Requests().OfMethod(method)) times.push_back(recorded.arrival);
    return times;
  }

  std::unique_ptr<Client> client;
  std::string ticket;
};

// Eleven answers of 503: the first try and ten re-sends, each after the pause, then the last failure.
TEST_F(RetriedCallTest, ADownloadAnswered503ElevenTimesIsResentTenTimesAfterItsPause) {
  service.Faults().Add("getfile", Fault::WithStatus(503, "<html>busy</html>"), 11);
  RetriedCall call(*client, GetFile(), std::make_shared<ApiMethod2RetryPolicy>(60ms));
  call.Begin(nullptr);
  ASSERT_TRUE(call.WaitForEnd());
  EXPECT_EQ(call.Attempts(), 11);
  EXPECT_EQ(service.Requests().Count("getfile"), 11u);
  try {
    call.End();
    FAIL();
  } catch (const ExAPIFailure& e) {
    EXPECT_EQ(e.GetReason(), ExAPIFailure::kHttpStatus);
    EXPECT_EQ(e.GetStatusCode(), 503);
  }
  const auto arrivals = Arrivals("getfile");
  for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 60ms) << i;

  // Ten failures: the eleventh try gets the file.
  service.Faults().Add("getfile", Fault::WithStatus(503, "<html>busy</html>"), 10);
  RetriedCall patient(*client, GetFile(), std::make_shared<ApiMethod2RetryPolicy>(10ms));
  patient.Begin(nullptr);
  ASSERT_TRUE(patient.WaitForEnd());
  EXPECT_EQ(Outcome(patient), "ok");
  EXPECT_EQ(patient.Attempts(), 11);
}

// A download whose connection is reset every time is re-sent without limit (well beyond the ten re-sends
// of transient failures), until it is aborted.
TEST_F(RetriedCallTest, ADownloadResetEveryTimeIsResentWithoutLimitUntilAborted) {
  service.Faults().Add("getfile", Fault::Of(Fault::Kind::Reset), Testing::FaultPlan::kAlways);
  RetriedCall call(*client, GetFile(), std::make_shared<ApiMethod2RetryPolicy>(10ms));
  call.Begin(nullptr);
  ASSERT_TRUE(call.WaitForAttempts(30));
  call.Abort();
  ASSERT_TRUE(call.WaitForEnd());
  EXPECT_GE(call.Attempts(), 30);
  const std::string outcome = Outcome(call);
  EXPECT_TRUE(outcome == "ExCurl 0/56" || outcome == "abort") << outcome;
}

// Abort during a pause of a minute ends the call at once, without another request, with the failure of
// the last attempt.
TEST_F(RetriedCallTest, AbortDuringAPauseEndsTheCallWithTheLastFailure) {
  service.Faults().Add("getfile", Fault::Of(Fault::Kind::CloseMidBody), Testing::FaultPlan::kAlways);
  RetriedCall call(*client, GetFile(), std::make_shared<ApiMethod2RetryPolicy>(60s));
  call.Begin(nullptr);
  ASSERT_TRUE(call.WaitUntilPausing());
  const Clock::time_point abortedAt = Clock::now();
  call.Abort();
  ASSERT_TRUE(call.WaitForEnd(60s));
  const auto latency = call.EndedAt() - abortedAt;
  EXPECT_LT(latency, 30s);  // far below the pause; the figure itself depends on the machine's load
  RecordProperty("abortLatencyMicroseconds",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
  EXPECT_EQ(Outcome(call), "ExCurl 0/18");
  EXPECT_EQ(call.Attempts(), 1);
  EXPECT_EQ(service.Requests().Count("getfile"), 1u);
}

// While one call pauses, twenty other transfers of the same client run and finish.
TEST_F(RetriedCallTest, OtherTransfersOfTheClientRunDuringAPause) {
  service.Faults().Add("getfile", Fault::WithStatus(503, "<html>busy</html>"), 1);
  RetriedCall call(*client, GetFile(), std::make_shared<ApiMethod2RetryPolicy>(600s));
  call.Begin(nullptr);
  ASSERT_TRUE(call.WaitUntilPausing());
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<Client::Request>> others;
  for (int i = 0; i < 20; ++i) {
    auto info = std::make_shared<MethodInfo>();
    info->SetName("getapplicationinformation");
    info->SetKind(MethodInfo::kQueryGet);
    info->AddParameter("name", L"hvxexplorer");
    others.push_back(client->CreateRequest(info, std::make_shared<HVXClient::MethodData>(), 0));
    others.back()->Begin(completion);
  }
  ASSERT_TRUE(completion->WaitFor(20));
  for (const Delivery& delivery : completion->Deliveries()) EXPECT_EQ(delivery.outcome, "ok");
  EXPECT_FALSE(call.WaitForEnd(0ms));
  EXPECT_EQ(service.Requests().Count("getfile"), 1u);
  call.Abort();
  ASSERT_TRUE(call.WaitForEnd());
}

// Any other method: a transient failure is re-sent once, at once; a second failure is final.
TEST_F(RetriedCallTest, AnotherMethodIsResentOnceAtOnce) {
  // Nothing listens on port 1: every attempt fails with 7.
  Client unreachable("https://127.0.0.1:1/api/hvx/", settings);
  RetriedCall refused(unreachable, MkDir(), std::make_shared<ApiMethod2RetryPolicy>(600s));
  refused.Begin(nullptr);
  ASSERT_TRUE(refused.WaitForEnd(60s));  // a pause would have lasted ten minutes
  EXPECT_EQ(refused.Attempts(), 2);
  EXPECT_EQ(Outcome(refused), "ExCurl 0/7");

  // A busy service (503) is worth the second try, which succeeds.
  service.Faults().Add("mkdir", Fault::WithStatus(503, "<html>busy</html>"), 1);
  RetriedCall busy(*client, MkDir(), std::make_shared<ApiMethod2RetryPolicy>(600s));
  busy.Begin(nullptr);
  ASSERT_TRUE(busy.WaitForEnd(60s));
  EXPECT_EQ(Outcome(busy), "ok");
  EXPECT_EQ(busy.Attempts(), 2);
  EXPECT_EQ(service.Requests().Count("mkdir"), 2u);
}

// Failures the service names, and HTTP 500, are never re-sent; nor is any call without a policy.
TEST_F(RetriedCallTest, AnErrorTheServiceNamesOrStatus500IsFinal) {
  struct Case {
    std::string method;
    Fault fault;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"getfile", Fault::WithStatus(500, "<html>broken</html>"), "ExAPIFailure: reason = 1; HTTP status = 500"},
      {"getfile", Fault::WithStatus(503), "ExAPIFailure: reason = 0; HTTP status = 503"},
      {"mkdir", Fault::WithStatus(500, "<html>broken</html>"), "ExAPIFailure: reason = 1; HTTP status = 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.outcome);
    service.Requests().Clear();
    service.Faults().Add(c.method, c.fault, 1);
    RetriedCall call(*client, c.method == "getfile" ? GetFile() : MkDir(),
                     std::make_shared<ApiMethod2RetryPolicy>(10ms));
    call.Begin(nullptr);
    ASSERT_TRUE(call.WaitForEnd());
    EXPECT_EQ(call.Attempts(), 1);
    EXPECT_EQ(Outcome(call).rfind(c.outcome, 0), 0u) << Outcome(call);
    service.Faults().Clear();
  }
  // A missing file is answered with the service's error id: final as well.
  RetriedCall missing(*client, GetFile(L"/missing.txt"), std::make_shared<ApiMethod2RetryPolicy>(10ms));
  missing.Begin(nullptr);
  ASSERT_TRUE(missing.WaitForEnd());
  EXPECT_EQ(missing.Attempts(), 1);
}

}  // namespace
}  // namespace HVXClientTest
