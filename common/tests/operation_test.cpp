/*
 * Checks the contract between an operation, its completion and those who wait for it. Begin takes
 * a completion, which is called once with a mode: 0 inside Begin, 1 through a call queued to the
 * thread that began, 2 elsewhere; End then returns or raises the outcome. The helpers are
 * operations that end in a chosen mode, race with their own abort or ignore it, and a worker
 * thread that runs posted calls. With them the tests cover the synchronous waits, routing to
 * another receiver, and the guard, registry and garbage that decide when an operation may be
 * destroyed.
 */
#include "common/Operation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Apc.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Platform::CurrentThread;
using Platform::Event;
using Platform::kInfinite;
using Platform::QueueApc;
using Platform::ThreadHandle;

// A file-system failure as an operation would raise it.
class ExTestFile final : public ExceptionImpl<ExTestFile, ExSystemError> {
 public:
  using ExceptionImpl::ExceptionImpl;
  const char* what() const noexcept override { return "ExTestFile"; }
};

// A worker thread that runs queued calls until it is stopped.
class Worker {
 public:
  // Waits until the thread has stored its handle. Without this a Post right after construction
  // could use an empty handle, and the thread would go on using the local event after it was gone.
  Worker() {
    Event started(false, false);
    m_thread = std::thread([this, &started] {
      m_handle = CurrentThread();
      started.Set();
      while (!m_stop) {
        // The endless sleep is alertable, so it returns after queued calls have run; m_stop is
        // then read again.
        Platform::SleepEx(kInfinite, true);
      }
    });
    started.Wait(kInfinite, false);
  }
  // The stop request is posted like any other call. It therefore wakes the endless sleep, and
  // m_stop is changed on the worker itself and needs no lock.
  ~Worker() {
    Post([this] { m_stop = true; });
    m_thread.join();
  }
  void Post(std::function<void()> call) { ASSERT_TRUE(QueueApc(m_handle, std::move(call))); }

 private:
  std::thread m_thread;
  ThreadHandle m_handle;
  bool m_stop = false;  // worker thread only
};

// Records each delivery.
class RecordingCompletion : public Completion {
 public:
  // Everything is recorded before the hook runs, because the hook may destroy the operation. Only
  // the counter is atomic; the other fields may be read by another thread only after it has
  // synchronized with the delivery.
  void OnComplete(Operation* operation, int mode) override {
    ++deliveries;
    lastOperation = operation;
    lastMode = mode;
    thread = std::this_thread::get_id();
    if (onComplete) onComplete(operation, mode);
  }
  std::atomic<int> deliveries{0};
  Operation* lastOperation = nullptr;
  int lastMode = -1;
  std::thread::id thread;
  std::function<void(Operation*, int)> onComplete;
};

class LambdaQuickOperation : public QuickOperation {
 public:
  explicit LambdaQuickOperation(std::function<void()> work) : m_work(std::move(work)) {}
  std::wstring GetDescription() const override { return L"quick"; }
  bool AbortSeenByRun() const { return m_abortSeen; }

 protected:
  // Notes whether an abort was already requested, then does its work all the same, so a test can
  // tell that Run took place despite the abort.
  void Run() override {
    m_abortSeen = IsAbortRequested();
    m_work();
  }

 private:
  std::function<void()> m_work;
  bool m_abortSeen = false;
};

// An operation that completes in a chosen mode, with its work (and so its natural end) on a worker, and
// whose Abort makes it complete early. Exactly one of the two ends delivers. Holds itself alive while work
// of it is queued.
class RacingOperation : public Operation, public std::enable_shared_from_this<RacingOperation> {
 public:
  RacingOperation(int mode, Worker& completer, Worker* aborter)
      : m_mode(mode), m_completer(completer), m_aborter(aborter) {}

