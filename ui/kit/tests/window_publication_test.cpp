// Windows other processes reach: a second process finds a published window by its title and posts it a
// command, which runs on the window's own thread; what else another process sends is dropped.
#include <unistd.h>

#include <thread>

#include "platform/Launch.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"
#include "ui/kit/WindowPublication.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

constexpr std::uint16_t kShowSyncFolders = 32814;

// Records each command with the thread that ran it.
class CommandWindow final : public UiKit::Dialog {
 public:
  struct Run {
    UiKit::Message message;
    std::thread::id thread;
  };

  CommandWindow() : UiKit::Dialog(L"Main") {}

  // Returns a copy made under the lock, so a test can look through it while the window's thread
  // goes on appending.
  std::vector<Run> Runs() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_runs;
  }
  // Returns false if kWait passes first. More runs than asked for also satisfy it, so the tests
  // check the exact size afterwards.
  bool WaitForRuns(std::size_t count) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_runs.size() >= count; });
  }

 protected:
  // Takes commands, notifications and closes for itself and answers 0 without calling Dialog. A
  // recorded close therefore leaves the window standing until the fixture destroys it, and a
  // notification that got through would show up among the runs.
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kCommandMessage || message.message == UiKit::kNotifyMessage ||
        message.message == UiKit::kCloseMessage) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_runs.push_back({message, std::this_thread::get_id()});
      }
      m_changed.notify_all();
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<Run> m_runs;  // guarded by m_lock
};

class WindowPublicationTest : public KitTest {
 protected:
  WindowPublicationTest() {
    window = Make<CommandWindow>(ui);
    uiThread = ui.Call([] { return std::this_thread::get_id(); });
  }
  // The title is withdrawn before the window goes, so that no other process finds a window that is
  // being destroyed. Destroy has to run through ui, because the kit throws on a call from a thread
  // that does not own the window.
  ~WindowPublicationTest() override {
    publication.reset();
    ui.Call([&] { window->Destroy(); });
  }

  // A title no other test process publishes at the same time.
  const std::wstring title = L"HVX Dazozuvi: test window " + std::to_wstring(::getpid());
  UiKitTesting::TaskThread ui;
  std::shared_ptr<CommandWindow> window;
  std::thread::id uiThread;
  std::unique_ptr<UiKit::WindowPublication> publication;
};

TEST_F(WindowPublicationTest, ASecondProcessPostsACommandByTitleAndItRunsOnTheWindowsThread) {
  ASSERT_EQ(UiKit::WindowPublication::Publish(window, title, publication), Platform::kErrorSuccess);

  const Platform::ProgramRun run =
      Platform::RunProgram(HVX_POST_COMMAND_PATH, {Platform::EncodeUtf8(title), std::to_string(kShowSyncFolders)});
  ASSERT_EQ(run.error, Platform::kErrorSuccess);
  EXPECT_EQ(run.exitCode, 0);

  // The program may end before the window's thread has handled the posted command, so its exit
  // code alone does not show that the command ran.
  ASSERT_TRUE(window->WaitForRuns(1));
  const auto runs = window->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].message, (UiKit::Message{UiKit::kCommandMessage, kShowSyncFolders, 0}));
  EXPECT_EQ(runs[0].thread, uiThread);
}

TEST_F(WindowPublicationTest, AnUnknownTitleIsNotFoundAndAWithdrawnOneNoMore) {
  Platform::ProgramRun run =
      Platform::RunProgram(HVX_POST_COMMAND_PATH, {Platform::EncodeUtf8(title), std::to_string(kShowSyncFolders)});
  EXPECT_EQ(run.exitCode, static_cast<int>(Platform::kErrorFileNotFound));

  ASSERT_EQ(UiKit::WindowPublication::Publish(window, title, publication), Platform::kErrorSuccess);
  // Dropping the publication is what withdraws the title. The window itself lives on, and the same
  // program call must then end in the same error as before publishing.
  publication.reset();
  run = Platform::RunProgram(HVX_POST_COMMAND_PATH, {Platform::EncodeUtf8(title), std::to_string(kShowSyncFolders)});
  EXPECT_EQ(run.exitCode, static_cast<int>(Platform::kErrorFileNotFound));
  Settle();
  EXPECT_TRUE(window->Runs().empty());
}

TEST_F(WindowPublicationTest, OnlyCommandsAndTheCloseGetThroughAndNothingOfTheSendersPointers) {
  ASSERT_EQ(UiKit::WindowPublication::Publish(window, title, publication), Platform::kErrorSuccess);
  // Looks the window up anew for each message. The result starts at -1, which no expectation below
  // uses, so an answer that was never filled in cannot pass as 0 (dropped) or 1 (taken).
  auto send = [&](const Platform::WindowMessage& message) {
    std::unique_ptr<Platform::FoundWindow> found;
    EXPECT_EQ(Platform::FoundWindow::Find(title, found), Platform::kErrorSuccess);
    std::int32_t result = -1;
    EXPECT_EQ(found->Send(message, result), Platform::kErrorSuccess);
    return result;
  };
  // A notification carries a pointer of the sender's: it must never reach the window.
  EXPECT_EQ(send({UiKit::kNotifyMessage, 1045, 0x7fff0000dead}), 0);
  EXPECT_EQ(send({UiKit::kUserMessage, 1, 2}), 0);
  // The low 32 bits are 0x00018037: command 32823 in the low word and 1 in the high word. The
  // upper 32 bits and the sender's pointer must be gone on arrival, hence MakeCommandParam(32823,
  // 1) and 0 in the check below.
  EXPECT_EQ(send({Platform::kWmCommand, 0xFFFFFFFF00010000ull | 32823, 0x7fff0000beef}), 1);
  EXPECT_EQ(send({Platform::kWmClose, 0, 0}), 1);

  ASSERT_TRUE(window->WaitForRuns(2));
  // Waiting for two runs would not notice a third, so the test lets things settle before it counts
  // them.
  Settle();
  const auto runs = window->Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].message, (UiKit::Message{UiKit::kCommandMessage, UiKit::MakeCommandParam(32823, 1), 0}));
  EXPECT_EQ(runs[1].message, (UiKit::Message{UiKit::kCloseMessage, 0, 0}));
  EXPECT_EQ(runs[1].thread, uiThread);
}

}  // namespace
}  // namespace UiKitTests
