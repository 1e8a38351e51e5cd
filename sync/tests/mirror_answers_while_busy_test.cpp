// What a mirror tells the windows (its progress, the next synchronization, whether it synchronizes, its
// counts and state, its paths and names) is answered at once while its first synchronization is held in the
// middle of its work: the executor holds its queue through a service call that the stand-in does not answer.
// A restart, which the windows' "Stop syncing" and "Resume sync" ask for, returns while the service holds
// its answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

#include "sync/tests/MirrorEndToEnd.h"

namespace HVXSync {
namespace {

using Testing::MirrorEndToEndTest;
namespace fs = std::filesystem;

// What the Synchronized Folders window, the tray and the transfer status ask of a mirror, in one go.
struct ShownAnswers {
  bool syncing = false;
  IMirror::ProgressInfo progress;
  std::chrono::milliseconds nextSync{0};
  int state = -1;
  bool automatic = false;
};

ShownAnswers AskWhatWindowsShow(IMirror& mirror) {
  ShownAnswers answers;
  answers.syncing = mirror.IsSyncing();
  answers.progress = mirror.GetProgressInfo();
  answers.nextSync = mirror.GetTimeToNextSync();
  answers.state = mirror.GetStatus().state;
  answers.automatic = mirror.IsAutomaticSync();
  mirror.GetTransferStatistic(false);
  mirror.HasCanceledOperations();
  mirror.GetLastSuccessfulSyncTime();
  mirror.GetLastSyncTime();
  mirror.GetInfo();
  return answers;
}

TEST_F(MirrorEndToEndTest, WindowsQuestionsAreAnsweredWhileTheFirstSynchronizationHoldsItsQueue) {
  fs::create_directories(Local("Plans"));
  fs::create_directories(Local("Drawings"));
  WriteFile(Local("Plans/front.txt"), "front view");
  // The folders' creation on the service is one call that the executor makes with its queue held; its
  // answer waits until the test lets it go.
  std::atomic<bool> held{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method == "mkdir" && !held.exchange(true)) service.HoldAnswers();
        return false;
      },
      ::Testing::Fault::WithStatus(500));
  CreateSet();
  const auto mirror = AddMirror(Local());
  ASSERT_TRUE(service.WaitForHeldAnswers(1, std::chrono::seconds(60))) << Events();
  ASSERT_EQ(service.Requests().Count("mkdir"), 1u);

  auto asked = std::async(std::launch::async, [&] { return AskWhatWindowsShow(*mirror); });
  const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Still held: the answers came while the executor was inside its call.
  EXPECT_GE(service.HeldAnswers(), 1u);
  service.ReleaseAnswers();
  ASSERT_TRUE(answered) << "the mirror's answers waited for the synchronization's service call";

  const ShownAnswers answers = asked.get();
  EXPECT_TRUE(answers.syncing);
  EXPECT_NE(answers.progress.phase, IMirror::ProgressInfo::kIdle);
  // A synchronization in progress: the next one is a whole interval away.
  EXPECT_EQ(answers.nextSync, std::chrono::milliseconds(syncSettings.syncInterval));
  EXPECT_TRUE(answers.automatic);
  EXPECT_NE(answers.state, IMirror::kFailedToOpen);

  ExpectConverged({{"Plans", Folder()}, {"Drawings", Folder()}, {"Plans/front.txt", File("front view")}});
}

TEST_F(MirrorEndToEndTest, ARestartReturnsWhileTheServiceHoldsItsAnswers) {
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/front.txt"), "front view");
  // From the first synchronization's folder creation on, no answer of the service is sent until the test
  // lets them go: the restart's request for the names waits with it.
  std::atomic<bool> held{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method == "mkdir" && !held.exchange(true)) service.HoldAnswers();
        return false;
      },
      ::Testing::Fault::WithStatus(500));
  CreateSet();
  const auto mirror = AddMirror(Local());
  ASSERT_TRUE(service.WaitForHeldAnswers(1, std::chrono::seconds(60))) << Events();
  const IMirror::Info info = mirror->GetInfo();
  ASSERT_FALSE(info.nameFilespace.empty());

  auto restarted = std::async(std::launch::async, [&] { mirror->Restart(mirror); });
  const bool returned = restarted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The opening goes on meanwhile and asks for the names: that answer is held as well.
  const bool namesAsked = service.WaitForHeldAnswers(2, std::chrono::seconds(10));
  auto asked = std::async(std::launch::async, [&] {
    AskWhatWindowsShow(*mirror);
    return std::make_pair(mirror->GetLocalPath(), mirror->GetInfo());
  });
  const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kLoading);
  service.ReleaseAnswers();
  EXPECT_TRUE(namesAsked) << Events();
  ASSERT_TRUE(returned) << "the restart waited for the service";
  ASSERT_TRUE(answered) << "the mirror's answers waited for the restart's service call";
  const auto [localPath, shownInfo] = asked.get();
  EXPECT_EQ(localPath, Common::FromFileNameBytes(Local()));
  EXPECT_EQ(shownInfo, info);

  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning)) << Events();
  ExpectConverged({{"Plans", Folder()}, {"Plans/front.txt", File("front view")}});
}

}  // namespace
}  // namespace HVXSync
