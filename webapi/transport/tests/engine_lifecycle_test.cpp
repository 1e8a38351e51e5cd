// How requests end on the transport: aborted before or while they run, when the transport is destroyed,
// and when its loop fails. Against the web stand-in, whose stalled answers keep transfers running.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/Apc.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using Testing::Fault;
using namespace std::chrono_literals;

class LifecycleTest : public EngineTest {
 protected:
  // Every answer of the small GET waits a minute: transfers stay active until something ends them.
  void StallEveryAnswer() {
    service.Faults().Add("getapplicationinformation", Fault::Delayed(Fault::Kind::Stall, 60s),
                         Testing::FaultPlan::kAlways);
  }
  bool WaitForArrivals(std::size_t count) {
    return service.Requests().WaitFor([&](const auto& all) { return all.size() >= count; }, 60s);
  }
  static std::map<std::string, int> Outcomes(const RecordingCompletion& completion) {
    std::map<std::string, int> outcomes;
    for (const Delivery& d : completion.Deliveries()) ++outcomes[d.outcome];
    return outcomes;
  }
  // Every request delivered exactly once.
  static void ExpectEachOnce(const RecordingCompletion& completion,
                             const std::vector<std::shared_ptr<RequestCurl>>& requests) {
    std::map<const Common::Operation*, int> deliveries;
    for (const Delivery& d : completion.Deliveries()) ++deliveries[d.operation];
    ASSERT_EQ(deliveries.size(), requests.size());
    for (const auto& request : requests) EXPECT_EQ(deliveries[request.get()], 1);
  }
};

// 25 requests at once: up to the limit plus one (21) run, the other four start only as others end.
// The threads of this process that carry the transport thread's name, by id.
std::set<std::string> TransportThreads() {
  std::set<std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "hvx-transport") threads.insert(task.path().filename().string());
  }
  return threads;
}

// How often a thread of this process has been switched out so far: each wake-up of a sleeping thread
// counts once.
long SwitchesOf(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.starts_with(field)) total += std::stol(line.substr(std::string(field).size()));
    }
  }
  return total;
}

// With nothing in flight the transport thread sleeps until work comes (the socket wait of a second is for
// transfers that run), and a request queued then still wakes it.
TEST_F(LifecycleTest, AnIdleTransportSleepsUntilARequestWakesIt) {
  ASSERT_EQ(settings.GetSocketWaitMs(), 1000);
  const std::set<std::string> before = TransportThreads();
  Curl transport(settings);
  std::set<std::string> mine;
  // The thread names itself once it runs.
  for (int tries = 0; tries < 1000 && mine.empty(); ++tries) {
    if (tries > 0) std::this_thread::sleep_for(10ms);
    mine = TransportThreads();
    for (const std::string& other : before) mine.erase(other);
  }
  ASSERT_EQ(mine.size(), 1u);
  const std::string thread = *mine.begin();

  // One request first: an idle transport that once had work (and keeps its connection) sleeps as well.
  auto completion = std::make_shared<RecordingCompletion>();
  const auto first = transport.CreateRequest(AppInfoUrl());
  first->Begin(completion);
  ASSERT_TRUE(completion->WaitFor(1));
  std::this_thread::sleep_for(200ms);  // the thread ends the request and goes to sleep

  const long asleep = SwitchesOf(thread);
  ASSERT_GT(asleep, 0);
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(SwitchesOf(thread), asleep) << "the idle transport thread woke up";

  // Queued work wakes it: asleep without a limit, it would otherwise never take the request.
  const auto second = transport.CreateRequest(AppInfoUrl());
  second->Begin(completion);
  ASSERT_TRUE(completion->WaitFor(2));
  EXPECT_EQ(completion->Deliveries().back().outcome, "ok");
}

TEST_F(LifecycleTest, TwentyFiveRequestsRunTwentyOneAtATime) {
  service.HoldAnswers();
  Curl transport(settings);
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<RequestCurl>> requests;
  for (int i = 0; i < 25; ++i) {
    requests.push_back(transport.CreateRequest(AppInfoUrl()));
    requests.back()->Begin(completion);
  }
  ASSERT_TRUE(service.WaitForHeldAnswers(21, 60s));
  // Time for the transport to start more, which it must not do while 21 are running.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service.Gauge().Current("getapplicationinformation"), 21u);
  EXPECT_EQ(service.Requests().Size(), 21u);
  EXPECT_TRUE(completion->Deliveries().empty());

  service.ReleaseAnswers();
  ASSERT_TRUE(completion->WaitFor(25));
  EXPECT_EQ(Outcomes(*completion), (std::map<std::string, int>{{"ok", 25}}));
  ExpectEachOnce(*completion, requests);
  EXPECT_EQ(service.Gauge().Peak("getapplicationinformation"), 21u);
  EXPECT_EQ(service.Requests().Size(), 25u);
}

