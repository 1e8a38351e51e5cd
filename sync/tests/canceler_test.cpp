/*
 * Checks SimpleCanceler's waits and RunCancelable, which either returns once the operation
 * succeeds or throws the operation's failure or ExAbort. Where a wait has to be cut short, a
 * helper thread cancels after 20 ms and is joined before the locals it captures by reference go
 * away.
 */
#include "sync/Canceler.h"

#include <gtest/gtest.h>

#include <thread>

#include "sync/tests/MirrorTestSupport.h"

namespace HVXSync {
namespace {

using FakeFilespaceCall = Testing::FakeServiceCall<HVXClient::Records::Filespace>;
using namespace std::chrono_literals;

TEST(CancelerTest, AWaitEndsWhenTheCancelerIsSet) {
  SimpleCanceler canceler;
  EXPECT_FALSE(canceler.WaitFor(1ms));
  std::thread canceling([&] {
    std::this_thread::sleep_for(20ms);
    canceler.Cancel();
  });
  // With an hour's limit, this can end in test time only through the other thread's Cancel.
  EXPECT_TRUE(canceler.WaitFor(std::chrono::hours(1)));
  canceling.join();
  EXPECT_TRUE(canceler.IsCanceled());
  EXPECT_TRUE(canceler.WaitFor(std::chrono::hours(1)));  // set: at once
  canceler.Reset();
  EXPECT_FALSE(canceler.IsCanceled());
}

TEST(CancelerTest, ACancelableRunGivesTheOperationsOutcome) {
  SimpleCanceler canceler;
  HVXClient::Records::Filespace filespace;
  filespace.title = L"t";
  FakeFilespaceCall succeeding(L"getfilespace", filespace, nullptr, false);
  RunCancelable(succeeding, canceler, 1ms, 1ms);
  EXPECT_EQ(succeeding.GetResult().title, L"t");

  // The same fake call, now given an exception to end with: RunCancelable must throw it on to the
  // caller.
  FakeFilespaceCall failing(L"getfilespace", filespace, std::make_shared<Common::ExDateTime>(0), false);
  EXPECT_THROW(RunCancelable(failing, canceler, 1ms, 1ms), Common::ExDateTime);
}

TEST(CancelerTest, ACancelableRunAbortsItsOperationOnceTheCancelerIsSet) {
  SimpleCanceler canceler;
  // This call never completes by itself, so the run can end only by the abort.
  FakeFilespaceCall hanging(L"getfilespace", {}, nullptr, true);
  std::thread canceling([&] {
    std::this_thread::sleep_for(20ms);
    canceler.Cancel();
  });
  EXPECT_THROW(RunCancelable(hanging, canceler, 1ms, 1ms), Common::ExAbort);
  canceling.join();
}

}  // namespace
}  // namespace HVXSync
