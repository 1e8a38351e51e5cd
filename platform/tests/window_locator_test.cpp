// Windows found by title across processes: the message record and its result, the owner's process, time
// limits, windows that went away, and windows of another user, which are never found.
#include "platform/WindowLocator.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedPipe.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const wchar_t* kTitle = L"HVX Dazozuvi - Transfer Status";

class WindowLocatorTest : public ::testing::Test {
 protected:
  fs::path SocketFolder() {
    std::wstring folder;
    EXPECT_EQ(GetUserPipeFolder(folder), kErrorSuccess);
    return FileNameToBytes(folder);
  }
  // Compared before and after publishing, this shows which files a window adds.
  std::set<std::string> FolderEntries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(SocketFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Must stand before m_root, which takes its path: the folder is made first and removed last.
  // Each test so gets a socket folder of its own.
  TestSupport::TempFolder m_temp;
  TestSupport::ScopedEnv m_root{"HVX_PIPE_ROOT", m_temp.path().string()};
};

// Records the messages a window gets and answers with a result of its choice.
class RecordingWindow {
 public:
  explicit RecordingWindow(const std::wstring& title, std::int32_t result = 0) : m_result(result) {
    EXPECT_EQ(PublishedWindow::Publish(
                  title,
                  [this](const WindowMessage& message) {
                    // Runs on a thread of the window, not the test's, so the messages are shared
                    // under m_lock.
                    std::lock_guard lock(m_lock);
                    m_messages.push_back(message);
                    m_changed.notify_all();
                    return m_result;
                  },
                  m_window),
              kErrorSuccess);
  }
  // After 20 seconds it returns what has arrived, so a lost message shows as a failed comparison
  // and not as a test that hangs.
  std::vector<WindowMessage> WaitForMessages(std::size_t count) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, 20s, [&] { return m_messages.size() >= count; });
    return m_messages;
  }
  void Close() { m_window.reset(); }

 private:
  const std::int32_t m_result;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<WindowMessage> m_messages;
  // Declared last so that it is destroyed first: its handler uses the members above.
  std::unique_ptr<PublishedWindow> m_window;
};

TEST_F(WindowLocatorTest, AMessageReachesTheWindowWholeAndItsResultComesBack) {
  RecordingWindow window(kTitle, -2);
  // Every field at its widest, so a cut or a swapped byte order shows.
  const WindowMessage messages[] = {
      {kWmCommand, 32814, 0},
      {0xFFFFFFFFu, 0x0102030405060708ull, -0x0102030405060708ll},
  };
  for (const WindowMessage& message : messages) {
    // Found anew for each message, because a found window takes only one.
    std::unique_ptr<FoundWindow> found;
    ASSERT_EQ(FoundWindow::Find(kTitle, found), kErrorSuccess);
    EXPECT_EQ(found->GetProcessId(), ::getpid());
    std::int32_t result = 0;
    ASSERT_EQ(found->Send(message, result), kErrorSuccess);
    EXPECT_EQ(result, -2);
  }
  EXPECT_EQ(window.WaitForMessages(2), (std::vector<WindowMessage>(std::begin(messages), std::end(messages))));
}

TEST_F(WindowLocatorTest, APostedMessageArrivesWithoutWaitingAndOneFoundWindowTakesOneMessage) {
  RecordingWindow window(kTitle);
  std::unique_ptr<FoundWindow> found;
  ASSERT_EQ(FoundWindow::Find(kTitle, found), kErrorSuccess);
  ASSERT_EQ(found->Post({kWmClose, 0, 0}), kErrorSuccess);
  std::int32_t result = 0;
  // The window is still open; it is the found window that is used up by the post.
  EXPECT_EQ(found->Send({kWmClose, 0, 0}, result), kErrorInvalidHandle);
  found.reset();
  EXPECT_EQ(window.WaitForMessages(1), (std::vector<WindowMessage>{{kWmClose, 0, 0}}));
}

TEST_F(WindowLocatorTest, TitlesMustMatchExactlyAndAClosedWindowIsNotFound) {
  std::unique_ptr<FoundWindow> found;
  EXPECT_EQ(FoundWindow::Find(kTitle, found), kErrorFileNotFound) << "nothing published yet";
  RecordingWindow window(kTitle);
  // The beginning of a title is not enough.
  EXPECT_EQ(FoundWindow::Find(L"HVX Dazozuvi - Transfer", found), kErrorFileNotFound);
  EXPECT_EQ(FoundWindow::Find(L"Quillon - Transfer Status", found), kErrorFileNotFound);
  EXPECT_EQ(FoundWindow::Find(kTitle, found), kErrorSuccess);
  found.reset();
  window.Close();
  EXPECT_EQ(FoundWindow::Find(kTitle, found), kErrorFileNotFound);
}

TEST_F(WindowLocatorTest, ASendWaitsForTheHandlerOnlyUntilItsTimeLimit) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // Declared after the variables its handler refers to, so it goes before them.
  std::unique_ptr<PublishedWindow> window;
  ASSERT_EQ(PublishedWindow::Publish(
                kTitle,
                [&](const WindowMessage&) {
                  std::unique_lock guard(lock);
                  released.wait(guard, [&] { return release; });
                  return 1;
                },
                window),
            kErrorSuccess);
  std::unique_ptr<FoundWindow> found;
  ASSERT_EQ(FoundWindow::Find(kTitle, found), kErrorSuccess);
  std::int32_t result = 0;
  // The handler is still blocked when the 200 ms are over, so the send must give up by itself.
  EXPECT_EQ(found->Send({kWmCommand, 1, 0}, result, 200), 1460u);
  {
    // The handler's wait has no time limit; unless it is released here it would never return.
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
}

