// The runner of a web API call, driven by scripted requests: when and how often the owner is told, what
// End raises, retries and their races with Abort, progress and descriptions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "platform/Apc.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/tests/ProbeMethods.h"
#include "webapi/methods/tests/ScriptedRequests.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXClientTest {
namespace {

using HVXClient::ApiMethod2RetryPolicy;
using HVXClient::ExAPIFailure;
using HVXClient::ExClient;
using HVXClient::ExCurl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Where = Attempt::Where;
using Probe = HVXClient::APIMethod<ProbeImpl, 2>;

std::shared_ptr<Common::Exception> CurlError(int code) { return std::make_shared<ExCurl>(ExCurl::kTransfer, code); }
std::string Value(const std::string& value) { return "{\"value\":\"" + value + "\"}"; }

// Counts the owner's completions of one call and what End said in the first.
class OwnerCompletion final : public Common::Completion {
 public:
  void OnComplete(Common::Operation* operation, int mode) override {
    std::string outcome;
    try {
      operation->End();
      outcome = "ok";
    } catch (const Common::Exception& e) {
      outcome = Common::IsAbort(e) ? "abort" : e.what();
    }
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_mode = mode;
    m_outcome = outcome;
    m_thread = std::this_thread::get_id();
    m_at = Clock::now();
    m_changed.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_count > 0; });
  }
  int Count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  int Mode() const {
    std::lock_guard lock(m_mutex);
    return m_mode;
  }
  std::string Outcome() const {
    std::lock_guard lock(m_mutex);
    return m_outcome;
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
  int m_count = 0;
  int m_mode = -1;
  std::string m_outcome;
  std::thread::id m_thread;
  Clock::time_point m_at;
};

// A policy that answers as told, at once, and records what it was asked.
class ScriptedPolicy final : public HVXClient::IAPIMethodRetryPolicy {
 public:
  explicit ScriptedPolicy(std::vector<bool> answers, std::function<void()> whileAsked = nullptr)
      : m_answers(std::move(answers)), m_whileAsked(std::move(whileAsked)) {}
  void ShouldRetry(const Common::Operation& call, const Common::Exception& error, HVXClient::Curl&,
                   Answer answer) override {
    m_asked.push_back(error.what());
    m_call = &call;
    if (m_whileAsked) m_whileAsked();
    const bool resend = m_asked.size() <= m_answers.size() && m_answers[m_asked.size() - 1];
    answer(resend);
  }
  void Cancel() override { ++m_cancels; }

  std::vector<std::string> m_asked;
  const Common::Operation* m_call = nullptr;
  std::atomic<int> m_cancels{0};

 private:
  std::vector<bool> m_answers;
  std::function<void()> m_whileAsked;
};

class ApiMethodTest : public ::testing::Test {
 protected:
  HVXClient::Settings settings;
  // Nothing listens there: every request of these tests is scripted.
  HVXClient::Client client{"https://127.0.0.1:1/api/hvx/", settings};
  ScriptedRequests script{client};

  static ProbeImpl::Params Params(std::string method = "probe", std::string readerFault = "") {
    ProbeImpl::Params params;
    params.method = std::move(method);
    params.readerFault = std::move(readerFault);
    return params;
  }
  static std::string OutcomeOfEnd(Common::Operation& call) {
    try {
      call.End();
      return "ok";
    } catch (const Common::Exception& e) {
      return Common::IsAbort(e) ? "abort" : e.what();
    }
  }
};

