/*
 * Checks how Threadable starts, names, joins and detaches its thread, and how ThreadOperation
 * carries work from Begin through a completion to End. Gates hold the threads at chosen points, so
 * the order of events does not rest on sleeps. What a thread recorded in plain fields is read
 * after a join or a wait on a mutex, which orders the writes before the reads. ProbeThread and
 * Work join in their own destructors because their Run uses members of the derived class.
 */
#include "common/Threadable.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/CrashCallStack.h"
#include "common/Exception.h"
#include "common/Operation.h"
#include "common/ThreadOperation.h"
#include "platform/ThreadName.h"
#include "testing/support/AnotherUser.h"

namespace Common {
namespace {

// A flag that threads wait for.
class Gate {
 public:
  // Notifies under the lock, so a waiter cannot return, and perhaps destroy the gate, before
  // notify_all is done. The gate never closes again.
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  void WaitOpen() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate lets a waiter that comes after Open pass at once, and sends one that wakes
    // early back to waiting.
    m_changed.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// Records where and how its thread body ran; waits for `release` when asked to.
class ProbeThread final : public Threadable {
 public:
  // The join belongs here: when the base destructor runs, the members that Run uses are already
  // gone.
  ~ProbeThread() override { JoinThread(); }

  void Run() override {
    // With no new action given, sigaction just reports the handler in place.
    struct sigaction current {};
    ::sigaction(SIGSEGV, nullptr, &current);
    {
      // Two threads run this body when Start is called twice.
      std::lock_guard<std::mutex> lock(m_mutex);
      crashHandlerInstalled = current.sa_handler == &OnCrashSignal;
      threadName = Platform::GetCurrentThreadName();
      threadId = std::this_thread::get_id();
    }
    ++runs;
    if (holdUntilReleased) {
      // Waits outside the locked block above, so two threads can be held here at once.
      release.WaitOpen();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted as the last step and under the lock: no join waits for a detached thread, so this
    // count is what tells the test that Run has finished with the members.
    ++m_finished;
    m_changed.notify_all();
  }

  void WaitFinished(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_finished >= count; });
  }

  using Threadable::HasThread;
  using Threadable::JoinThread;
  using Threadable::JoinThreadFor;

  bool crashHandlerInstalled = false;
  std::string threadName;
  std::thread::id threadId;
  std::atomic<int> runs{0};
  bool holdUntilReleased = false;
  Gate release;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_finished = 0;
};

TEST(Threadable, RunsOnANamedThreadThatInstalledTheCrashHandlerFirst) {
  ProbeThread probe;
  EXPECT_FALSE(probe.HasThread());
  probe.Start("probe");
  EXPECT_TRUE(probe.HasThread());
  probe.JoinThread();
  EXPECT_FALSE(probe.HasThread());

  EXPECT_TRUE(probe.crashHandlerInstalled);
  // Start puts "hvx-" before the given name; the nine characters fit in the 15 that Linux allows a
  // thread name.
  EXPECT_EQ(probe.threadName, "hvx-probe");
  EXPECT_NE(probe.threadId, std::this_thread::get_id());
  EXPECT_EQ(probe.runs, 1);
}

TEST(Threadable, BoundedJoinWaitsForACooperativeStop) {
  ProbeThread probe;
  probe.holdUntilReleased = true;
  probe.Start();

  // The body is held at the gate, so the 20 ms must run out. A join that times out leaves the
  // thread attached, and it can be tried again.
  EXPECT_FALSE(probe.JoinThreadFor(std::chrono::milliseconds(20)));
  EXPECT_TRUE(probe.HasThread());

  probe.release.Open();
  EXPECT_TRUE(probe.JoinThreadFor(std::chrono::seconds(10)));
  EXPECT_FALSE(probe.HasThread());
  // With no thread left to wait for, even a limit of zero succeeds.
  EXPECT_TRUE(probe.JoinThreadFor(std::chrono::milliseconds(0)));
}

TEST(Threadable, StartingAgainDetachesTheEarlierThread) {
  ProbeThread probe;
  probe.holdUntilReleased = true;
  probe.Start("first");
  // The closed gate keeps the first body from finishing, so this Start surely meets an earlier
  // thread that is not done.
  probe.Start("second");
  probe.release.Open();
  probe.JoinThread();  // joins the second thread only
  EXPECT_FALSE(probe.HasThread());
  // The detached first thread still runs its body to the end.
  probe.WaitFinished(2);
  EXPECT_EQ(probe.runs, 2);
}

// An owner that forgets to join leaves its thread running on members that are gone.
class UnjoinedThread final : public Threadable {
 public:
  void Run() override { release.WaitOpen(); }
  Gate release;
};

TEST(ThreadableDeathTest, DestroyingAnOwnerWhoseThreadStillRunsIsAProgrammingError) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#else
  // This style runs the test binary afresh for the child instead of just forking, which suits a
  // statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        UnjoinedThread owner;
        owner.Start();
      },
      "destroyed while its thread runs");
#endif
}

// ---- ThreadOperation ----------------------------------------------------------------------------------

class Work final : public ThreadOperation {
 public:
  explicit Work(std::function<void(Work&)> body) : m_body(std::move(body)) {}
  // Joins before workThread and m_body go away. A receiver may also destroy the operation on its
  // own thread, so Join has to return there as well.
  ~Work() override { Join(); }
  std::wstring GetDescription() const override { return L"work"; }
  using QuickOperation::IsAbortRequested;

