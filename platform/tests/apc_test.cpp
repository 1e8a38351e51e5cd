/*
 * Checks which work a thread runs inside its waits, and what ends a wait. Queued calls, the
 * thread's own completions and handlers of watched descriptors run only in alertable waits, while
 * events and descriptors passed to a wait end it by themselves. Most tests use their own thread as
 * the target: they queue work on it, then drain it with SleepEx or WaitAny and read from the
 * result whether work ran, an object was ready or time ran out. The queue belongs to the thread
 * and not to a test, so work left behind would show up in the next test's waits. Where a second
 * thread takes part, events or a join put the steps in order.
 */
#include "platform/Apc.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>

namespace Platform {
namespace {

// A thread that runs a body and lets the test hand it the next step through events.
class Pipe {
 public:
  // Both ends are non-blocking, so Take on an empty pipe returns false instead of hanging, and a
  // handler may read in a loop until nothing is left.
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void Put(char c = 'x') { ASSERT_EQ(::write(writeFd, &c, 1), 1); }
  bool Take() {
    char c;
    return ::read(readFd, &c, 1) == 1;
  }
  // Setting the field to -1 lets a test close an end early: the destructor then doesn't close the
  // same number again, which another descriptor may have got by then.
  void CloseRead() {
    if (readFd >= 0) ::close(readFd);
    readFd = -1;
  }
  void CloseWrite() {
    if (writeFd >= 0) ::close(writeFd);
    writeFd = -1;
  }
  int readFd = -1;
  int writeFd = -1;
};

// --- queued calls: where and when they run

TEST(QueuedCall, RunsOnTargetThreadOnlyInsideAlertableWait) {
  Event handleReady(false, false);
  Event queued(false, false);
  Event nonAlertableDone(false, false);
  ThreadHandle target;
  std::thread::id targetId;
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  bool ranDuringNonAlertableWait = true;
  DWORD sleepResult = 0;
  DWORD alertableResult = 0;

  std::thread worker([&] {
    target = CurrentThread();
    targetId = std::this_thread::get_id();
    // The target handle is written before this Set and read by the test thread only after its wait
    // on the event, so the plain variable needs no lock.
    handleReady.Set();
    // Non-alertable waits: one ended by an event set after the call was queued, one by its time-out.
    EXPECT_EQ(queued.Wait(kInfinite, false), kWaitObject0);
    sleepResult = SleepEx(20, false);
    // By now the call has been queued through the end of one non-alertable wait and the whole of
    // another, so true here would mean that one of them ran it.
    ranDuringNonAlertableWait = ran.load();
    nonAlertableDone.Set();
    alertableResult = SleepEx(kInfinite, true);
  });

  ASSERT_EQ(handleReady.Wait(kInfinite, false), kWaitObject0);
  ASSERT_TRUE(QueueApc(target, [&] {
    ranOn = std::this_thread::get_id();
    ran = true;
  }));
  // Set only after QueueApc has returned, so the call is already pending when the worker's first
  // wait ends.
  queued.Set();
  ASSERT_EQ(nonAlertableDone.Wait(kInfinite, false), kWaitObject0);
  // The join comes before the checks because the worker writes the results, ranOn included,
  // without a lock.
  worker.join();

  EXPECT_FALSE(ranDuringNonAlertableWait);
  EXPECT_EQ(sleepResult, 0u);
  EXPECT_EQ(alertableResult, kWaitIoCompletion);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, targetId);
}

TEST(QueuedCall, WaitingThreadSleepsUntilCallArrivesFromAnotherThread) {
  ThreadHandle self = CurrentThread();
  std::thread::id ranOn;
  // The call may arrive before or after the wait below begins; the unlimited wait has to end in
  // both cases.
  std::thread sender([&] { QueueApc(self, [&] { ranOn = std::this_thread::get_id(); }); });
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  sender.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QueuedCall, RunInQueueOrderAndAllInOneWait) {
  std::vector<int> order;
  ThreadHandle self = CurrentThread();
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value, since the calls run after the loop variable is gone.
    ASSERT_TRUE(QueueApc(self, [&order, i] { order.push_back(i); }));
  }
  // A zero time-out is enough because all five calls are queued already. They give one
  // kWaitIoCompletion together, and the second wait finds the queue empty and returns 0.
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(SleepEx(0, true), 0u);
}

