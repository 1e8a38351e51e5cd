// The start lock across real processes: racers are forked children of the test, each in the user's socket
// folder of a private pipe root.

#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "ipc/tests/TestSupport.h"
#include "platform/SystemError.h"
#include "shell/com/StartLock.h"

namespace Com {
namespace {

constexpr wchar_t kProduct[] = L"Quorlane Dazozuvi";

// A forked process that takes the start lock when told to, reports the result, and holds the lock until
// it is released or killed.
class Racer {
 public:
  explicit Racer(int goFd) {
    int results[2];
    int release[2];
    EXPECT_EQ(::pipe2(results, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      // Keep only this racer's own pipe ends: a sibling's would keep its pipes from ever ending.
      ::dup2(results[1], kResultFd);
      ::dup2(release[0], kReleaseFd);
      ::dup2(goFd >= 0 ? goFd : release[0], kGoFd);
      ::close_range(3, kResultFd - 1, 0);
      ::close_range(kGoFd + 1, ~0U, 0);
      char byte;
      // Every racer waits here until the test closes the go pipe, so they all try at once.
      while (goFd >= 0 && ::read(kGoFd, &byte, 1) > 0) {
      }
      std::unique_ptr<StartLock> lock;
      const DWORD result = StartLock::TryTake(kProduct, lock);
      [[maybe_unused]] const ssize_t written = ::write(kResultFd, &result, sizeof result);
      while (::read(kReleaseFd, &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(results[1]);
    ::close(release[0]);
    m_results = results[0];
    m_release = release[1];
  }
  ~Racer() {
    Release();
    ::close(m_results);
  }

  // The result of its attempt (blocks until it tried).
  DWORD Result() {
    DWORD result = 0xffffffff;
    EXPECT_EQ(::read(m_results, &result, sizeof result), static_cast<ssize_t>(sizeof result));
    return result;
  }
  // Lets it end, and waits until it has.
  void Release() {
    if (m_release >= 0) {
      ::close(m_release);
      m_release = -1;
    }
    if (m_pid > 0) {
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  void Kill() {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    m_pid = -1;
  }

 private:
  static constexpr int kResultFd = 200;
  static constexpr int kReleaseFd = 201;
  static constexpr int kGoFd = 202;

  pid_t m_pid = -1;
  int m_results = -1;
  int m_release = -1;
};

class StartLockTest : public ::testing::Test {
 protected:
  IpcTest::ScopedPipeRoot m_pipes;
};

TEST_F(StartLockTest, NameIsTheProductNameFollowedByTheMarker) {
  EXPECT_EQ(StartLock::NameFor(L"Quorlane"), L"Quorlanehvxnsext_run");
}

TEST_F(StartLockTest, OfProcessesRacingForItExactlyOneWins) {
  for (int round = 0; round < 10; ++round) {
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Racer>> racers;
    for (int i = 0; i < 4; ++i) {
      racers.push_back(std::make_unique<Racer>(go[0]));
    }
    ::close(go[0]);
    ::close(go[1]);
    int winners = 0;
    for (auto& racer : racers) {
      const DWORD result = racer->Result();
      if (result == Platform::kErrorSuccess) {
        ++winners;
      } else {
        EXPECT_EQ(result, Platform::kErrorAlreadyExists);
      }
    }
    EXPECT_EQ(winners, 1) << "round " << round;
    // All end, so the next round starts with the lock free.
  }
}

TEST_F(StartLockTest, IsFreeAgainOnceTheHolderReleasesIt) {
  Racer holder(-1);
  ASSERT_EQ(holder.Result(), Platform::kErrorSuccess);
  std::unique_ptr<StartLock> lock;
  EXPECT_EQ(StartLock::TryTake(kProduct, lock), Platform::kErrorAlreadyExists);
  EXPECT_EQ(lock, nullptr);
  holder.Release();
  Racer next(-1);
  EXPECT_EQ(next.Result(), Platform::kErrorSuccess);
}

TEST_F(StartLockTest, AHolderKilledWithoutCleaningUpDoesNotBlockTheNext) {
  Racer crashed(-1);
  ASSERT_EQ(crashed.Result(), Platform::kErrorSuccess);
  std::unique_ptr<StartLock> lock;
  ASSERT_EQ(StartLock::TryTake(kProduct, lock), Platform::kErrorAlreadyExists);
  crashed.Kill();
  EXPECT_EQ(StartLock::TryTake(kProduct, lock), Platform::kErrorSuccess);
  ASSERT_NE(lock, nullptr);
  Racer next(-1);
  EXPECT_EQ(next.Result(), Platform::kErrorAlreadyExists);
}

TEST_F(StartLockTest, TwoHoldersInOneProcessAlsoTakeTurns) {
  std::unique_ptr<StartLock> first;
  std::unique_ptr<StartLock> second;
  ASSERT_EQ(StartLock::TryTake(kProduct, first), Platform::kErrorSuccess);
  EXPECT_EQ(StartLock::TryTake(kProduct, second), Platform::kErrorAlreadyExists);
  first.reset();
  EXPECT_EQ(StartLock::TryTake(kProduct, second), Platform::kErrorSuccess);
}

TEST_F(StartLockTest, LocksOfOtherProductsAreIndependent) {
  std::unique_ptr<StartLock> first;
  std::unique_ptr<StartLock> second;
  ASSERT_EQ(StartLock::TryTake(kProduct, first), Platform::kErrorSuccess);
  EXPECT_EQ(StartLock::TryTake(L"Quorlane Server", second), Platform::kErrorSuccess);
}

}  // namespace
}  // namespace Com
