// The answer barrier and the gauge of requests in progress, as clients running at once meet them.

#include "testing/tests/Fixture.h"

#include <atomic>
#include <thread>

namespace Testing::Tests {
namespace {

// The ticket is fetched in the constructor, and that login is what the peak of 1 for login in the
// barrier test counts.
class ConcurrencyTest : public StandInTest {
 protected:
  ConcurrencyTest() : ticket(Alice()) {}
  std::string ticket;
};

TEST_F(ConcurrencyTest, BarrierHoldsEveryAnswerWhileTheGaugeCountsTheRequestsInProgress) {
  constexpr std::size_t kClients = 21;
  service.HoldAnswers();
  std::atomic<int> answered{0};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kClients; ++i) {
    // Each thread builds its own client, because a libcurl handle must not be used by two threads
    // at once. The counters are atomic because 21 threads raise them.
    threads.emplace_back([&] {
      TestClient own(service);
      if (own.Call("getfeatures", {}, ticket).status == 200) ++succeeded;
      ++answered;
    });
  }
  // The counts below are settled once the 21 answers are held, so the test waits for the barrier
  // instead of sleeping. Because answered is raised after Call returns, it must still be 0 here.
  ASSERT_TRUE(service.WaitForHeldAnswers(kClients, std::chrono::seconds(60)));
  EXPECT_EQ(service.HeldAnswers(), kClients);
  EXPECT_EQ(service.Gauge().Current("getfeatures"), kClients);
  EXPECT_EQ(service.Gauge().Peak("getfeatures"), kClients);
  EXPECT_EQ(service.Gauge().PeakOfAll(), kClients);
  EXPECT_EQ(service.Requests().Count("getfeatures"), kClients) << "held requests are recorded";
  EXPECT_EQ(answered, 0);

  service.ReleaseAnswers();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded, static_cast<int>(kClients));
  EXPECT_EQ(service.HeldAnswers(), 0u);
  // A client can have its answer before the server has taken the request off the gauge, so Current
  // is read after the gauge reports idle.
  ASSERT_TRUE(service.Gauge().WaitUntilIdle(std::chrono::seconds(30)));
  EXPECT_EQ(service.Gauge().Current("getfeatures"), 0u);
  EXPECT_EQ(service.Gauge().Peak("getfeatures"), kClients) << "the peak stays until Reset";
  EXPECT_EQ(service.Gauge().Peak("login"), 1u);

  // Released: answers flow again.
  EXPECT_EQ(client.Call("getfeatures", {}, ticket).status, 200);
  ASSERT_TRUE(service.Gauge().WaitUntilIdle(std::chrono::seconds(30)));
  service.Gauge().Reset();
  EXPECT_EQ(service.Gauge().Peak("getfeatures"), 0u);
}

TEST_F(ConcurrencyTest, GaugeCountsARequestFromItsHeaderUntilItsAnswerIsOut) {
  service.Model().SeedFile(kProjects, "/f.bin", std::string(100000, 'f'));
  // One client after the other: never more than one at a time.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Call("getfeatures", {}, ticket).status, 200);
  EXPECT_EQ(service.Gauge().Peak("getfeatures"), 1u);

  // A slow download is in progress while its body is being sent.
  service.Faults().Add("getfile", Fault::WithBytes(Fault::Kind::SlowSender, 50000));
  std::thread slow([&] {
    TestClient own(service);
    own.Request("GET",
                std::string("getfile?filespaceid=") + kProjects + "&path=%2Ff.bin&clienttype=hvxe&clientversion=1.0",
                ticket);
  });
  // The getfeatures calls are already in the list, so it is the last record that shows getfile has
  // arrived. The empty check comes first because back() on an empty vector is undefined.
  ASSERT_TRUE(service.Requests().WaitFor(
      [](const std::vector<RecordedRequest>& all) { return !all.empty() && all.back().method == "getfile"; },
      std::chrono::seconds(30)));
  EXPECT_EQ(service.Gauge().Current("getfile"), 1u) << "recorded, its answer still on the way";
  slow.join();
  EXPECT_TRUE(service.Gauge().WaitUntilIdle(std::chrono::seconds(30)));
  EXPECT_EQ(service.Gauge().Current("getfile"), 0u);
  EXPECT_EQ(service.Gauge().Peak("getfile"), 1u);
}

TEST(ConcurrencyLifetime, StoppingReleasesHeldAnswers) {
  SeededStandIn standIn;
  WebStandIn& service = standIn.service;
  const std::string& ticket = standIn.ticket;
  service.HoldAnswers();
  std::thread held([&] {
    TestClient own(service);
    Response response = own.Call("getfeatures", {}, ticket);
    EXPECT_NE(response.code, CURLE_OK) << "stopped without answering";
  });
  // Without this wait Stop could run before the request arrives, and the call would fail for
  // another reason than a released hold. The join after Stop would hang if Stop left the answer
  // held.
  ASSERT_TRUE(service.WaitForHeldAnswers(1, std::chrono::seconds(30)));
  service.Stop();
  held.join();
}

}  // namespace
}  // namespace Testing::Tests