TEST(QueuedCall, CallQueuedFromInsideACallWaitsForTheNextWait) {
  ThreadHandle self = CurrentThread();
  int runs = 0;
  // The call queues itself again while it runs, and the count stops it after two runs. If a wait
  // also ran what is queued during it, the first wait would end with runs at 2 instead of 1.
  std::function<void()> again = [&] {
    if (++runs < 2) QueueApc(self, again);
  };
  QueueApc(self, again);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(SleepEx(0, true), 0u);
}

TEST(QueuedCall, ThrowingCallLeavesTheRestQueued) {
  ThreadHandle self = CurrentThread();
  bool secondRan = false;
  QueueApc(self, [] { throw std::runtime_error("call failed"); });
  QueueApc(self, [&] { secondRan = true; });
  // The exception leaves through SleepEx. The call that threw is off the queue by then, so the
  // next wait runs the second call and doesn't throw again.
  EXPECT_THROW(SleepEx(0, true), std::runtime_error);
  EXPECT_FALSE(secondRan);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_TRUE(secondRan);
}

// --- completions of the thread's own finished work

TEST(QueuedCompletion, RunsInOrderWithQueuedCallsOnlyInAnAlertableWaitThatDoesNotSleep) {
  std::vector<std::string> order;
  ThreadHandle self = CurrentThread();
  // Calls and completions share one order: the completion queued between two calls must also run
  // between them.
  QueueApc(self, [&] { order.push_back("call 1"); });
  QueueCompletion([&] { order.push_back("completion"); });
  QueueApc(self, [&] { order.push_back("call 2"); });
  EXPECT_EQ(SleepEx(0, false), 0u);
  Event never(false, false);
  EXPECT_EQ(never.Wait(10, false), kWaitTimeout);
  EXPECT_TRUE(order.empty()) << "a non-alertable wait ran it";
  // An unlimited wait returns at once: the work is done already.
  EXPECT_EQ(never.Wait(kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(order, (std::vector<std::string>{"call 1", "completion", "call 2"}));
  EXPECT_EQ(SleepEx(0, true), 0u);
}

TEST(QueuedCompletion, ASetEventOrAReadyDescriptorStillWins) {
  // Both rounds pass the event, at index 0. The descriptor is numbered after the events, so in the
  // second round it gives kWaitObject0 + 1.
  for (bool descriptor : {false, true}) {
    SCOPED_TRACE(descriptor ? "descriptor" : "event");
    Event manual(false, false);
    Pipe pipe;
    bool ran = false;
    // Queued before the object becomes ready, so the wait finds both and has to choose.
    QueueCompletion([&] { ran = true; });
    Event* events[] = {&manual};
    FdWait fd[] = {{pipe.readFd, kIoReadable}};
    const std::span<const FdWait> fds = descriptor ? std::span<const FdWait>(fd) : std::span<const FdWait>();
    if (descriptor) {
      pipe.Put();
    } else {
      manual.Set();
    }
    EXPECT_EQ(WaitAny(events, fds, kInfinite, true), kWaitObject0 + (descriptor ? 1 : 0));
    EXPECT_FALSE(ran);
    // The manual event stays set and the byte stays readable until cleared here; either would win
    // the next wait as well. Clearing the one not used in this round does nothing.
    manual.Reset();
    pipe.Take();
    EXPECT_EQ(WaitAny(events, fds, 0, true), kWaitIoCompletion);
    EXPECT_TRUE(ran);
  }
}

TEST(QueuedCompletion, AnEventSetAndTakenByOtherThreadsMeanwhileIsNeverMissedAfterwards) {
  // A wait with a completion queued asks the system about an event only when it may be set; after sets and
  // takes by other threads have raced with such waits, an event that is set must still win, and one that
  // is not must never be taken.
  Event autoReset(true, false);
  Event* events[] = {&autoReset};
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // Sets with no take between them count once, so the number of takes varies from run to run and
    // isn't checked.
    for (int i = 0; i < 2000; ++i) {
      autoReset.Set();
      std::this_thread::yield();
    }
  });
  std::thread taker([&] {
    while (!stop) {
      WaitAny(events, {}, 0, false);
    }
  });
  int completions = 0;
  for (int i = 0; i < 2000; ++i) {
    QueueCompletion([&] { ++completions; });
    // The unlimited wait can't hang: this thread has just queued a completion, which ends the wait
    // if the event doesn't.
    const DWORD result = WaitAny(events, {}, kInfinite, true);
    ASSERT_TRUE(result == kWaitObject0 || result == kWaitIoCompletion) << result;
    if (result == kWaitObject0) {
      // When the event won, the completion is still queued. Running it now starts each round with
      // an empty queue and makes the total come out at exactly 2000.
      ASSERT_EQ(SleepEx(0, true), kWaitIoCompletion);
    }
  }
  // The setter ends first, so the taker competes for the event until the last set.
  setter.join();
  stop = true;
  taker.join();
  EXPECT_EQ(completions, 2000);

  WaitAny(events, {}, 0, false);  // whatever is left
  QueueCompletion([] {});
  // The event is clear now and no other thread touches it, so the completion must end this wait,
  // and the one after it must find nothing to take.
  EXPECT_EQ(WaitAny(events, {}, kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(WaitAny(events, {}, 0, false), kWaitTimeout) << "an event that was not set was taken";
  autoReset.Set();
  QueueCompletion([] {});
  EXPECT_EQ(WaitAny(events, {}, kInfinite, true), kWaitObject0) << "a set event was passed over";
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
}

TEST(QueuedCall, RefusedForEndedThreadAndEmptyHandle) {
  ThreadHandle ended;
  std::thread([&] { ended = CurrentThread(); }).join();

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The call holds a copy of the token. Once the test drops its own, the weak pointer shows
  // whether the refused call still exists somewhere.
  EXPECT_FALSE(QueueApc(ended, [token] {}));
  token.reset();
  EXPECT_TRUE(watch.expired()) << "a refused call is destroyed";

  EXPECT_FALSE(QueueApc(ThreadHandle(), [] {}));
}

TEST(QueuedCall, CallsStillQueuedAtThreadEndAreDestroyedWithoutRunning) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  // The token is moved into the call, which becomes its only owner. Its expiry after the join
  // shows that the queued call was destroyed with its thread.
  std::thread([&] { QueueApc(CurrentThread(), [token = std::move(token), &ran] { ran = true; }); }).join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(QueuedCall, ManySendersEachCallRunsExactlyOnceOnTarget) {
  constexpr int kSenders = 4;
  constexpr int kCallsEach = 5000;
  ThreadHandle self = CurrentThread();
  std::thread::id selfId = std::this_thread::get_id();
  std::vector<int> runs(kSenders * kCallsEach, 0);
  std::atomic<int> wrongThread{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kCallsEach; ++i) {
        // Each call gets a slot of its own: call 7 of sender 2 has n = 2 * 5000 + 7 = 10007. The
        // slots are plain integers because the calls are expected on this thread alone.
        QueueApc(self, [&, n = s * kCallsEach + i] {
          if (std::this_thread::get_id() != selfId) ++wrongThread;
          ++runs[n];
        });
      }
    });
  }
  long total = 0;
  // One wait may run many calls, so the loop counts finished calls and not waits. While the total
  // is short, a call is queued or still to be sent, so the unlimited wait ends.
  while (total < kSenders * kCallsEach) {
    ASSERT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
    total = 0;
    for (int r : runs) total += r;
  }
  for (auto& t : senders) t.join();
  // After the joins nobody can queue more, so an empty wait shows that nothing is left over. The
  // slot check below catches a call that ran twice in place of a lost one.
  EXPECT_EQ(SleepEx(0, true), 0u);
  EXPECT_EQ(wrongThread, 0);
  for (int r : runs) ASSERT_EQ(r, 1);
}

