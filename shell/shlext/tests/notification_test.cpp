// The listener against the fake manager, and what the manager's notifications become in the shell.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "common/Text.h"
#include "ipc/DesktopServices.h"
#include "shell/shlext/tests/ClientFixture.h"
#include "shell/shlext/tests/NoticeFixture.h"

namespace ShlextTest {
namespace {

namespace fs = std::filesystem;

// Destroys the client on another thread; true when that ended within 20 s.
bool DestroyedPromptly(std::unique_ptr<CHVXShellExtClientManager> client) {
  auto destroyed = std::async(std::launch::async, [client = std::move(client)]() mutable { client.reset(); });
  return destroyed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

class ListenerTest : public ClientFixture {};

TEST_F(ListenerTest, ConnectsOnceTheManagerServesAndReceivesItsNotifications) {
  NoticeRecorder recorder;
  CHVXShellExtClientManager::Options options = TestOptions();
  options.flushInterval = CSHChangeNotifyUpdater::kFlushInterval;
  const auto client = MakeClient(options);  // no manager yet: the listener retries every second

  m_manager.Start();
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  EXPECT_EQ(m_manager.Notify(CHVXReqNotifyAddRemoveMirrorOK(L"/home/u/new")), 1u);
  ASSERT_TRUE(recorder.WaitFor(2));  // the folder's update comes with the updater's next turn
  EXPECT_EQ(recorder.Delivered(), (std::vector<Com::ChangeNotice>{
                                      AssociationsChanged(),
                                      PathNotice(Com::SHCNE_UPDATEDIR, L"/home/u/new"),
                                  }));

  // A manager that stops and comes back is connected to again.
  m_manager.Stop();
  m_manager.Start();
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  m_manager.Notify(CHVXReqNotifyLogin());
  ASSERT_TRUE(recorder.WaitFor(3));
}

TEST_F(ListenerTest, StopEndsThePauseBetweenAttempts) {
  CHVXShellExtClientManager::Options options = TestOptions();
  options.reconnectPause = std::chrono::hours(1);
  auto client = MakeClient(options);  // no manager: the listener fails and pauses for an hour
  EXPECT_TRUE(DestroyedPromptly(std::move(client)));
}

TEST_F(ListenerTest, StopEndsAReadInProgress) {
  m_manager.Start();
  auto client = MakeClient();
  ASSERT_TRUE(m_manager.WaitForNotificationConnections(1));
  EXPECT_TRUE(DestroyedPromptly(std::move(client)));
}

// Records whom the client lets take the foreground.
class ForegroundRecorder final : public IDesktopServices {
 public:
  std::wstring GetWindowTitle(WindowHandle, size_t) override { return {}; }
  void SetWindowTitle(WindowHandle, const std::wstring&) override {}
  bool AskYesNo(WindowHandle, const std::wstring&, const std::wstring&) override { return false; }
  void ShowErrorBox(WindowHandle, const std::wstring&, const std::wstring&) override {}
  bool SetClipboardBytes(WindowHandle, const void*, size_t, unsigned) override { return false; }
  void AllowForeground(std::uint32_t processId) override {
    std::lock_guard lock(m_lock);
    m_allowed.push_back(processId);
    m_changed.notify_all();
  }
  std::vector<std::uint32_t> Allowed() {
    std::lock_guard lock(m_lock);
    return m_allowed;
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_allowed.size() >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::uint32_t> m_allowed;  // guarded by m_lock
};

class NotificationTest : public ClientFixture {
 protected:
  struct Notices {
    std::vector<Com::ChangeNotice> immediate;  // raised while the notification was handled
    std::vector<Com::ChangeNotice> queued;     // sent by the updater's next turn
  };

  NotificationTest() {
    AnswerStates();
    m_manager.Start();
    EXPECT_TRUE(m_manager.WaitForNotificationConnections(1));
    m_previousDesktop = SetDesktopServices(m_foreground);
  }
  ~NotificationTest() override { SetDesktopServices(m_previousDesktop); }

  // Sends `notification` and then a foreground grant, which shows when the listener is through with the
  // first (it handles them in order).
  Notices Handle(const CHVXRequestBase& notification) {
    const std::size_t before = m_recorder.Delivered().size();
    const std::size_t grants = m_foreground->Allowed().size();
    EXPECT_EQ(m_manager.Notify(notification), 1u);
    m_manager.Notify(CHVXReqNotifyAllowSetForegroundWindow());
    EXPECT_TRUE(m_foreground->WaitFor(grants + 1));
    Notices notices;
    const auto immediate = m_recorder.Delivered();
    notices.immediate.assign(immediate.begin() + static_cast<std::ptrdiff_t>(before), immediate.end());
    m_client->FlushQueuedNotices();
    const auto all = m_recorder.Delivered();
    notices.queued.assign(all.begin() + static_cast<std::ptrdiff_t>(immediate.size()), all.end());
    return notices;
  }

  NoticeRecorder m_recorder;
  std::shared_ptr<ForegroundRecorder> m_foreground = std::make_shared<ForegroundRecorder>();
  std::shared_ptr<IDesktopServices> m_previousDesktop;
  std::unique_ptr<CHVXShellExtClientManager> m_client = MakeClient();
};

using NoticeList = std::vector<Com::ChangeNotice>;

TEST_F(NotificationTest, LoginAndAddedOrRemovedFoldersRefreshTheShell) {
  Notices login = Handle(CHVXReqNotifyLogin());
  EXPECT_EQ(login.immediate, NoticeList{AssociationsChanged()});
  EXPECT_TRUE(login.queued.empty());

  Notices added = Handle(CHVXReqNotifyAddRemoveMirrorOK(L"/home/u/m"));
  EXPECT_EQ(added.immediate, NoticeList{AssociationsChanged()});
  EXPECT_EQ(added.queued, NoticeList{PathNotice(Com::SHCNE_UPDATEDIR, L"/home/u/m")});

  for (const auto& other : std::vector<std::shared_ptr<CHVXRequestBase>>{std::make_shared<CHVXReqNotifyRefresh>(),
                                                                         std::make_shared<CHVXReqNotifyLogoff>()}) {
    Notices none = Handle(*other);
    EXPECT_TRUE(none.immediate.empty());
    EXPECT_TRUE(none.queued.empty());
  }
  // Each grant named the manager's process (the fake runs in this one).
  EXPECT_EQ(m_foreground->Allowed(), std::vector<std::uint32_t>(4, static_cast<std::uint32_t>(::getpid())));
}

TEST_F(NotificationTest, AChangedFolderUpdatesTheFoldersUpToItsRootWhoseStateChanged) {
  SetState(L"/home/u/m/a/b", {2, false, true});
  SetState(L"/home/u/m/a", {4, false, true});
  SetState(L"/home/u/m", {4, true, true});

  Notices first = Handle(CHVXReqNotifySyncFolderChanged(L"/home/u/m", L"/home/u/m/a/b/c", false));
  EXPECT_TRUE(first.immediate.empty());
  EXPECT_EQ(first.queued, (NoticeList{
                              PathNotice(Com::SHCNE_UPDATEITEM, L"/home/u/m"),
                              PathNotice(Com::SHCNE_UPDATEITEM, L"/home/u/m/a"),
                              PathNotice(Com::SHCNE_UPDATEITEM, L"/home/u/m/a/b"),
                              PathNotice(Com::SHCNE_UPDATEDIR, L"/home/u/m/a/b/c"),
                          }));
  // Nothing above the root is asked about.
  EXPECT_EQ(AskedPaths(), (std::vector<std::wstring>{L"/home/u/m/a/b", L"/home/u/m/a", L"/home/u/m"}));

  // The same change again: no state changed, only the folder's content is updated.
  Notices again = Handle(CHVXReqNotifySyncFolderChanged(L"/home/u/m", L"/home/u/m/a/b/c", false));
  EXPECT_EQ(again.queued, NoticeList{PathNotice(Com::SHCNE_UPDATEDIR, L"/home/u/m/a/b/c")});
}

TEST_F(NotificationTest, TheWalkNeverLeavesTheRoot) {
  SetState(L"/home/u/m", {2, true, true});
  SetState(L"/", {1, false, false});
  SetState(L"/home", {1, false, false});
  SetState(L"/home/u", {1, false, false});

  struct Case {
    std::wstring root, changed;
  };
  for (const Case& change : std::vector<Case>{
           {L"/home/u/m", L"/home/u/m"},     // an entry right inside the root changed
           {L"/home/u/m", L"/home/u/m/x"},   // a file of the root
           {L"/home/u/m", L"/home/u/mx/y"},  // a text that merely begins like the root
           {L"/home/u/m", L"/elsewhere/y"},  // outside
       }) {
    m_manager.ClearJournal();
    Notices notices = Handle(CHVXReqNotifySyncFolderChanged(change.root, change.changed, false));
    for (const auto& asked : AskedPaths()) {  // the root's answer is cached after the first change
      EXPECT_EQ(asked, L"/home/u/m") << Common::ToUtf8(change.changed);
    }
    EXPECT_NE(std::find(notices.queued.begin(), notices.queued.end(), PathNotice(Com::SHCNE_UPDATEDIR, change.changed)),
              notices.queued.end());
  }

  // A root of "/" itself: the folders below are walked, the empty text is never asked about.
  SetState(L"/a", {2, false, true});
  m_manager.ClearJournal();
  Handle(CHVXReqNotifySyncFolderChanged(L"/", L"/a/b", false));
  EXPECT_EQ(AskedPaths(), (std::vector<std::wstring>{L"/a", L"/"}));
}

TEST_F(NotificationTest, AWholeTreeChangeUpdatesEveryFolderAtOnceWithoutFollowingLinks) {
  TestSupport::TempFolder temp;
  const fs::path root = temp.path() / "m";
  fs::create_directories(root / "a" / "deep");
  fs::create_directories(root / "odd\\name:\n");
  fs::create_directories(temp.path() / "outside" / "inner");
  fs::create_symlink(temp.path() / "outside", root / "link");
  fs::create_symlink(root, root / "a" / "loop");
  { std::ofstream(root / "file.txt") << "x"; }
  const std::wstring rootText = Common::FromFileNameBytes(root.string());

  Notices notices = Handle(CHVXReqNotifySyncFolderChanged(rootText, rootText + L"/a", true));
  EXPECT_TRUE(notices.queued.empty());
  ASSERT_FALSE(notices.immediate.empty());
  EXPECT_EQ(notices.immediate.front(), PathNotice(Com::SHCNE_UPDATEITEM, rootText));  // the root first
  std::sort(notices.immediate.begin(), notices.immediate.end(),
            [](const auto& a, const auto& b) { return a.first.path < b.first.path; });
  EXPECT_EQ(notices.immediate, (NoticeList{
                                   PathNotice(Com::SHCNE_UPDATEITEM, rootText),
                                   PathNotice(Com::SHCNE_UPDATEITEM, rootText + L"/a"),
                                   PathNotice(Com::SHCNE_UPDATEITEM, rootText + L"/a/deep"),
                                   PathNotice(Com::SHCNE_UPDATEITEM, rootText + L"/odd\\name:\n"),
                               }));
}

TEST_F(NotificationTest, AFolderThatCannotBeListedStillGetsItsOwnUpdate) {
  Notices notices = Handle(CHVXReqNotifySyncFolderChanged(L"/nonexistent/hvx/m", L"/nonexistent/hvx/m", true));
  EXPECT_EQ(notices.immediate, NoticeList{PathNotice(Com::SHCNE_UPDATEITEM, L"/nonexistent/hvx/m")});
}

}  // namespace
}  // namespace ShlextTest