// The cases of one call: how the attempts end, with or without a policy, and what the owner sees.
TEST_F(ApiMethodTest, EachSequenceOfAttemptsEndsTheCallOnceWithItsOutcome) {
  struct Case {
    std::string name;
    std::vector<Attempt> attempts;
    std::vector<bool> policy;  // empty: no policy
    bool hasPolicy;
    std::string readerFault;
    std::string outcome;  // of End; "ok" leaves the result
    std::string result;   // "-": GetResult throws
    std::size_t requests;
    int mode;
  };
  const std::string refused = "ExCurl: reason = 0; error = 7";
  const std::vector<Case> cases{
      {"one success", {Attempt::Answer(200, Value("a"))}, {}, false, "", "ok", "a", 1, 2},
      {"no policy: the first failure is final", {Attempt::Failing(CurlError(7))}, {}, false, "", refused, "-", 1, 2},
      {"a transient failure, then the answer",
       {Attempt::Failing(CurlError(7)), Attempt::Answer(200, Value("second"))},
       {true},
       true,
       "",
       "ok",
       "second",
       2,
       2},
      {"the policy says no", {Attempt::Failing(CurlError(7))}, {false}, true, "", refused, "-", 1, 2},
      {"inside Begin", {Attempt::Answer(200, Value("quick"), Where::kInBegin)}, {}, false, "", "ok", "quick", 1, 0},
      {"failures inside Begin, re-sent inside Begin",
       {Attempt::Failing(CurlError(7), Where::kInBegin), Attempt::Failing(CurlError(6), Where::kInBegin),
        Attempt::Answer(200, Value("third"), Where::kInBegin)},
       {true, true},
       true,
       "",
       "ok",
       "third",
       3,
       0},
      {"failure inside Begin, re-send on the thread",
       {Attempt::Failing(CurlError(7), Where::kInBegin), Attempt::Answer(200, Value("later"))},
       {true},
       true,
       "",
       "ok",
       "later",
       2,
       2},
      {"the service's error id",
       {Attempt::Answer(500, R"({"errorid":"WRONG_PATH","message":"no such path"})")},
       {false},
       true,
       "",
       "ExAPIFailure: reason = 0; HTTP status = 500; errorid = WRONG_PATH; message = no such path",
       "-",
       1,
       2},
      {"HTTP status without envelope",
       {Attempt::Answer(503, "<html>busy</html>")},
       {},
       false,
       "",
       "ExAPIFailure: reason = 1; HTTP status = 503",
       "-",
       1,
       2},
      {"reader: bad_any_cast",
       {Attempt::Answer(200, Value("x"))},
       {},
       false,
       "bad_any_cast",
       "ExClient: reason = 1",
       "-",
       1,
       2},
      {"reader: another standard exception",
       {Attempt::Answer(200, Value("x"))},
       {},
       false,
       "std",
       "ExClient: reason = 0; > std::out_of_range: entry 7 of the listing",
       "-",
       1,
       2},
      {"End raises a standard exception",
       {[] {
         Attempt attempt;
         attempt.endThrowsStd = true;
         return attempt;
       }()},
       {},
       false,
       "",
       "ExClient: reason = 0; > std::runtime_error: stream of the answer broken",
       "-",
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.ForgetCreated();
    for (const Attempt& attempt : c.attempts) script.Add(attempt);
    auto policy = c.hasPolicy ? std::make_shared<ScriptedPolicy>(c.policy) : nullptr;
    auto owner = std::make_shared<OwnerCompletion>();
    std::vector<std::shared_ptr<ScriptedRequest>> made;
    {
      Probe call(&client, Params("probe", c.readerFault), policy);
      const bool inBegin = call.Begin(owner);
      ASSERT_TRUE(owner->Wait());
      EXPECT_EQ(inBegin, c.mode == 0);
      EXPECT_EQ(owner->Mode(), c.mode);
      EXPECT_EQ(owner->Outcome().rfind(c.outcome, 0), 0u) << owner->Outcome();
      // End raises the same failure at every call.
      EXPECT_EQ(OutcomeOfEnd(call).rfind(c.outcome, 0), 0u);
      EXPECT_EQ(OutcomeOfEnd(call).rfind(c.outcome, 0), 0u);
      if (c.result == "-") {
        try {
          call.GetResult();
          ADD_FAILURE() << "a result without success";
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "Attempt to get result before End()");
        }
      } else {
        EXPECT_EQ(call.GetResult().value, c.result);
        // The result is the last request's answer.
        EXPECT_EQ(call.GetResult().request, script.Created().back().get());
      }
      EXPECT_EQ(script.CreatedCount(), c.requests);
      if (policy) {
        EXPECT_EQ(policy->m_call, &call);
      }
      // Every request of the call lives until the call is destroyed (held here, by the script and by
      // the call).
      made = script.Created();
      for (const auto& request : made) EXPECT_GE(request.use_count(), 3);
    }
    for (const auto& request : made) EXPECT_EQ(request.use_count(), 2);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(owner->Count(), 1);
  }
}