TEST(ThreadHandleTest, NamesItsThread) {
  ThreadHandle self = CurrentThread();
  EXPECT_TRUE(self.IsValid());
  EXPECT_TRUE(self.IsCurrent());
  EXPECT_EQ(self, CurrentThread());
  ThreadHandle other;
  // The handle outlives its thread and can still be compared after the join.
  std::thread([&] { other = CurrentThread(); }).join();
  EXPECT_FALSE(other.IsCurrent());
  EXPECT_FALSE(self == other);
  EXPECT_FALSE(ThreadHandle().IsValid());
  EXPECT_FALSE(ThreadHandle().IsCurrent());
}

// --- events

struct EventCase {
  const char* name;
  bool autoReset;
  bool initiallySignalled;
  // Results of two zero-time waits in a row. A manual event that is set satisfies both; an
  // auto-reset event is taken by the first, so the second times out.
  DWORD firstWait;
  DWORD secondWait;
};

TEST(EventTest, InitialStateAndResetKind) {
  const EventCase cases[] = {
      {"manual, set", false, true, kWaitObject0, kWaitObject0},
      {"manual, clear", false, false, kWaitTimeout, kWaitTimeout},
      {"auto, set", true, true, kWaitObject0, kWaitTimeout},
      {"auto, clear", true, false, kWaitTimeout, kWaitTimeout},
  };
  for (const EventCase& c : cases) {
    Event event(c.autoReset, c.initiallySignalled);
    EXPECT_EQ(event.Wait(0, false), c.firstWait) << c.name;
    EXPECT_EQ(event.Wait(0, false), c.secondWait) << c.name;
  }
}

