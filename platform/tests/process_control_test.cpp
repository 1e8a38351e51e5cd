// Waiting for a process and ending it through its handle: a process asked to end may refuse, a terminated
// one cannot, and a handle whose process has gone (its id free for another) signals nothing.
#include "platform/ProcessControl.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/Apc.h"
#include "platform/SystemError.h"

namespace Platform {
namespace {

// A child that sleeps until a signal ends it; with `ignoreTerm` it lives through SIGTERM.
class Child {
 public:
  explicit Child(bool ignoreTerm) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::signal(SIGTERM, ignoreTerm ? SIG_IGN : SIG_DFL);
      (void)!::write(ready[1], "y", 1);
      for (;;) {
        ::pause();
      }
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Child() {
    if (!m_status) {
      ::kill(m_pid, SIGKILL);
      Reap();
    }
  }

  pid_t Pid() const { return m_pid; }
  // The signal that ended the child (0 for an exit); waits for its end.
  int Reap() {
    if (!m_status) {
      int status = 0;
      EXPECT_EQ(::waitpid(m_pid, &status, 0), m_pid);
      m_status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return *m_status;
  }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

TEST(ProcessControlTest, AWaitEndsWhenTheProcessEndsAndAsTermOrKillSays) {
  struct Case {
    const char* what;
    bool ignoreTerm;
    std::function<DWORD(const ProcessHandle&)> end;
    bool ends;
    int signal;
  };
  const Case cases[] = {
      {"asked to end", false, AskProcessToEnd, true, SIGTERM},
      {"asked to end, refusing", true, AskProcessToEnd, false, 0},
      {"terminated", true, TerminateProcess, true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.ignoreTerm);
    ProcessHandle process;
    ASSERT_EQ(OpenProcessOfSameUser(child.Pid(), process), kErrorSuccess);
    EXPECT_EQ(WaitForProcess(process, 50), kWaitTimeout) << "it runs";
    EXPECT_EQ(c.end(process), kErrorSuccess);
    EXPECT_EQ(WaitForProcess(process, c.ends ? kInfinite : 300), c.ends ? kWaitObject0 : kWaitTimeout);
    if (c.ends) {
      EXPECT_EQ(child.Reap(), c.signal);
    }
  }
}

// Once the process has gone and been reaped its id may belong to another process; the handle keeps naming
// the old one, so it reports it ended and sends nothing.
TEST(ProcessControlTest, AHandleOfAnEndedProcessSignalsNothing) {
  Child child(false);
  ProcessHandle process;
  ASSERT_EQ(OpenProcessOfSameUser(child.Pid(), process), kErrorSuccess);
  ::kill(child.Pid(), SIGKILL);
  EXPECT_EQ(child.Reap(), SIGKILL);
  EXPECT_EQ(WaitForProcess(process, 0), kWaitObject0);
  EXPECT_EQ(AskProcessToEnd(process), kErrorInvalidParameter);
  EXPECT_EQ(TerminateProcess(process), kErrorInvalidParameter);
}

TEST(ProcessControlTest, NoHandleOrThisProcessIsNeverWaitedForNorSignalled) {
  const ProcessHandle none;
  const ProcessHandle self = ProcessHandle::Current();
  for (const ProcessHandle* process : {&none, &self}) {
    EXPECT_EQ(WaitForProcess(*process, 0), kWaitFailed);
    EXPECT_EQ(AskProcessToEnd(*process), kErrorInvalidHandle);
    EXPECT_EQ(TerminateProcess(*process), kErrorInvalidHandle);
  }
}

}  // namespace
}  // namespace Platform
