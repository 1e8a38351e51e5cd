// The user-interface thread: its queue, its end, modal loops on it, and the login dialog's requests.
#include "ui/kit/UiThread.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/core/testing/ScriptedUserInterface.h"

namespace {

using namespace std::chrono_literals;
using HVXUi::ThreadMessage;
using HVXUiTesting::ScriptedUserInterface;

// A login host that records the calls; its Login fails for the password "wrong".
class RecordingLoginHost final : public HVXUi::ILoginHost {
 public:
  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool) override {
    Record(L"login " + memberId + L" " + organization);
    // The call is recorded before the throw, so a refused login still shows among the calls.
    if (password == L"wrong") {
      throw std::runtime_error("refused");
    }
  }
  bool AbortLogin(bool silent) override {
    Record(silent ? L"abort silent" : L"abort");
    return true;
  }
  void RequestLogin(bool) override { Record(L"request"); }
  void ReleaseLoginWaiters() override { Record(L"release"); }

  // Hands out a copy made under the lock, so a test can walk through it while the user-interface
  // thread goes on recording.
  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  bool WaitForCalls(std::size_t count) {
    return WaitFor([count](const std::vector<std::wstring>& calls) { return calls.size() >= count; });
  }
  template <class Condition>
  bool WaitFor(Condition condition) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The condition runs with m_lock held, so it must look only at the list it is given; calling
    // Calls() from it would lock the same mutex twice. It is not asked while the list is empty.
    // After 20 seconds the result is whatever the condition says then.
    return m_changed.wait_for(lock, 20s, [&] { return !m_calls.empty() && condition(m_calls); });
  }

 private:
  void Record(std::wstring call) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_calls.push_back(std::move(call));
    }
    // Notified after the inner block has released the lock, so a woken waiter can take it at once.
    m_changed.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::wstring> m_calls;
};

TEST(UiThreadTest, MessagesRunInOrderAndPostsFailOnceTheThreadHasEnded) {
  ScriptedUserInterface ui;
  RecordingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);

  EXPECT_TRUE(thread->Post({HVXUi::kCommand, HVXUi::kCommandSyncFolders, 0}));
  EXPECT_TRUE(thread->Post({HVXUi::kRefreshSyncList, 1, 2}));
  EXPECT_TRUE(thread->Post({HVXUi::kQuit, 0, 0}));
  ASSERT_TRUE(thread->WaitForEnd(20s));

  EXPECT_FALSE(thread->Post({HVXUi::kRefreshSyncList, 0, 0}));
  // The quit message ends the loop and is not among the recorded messages, so only the two before
  // it appear, in the order they were posted.
  EXPECT_EQ(ui.ThreadMessages(), (std::vector<ThreadMessage>{{HVXUi::kCommand, HVXUi::kCommandSyncFolders, 0},
                                                             {HVXUi::kRefreshSyncList, 1, 2}}));
}

// Shows a dialog on the user-interface thread whenever asked, nested `depth` deep.
class NestingHandler final : public UiKit::UiThread::Handler {
 public:
  explicit NestingHandler(ScriptedUserInterface& ui) : m_ui(ui) {}

  void OnMessage(const ThreadMessage& message) override {
    auto dialog = m_ui.CreateDialog(static_cast<int>(message.wParam), {});
    // Blocks until the dialog ends, and further messages come back into OnMessage on this same
    // thread meanwhile. The lock is therefore taken only afterwards: held across DoModal, it would
    // be locked again by the nested call. It also means an inner dialog's result is stored before
    // the outer one's.
    const int result = dialog->DoModal();
    std::lock_guard<std::mutex> lock(m_lock);
    results.push_back(result);
  }

  std::mutex m_lock;
  std::vector<int> results;

 private:
  ScriptedUserInterface& m_ui;
};

TEST(UiThreadTest, QuitEndsEveryNestedModalLoopAndThenTheThread) {
  ScriptedUserInterface ui;
  ui.QueueAnswer(1071, ScriptedUserInterface::WaitUntilClosed());
  ui.QueueAnswer(1122, ScriptedUserInterface::WaitUntilClosed());
  NestingHandler handler(ui);
  UiKit::UiThread thread(handler);
  thread.Start();

  // The second dialog opens inside the first one's modal loop.
  thread.Post({0x401, 1071, 0});
  // Waiting for each dialog before the next post makes sure that both are open, one inside the
  // other, when the quit arrives.
  ASSERT_NE(ui.WaitForDialog(1071, 20s), nullptr);
  thread.Post({0x401, 1122, 0});
  ASSERT_NE(ui.WaitForDialog(1122, 20s), nullptr);

  thread.Post({HVXUi::kQuit, 0, 0});
  ASSERT_TRUE(thread.WaitForEnd(20s));
  std::lock_guard<std::mutex> lock(handler.m_lock);
  // One quit message ended both loops, and each DoModal returned kIdCancel.
  EXPECT_EQ(handler.results, (std::vector<int>{HVXUi::kIdCancel, HVXUi::kIdCancel}));
}

