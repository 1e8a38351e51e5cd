// What a mirror reports of a synchronization: the end of a synchronization that was stopped, which did
// not complete.

#include <gtest/gtest.h>

#include <chrono>

#include "sync/tests/MirrorEndToEnd.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
namespace fs = std::filesystem;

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