TEST(EventTest, SetAndReset) {
  Event manual(false, false);
  manual.Set();
  // The second set of a manual event adds nothing: a single Reset clears it.
  manual.Set();
  EXPECT_EQ(manual.Wait(0, false), kWaitObject0);
  manual.Reset();
  EXPECT_EQ(manual.Wait(0, false), kWaitTimeout);

  Event automatic(true, false);
  automatic.Set();
  automatic.Set();  // two sets before a wait count once
  EXPECT_EQ(automatic.Wait(0, false), kWaitObject0);
  EXPECT_EQ(automatic.Wait(0, false), kWaitTimeout);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Event gate(true, false);
  std::atomic<int> passed{0};
  Event onePassed(true, false);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      gate.Wait(kInfinite, false);
      ++passed;
      onePassed.Set();
    });
  }
  // One set lets one of the two waiters through. The other has nothing to take until the second
  // set, so the count is still 1 once onePassed is signalled.
  gate.Set();
  ASSERT_EQ(onePassed.Wait(kInfinite, false), kWaitObject0);
  EXPECT_EQ(passed, 1);
  gate.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed, 2);
}

TEST(EventTest, WaiterMayDestroyEventAsSoonAsItsWaitReturns) {
  constexpr int kRounds = 5000;
  Event go(true, false);
  std::atomic<Event*> target{nullptr};
  std::thread setter([&] {
    for (int i = 0; i < kRounds; ++i) {
      go.Wait(kInfinite, false);
      // This Set may wake the waiter, which destroys the event before Set has returned. Set must
      // therefore not touch the event once the waiter can see it signalled.
      target.load()->Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    auto event = std::make_unique<Event>(false, false);
    // Stored before go is set, so the setter loads this round's event and not the last one, which
    // is destroyed already.
    target = event.get();
    go.Set();
    ASSERT_EQ(event->Wait(kInfinite, false), kWaitObject0);
    event.reset();  // the setter may still be inside Set
  }
  setter.join();
}

// --- WaitAny

TEST(WaitAnyTest, ReportsTheReadyObject) {
  Event a(false, false), b(false, false), c(true, false);
  Pipe pipe;
  Event* events[] = {&a, &b, &c};
  // Descriptors are numbered after the three events, so this one is reported as kWaitObject0 + 3.
  FdWait fds[] = {{pipe.readFd, kIoReadable}};

  EXPECT_EQ(WaitAny(events, fds, 0, false), kWaitTimeout);
  c.Set();
  EXPECT_EQ(WaitAny(events, fds, 0, false), kWaitObject0 + 2);
  EXPECT_EQ(WaitAny(events, fds, 0, false), kWaitTimeout) << "the auto-reset event was consumed";
  pipe.Put();
  EXPECT_EQ(WaitAny(events, fds, kInfinite, false), kWaitObject0 + 3);
  // The byte in the pipe was never taken, so indexes 0, 1 and 3 are all ready in the last wait.
  b.Set();
  a.Set();
  EXPECT_EQ(WaitAny(events, fds, kInfinite, false), kWaitObject0) << "lowest index wins";
}

TEST(WaitAnyTest, DescriptorHangupAndWritability) {
  Pipe pipe;
  FdWait writable[] = {{pipe.writeFd, kIoWritable}};
  // An empty pipe has room, so its write end is ready at once.
  EXPECT_EQ(WaitAny({}, writable, 0, false), kWaitObject0);
  FdWait readable[] = {{pipe.readFd, kIoReadable}};
  pipe.CloseWrite();
  EXPECT_EQ(WaitAny({}, readable, kInfinite, false), kWaitObject0) << "hang-up ends the wait";
}

TEST(WaitAnyTest, ReadyObjectWinsOverQueuedCall) {
  Event set(false, true);
  bool ran = false;
  QueueApc(CurrentThread(), [&] { ran = true; });
  Event* events[] = {&set};
  EXPECT_EQ(WaitAny(events, {}, kInfinite, true), kWaitObject0);
  EXPECT_FALSE(ran);
  // The manual event would win each further wait; only after the reset does the queued call get
  // its turn.
  set.Reset();
  EXPECT_EQ(WaitAny(events, {}, kInfinite, true), kWaitIoCompletion);
  EXPECT_TRUE(ran);
}

TEST(WaitAnyTest, Failures) {
  Pipe pipe;
  // The number is kept because CloseRead sets the field to -1. Nothing is opened in between, so it
  // still names a closed descriptor.
  int closedFd = pipe.readFd;
  pipe.CloseRead();
  FdWait closed[] = {{closedFd, kIoReadable}};
  EXPECT_EQ(WaitAny({}, closed, 0, false), kWaitFailed);
  EXPECT_EQ(LastWaitError(), 6u);

  std::vector<std::unique_ptr<Event>> owned;
  std::vector<Event*> tooMany;
  // The loop runs to the maximum inclusive, which makes one event too many. All are set, so the
  // wait must refuse the count even though objects are ready.
  for (std::size_t i = 0; i <= kMaximumWaitObjects; ++i) {
    owned.push_back(std::make_unique<Event>(false, true));
    tooMany.push_back(owned.back().get());
  }
  EXPECT_EQ(WaitAny(tooMany, {}, 0, false), kWaitFailed);
  EXPECT_EQ(LastWaitError(), 87u);
}

TEST(WaitAnyTest, TimeOutPassesWithNothingReady) {
  Event never(false, false);
  EXPECT_EQ(never.Wait(30, true), kWaitTimeout);
  // A sleep that runs its full time returns 0, where a wait on an object returns kWaitTimeout.
  EXPECT_EQ(SleepEx(1, true), 0u);
}

// --- watched descriptors

TEST(IoWatchTest, HandlerRunsOnlyInAlertableWaitsOfItsThread) {
  Pipe pipe;
  std::string got;
  std::thread::id ranOn;
  auto watch = WatchIo(pipe.readFd, kIoReadable, [&](unsigned ready) {
    EXPECT_TRUE(ready & kIoReadable);
    ranOn = std::this_thread::get_id();
    char c;
    while (::read(pipe.readFd, &c, 1) == 1) got += c;
    // The result decides whether the wait ends: after "a" the size is 1 and the wait goes on,
    // after "ab" it is 2 and the wait returns kWaitIoCompletion.
    return got.size() >= 2;  // a completion only once both bytes came
  });

  // The byte is in the pipe before the non-alertable sleep, so the handler had a reason to run
  // there and must not.
  std::thread([&] { pipe.Put('a'); }).join();
  EXPECT_EQ(SleepEx(0, false), 0u);
  EXPECT_EQ(got, "");

  Event second(false, false);
  std::thread writer([&] {
    second.Wait(kInfinite, false);
    pipe.Put('b');
  });
  // The first byte is consumed without a completion: only the queued call ends this wait. The second
  // byte is sent only after it returned, since one alertable wait may deliver several completions.
  QueueApc(CurrentThread(), [] {});
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);  // the queued call
  second.Set();
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);  // the handler's completion
  writer.join();
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(IoWatchTest, PausedWatchIsSilentEvenOnHangup) {
  Pipe pipe;
  int runs = 0;
  auto watch = WatchIo(pipe.readFd, kIoReadable, [&](unsigned) {
    ++runs;
    return true;
  });
  // With epoll, a hang-up is reported even for an empty event mask, so clearing the mask alone
  // wouldn't keep a paused watch silent.
  watch->SetInterest(0);
  pipe.CloseWrite();
  EXPECT_EQ(SleepEx(10, true), 0u);
  EXPECT_EQ(runs, 0);
  // The hang-up still holds when interest returns, so the unlimited wait ends without any new
  // write.
  watch->SetInterest(kIoReadable);
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(runs, 1);
}

TEST(IoWatchTest, HandlerMayDestroyItsOwnAndOtherWatches) {
  Pipe first, second;
  std::unique_ptr<IoWatch> watchFirst, watchSecond;
  int runs = 0;
  auto handler = [&](unsigned) {
    ++runs;
    // This destroys the watch whose handler is running and the other one, whichever comes first.
    // The other pipe is ready too, but its handler must not run any more: runs stays at 1.
    watchFirst.reset();
    watchSecond.reset();
    return true;
  };
  watchFirst = WatchIo(first.readFd, kIoReadable, handler);
  watchSecond = WatchIo(second.readFd, kIoReadable, handler);
  first.Put();
  second.Put();
  EXPECT_EQ(SleepEx(kInfinite, true), kWaitIoCompletion);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(SleepEx(0, true), 0u);
}

TEST(IoWatchTest, RegularFileIsRefused) {
  // An array and not a pointer to a literal, since mkstemp writes the chosen name into it.
  char path[] = "/tmp/hvx-apc-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  // Linux epoll can't watch regular files. The refusal must reach the caller as an exception and
  // not as a watch that never fires.
  EXPECT_THROW(WatchIo(fd, kIoReadable, [](unsigned) { return true; }), std::system_error);
  ::close(fd);
}

TEST(AlertableDescriptorTest, ReadableWhileWorkWaits) {
  FdWait reactor[] = {{AlertableDescriptor(), kIoReadable}};
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitTimeout);
  ThreadHandle self = CurrentThread();
  bool ran = false;
  std::thread([&] { QueueApc(self, [&] { ran = true; }); }).join();
  // The wait isn't alertable, so it only sees that the descriptor is readable and leaves the call
  // queued for SleepEx.
  EXPECT_EQ(WaitAny({}, reactor, kInfinite, false), kWaitObject0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_TRUE(ran);
  // The signal must go with the work; a foreign loop waiting on the descriptor would otherwise
  // wake again and again for nothing.
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitTimeout);
}