TEST_F(WindowLocatorTest, AClientThatSendsNothingDoesNotHoldTheWindowWhenItCloses) {
  RecordingWindow window(kTitle);
  std::unique_ptr<FoundWindow> silent;
  ASSERT_EQ(FoundWindow::Find(kTitle, silent), kErrorSuccess);
  std::this_thread::sleep_for(50ms);  // the window takes the connection and waits for its record
  const auto start = std::chrono::steady_clock::now();
  window.Close();
  // Closing has to cut the wait for the record short. A window that sat out the full message time
  // limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWindowMessageTimeoutMs));
}

// A window published by a child process: found there, its owner opened, and once the child is gone no
// handle is opened for the id any more.
TEST_F(WindowLocatorTest, TheOwnerIsTheProcessAtTheOtherEndAndOnlyWhileItLives) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::unique_ptr<PublishedWindow> window;
    const DWORD error = PublishedWindow::Publish(
        kTitle, [](const WindowMessage&) { return 7; }, window);
    const char byte = error == kErrorSuccess ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  // Blocks until the child has tried to publish, so nothing below runs ahead of it; 'n' tells that
  // publishing failed there.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  std::unique_ptr<PublishedWindow> mine;
  EXPECT_EQ(PublishedWindow::Publish(
                kTitle, [](const WindowMessage&) { return 0; }, mine),
            kErrorPipeBusy)
      << "one process publishes a title";

  std::unique_ptr<FoundWindow> found;
  ASSERT_EQ(FoundWindow::Find(kTitle, found), kErrorSuccess);
  EXPECT_EQ(found->GetProcessId(), child);
  ProcessHandle owner;
  ASSERT_EQ(found->OpenOwnerProcess(owner), kErrorSuccess);
  EXPECT_EQ(owner.GetProcessId(), child);

  // Taken while the child lives and used only after its end, when it still carries the id of a
  // process that is gone.
  std::unique_ptr<FoundWindow> foundBeforeTheEnd;
  ASSERT_EQ(FoundWindow::Find(kTitle, foundBeforeTheEnd), kErrorSuccess);
  ::kill(child, SIGKILL);
  int status = 0;
  // Until it is waited for, a killed child stays as a zombie and keeps its id. Only after this is
  // the process really gone.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ProcessHandle gone;
  EXPECT_NE(foundBeforeTheEnd->OpenOwnerProcess(gone), kErrorSuccess);
  EXPECT_TRUE(gone.IsNull());
  std::int32_t result = 0;
  EXPECT_NE(foundBeforeTheEnd->Send({kWmClose, 0, 0}, result, 1000), kErrorSuccess);
  // A killed process cannot remove its socket file, so a file at the window's place does not prove
  // that a window is there.
  EXPECT_EQ(FoundWindow::Find(kTitle, found), kErrorFileNotFound) << "the socket file the child left";
  ::close(ready[0]);
  ::close(ready[1]);
}

// Another user's process that listens on a socket at the window's place: nothing is sent to it, and it is
// not taken for the window.
TEST_F(WindowLocatorTest, AWindowOfAnotherUserIsNeverFound) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process of another user";
  }
  // The window's socket file, as publishing makes it.
  const std::set<std::string> before = FolderEntries();
  std::string socketName;
  {
    // Publishes the title for a moment to learn the file name it leads to: the one new entry that
    // is not a lock. The probe closes at the end of the block and leaves the place free.
    RecordingWindow probe(kTitle);
    for (const std::string& name : FolderEntries()) {
      if (!before.contains(name) && !name.ends_with("#lock")) {
        socketName = name;
      }
    }
  }
  ASSERT_FALSE(socketName.empty());

  // A folder the other user can reach and write.
  fs::permissions(m_temp.path(), fs::perms(0711));
  const fs::path drop = m_temp.path() / "drop";
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::atomic<int> otherResult{-1};
  // On a thread of its own, because the other process stays in accept until the search further
  // down connects to it.
  std::thread other([&] {
    otherResult = TestSupport::RunForkedAsAnotherUser([&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      (drop / "window").string().copy(address.sun_path, sizeof(address.sun_path) - 1);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        return 1;
      }
      (void)!::write(ready[1], "y", 1);
      // Takes one client and tells whether it sent anything.
      const int client = ::accept(fd, nullptr, nullptr);
      char byte = 0;
      // recv gives 0 when the client closes without sending a byte, the only outcome that counts
      // as success. A byte received, a failed recv and a failed accept all give 2.
      return client >= 0 && ::recv(client, &byte, 1, 0) == 0 ? 0 : 2;
    });
  });
  pollfd listening{ready[0], POLLIN, 0};
  // A plain read could hang here: this process keeps the write end open, so a child that failed
  // before writing would not end it. After 30 seconds the test reports the child's result instead.
  if (::poll(&listening, 1, 30000) != 1) {
    other.join();
    FAIL() << "the other user's process did not listen: " << otherResult;
  }
  // A listening Unix socket can still be reached after its file is renamed, so a client that looks
  // for the window now connects to the other user's process.
  fs::rename(drop / "window", SocketFolder() / socketName);

  std::unique_ptr<FoundWindow> found;
  // The search reports that it was refused, which differs from the "file not found" of a title
  // nobody publishes.
  EXPECT_EQ(FoundWindow::Find(kTitle, found), kErrorAccessDenied);
  EXPECT_EQ(found, nullptr);
  // The result is final only after the join; until then it may still be -1.
  other.join();
  EXPECT_EQ(otherResult, 0) << "1: could not listen, 2: got bytes";
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace Platform