TEST(UiThreadTest, ADialogOnTheThreadKeepsItsMessagesRunningAndEndsWithTheGivenResult) {
  ScriptedUserInterface ui;
  ui.QueueAnswer(1071, ScriptedUserInterface::WaitUntilClosed());
  NestingHandler handler(ui);
  UiKit::UiThread thread(handler);
  thread.Start();

  thread.Post({0x401, 1071, 0});
  const std::shared_ptr<HVXUi::ModalDialog> open = ui.WaitForDialog(1071, 20s);
  ASSERT_NE(open, nullptr);
  // Handled inside the open dialog's loop: a dialog answered at once.
  ui.QueueAnswer(1048, {HVXUi::kIdYes, std::nullopt, false});
  thread.Post({0x401, 1048, 0});
  // The second "dialog" call belongs to 1048. Waiting for it before ending 1071 shows that the
  // message was handled while the first dialog was still open.
  ASSERT_TRUE(ui.WaitForCalls("dialog", 2, 20s));
  open->EndDialog(HVXUi::kIdOk);

  thread.Post({HVXUi::kQuit, 0, 0});
  ASSERT_TRUE(thread.WaitForEnd(20s));
  std::lock_guard<std::mutex> lock(handler.m_lock);
  // The inner dialog 1048 returned first with kIdYes, then 1071 with the kIdOk passed to
  // EndDialog.
  EXPECT_EQ(handler.results, (std::vector<int>{HVXUi::kIdYes, HVXUi::kIdOk}));
}

TEST(LoginDialogTest, ARequestWhileTheDialogIsOpenOnlyReleasesTheWaiters) {
  ScriptedUserInterface ui;
  RecordingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);

  thread->Post({HVXUi::kShowLogin, 0, 0});
  thread->Post({HVXUi::kShowLoginWhileWaiting, 0, 0});
  ASSERT_TRUE(host.WaitForCalls(1));
  // Opening the dialog makes no call to the host; the single release comes from the second
  // request, handled while the dialog waits for its input.
  EXPECT_EQ(host.Calls(), std::vector<std::wstring>{L"release"});

  ui.QueueLogin({L"m1", L"org", L"secret", false, false});
  ASSERT_TRUE(host.WaitForCalls(2));
  EXPECT_EQ(host.Calls()[1], L"login m1 org");

  // Once that dialog has ended, a request opens a new one; this login fails and the dialog aborts.
  ui.QueueLogin({L"m1", L"org", L"wrong", false, false});
  // A request that arrives while the first dialog is still closing opens nothing, so the loop
  // posts again about every 10 ms until a second "login" call shows up, for at most 20 seconds.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!ui.WaitForCalls("login", 2, 10ms) && std::chrono::steady_clock::now() < end) {
    thread->Post({HVXUi::kShowLogin, 1, 0});
  }
  ASSERT_TRUE(ui.WaitForCalls("loginfailed", 1, 20s));
  const auto aborted = [](const std::vector<std::wstring>& calls) {
    return std::find(calls.begin(), calls.end(), L"abort") != calls.end();
  };
  ASSERT_TRUE(host.WaitFor(aborted));
  // Requests the loop posted while the failing dialog was open only released the waiters, before or after
  // its abort; apart from them, the failed login came right before the abort.
  std::vector<std::wstring> calls = host.Calls();
  calls.erase(std::find(calls.begin(), calls.end(), L"abort"), calls.end());
  // For example, release, login, release, login, abort, release is first cut at the abort and then
  // reduced to login, login.
  calls.erase(std::remove(calls.begin(), calls.end(), L"release"), calls.end());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), L"login m1 org");
}

TEST(LoginDialogTest, AnOpenDialogEndsWithTheThreadWithoutReporting) {
  ScriptedUserInterface ui;
  RecordingLoginHost host;
  const std::shared_ptr<HVXUi::IMainThread> thread = ui.StartMainThread(host);
  thread->Post({HVXUi::kShowLogin, 0, 0});
  thread->Post({HVXUi::kQuit, 0, 0});
  ASSERT_TRUE(thread->WaitForEnd(20s));
  // The quit closes the waiting dialog, and the host hears neither a login nor an abort.
  EXPECT_TRUE(host.Calls().empty());
}

}  // namespace