  // Mode 0 claims the end at once and delivers on this stack, so an Abort that comes later finds
  // nothing to do. In the other modes the natural end and, if there is an aborter, the abort are
  // posted to two workers and race.
  bool Begin(const std::shared_ptr<Completion>& completion) override {
    // The completion and the thread handle are set before anything is posted, since a worker may
    // call Finish before Begin has returned.
    m_completion = completion;
    m_beginThread = CurrentThread();
    if (m_mode == kCompletedInBegin) {
      m_claimed = true;
      Deliver(kCompletedInBegin);
      return true;
    }
    // Each queued call owns a reference. The loser of the race may run after the waiter has
    // returned and dropped its own pointer, and it would otherwise touch a destroyed object.
    auto self = shared_from_this();
    m_completer.Post([self] { self->Finish(false); });
    if (m_aborter) m_aborter->Post([self] { self->Abort(); });
    return false;
  }
  void End() override {
    if (m_aborted) throw ExAbort();
  }
  void Abort() noexcept override { Finish(true); }
  std::uint32_t GetId() const override { return m_id; }
  Progress GetProgress() const override { return Progress(); }
  std::wstring GetDescription() const override { return L"racing"; }

  int Deliveries() const { return m_deliveries; }

 private:
  // Decides the race between natural end and abort. exchange returns the old value, so the first
  // caller gets false and goes on, while a later one gets true and leaves without delivering.
  void Finish(bool byAbort) {
    if (m_claimed.exchange(true)) return;
    // Written by the winner alone and before the delivery, so the End called after the completion
    // sees which side won.
    m_aborted = byAbort;
    if (m_mode == kCompletedByApc) {
      auto self = shared_from_this();
      // In mode 1 the winner does not deliver by itself but hands the delivery to the thread that
      // called Begin, which must wait alertably to receive it.
      QueueApc(m_beginThread, [self] { self->Deliver(kCompletedByApc); });
    } else {
      Deliver(kCompletedElsewhere);
    }
  }
  void Deliver(int mode) {
    // Counted before the completion is called: the waiter may return as soon as OnComplete has
    // signalled, and would otherwise read 0 deliveries.
    ++m_deliveries;
    std::shared_ptr<Completion> completion = std::move(m_completion);
    completion->OnComplete(this, mode);
  }

  const std::uint32_t m_id = NewOperationId();
  const int m_mode;
  Worker& m_completer;
  Worker* m_aborter;
  ThreadHandle m_beginThread;
  std::shared_ptr<Completion> m_completion;
  std::atomic<bool> m_claimed{false};
  std::atomic<bool> m_aborted{false};
  std::atomic<int> m_deliveries{0};
};

// Completes on another thread after a pause of its own, whatever Abort says.
class StubbornOperation : public Operation {
 public:
  enum Start { kCompleteAtOnce, kCompleteAfterAbort };

  // Completes `pauseMs` after Begin, or after the first Abort; the abort itself changes nothing.
  explicit StubbornOperation(
      DWORD pauseMs, std::function<void()> outcome = [] {}, Start start = kCompleteAtOnce)
      : m_pauseMs(pauseMs), m_outcome(std::move(outcome)), m_start(start) {}
  // The thread uses this object even after the waiter has been released, so the destructor waits
  // for it to end.
  ~StubbornOperation() override {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Begin(const std::shared_ptr<Completion>& completion) override {
    // The completion is captured by value, so the thread keeps it alive until it has been called.
    m_thread = std::thread([this, completion] {
      if (m_start == kCompleteAfterAbort) {
        // Blocks while the counter is still 0. If Abort came first the counter is already 1 and
        // the wait returns at once, so no wake-up can be lost.
        m_abortCalls.wait(0);
      }
      Platform::SleepEx(m_pauseMs, false);
      // Set before the delivery, so whoever returns from waiting for the completion must find it
      // true.
      m_completed = true;
      completion->OnComplete(this, kCompletedElsewhere);
    });
    return false;
  }
  // Runs the outcome function on the thread that calls End; one that throws makes the operation
  // fail.
  void End() override { m_outcome(); }
  void Abort() noexcept override {
    // The count goes up before the notification, because a woken waiter compares the value again
    // and would go back to sleep on 0.
    m_abortCalls++;
    m_abortCalls.notify_all();
  }
  std::uint32_t GetId() const override { return 1; }
  Progress GetProgress() const override { return Progress(); }
  std::wstring GetDescription() const override { return L""; }

  std::atomic<bool> m_completed{false};
  std::atomic<int> m_abortCalls{0};

 private:
  DWORD m_pauseMs;
  std::function<void()> m_outcome;
  Start m_start;
  std::thread m_thread;
};

// --- operation ids

TEST(OperationIdTest, UniqueAcrossThreadsAndReusedMemory) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  // Sized for all threads in advance, so each thread appends only to its own inner list and needs
  // no lock.
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(NewOperationId());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // Four threads with 20000 ids each must give 80000 different values; one duplicate would make
  // the set smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);

