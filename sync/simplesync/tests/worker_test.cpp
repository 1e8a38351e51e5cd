// The worker's cycle: timers, upload slots, the watch of the cache root, and the temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CacheTestSupport.h"
#include "platform/Clock.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;

// Actions under test run on the engine's worker thread, and the tests reach it through OnWorker.
class WorkerTest : public CacheTest {
 protected:
  std::thread::id WorkerThread() {
    // The id is filled in by a call run on the worker, so the return relies on OnWorker coming
    // back only once that call is done.
    std::thread::id id;
    OnWorker([&] { id = std::this_thread::get_id(); });
    return id;
  }
};

TEST_F(WorkerTest, TimersOfTheShortenedDelaysRunOnTheWorkerInDueOrderNoEarlierAndDroppedOnesNever) {
  Settings settings;
  settings.uploadDelay = 90;
  settings.tempFileUploadDelay = 150;
  settings.transientRetryDelay = 60;
  settings.replaceRetryDelay = 20;
  settings.entryRetryDelay = 30;
  StartEngine(settings);
  const std::thread::id worker = WorkerThread();
  struct Case {
    std::string name;
    std::int32_t delay;
    bool dropped;
  };
  // By delay alone the kept timers run at -5, 0, 30, 60, 90 and 150 ms, far from the order they
  // are added in. The two dropped ones, at 20 and 0 ms, would come early if they ran.
  const Case cases[] = {
      {"upload", settings.uploadDelay, false},
      {"temporary file upload", settings.tempFileUploadDelay, false},
      {"transient retry", settings.transientRetryDelay, false},
      {"replace retry", settings.replaceRetryDelay, true},
      {"entry retry", settings.entryRetryDelay, false},
      {"at once", 0, false},
      {"overdue", -5, false},
      {"dropped at once", 0, true},
  };
  struct Ran {
    std::string name;
    std::uint64_t at;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Ran> ran;
  std::vector<TimerTable::Timer> timers;
  // Due times in the engine's clock, for the expected order: a worker slowed between two additions may
  // make a shorter delay added later due after a longer one.
  std::vector<std::pair<std::uint64_t, std::string>> due;
  OnWorker([&] {
    for (const Case& c : cases) {
      // A negative delay counts as due now, so -5 gives the same due time as 0. The clock is read
      // before AddTimer, so the noted time is no later than the timer's own and the check that
      // none runs early holds.
      if (!c.dropped) due.emplace_back(Platform::GetTickCount64() + std::max(c.delay, 0), c.name);
      // The name is copied into the callback, which runs after the loop has moved on; the mutex
      // and the list are locals of the test and are taken by reference.
      timers.push_back(m_engine->AddTimer(
          [&, name = c.name] {
            const std::lock_guard lock(mutex);
            ran.push_back({name, Platform::GetTickCount64(), std::this_thread::get_id()});
          },
          c.delay));
      // Overwriting the handle drops the timer. This happens in the same worker call that added
      // it, so even the one with no delay has had no chance to run.
      if (c.dropped) timers.back() = TimerTable::Timer();
    }
  });
  // Nothing else wakes the worker: the timers' due times end its waits.
  ASSERT_TRUE(WaitUntil([&] {
    const std::lock_guard lock(mutex);
    // Eight cases less the two dropped.
    return ran.size() == 6;
  }));
  // One more cycle gives a dropped timer that still runs the time to show up as a surplus name in
  // the order.
  Cycle();
  const std::lock_guard lock(mutex);
  std::vector<std::string> order;
  for (const Ran& r : ran) order.push_back(r.name);
  // Timers due in the same tick are expected in the order they were added, which a stable sort
  // keeps: "at once" before "overdue" when both got the same time.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> expected;
  for (const auto& [time, name] : due) expected.push_back(name);
  EXPECT_EQ(order, expected);
  for (const Ran& r : ran) {
    SCOPED_TRACE(r.name);
    for (const auto& [time, name] : due) {
      if (name == r.name) {
        EXPECT_GE(r.at, time);
      }
    }
    EXPECT_EQ(r.thread, worker);
  }
  // The handles are released on the worker, where they were made.
  OnWorker([&] { timers.clear(); });
}

TEST_F(WorkerTest, WaitingUploadsStartInOrderAsSlotsFreeUp) {
  Settings settings;
  settings.maxParallelUploads = 2;
  StartEngine(settings);
  std::vector<std::unique_ptr<Common::ConcurrencyLimit::Token>> tokens;
  std::vector<std::unique_ptr<Common::ConcurrencyLimit::Waiter>> waiters;
  std::mutex mutex;
  std::vector<std::string> started;
  // A waiting upload that takes its slot itself when it is started. Keeping the token holds the
  // slot, so the number of names started follows the number of tokens the test gives back.
  struct Start final : Common::Call {
    Start(std::string name_, std::vector<std::string>* started_, std::mutex* mutex_,
          std::vector<std::unique_ptr<Common::ConcurrencyLimit::Token>>* tokens_, SimpleSync* engine_)
        : name(std::move(name_)), started(started_), mutex(mutex_), tokens(tokens_), engine(engine_) {}
    void Execute() override {
      auto token = engine->GetUploadLimit().TryAcquire();
      // A failed assertion leaves only Execute: the name is then not recorded, and the waits below
      // run out.
      ASSERT_NE(token, nullptr) << name << " started without a free slot";
      tokens->push_back(std::move(token));
      // The test thread reads the names while the worker runs, hence the lock; the test itself
      // touches the tokens only inside OnWorker.
      const std::lock_guard lock(*mutex);
      started->push_back(name);
    }
    std::string name;
    std::vector<std::string>* started;
    std::mutex* mutex;
    std::vector<std::unique_ptr<Common::ConcurrencyLimit::Token>>* tokens;
    SimpleSync* engine;
  };
  // Returns a copy made under the lock, so the caller can compare it while further uploads start.
  auto startedNames = [&] {
    const std::lock_guard lock(mutex);
    return started;
  };
  OnWorker([&] {
    Common::ConcurrencyLimit& limit = m_engine->GetUploadLimit();
    // Both slots are taken here, so the third attempt gets null and the three uploads appended
    // next have to wait.
    tokens.push_back(limit.TryAcquire());
    tokens.push_back(limit.TryAcquire());
    EXPECT_EQ(limit.TryAcquire(), nullptr);
    for (const char* name : {"third", "fourth", "fifth"}) {
      waiters.push_back(limit.Append(std::make_shared<Start>(name, &started, &mutex, &tokens, m_engine.get())));
    }
  });
  Cycle();
  EXPECT_TRUE(startedNames().empty());
  // Frees one of the two slots. "third" takes it and its token joins the list, so both slots are
  // taken again and "fourth" must stay waiting through the next cycle.
  OnWorker([&] { tokens.erase(tokens.begin()); });
  ASSERT_TRUE(WaitUntil([&] { return startedNames().size() == 1; }));
  Cycle();
  EXPECT_EQ(startedNames(), (std::vector<std::string>{"third"}));
  // Frees both slots at once, enough for the two uploads left; their order must still be that of
  // Append.
  OnWorker([&] { tokens.clear(); });
  ASSERT_TRUE(WaitUntil([&] { return startedNames().size() == 3; }));
  EXPECT_EQ(startedNames(), (std::vector<std::string>{"third", "fourth", "fifth"}));
  // The waiting calls hold plain pointers to locals of this test, so tokens and waiters are let go
  // before those locals end.
  OnWorker([&] {
    tokens.clear();
    waiters.clear();
  });
}

TEST_F(WorkerTest, TheStopEmptiesTheTimersAndTheUploadsWaitingForASlot) {
  Settings settings;
  settings.maxParallelUploads = 1;
  StartEngine(settings);
  bool ran = false;
  std::unique_ptr<Common::ConcurrencyLimit::Token> token;
  std::unique_ptr<Common::ConcurrencyLimit::Waiter> waiter;
  TimerTable::Timer timer;
  std::shared_ptr<FakeAction> running;  // keeps the worker going after the stop step
  struct Flag final : Common::Call {
    explicit Flag(bool* ran_) : ran(ran_) {}
    void Execute() override { *ran = true; }
    bool* ran;
  };
  // All of it is set up in one worker call, so the stop meets a taken slot, an upload waiting for
  // it and a timer a minute away, none of which could have moved on in between.
  OnWorker([&] {
    running = std::make_shared<FakeAction>(*m_engine);
    token = m_engine->GetUploadLimit().TryAcquire();
    waiter = m_engine->GetUploadLimit().Append(std::make_shared<Flag>(&ran));
    timer = m_engine->AddTimer([&] { ran = true; }, 60000);
    m_engine->Stop();
  });
  OnWorker([&] {
    EXPECT_TRUE(m_engine->IsStopping());
    EXPECT_FALSE(waiter->IsWaiting());
    EXPECT_FALSE(timer.IsPending());
    // The slot is freed while the waiter's handle still exists: an upload left in line by the stop
    // would start now and set the flag.
    token.reset();
    waiter.reset();
  });
  // With the action gone nothing keeps the worker going, and the engine can end.
  running.reset();
  StopEngine();
  // The flag has no lock, so it is read only after the engine has stopped.
  EXPECT_FALSE(ran);
}

TEST_F(WorkerTest, ChangesInTheCacheReachTheActionsOnTheWorkerAndAFailedWatchIsSetUpAgain) {
  StartEngine();
  const std::thread::id worker = WorkerThread();
  // The root is made when the watch is set up.
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(Bytes("cache")); }));
  // Looks through the records of every call so far, since one change may be reported among others.
  // Paths are relative to the cache root: cache/5/x.txt is reported as 5/x.txt.
  auto reported = [&](const std::wstring& path) {
    for (const auto& call : m_actions->CallsOf("changes")) {
      for (const auto& record : call.records) {
        if (record.path == path) return true;
      }
    }
    return false;
  };
  // The watch of a new folder begins a moment after the folder: write until the change is seen.
  fs::create_directories(Bytes("cache/5"));
  ASSERT_TRUE(WaitUntil([&] {
    WriteBytes("cache/5/x.txt", "one");
    return reported(L"5/x.txt");
  }));
  EXPECT_EQ(m_actions->CallsOf("changes").front().thread, worker);

  // The root goes away: the watch fails, and the next cycle makes the root and a new watch.
  fs::remove_all(Bytes("cache"));
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(Bytes("cache")); }));
  // The folder is made again on each try and its errors are ignored: a try that fails is repeated
  // at the next poll, where an exception would end the test.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ignored;
    fs::create_directories(Bytes("cache/6"), ignored);
    WriteBytes("cache/6/y.txt", "two");
    return reported(L"6/y.txt");
  }));
}

TEST_F(WorkerTest, TheTemporaryFolderIsRemovedAtStartAndAtTheEnd) {
  // Stands for what an earlier run left behind, with a nested file so that removing an empty
  // folder would not be enough.
  fs::create_directories(Bytes("data/temp/old"));
  WriteBytes("data/temp/old/left.txt", "x");
  StartEngine();
  Cycle();
  EXPECT_FALSE(Exists("data/temp"));
  fs::create_directories(Bytes("cache/1"));
  WriteBytes("cache/1/in-the-way", "x");
  // A file already stands at the path, so the call returns false. It leaves the temporary folder
  // in place, which gives the stop something to remove.
  OnWorker([&] { EXPECT_FALSE(m_engine->EnsureLocalEntry(Path("cache/1/in-the-way"), true, false)); });
  EXPECT_TRUE(Exists("data/temp"));
  StopEngine();
  EXPECT_FALSE(Exists("data/temp"));
}

}  // namespace
}  // namespace SimpleSync::Testing
