// What a mirror reports of a synchronization: its transfer rate while the first file still arrives, and
// the end of a synchronization that was stopped, which did not complete.

#include <gtest/gtest.h>

#include <chrono>

#include "common/Observer.h"
#include "sync/tests/MirrorEndToEnd.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
namespace fs = std::filesystem;

// The transfers are observed, as the manager observes them, so that a running one tells its bytes.
class UnheardObserverEvents final : public Common::Observer::EventsHandler {
 public:
  void OnBegin(Common::Operation*, const boost::any&) override {}
  void OnSuccess(Common::Operation*, const boost::any&) override {}
  void OnEnd(Common::Operation*, const boost::any&, const Common::Exception&) override {}
};

class MirrorSyncReportsTest : public MirrorEndToEndTest {
 protected:
  // The events of a code, and of code 1 those whose text holds `text`.
  std::size_t EventsOf(int code, const std::wstring& text = std::wstring()) const {
    std::size_t count = 0;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_code == code &&
          notice.event.m_text.find(text) != std::wstring::npos) {
        ++count;
      }
    }
    return count;
  }
};

// One large file that arrives slowly: the rate shows while its bytes arrive, not once it is whole.
TEST_F(MirrorSyncReportsTest, TheRateShowsWhileTheFirstFileArrives) {
  constexpr std::size_t kSize = 400000;
  service.Model().SeedFile(HVXClientTest::kFilespace, Remote("big.bin"), std::string(kSize, 'x'));
  service.Faults().Add("getfile", ::Testing::Fault::WithBytes(::Testing::Fault::Kind::SlowSender, 40000),
                       ::Testing::FaultPlan::kAlways);
  sync = CreateSync(&handler, calls.get(), Common::Observer::Create(std::make_shared<UnheardObserverEvents>()),
                    Common::FromFileNameBytes(Conf()), syncSettings);
  const auto mirror = AddMirror(Local());

  IMirror::ProgressInfo seen;
  const bool shown = Eventually(
      [&] {
        seen = mirror->GetProgressInfo();
        return seen.rate > 0 && seen.done > 0 && seen.done < seen.total;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  EXPECT_TRUE(shown) << "last: " << seen.done << " of " << seen.total << " at " << seen.rate << Events();
  // Still arriving: nothing whole yet.
  EXPECT_FALSE(fs::exists(Local("big.bin")));
}

// The mirror restarted while its first synchronization is in the middle of its work (as "Stop syncing"
// does): that synchronization is not logged as complete, the last synchronization's times do not move,
// and the log says it did not complete.
TEST_F(MirrorSyncReportsTest, AStoppedSynchronizationIsNotReportedComplete) {
  fs::create_directories(Local("Plans"));
  fs::create_directories(Local("Drawings"));
  // The folders' creation on the service is one call, whose answer is late: the stop comes meanwhile.
  service.Faults().Add("mkdir", ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::minutes(10)));
  // The restarted mirror waits long before it synchronizes again.
  syncSettings.timing.restartDelay = std::chrono::minutes(10);
  CreateSet();
  const auto mirror = AddMirror(Local());
  ASSERT_TRUE(Eventually([&] { return service.Requests().Count("mkdir") == 1; }, std::chrono::seconds(60))) << Events();

  mirror->Restart(mirror);
  EXPECT_EQ(EventsOf(46), 0u) << Events();
  EXPECT_EQ(EventsOf(1, L"did not complete: it was stopped."), 1u) << Events();
  EXPECT_TRUE(mirror->GetLastSyncTime().IsNull());
  EXPECT_TRUE(mirror->GetLastSuccessfulSyncTime().IsNull());
}

}  // namespace
}  // namespace HVXSync