  // An operation made where an ended one lay gets a new id, so a stale id never names the newcomer.
  std::set<std::uint32_t> seen;
  // Each operation is destroyed before the next one is made, usually at the same address, so an id
  // derived from the address would repeat and make insert return false.
  for (int i = 0; i < 100; ++i) {
    LambdaQuickOperation op([] {});
    EXPECT_TRUE(seen.insert(op.GetId()).second);
  }
}

TEST(ProgressTest, DefaultIsNotAvailableAndStampedNow) {
  auto before = std::chrono::system_clock::now();
  Progress progress;
  auto after = std::chrono::system_clock::now();
  EXPECT_EQ(progress.done, -1);
  EXPECT_EQ(progress.total, -1);
  // A stamp in microseconds loses the finer digits of the clock and may lie just below `before`,
  // so the lower bound is cut in the same way. The upper bound needs no cut, since cutting only
  // makes the stamp earlier.
  EXPECT_GE(progress.stamp, std::chrono::time_point_cast<std::chrono::microseconds>(before));
  EXPECT_LE(progress.stamp, after);
}

// --- QuickOperation

TEST(QuickOperationTest, FailureOfRunIsDeliveredInMode2BeforeBeginReturnsAndKeepsItsClass) {
  LambdaQuickOperation op([] { throw ExTestFile(5); });
  auto completion = std::make_shared<RecordingCompletion>();
  bool deliveredBeforeReturn = false;
  completion->onComplete = [&](Operation* delivered, int) {
    deliveredBeforeReturn = true;
    ExpectThrows<ExTestFile>([&] { delivered->End(); }, [&](const ExTestFile& e) { EXPECT_EQ(e.GetError(), 5u); });
  };
  // False does not mean that the operation is still running: here the completion has been called
  // before Begin returned, and it is reported as mode 2.
  EXPECT_FALSE(op.Begin(completion));
  EXPECT_TRUE(deliveredBeforeReturn);
  EXPECT_EQ(completion->deliveries, 1);
  EXPECT_EQ(completion->lastMode, kCompletedElsewhere);
  EXPECT_EQ(completion->lastOperation, &op);
  // The failure was raised once inside the completion already; End keeps it and raises it again.
  EXPECT_THROW(op.End(), ExTestFile);
}

struct QuickCase {
  const char* name;
  bool fail;
  bool abortBeforeBegin;
  bool abortAfterCompletion;
  const char* expected;  // "ok", "ExTestFile" or "ExAbort"
};