TEST_F(ApiMethodTest, TheNestedFailureOfAReaderKeepsItsText) {
  script.Add(Attempt::Answer(200, Value("x")));
  Probe call(&client, Params("probe", "std"));
  Common::SyncCompletion wait(call);
  try {
    wait.Wait();
    FAIL();
  } catch (const ExClient& e) {
    EXPECT_EQ(e.GetReason(), ExClient::kUnusableAnswer);
    const auto* nested = dynamic_cast<const Common::ExUnknownStdException*>(e.GetNested());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetWrappedText(), "entry 7 of the listing");
    EXPECT_EQ(nested->GetWrappedType(), typeid(std::out_of_range));
  }
}

// Every failure, the service's error ids included, is offered to the policy; the result is read only
// after the last one.
TEST_F(ApiMethodTest, EveryFailedAttemptIsOfferedToThePolicy) {
  script.Add(Attempt::Answer(200, R"({"errorid":"SOME_ERROR_NO_MESSAGE"})"));
  script.Add(Attempt::Failing(CurlError(56)));
  script.Add(Attempt::Failing(std::make_shared<Common::ExAbort>()));
  script.Add(Attempt::Answer(200, Value("fine")));
  auto policy = std::make_shared<ScriptedPolicy>(std::vector<bool>{true, true, true});
  Probe call(&client, Params(), policy);
  Common::RunSync(call);
  EXPECT_EQ(call.GetResult().value, "fine");
  ASSERT_EQ(policy->m_asked.size(), 3u);
  EXPECT_EQ(policy->m_asked[0].rfind("ExAPIFailure: reason = 0; HTTP status = 200; errorid = SOME_ERROR_NO_MESSAGE", 0),
            0u);
  EXPECT_EQ(policy->m_asked[1], "ExCurl: reason = 0; error = 56");
  EXPECT_EQ(policy->m_asked[2], "ExAbort");
}