TEST_F(LifecycleTest, AnAbortBeforeTheTransferStartsNeverReachesTheService) {
  StallEveryAnswer();
  settings.SetActiveTransferLimit(0);  // one transfer at a time
  Curl transport(settings);
  auto completion = std::make_shared<RecordingCompletion>();
  auto running = transport.CreateRequest(AppInfoUrl());
  running->Begin(completion);
  ASSERT_TRUE(WaitForArrivals(1));

  auto queued = transport.CreateRequest(AppInfoUrl());
  EXPECT_FALSE(queued->Begin(completion));
  queued->Abort();
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries()[0].operation, queued.get());
  EXPECT_EQ(completion->Deliveries()[0].outcome, "abort");
  EXPECT_EQ(completion->Deliveries()[0].mode, Common::kCompletedElsewhere);

  running->Abort();
  ASSERT_TRUE(completion->WaitFor(2));
  EXPECT_EQ(completion->Deliveries()[1].outcome, "abort");
  EXPECT_EQ(service.Requests().Size(), 1u);
}

// An abort that arrives before the request is queued (while Begin prepares it, or even before Begin)
// ends it aborted instead of being lost; every request here would otherwise stall for a minute.
TEST_F(LifecycleTest, AnAbortDuringBeginIsNeverLost) {
  StallEveryAnswer();
  Curl transport(settings);
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<RequestCurl>> requests;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    auto request = transport.CreateRequest(AppInfoUrl());
    requests.push_back(request);
    if (i == 0) {
      request->Abort();
      request->Begin(completion);
      continue;
    }
    std::atomic<bool> go{false};
    std::thread aborter([&] {
      while (!go) std::this_thread::yield();
      if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(i * 20));
      request->Abort();
    });
    go = true;
    request->Begin(completion);
    aborter.join();
  }
  ASSERT_TRUE(completion->WaitFor(kRounds, 30s)) << completion->Deliveries().size() << " of " << kRounds;
  EXPECT_EQ(Outcomes(*completion), (std::map<std::string, int>{{"abort", kRounds}}));
  ExpectEachOnce(*completion, requests);
}

TEST_F(LifecycleTest, DestroyingTheTransportEndsEveryRequestOnceAndRefusesNewOnes) {
  StallEveryAnswer();
  auto transport = std::make_unique<Curl>(settings);
  Curl* const dying = transport.get();  // reset() clears the pointer before the destructor runs
  auto completion = std::make_shared<RecordingCompletion>();
  std::atomic<int> refused{0};
  completion->SetOnComplete([&](Common::Operation*) {
    try {
      dying->CreateRequest(AppInfoUrl());
    } catch (const Common::ExAbort&) {
      ++refused;
    }
  });
  std::vector<std::shared_ptr<RequestCurl>> requests;
  for (int i = 0; i < 30; ++i) {
    requests.push_back(transport->CreateRequest(AppInfoUrl()));
    requests.back()->Begin(completion);
  }
  ASSERT_TRUE(WaitForArrivals(21));
  const auto start = std::chrono::steady_clock::now();
  transport.reset();
  // Far below the stalls' minute: the destructor ended the transfers instead of waiting for them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(completion->Deliveries().size(), 30u);
  EXPECT_EQ(Outcomes(*completion), (std::map<std::string, int>{{"abort", 30}}));
  ExpectEachOnce(*completion, requests);
  EXPECT_EQ(refused, 30);
}

// The loop fails (here: a call queued to the transport thread throws): every queued and active request
// ends with that failure at once, later requests fail inside Begin, and the transport is still destroyed.
TEST_F(LifecycleTest, AFailedLoopEndsEveryRequestWithItsFailure) {
  Curl transport(settings);
  Platform::ThreadHandle transportThread;
  {
    auto first = std::make_shared<RecordingCompletion>();
    first->SetOnComplete([&](Common::Operation*) { transportThread = Platform::CurrentThread(); });
    auto request = transport.CreateRequest(AppInfoUrl());
    request->Begin(first);
    ASSERT_TRUE(first->WaitFor(1));
    ASSERT_EQ(first->Deliveries()[0].outcome, "ok");
  }
  StallEveryAnswer();
  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<RequestCurl>> requests;
  for (int i = 0; i < 25; ++i) {
    requests.push_back(transport.CreateRequest(AppInfoUrl()));
    requests.back()->Begin(completion);
  }
  ASSERT_TRUE(WaitForArrivals(1 + 21)) << service.Requests().Size();
  ASSERT_TRUE(Platform::QueueApc(transportThread, [] { throw std::runtime_error("completion routine failed"); }));
  ASSERT_TRUE(completion->WaitFor(25, 30s));
  EXPECT_EQ(Outcomes(*completion), (std::map<std::string, int>{{"ExCurl 6/47", 25}}));
  ExpectEachOnce(*completion, requests);
  const auto* failure = dynamic_cast<const ExCurl*>(completion->Deliveries()[0].failure.get());
  ASSERT_NE(failure, nullptr);
  ASSERT_NE(failure->GetNested(), nullptr);
  EXPECT_NE(std::string(failure->GetNested()->what()).find("completion routine failed"), std::string::npos);
  EXPECT_FALSE(failure->IsTransient());

  auto late = std::make_shared<RecordingCompletion>();
  auto request = transport.CreateRequest(AppInfoUrl());
  EXPECT_TRUE(request->Begin(late));
  ASSERT_EQ(late->Deliveries().size(), 1u);
  EXPECT_EQ(late->Deliveries()[0].mode, Common::kCompletedInBegin);
  EXPECT_EQ(late->Deliveries()[0].outcome, "ExCurl 6/47");
}

}  // namespace
}  // namespace HVXClientTest