// End looks at the abort first. In "abort after a failed run" Run raises ExTestFile, which is
// kept, yet the later Abort turns the outcome into ExAbort.
TEST(QuickOperationTest, EndDecidesByAbortThenFailure) {
  const QuickCase cases[] = {
      {"success", false, false, false, "ok"},
      {"failure", true, false, false, "ExTestFile"},
      {"abort after a successful run", false, false, true, "ExAbort"},
      {"abort after a failed run", true, false, true, "ExAbort"},
      {"abort before begin, seen by run", false, true, false, "ExAbort"},
  };
  for (const QuickCase& c : cases) {
    LambdaQuickOperation op([&c] {
      if (c.fail) throw ExTestFile(2);
    });
    // An abort before Begin does not keep Run from being called: Run sees the request, and End
    // reports the abort.
    if (c.abortBeforeBegin) op.Abort();
    op.Begin(std::make_shared<RecordingCompletion>());
    if (c.abortAfterCompletion) op.Abort();
    std::string outcome = "ok";
    try {
      op.End();
    } catch (const Exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
    // Only the abort made before Begin can be seen by Run; one made after the completion changes
    // End alone.
    EXPECT_EQ(op.AbortSeenByRun(), c.abortBeforeBegin) << c.name;
  }
}

// The operation is deleted while its Begin is still on the stack, so Begin may not touch any
// member once it has delivered.
TEST(QuickOperationTest, ReceiverMayDestroyTheOperationInItsCompletion) {
  auto* op = new LambdaQuickOperation([] {});
  auto completion = std::make_shared<RecordingCompletion>();
  completion->onComplete = [](Operation* delivered, int mode) {
    ASSERT_EQ(mode, kCompletedElsewhere);
    delivered->End();
    delete delivered;
  };
  EXPECT_FALSE(op->Begin(completion));
  EXPECT_EQ(completion->deliveries, 1);
  // A count of 1 leaves the test's own pointer as the only owner, so neither the operation nor its
  // unwound Begin still holds the completion.
  EXPECT_EQ(completion.use_count(), 1) << "the operation let go of its completion";
}

// Only failures of the Common::Exception family are kept for End. Another exception leaves Begin
// directly, and the completion is not called, so the caller must not wait for one.
TEST(QuickOperationTest, ForeignExceptionPassesOutOfBegin) {
  LambdaQuickOperation op([] { throw std::runtime_error("not ours"); });
  auto completion = std::make_shared<RecordingCompletion>();
  EXPECT_THROW(op.Begin(completion), std::runtime_error);
  EXPECT_EQ(completion->deliveries, 0);
}

// --- router and delegator

TEST(CompletionRouterTest, DeliversOnceThenHoldsNoReferenceToTarget) {
  LambdaQuickOperation outer([] {});
  LambdaQuickOperation inner([] {});
  // Counted in a local variable, because the target is destroyed by the delivery and cannot be
  // asked afterwards.
  int deliveries = 0;
  auto target = std::make_shared<RecordingCompletion>();
  target->onComplete = [&deliveries](Operation*, int) { ++deliveries; };
  std::weak_ptr<RecordingCompletion> targetAlive = target;
  auto router = CompletionRouter::Create(target, &outer);
  target.reset();
  EXPECT_FALSE(targetAlive.expired()) << "the router keeps the target until delivery";

  inner.Begin(router);
  EXPECT_EQ(deliveries, 1);
  // The router itself is still alive here, so the target can only be gone because the router gave
  // up its reference on delivery.
  EXPECT_TRUE(targetAlive.expired()) << "after delivery the router holds no reference";
  router->OnComplete(&inner, kCompletedElsewhere);  // a stray second call reaches nobody
}

TEST(CompletionRouterTest, TargetSeesOuterOperationAndMode) {
  LambdaQuickOperation outer([] {});
  LambdaQuickOperation inner([] {});
  auto target = std::make_shared<RecordingCompletion>();
  // The inner operation completes, but the target is told of the outer one. This lets an operation
  // built on another present itself to its receiver, with the mode passed on unchanged.
  inner.Begin(CompletionRouter::Create(target, &outer));
  EXPECT_EQ(target->deliveries, 1);
  EXPECT_EQ(target->lastOperation, &outer);
  EXPECT_EQ(target->lastMode, kCompletedElsewhere);
}

class DialogLike {
 public:
  void OnQuickDone(LambdaQuickOperation* op, int mode) {
    received.push_back(op);
    modes.push_back(mode);
  }
  std::vector<LambdaQuickOperation*> received;
  std::vector<int> modes;
};

class OtherQuickOperation : public QuickOperation {
 public:
  std::wstring GetDescription() const override { return L""; }

 protected:
  void Run() override {}
};

TEST(CompletionDelegatorTest, CallsMemberWithDowncastOperation) {
  DialogLike owner;
  // One delegator serves two operations in turn: unlike the router, it is not used up by a
  // delivery.
  auto delegator = CompletionDelegator<DialogLike, LambdaQuickOperation>::Create(&DialogLike::OnQuickDone, &owner);
  LambdaQuickOperation matching([] {});
  OtherQuickOperation other;
  matching.Begin(delegator);
  other.Begin(delegator);
  ASSERT_EQ(owner.received.size(), 2u);
  EXPECT_EQ(owner.received[0], &matching);
  // The member is called even when the type does not match, so a receiver that serves several
  // kinds of operation must check for null before it uses the pointer.
  EXPECT_EQ(owner.received[1], nullptr) << "another type arrives as null";
  EXPECT_THAT(owner.modes, ::testing::ElementsAre(kCompletedElsewhere, kCompletedElsewhere));
}

// --- SyncCompletion and the synchronous runners

TEST(SyncCompletionTest, EachModeEndsTheWaitWithTheOperationsOutcome) {
  Worker completer;
  for (int mode : {kCompletedInBegin, kCompletedByApc, kCompletedElsewhere}) {
    // No aborter is given, so the natural end always wins and End does not throw in any mode.
    auto op = std::make_shared<RacingOperation>(mode, completer, nullptr);
    EXPECT_NO_THROW(RunSync(*op)) << mode;
    EXPECT_EQ(op->Deliveries(), 1) << mode;
  }
}

// The completion of a mode-1 operation is a call queued to the waiting thread itself: a wait that is not
// alertable would never return.
TEST(SyncCompletionTest, CompletionQueuedToTheWaitingThreadRunsDuringTheWait) {
  struct SelfQueued : QuickOperation {
    std::wstring GetDescription() const override { return L""; }
    bool Begin(const std::shared_ptr<Completion>& completion) override {
      // Complete needs the completion later, when the queued call runs. Running the work and
      // completing both happen in that call, so nothing is delivered before RunSync waits.
      SetCompletion(completion);
      QueueApc(CurrentThread(), [this] {
        RunAndKeepFailure();
        Complete();
      });
      return false;
    }
    void Run() override { throw ExTestFile(2); }
  } op;
  EXPECT_THROW(RunSync(op), ExTestFile);
}

TEST(SyncCompletionTest, FailureRaisedWithItsClassByWaitAndTimedWait) {
  LambdaQuickOperation failing([] { throw ExTestFile(32); });
  EXPECT_THROW(RunSync(failing), ExTestFile);

  LambdaQuickOperation failingAgain([] { throw ExTestFile(32); });
  SyncCompletion completion(failingAgain);
  // No Begin is called here, because SyncCompletion begins the operation itself. This one has
  // completed already, so even a limit of 0 raises the failure instead of returning false, and
  // Wait raises it again.
  EXPECT_THROW(completion.TimedWait(0), ExTestFile);
  EXPECT_THROW(completion.Wait(), ExTestFile);
}

TEST(SyncCompletionTest, TimedWaitReportsWhetherTheOperationCompleted) {
  StubbornOperation op(100);
  SyncCompletion completion(op);
  // The operation needs at least 100 ms, so a look with no waiting time finds it unfinished. The
  // time-out only reports: the abort count checked at the end is still 0.
  EXPECT_FALSE(completion.TimedWait(0));
  EXPECT_TRUE(completion.TimedWait(kInfinite));
  EXPECT_TRUE(op.m_completed);
  EXPECT_EQ(op.m_abortCalls, 0);
}

TEST(RunSyncWithTimeoutTest, OperationIgnoringAbortIsAwaitedThenAbortIsRaised) {
  // It completes only after the abort, however slowly the machine runs: the time-out always passes first.
  StubbornOperation op(
      50, [] { throw ExTestFile(5); }, StubbornOperation::kCompleteAfterAbort);
  // After 20 ms the runner calls Abort, which lets the operation go on; it completes 50 ms later.
  // Its own outcome would be ExTestFile, but once the limit has passed the caller gets ExAbort,
  // and only after the completion has arrived.
  EXPECT_THROW(RunSyncWithTimeout(op, 20), ExAbort);
  EXPECT_TRUE(op.m_completed) << "returned only after the real completion";
  EXPECT_EQ(op.m_abortCalls, 1);
}

TEST(RunSyncWithTimeoutTest, OutcomeWithinTheLimitIsTheOperationsOwn) {
  StubbornOperation failing(0, [] { throw ExTestFile(112); });
  // The operation completes almost at once against a limit of 10000 ms, so its own failure with
  // error 112 passes through and Abort is never called.
  ExpectThrows<ExTestFile>([&] { RunSyncWithTimeout(failing, 10000); },
                           [&](const ExTestFile& e) { EXPECT_EQ(e.GetError(), 112u); });
  EXPECT_EQ(failing.m_abortCalls, 0);

  StubbornOperation succeeding(0);
  EXPECT_NO_THROW(RunSyncWithTimeout(succeeding, 10000));
  EXPECT_EQ(succeeding.m_abortCalls, 0);
}

// Abort racing the natural end from another thread, in every mode, with the waiter's own abort after a
// time-out of 0 ms in between: the completion arrives exactly once and the waiter returns only after it.
TEST(OperationStressTest, AbortRacingCompletionDeliversExactlyOnce) {
  constexpr int kRoundsPerMode = 5000;
  Worker completer;
  Worker aborter;
  for (int mode : {kCompletedInBegin, kCompletedByApc, kCompletedElsewhere}) {
    int aborted = 0;
    for (int round = 0; round < kRoundsPerMode; ++round) {
      auto op = std::make_shared<RacingOperation>(mode, completer, &aborter);
      try {
        // Even rounds race the aborter against the completer only; odd rounds add the waiter's own
        // abort as a third contender.
        if (round % 2 == 0) {
          RunSync(*op);
        } else {
          RunSyncWithTimeout(*op, 0);
        }
      } catch (const ExAbort&) {
        ++aborted;
      }
      // Counts deliveries after the runner has returned, whatever the outcome: 0 would mean that
      // it returned too early, 2 that both ends delivered.
      ASSERT_EQ(op->Deliveries(), 1) << "mode " << mode << " round " << round;
    }
    // Mode 0 claims its end inside Begin, before an abort can win. In the other modes at least one
    // of the 5000 rounds must end in an abort, otherwise the race was never tested.
    if (mode != kCompletedInBegin) {
      EXPECT_GT(aborted, 0) << mode;
    }
  }
}

// --- BeginGuard

TEST(BeginGuardTest, SecondBeginIsRefused) {
  BeginGuard guard;
  guard.Begin();
  ExpectThrows<std::logic_error>(
      [&] { guard.Begin(); },
      [&](const std::logic_error& e) { EXPECT_STREQ(e.what(), "Attempt to call Begin() twice"); });
  EXPECT_FALSE(guard.IsCompleted());
  guard.Completed();
  EXPECT_TRUE(guard.IsCompleted());
  // A completed guard is not ready for use again: one guard covers a single Begin.
  EXPECT_THROW(guard.Begin(), std::logic_error);
}

TEST(BeginGuardTest, DestructionWaitsForCompletionFromAnotherThread) {
  std::atomic<bool> finished{false};
  Worker worker;
  {
    auto guard = std::make_unique<BeginGuard>();
    guard->Begin();
    // Captures the bare pointer, as the guard is being destroyed while this call may still be on
    // its way. The flag is set before Completed, because Completed is what lets the destructor go
    // on.
    worker.Post([&finished, g = guard.get()] {
      finished = true;
      g->Completed();
    });
    // Destroys the guard, which must not return before the worker has called Completed; otherwise
    // `finished` could still be false below.
    guard.reset();
    EXPECT_TRUE(finished);
  }
}

TEST(BeginGuardTest, DestructionRunsCompletionQueuedToItsOwnThread) {
  auto guard = std::make_unique<BeginGuard>();
  guard->Begin();
  bool completed = false;
  QueueApc(CurrentThread(), [&completed, g = guard.get()] {
    completed = true;
    g->Completed();
  });
  // The completion waits in the queue of this very thread, so the destructor must wait alertably;
  // a plain wait would block the only thread that can run it.
  guard.reset();
  EXPECT_TRUE(completed);
}

// Only a begun guard waits: the others go without an alertable wait, which would run the calls queued to
// the thread.
TEST(BeginGuardTest, IdleOrCompletedGuardGoesWithoutWaiting) {
  bool queuedCallRan = false;
  QueueApc(CurrentThread(), [&] { queuedCallRan = true; });
  { BeginGuard idle; }
  {
    BeginGuard done;
    done.Begin();
    done.Completed();
  }
  EXPECT_FALSE(queuedCallRan);
  // Runs the call that is still queued. This proves that it was pending all the time, and it must
  // happen before the local variable it refers to goes away.
  Platform::SleepEx(0, true);
  EXPECT_TRUE(queuedCallRan);
}

// --- OperationRegistry

class RecordingAbort : public LambdaQuickOperation {
 public:
  RecordingAbort(std::vector<int>& log, int number, Event* aborted = nullptr)
      : LambdaQuickOperation([] {}), m_log(log), m_number(number), m_aborted(aborted) {}
  void Abort() noexcept override {
    // Logged before the event is set, since the event releases another thread that goes on to end
    // the registrations.
    m_log.push_back(m_number);
    LambdaQuickOperation::Abort();
    if (m_aborted) m_aborted->Set();
  }

 private:
  std::vector<int>& m_log;
  int m_number;
  Event* m_aborted;
};

TEST(OperationRegistryTest, DestructionAbortsInOrderAndWaitsForTheLastRegistration) {
  std::vector<int> abortOrder;
  Event lastAborted(false, false);
  // Only the third operation carries the event. Aborts come in the order of registration, so the
  // event means that all of them have been sent.
  RecordingAbort a(abortOrder, 1), b(abortOrder, 2), c(abortOrder, 3, &lastAborted);
  std::atomic<int> released{0};
  Worker worker;
  {
    OperationRegistry registry;
    auto ra = registry.Register(a);
    auto rb = registry.Register(b);
    auto rc = registry.Register(c);
    rb.reset();  // b ended before the shutdown
    // The others end on another thread, after the registry has started to wait.
    worker.Post([&, ra = ra.release(), rc = rc.release()]() mutable {
      lastAborted.Wait(kInfinite, false);
      ++released;
      delete ra;
      // Counted before the deletion: giving back the last registration lets the registry's
      // destructor finish, and the test may read the counter right after.
      ++released;
      delete rc;
    });
  }
  EXPECT_EQ(released, 2);
  // Operation 2 gave back its registration before the shutdown, so only 1 and 3 are aborted.
  EXPECT_EQ(abortOrder, (std::vector<int>{1, 3}));
}

TEST(OperationRegistryTest, RegisterAfterAbortAllRaisesAbort) {
  OperationRegistry registry;
  LambdaQuickOperation op([] {});
  auto registration = registry.Register(op);
  // Given back first, so that AbortAll has no open registration to wait for on this thread.
  registration.reset();
  registry.AbortAll();
  // AbortAll closes the registry for good: an operation that comes too late is turned away with
  // ExAbort instead of running on unobserved by the shutdown.
  EXPECT_THROW(registry.Register(op), ExAbort);
}

TEST(OperationRegistryTest, AbortAllRunsCompletionsQueuedToItsOwnThread) {
  OperationRegistry registry;
  LambdaQuickOperation op([] {});
  std::unique_ptr<OperationRegistry::Registration> registration = registry.Register(op);
  // The registration is given back by a call queued to this thread, so AbortAll must wait
  // alertably for it to run; the null pointer checked below shows that it did.
  QueueApc(CurrentThread(), [&registration] { registration.reset(); });
  registry.AbortAll();
  EXPECT_EQ(registration, nullptr);
}

// --- OperationGarbage

class CountedOperation : public LambdaQuickOperation {
 public:
  // The counter belongs to the test and tells when a parked operation is really destroyed.
  explicit CountedOperation(int& alive) : LambdaQuickOperation([] {}), m_alive(alive) { ++m_alive; }
  ~CountedOperation() override { --m_alive; }

 private:
  int& m_alive;
};

TEST(OperationGarbageTest, KeepsParkedOperationsUntilACompletionOutsideBegin) {
  int alive = 0;
  OperationGarbage garbage;
  garbage.Add(std::make_unique<CountedOperation>(alive));
  garbage.Add(std::make_shared<CountedOperation>(alive));
  // A null pointer is accepted and changes nothing in the count of living operations.
  garbage.Add(std::shared_ptr<Operation>());
  EXPECT_EQ(alive, 2);
  // In mode 0 an operation's Begin may still be on the stack, so nothing is freed; modes 1 and 2
  // below free what is parked.
  garbage.Collect(kCompletedInBegin);
  EXPECT_EQ(alive, 2);
  garbage.Collect(kCompletedByApc);
  EXPECT_EQ(alive, 0);
  garbage.Add(std::make_unique<CountedOperation>(alive));
  garbage.Collect(kCompletedElsewhere);
  EXPECT_EQ(alive, 0);
}

// A receiver that destroys its operation from a mode-0 completion parks it; the operation's Begin returns
// safely and the next completion outside Begin frees it.
TEST(OperationGarbageTest, ReceiverParksOperationCompletedInsideBegin) {
  Worker completer;
  OperationGarbage garbage;
  auto op = std::make_shared<RacingOperation>(kCompletedInBegin, completer, nullptr);
  std::weak_ptr<RacingOperation> alive = op;
  auto completion = std::make_shared<RecordingCompletion>();
  completion->onComplete = [&](Operation*, int mode) {
    // Collecting comes before parking: in another mode this would free the operations parked
    // earlier, but not the one that is delivering right now.
    garbage.Collect(mode);
    garbage.Add(std::move(op));
  };
  // The temporary pointer from lock keeps the operation alive through Begin and goes away at the
  // end of this statement. After it the garbage is the only owner, which the next check relies on.
  EXPECT_TRUE(alive.lock()->Begin(completion));
  EXPECT_FALSE(alive.expired());
  garbage.Collect(kCompletedElsewhere);
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace Common