TEST_F(ApiMethodTest, ConstructionFailuresLeaveTheConstructor) {
  // The definition refuses its parameters: no request is made.
  ProbeImpl::Params params = Params();
  params.throwInConstructor = true;
  EXPECT_THROW(Probe(&client, params), std::invalid_argument);
  EXPECT_EQ(script.CreatedCount(), 0u);
  // The client refuses the request.
  script.AddRefusal([] { throw ExClient(ExClient::kNeedsLogin); });
  try {
    Probe call(&client, Params());
    FAIL();
  } catch (const ExClient& e) {
    EXPECT_EQ(e.GetReason(), ExClient::kNeedsLogin);
  }
  // Each request of a call gets the call's authentication mode.
  script.Add(Attempt::Answer(200, Value("a")));
  HVXClient::APIMethod<ProbeImpl, 0> plain(&client, Params());
  script.Add(Attempt::Answer(200, Value("a")));
  HVXClient::APIMethod<ProbeImpl, 1> ticket(&client, Params());
  EXPECT_EQ(script.Modes(), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(plain.GetAuthMode(), 0);
  EXPECT_EQ(ticket.GetAuthMode(), 1);
}

// Without a scripted factory the client decides: calls that need a login fail on a client without one.
TEST(ApiMethodOnAClient, ACallThatNeedsALoginFailsInItsConstructorOnAClientWithoutOne) {
  HVXClient::Settings settings;
  HVXClient::Client client("https://127.0.0.1:1/api/hvx/", settings);
  for (const int mode : {1, 2}) {
    try {
      if (mode == 1) HVXClient::APIMethod<ProbeImpl, 1> call(&client, ProbeImpl::Params());
      if (mode == 2) HVXClient::APIMethod<ProbeImpl, 2> call(&client, ProbeImpl::Params());
      ADD_FAILURE() << mode;
    } catch (const ExClient& e) {
      EXPECT_EQ(e.GetReason(), ExClient::kNeedsLogin);
    }
  }
  HVXClient::APIMethod<ProbeImpl, 0> anonymous(&client, ProbeImpl::Params());
  EXPECT_EQ(anonymous.GetMethodName(), "probe");
}

// A re-send the client refuses, or whose Begin throws, completes the call with that failure.
TEST_F(ApiMethodTest, AFailureWhileAReSendIsMadeCompletesTheCallWithIt) {
  script.Add(Attempt::Failing(CurlError(7)));
  script.AddRefusal([] { throw Common::ExAbort(); });
  auto owner = std::make_shared<OwnerCompletion>();
  Probe call(&client, Params(), std::make_shared<ScriptedPolicy>(std::vector<bool>{true}));
  call.Begin(owner);
  ASSERT_TRUE(owner->Wait());
  EXPECT_EQ(owner->Outcome(), "abort");

  script.Add(Attempt::Failing(CurlError(7)));
  script.AddRefusal([] { throw std::invalid_argument("multipart/form-data is not allowed for stream"); });
  auto second = std::make_shared<OwnerCompletion>();
  Probe refused(&client, Params(), std::make_shared<ScriptedPolicy>(std::vector<bool>{true}));
  refused.Begin(second);
  ASSERT_TRUE(second->Wait());
  EXPECT_EQ(second->Outcome(),
            "ExClient: reason = 0; > std::invalid_argument: multipart/form-data is not allowed for stream");
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(owner->Count() + second->Count(), 2);
}

// Makes the transport's loop fail, as a failing completion routine on its thread would.
void FailLoop(HVXClient::Curl& transport) {
  std::promise<Platform::ThreadHandle> thread;
  transport.StartTimer(0ms, [&thread](bool) { thread.set_value(Platform::CurrentThread()); });
  ASSERT_TRUE(
      Platform::QueueApc(thread.get_future().get(), [] { throw std::runtime_error("completion routine failed"); }));
  const Clock::time_point deadline = Clock::now() + 60s;
  while (!transport.GetFatalError() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_NE(transport.GetFatalError(), nullptr);
}

// The policy's pause is a timer of the transport: a transport that refuses it ends the call with its
// refusal.
TEST_F(ApiMethodTest, ATransportThatRefusesThePauseEndsTheCallWithItsRefusal) {
  script.Add(Attempt::Failing(CurlError(7), Where::kHeld));
  auto owner = std::make_shared<OwnerCompletion>();
  Probe call(&client, Params("getfile"), std::make_shared<ApiMethod2RetryPolicy>(10s));
  call.Begin(owner);
  std::shared_ptr<ScriptedRequest> first = script.WaitForBegun(1);
  ASSERT_NE(first, nullptr);
  FailLoop(client.GetTransport());
  first->Release();
  ASSERT_TRUE(owner->Wait());
  EXPECT_EQ(
      owner->Outcome().rfind("ExCurl: internal = 47; error = 0; > std::runtime_error: completion routine failed", 0),
      0u)
      << owner->Outcome();
  EXPECT_EQ(script.CreatedCount(), 1u);
}

// Abort during the pause of a download: the call ends at once with the last attempt's failure, and no
// request follows.
TEST_F(ApiMethodTest, AbortDuringAPauseEndsTheCallWithTheLastFailure) {
  script.Add(Attempt::Failing(CurlError(56)));
  auto owner = std::make_shared<OwnerCompletion>();
  Probe call(&client, Params("getfile"), std::make_shared<ApiMethod2RetryPolicy>(600s));
  call.Begin(owner);
  ASSERT_NE(script.WaitForBegun(1), nullptr);
  EXPECT_FALSE(owner->Wait(200ms));  // pausing
  const Clock::time_point abortedAt = Clock::now();
  call.Abort();
  ASSERT_TRUE(owner->Wait());
  const auto latency = owner->At() - abortedAt;
  EXPECT_LT(latency, 30s);  // far below the pause; how far depends on the machine's load
  RecordProperty("abortLatencyMicroseconds",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
  EXPECT_EQ(owner->Outcome(), "ExCurl: reason = 0; error = 56");
  EXPECT_EQ(owner->Mode(), Common::kCompletedElsewhere);
  EXPECT_NE(owner->Thread(), std::this_thread::get_id());
  EXPECT_EQ(script.CreatedCount(), 1u);
}

// An abort that arrives after a failure and before the policy's answer is honoured: no request follows.
TEST_F(ApiMethodTest, AnAbortJustBeforeAReSendIsHonoured) {
  script.Add(Attempt::Failing(CurlError(7)));
  Probe* target = nullptr;
  auto policy = std::make_shared<ScriptedPolicy>(std::vector<bool>{true}, [&] { target->Abort(); });
  Probe call(&client, Params(), policy);
  target = &call;
  auto owner = std::make_shared<OwnerCompletion>();
  call.Begin(owner);
  ASSERT_TRUE(owner->Wait());
  EXPECT_EQ(owner->Outcome(), "ExCurl: reason = 0; error = 7");
  EXPECT_EQ(script.CreatedCount(), 1u);
  EXPECT_EQ(policy->m_cancels, 1);
}

// An abort of a running attempt ends it with ExAbort, which is never re-sent.
TEST_F(ApiMethodTest, AbortOfARunningAttemptEndsTheCallAborted) {
  script.Add(Attempt::Failing(CurlError(7), Where::kHeld));
  auto owner = std::make_shared<OwnerCompletion>();
  Probe call(&client, Params("getfile"), HVXClient::MakeRetryPolicy());
  call.Begin(owner);
  std::shared_ptr<ScriptedRequest> running = script.WaitForBegun(1);
  ASSERT_NE(running, nullptr);
  call.Abort();
  ASSERT_TRUE(owner->Wait());
  EXPECT_TRUE(running->IsAborted());
  EXPECT_EQ(owner->Outcome(), "abort");
  EXPECT_EQ(script.CreatedCount(), 1u);
}

// Destroying a running call aborts its request and returns once it has ended; the owner is not told.
TEST_F(ApiMethodTest, DestroyingARunningCallAbortsAndAwaitsItsRequest) {
  script.Add(Attempt::Answer(200, Value("never"), Where::kHeld));
  auto owner = std::make_shared<OwnerCompletion>();
  std::shared_ptr<ScriptedRequest> running;
  {
    Probe call(&client, Params(), HVXClient::MakeRetryPolicy());
    call.Begin(owner);
    running = script.WaitForBegun(1);
    ASSERT_NE(running, nullptr);
  }
  EXPECT_TRUE(running->IsAborted());
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(owner->Count(), 0);
}

// A call destroyed on another thread while its owner's completion runs: the destruction waits until the
// completion has returned, so the completion never reads a call that is gone.
TEST_F(ApiMethodTest, ADestructionOnAnotherThreadWaitsForTheOwnersCompletion) {
  script.Add(Attempt::Answer(200, Value("done"), Where::kHeld));
  std::mutex mutex;
  std::condition_variable changed;
  bool inCompletion = false;
  bool destroying = false;
  bool destroyed = false;
  std::string outcome;
  class BlockingOwner final : public Common::Completion {
   public:
    explicit BlockingOwner(std::function<void(Common::Operation*)> body) : m_body(std::move(body)) {}
    void OnComplete(Common::Operation* operation, int) override { m_body(operation); }

   private:
    std::function<void(Common::Operation*)> m_body;
  };
  auto owner = std::make_shared<BlockingOwner>([&](Common::Operation* operation) {
    std::unique_lock lock(mutex);
    inCompletion = true;
    changed.notify_all();
    changed.wait(lock, [&] { return destroying; });
    // Long enough for a destruction that does not wait to be over.
    changed.wait_for(lock, 200ms, [&] { return destroyed; });
    EXPECT_FALSE(destroyed);
    lock.unlock();
    outcome = OutcomeOfEnd(*operation);
  });
  auto call = std::make_unique<Probe>(&client, Params(), nullptr);
  call->Begin(owner);
  std::shared_ptr<ScriptedRequest> running = script.WaitForBegun(1);
  ASSERT_NE(running, nullptr);
  running->Release();  // ends on the script's delivery thread, which then runs the owner's completion
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return inCompletion; }));
  }
  std::thread destroyer([&] {
    {
      std::lock_guard lock(mutex);
      destroying = true;
      changed.notify_all();
    }
    call.reset();
    std::lock_guard lock(mutex);
    destroyed = true;
    changed.notify_all();
  });
  destroyer.join();
  EXPECT_EQ(outcome, "ok");
}