TEST(AlertableDescriptorTest, ReadableForACompletionAndForAWatchMadeBeforeIt) {
  Pipe pipe;
  int runs = 0;
  auto watch = WatchIo(pipe.readFd, kIoReadable, [&](unsigned) {
    ++runs;
    // The byte has to be taken: left in the pipe, it would keep the descriptor readable and the
    // quiet check after the run would fail.
    pipe.Take();
    return true;
  });
  FdWait reactor[] = {{AlertableDescriptor(), kIoReadable}};
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitTimeout);
  pipe.Put();
  EXPECT_EQ(WaitAny({}, reactor, kInfinite, false), kWaitObject0);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitTimeout);

  bool ran = false;
  QueueCompletion([&] { ran = true; });
  // WaitAny uses the descriptor number fetched earlier and must still see a completion queued
  // since. The test below, with a plain poll, asks for the descriptor again first.
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitObject0);
  EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
  EXPECT_TRUE(ran);
  EXPECT_EQ(WaitAny({}, reactor, 0, false), kWaitTimeout);
}

// A completion the thread queues itself owes the descriptor a signal only until it runs: asked for right
// before a foreign wait, the descriptor shows it; run before that, it leaves the descriptor quiet (and cost
// no system call on either side).
TEST(AlertableDescriptorTest, OwnCompletionShowsWhenAskedForBeforeAForeignWait) {
  // A fresh thread starts with no queued work and no signal from earlier tests.
  std::thread([] {
    // Asked for once before anything is queued, so the completion below meets a descriptor that is
    // already in use.
    AlertableDescriptor();
    bool ran = false;
    QueueCompletion([&] { ran = true; });
    // Asking again just before the poll is what makes the pending completion visible to a wait
    // that knows nothing of the queue.
    pollfd foreign{AlertableDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&foreign, 1, 0), 1);
    EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
    EXPECT_TRUE(ran);
    foreign = pollfd{AlertableDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&foreign, 1, 0), 0);

    // This time the completion runs without the descriptor being asked for in between, so no
    // signal may remain when it is asked for afterwards.
    ran = false;
    QueueCompletion([&] { ran = true; });
    EXPECT_EQ(SleepEx(0, true), kWaitIoCompletion);
    EXPECT_TRUE(ran);
    foreign = pollfd{AlertableDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&foreign, 1, 0), 0) << "a completion that ran left its signal behind";
  }).join();
}

// Every descriptor of the reactor and of events is close-on-exec, so a spawned program holds none.
TEST(DescriptorsTest, AllCloseOnExec) {
  // The event and the call below make sure that descriptors of both kinds are open while the
  // folder is read.
  Event event(false, false);
  AlertableDescriptor();
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // The link's target tells the kind of descriptor. Entries that can't be read are skipped,
    // since a descriptor may close during the walk.
    if (ec || (target != "anon_inode:[eventfd]" && target != "anon_inode:[eventpoll]")) {
      continue;
    }
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << target;
    ++checked;
  }
  // The lower bound keeps the test from passing when the loop matched nothing.
  EXPECT_GE(checked, 3);
}

}  // namespace
}  // namespace Platform