  std::thread::id workThread;

 protected:
  void Run() override {
    // Stored before the body runs, so it is set even when the body throws.
    workThread = std::this_thread::get_id();
    m_body(*this);
  }

 private:
  std::function<void(Work&)> m_body;
};

// Records the delivery of a completion and ends the operation there.
class RecordingCompletion final : public Completion {
 public:
  void OnComplete(Operation* operation, int mode) override {
    // Held until End has returned or thrown, so WaitDelivered cannot return before failure is
    // stored, although deliveries is raised first.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++deliveries;
    deliveryMode = mode;
    deliveryThread = std::this_thread::get_id();
    try {
      operation->End();
    } catch (const Exception& e) {
      // The clone outlives this handler and keeps the exception's own type, which the dynamic_cast
      // checks in the tests need.
      failure = e.Clone();
    }
    m_delivered.notify_all();
  }
  void WaitDelivered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_delivered.wait(lock, [&] { return deliveries > 0; });
  }

  int deliveries = 0;
  int deliveryMode = -1;
  std::thread::id deliveryThread;
  std::unique_ptr<Exception> failure;

 private:
  std::mutex m_mutex;
  std::condition_variable m_delivered;
};

TEST(ThreadOperation, RunsTheWorkOnItsThreadAndCompletesThereInMode2) {
  Work work([](Work&) { throw ExDateTime(ExDateTime::BadTime); });
  auto completion = std::make_shared<RecordingCompletion>();

  EXPECT_FALSE(work.Begin(completion));
  completion->WaitDelivered();
  work.Join();
  work.Join();  // a second Join returns at once

  EXPECT_EQ(completion->deliveries, 1);
  EXPECT_EQ(completion->deliveryMode, kCompletedElsewhere);
  EXPECT_NE(work.workThread, std::this_thread::get_id());
  EXPECT_EQ(completion->deliveryThread, work.workThread);
  const auto* failure = dynamic_cast<const ExDateTime*>(completion->failure.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->GetReason(), ExDateTime::BadTime);
}

TEST(ThreadOperation, AbortLetsTheWorkStopAndEndRaisesExAbort) {
  // Declared before work, so it is destroyed after work has joined the thread that waits on it.
  Gate aborted;
  Work work([&](Work& self) {
    aborted.WaitOpen();
    EXPECT_TRUE(self.IsAbortRequested());
  });
  auto completion = std::make_shared<RecordingCompletion>();
  work.Begin(completion);
  // Abort comes before the gate opens, so the work surely finds the request. The body then returns
  // normally, and ExAbort comes from End.
  work.Abort();
  aborted.Open();
  completion->WaitDelivered();
  EXPECT_NE(dynamic_cast<const ExAbort*>(completion->failure.get()), nullptr);
}

TEST(ThreadOperation, RunSyncRaisesTheWorkFailure) {
  Work failing([](Work&) { throw ExAbort(); });
  EXPECT_THROW(RunSync(failing), ExAbort);
  Work fine([](Work&) {});
  EXPECT_NO_THROW(RunSync(fine));
}

// The receiver may destroy the operation inside its completion, on the operation's own thread.
TEST(ThreadOperation, ReceiverDestroysTheOperationInsideItsCompletion) {
  class Destroyer final : public Completion {
   public:
    void OnComplete(Operation* operation, int) override {
      operation->End();
      // End had to come first, as `operation` is dangling from here on. The gate opens last, so
      // the test reads owned after the reset.
      owned.reset();
      done.Open();
    }
    std::unique_ptr<Work> owned;
    Gate done;
  };
  // Begin may still be running here while the work thread destroys the operation; the rounds give
  // this many different timings.
  for (int i = 0; i < 50; ++i) {
    auto completion = std::make_shared<Destroyer>();
    completion->owned = std::make_unique<Work>([](Work&) {});
    Work* work = completion->owned.get();
    work->Begin(completion);
    completion->done.WaitOpen();
    EXPECT_EQ(completion->owned, nullptr);
  }
}

// A thread that cannot be created still completes the operation, and End reports why.
TEST(ThreadOperation, ThreadThatCannotBeCreatedCompletesWithExInternalError) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to become another user";
  }
  // Without a thread left for this user, thread creation fails (root is exempt, so become another user).
  const int result = TestSupport::RunForkedAsAnotherUser([] {
    // Zero for both the soft and the hard limit, so this user cannot raise it again. It binds the
    // forked child, not the test process.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
    Work work([](Work&) {});
    auto completion = std::make_shared<RecordingCompletion>();
    // With no thread to run on, the completion is delivered before Begin returns, so its fields
    // are read without waiting. Begin still returns false.
    const bool inBegin = work.Begin(completion);
    const auto* failure = dynamic_cast<const ExInternalError*>(completion->failure.get());
    const bool ok = !inBegin && completion->deliveries == 1 && completion->deliveryMode == kCompletedElsewhere &&
                    failure != nullptr && failure->GetReason() == 0 && failure->GetError() != 0;
    // A failed EXPECT in a forked child would not reach the parent's report, so the verdict
    // travels as a number.
    return ok ? 0 : 11;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace Common