TEST_F(ApiMethodTest, ProgressIsTheCurrentRequestsAndNeverWaits) {
  const auto before = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  Attempt held = Attempt::Answer(200, Value("a"), Where::kHeld);
  held.progress.done = 10;
  held.progress.total = 40;
  script.Add(held);
  Probe call(&client, Params(), nullptr);
  const Common::Progress initial = call.GetProgress();
  EXPECT_EQ(initial.done, -1);
  EXPECT_EQ(initial.total, -1);
  EXPECT_GE(initial.stamp, before - 1s);
  auto owner = std::make_shared<OwnerCompletion>();
  call.Begin(owner);
  std::shared_ptr<ScriptedRequest> running = script.WaitForBegun(1);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(call.GetProgress().done, 10);
  EXPECT_EQ(call.GetProgress().total, 40);
  running->Release();
  ASSERT_TRUE(owner->Wait());
}

// The description lists the parameters in order with their wire texts; secrets are masked, since
// descriptions reach the logs.
TEST_F(ApiMethodTest, TheDescriptionListsTheParametersWithoutSecrets) {
  struct Case {
    std::vector<std::pair<std::string, HVXClient::ParameterValue>> parameters;
    std::wstring description;
  };
  Common::DateTime time;
  time.date = {2013, 5, 1};
  time.time = {14, 3, 9, 123456};
  const std::vector<Case> cases{
      {{}, L""},
      {{{"path", L"/a b/\u00e4"}}, L"path=/a b/\u00e4"},
      {{{"username", L"alice"}, {"password", L"s3cret, really"}, {"force", false}},
       L"username=alice, password=***, force=false"},
      {{{"Password", std::string("x")}, {"ticket", L"t"}, {"count", 3LL}, {"when", time}},
       L"Password=***, ticket=***, count=3, when=2013-05-01-14:03:09.123"},
  };
  for (const Case& c : cases) {
    script.Add(Attempt::Answer(200, Value("a")));
    ProbeImpl::Params params = Params();
    params.parameters = c.parameters;
    Probe call(&client, params);
    EXPECT_EQ(call.GetDescription(), c.description);
  }
}

TEST_F(ApiMethodTest, ASecondBeginIsRefused) {
  script.Add(Attempt::Answer(200, Value("a"), Where::kInBegin));
  Probe call(&client, Params());
  EXPECT_TRUE(call.Begin(std::make_shared<OwnerCompletion>()));
  EXPECT_THROW(call.Begin(std::make_shared<OwnerCompletion>()), std::logic_error);
}

// Many thousand calls whose attempts fail and are re-sent while another thread aborts them at a random
// moment: each call completes exactly once, with one of the outcomes its script allows, and no request
// is begun after the call has ended.
TEST_F(ApiMethodTest, CompletionComesExactlyOnceWhenRetriesRaceAbort) {
  std::mt19937 random(20261213);
  DeliveryThread aborter;
  const int rounds = 20000;
  int aborted = 0;
  int succeeded = 0;
  for (int round = 0; round < rounds; ++round) {
    const int failures = static_cast<int>(random() % 4);
    const bool download = round % 2 == 0;
    // Downloads pause on the transport's timer now and then; other methods re-send at once.
    const auto pause = download && round % 16 == 0 ? 2ms : 0ms;
    for (int i = 0; i < failures; ++i) {
      script.Add(
          Attempt::Failing(CurlError(download ? 56 : 7), random() % 3 == 0 ? Where::kInBegin : Where::kOnThread));
    }
    script.Add(Attempt::Answer(200, Value("done"), random() % 3 == 0 ? Where::kInBegin : Where::kOnThread));
    auto owner = std::make_shared<OwnerCompletion>();
    auto call = std::make_shared<Probe>(&client, Params(download ? "getfile" : "mkdir"),
                                        std::make_shared<ApiMethod2RetryPolicy>(pause));
    const int spins = static_cast<int>(random() % 2000);
    aborter.Post([call, spins] {
      std::atomic<int> spun{0};
      while (spun.fetch_add(1, std::memory_order_relaxed) < spins) {
      }
      call->Abort();
    });
    call->Begin(owner);
    ASSERT_TRUE(owner->Wait()) << round;
    const std::size_t madeAtEnd = script.CreatedCount();
    const std::string outcome = owner->Outcome();
    if (outcome == "ok") {
      ++succeeded;
    } else if (outcome == "abort" || outcome.rfind("ExCurl: reason = 0; error = ", 0) == 0) {
      ++aborted;
    } else {
      ADD_FAILURE() << round << ": " << outcome;
    }
    // Other methods are sent at most twice.
    if (!download) {
      EXPECT_LE(script.CreatedCount(), 2u) << round;
    }
    // Wait for the aborter to be done with this call, then drop it.
    std::atomic<bool> passed{false};
    aborter.Post([&passed] { passed = true; });
    while (!passed) std::this_thread::yield();
    call.reset();
    EXPECT_EQ(owner->Count(), 1) << round;
    EXPECT_EQ(script.CreatedCount(), madeAtEnd) << round;
    // The attempts this call did not use are dropped.
    script.Reset();
  }
  RecordProperty("succeeded", succeeded);
  RecordProperty("endedEarly", aborted);
  EXPECT_EQ(succeeded + aborted, rounds);
}

}  // namespace
}  // namespace HVXClientTest
