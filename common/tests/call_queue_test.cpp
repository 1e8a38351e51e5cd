#include "common/CallQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ConcurrencyLimit.h"
#include "common/ThreadOperation.h"

namespace Common {
namespace {

// A call queue run by a thread of its own, as the owner of engine state runs one.
class ThreadCallQueue final : public CallQueue {
 public:
  ThreadCallQueue() : m_thread([this] { Loop(); }) {}
  // Runs what was posted before, then stops.
  ~ThreadCallQueue() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }

  void Post(std::shared_ptr<Call> call) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }

  std::thread::id OwnerThread() const { return m_thread.get_id(); }

 private:
  void Loop() {
    for (;;) {
      std::shared_ptr<Call> call;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopping || !m_calls.empty(); });
        if (m_calls.empty()) {
          return;
        }
        call = std::move(m_calls.front());
        m_calls.pop_front();
      }
      call->Execute();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<Call>> m_calls;
  bool m_stopping = false;
  std::thread m_thread;
};

// A count that threads wait on.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_value;
    m_changed.notify_all();
  }
  void WaitFor(int value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_value >= value; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_value = 0;
};

// ---- method calls -------------------------------------------------------------------------------------

struct Target {
  void Tick() { ticks.push_back(0); }
  void TickWith(int value) { ticks.push_back(value); }
  std::vector<int> ticks;
};

TEST(MethodCall, CallsTheMemberWithItsArgumentAndKeepsTheTargetAlive) {
  auto target = std::make_shared<Target>();
  std::weak_ptr<Target> watch = target;
  std::shared_ptr<Call> tick = MakeMethodCall(target, &Target::Tick);
  std::shared_ptr<Call> tickWith = MakeMethodCall(target, &Target::TickWith, 7);
  Target* raw = target.get();
  target.reset();

  EXPECT_FALSE(watch.expired());
  tickWith->Execute();
  tick->Execute();
  tickWith->Execute();
  EXPECT_EQ(raw->ticks, (std::vector<int>{7, 0, 7}));

  tick.reset();
  tickWith.reset();
  EXPECT_TRUE(watch.expired());
}

// ---- completions to a call queue ----------------------------------------------------------------------

class Failing final : public ThreadOperation {
 public:
  explicit Failing(int reason) : m_reason(reason) {}
  ~Failing() override { Join(); }
  std::wstring GetDescription() const override { return L"failing"; }

 protected:
  void Run() override {
    if (m_reason >= 0) {
      throw ExDateTime(m_reason);
    }
  }

 private:
  int m_reason;
};

struct Receiver {
  void OnDone(const Exception* failure) {
    outcomes.push_back(failure == nullptr ? -1 : dynamic_cast<const ExDateTime&>(*failure).GetReason());
    threads.push_back(std::this_thread::get_id());
    handled.Add();
  }
  std::vector<int> outcomes;
  std::vector<std::thread::id> threads;
  Counter handled;
};

TEST(CompletionToCallQueue, HandsEachOutcomeToTheQueueThreadInCompletionOrder) {
  ThreadCallQueue queue;
  auto receiver = std::make_shared<Receiver>();
  // One after the other, so the completion order is known: failure reason 1, success, failure reason 0.
  const int reasons[] = {1, -1, 0};
  for (int reason : reasons) {
    Failing operation(reason);
    operation.Begin(MakeCompletionToCallQueue(&queue, receiver, &Receiver::OnDone));
    operation.Join();
  }
  receiver->handled.WaitFor(3);

  EXPECT_EQ(receiver->outcomes, (std::vector<int>{1, -1, 0}));
  for (std::thread::id thread : receiver->threads) {
    EXPECT_EQ(thread, queue.OwnerThread());
  }
}

// An Operation whose End throws something outside the exception tree.
class ForeignFailure final : public Operation {
 public:
  bool Begin(const std::shared_ptr<Completion>& completion) override {
    completion->OnComplete(this, kCompletedInBegin);
    return true;
  }
  void End() override { throw std::logic_error("foreign"); }
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Progress GetProgress() const override { return Progress(); }
  std::wstring GetDescription() const override { return L""; }
};

TEST(CompletionToCallQueue, AFailureOutsideTheTreePassesToTheDeliveringThread) {
  ThreadCallQueue queue;
  auto receiver = std::make_shared<Receiver>();
  ForeignFailure operation;
  EXPECT_THROW(operation.Begin(MakeCompletionToCallQueue(&queue, receiver, &Receiver::OnDone)), std::logic_error);
}

// ---- concurrency limit --------------------------------------------------------------------------------

TEST(ConcurrencyLimit, HandsOutTokensUpToTheLimit) {
  ConcurrencyLimit limit(2);
  auto first = limit.TryAcquire();
  auto second = limit.TryAcquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(limit.HasFreeSlot());
  EXPECT_EQ(limit.TryAcquire(), nullptr);

  first.reset();
  EXPECT_TRUE(limit.HasFreeSlot());
  EXPECT_NE(limit.TryAcquire(), nullptr);
}

TEST(ConcurrencyLimit, WaitingListRunsFirstComeFirstServedAndForgetsReleasedEntries) {
  ConcurrencyLimit limit(1);
  auto target = std::make_shared<Target>();
  auto one = limit.Append(MakeMethodCall(target, &Target::TickWith, 1));
  auto two = limit.Append(MakeMethodCall(target, &Target::TickWith, 2));
  auto three = limit.Append(MakeMethodCall(target, &Target::TickWith, 3));
  two.reset();  // gave up waiting

  EXPECT_TRUE(limit.PopAndRun());
  EXPECT_FALSE(one->IsWaiting());
  one.reset();  // no longer linked: removes nothing
  EXPECT_TRUE(three->IsWaiting());
  EXPECT_TRUE(limit.PopAndRun());
  EXPECT_FALSE(limit.PopAndRun());
  EXPECT_EQ(target->ticks, (std::vector<int>{1, 3}));
}

TEST(ConcurrencyLimit, ClearDropsTheWaitingCallsWithoutRunningThem) {
  ConcurrencyLimit limit(1);
  auto target = std::make_shared<Target>();
  auto one = limit.Append(MakeMethodCall(target, &Target::TickWith, 1));
  auto two = limit.Append(MakeMethodCall(target, &Target::TickWith, 2));
  limit.Clear();
  EXPECT_FALSE(one->IsWaiting());
  EXPECT_FALSE(limit.PopAndRun());
  one.reset();  // no longer linked: touches nothing
  two.reset();
  auto three = limit.Append(MakeMethodCall(target, &Target::TickWith, 3));
  EXPECT_TRUE(limit.PopAndRun());
  EXPECT_EQ(target->ticks, (std::vector<int>{3}));
}

// The open-file cache's use: actions posted from many threads start on the queue's thread, each holding a
// token while its work runs on a thread of its own; a finished action gives its token back and starts the
// first waiting one.
class LimitedActions : public std::enable_shared_from_this<LimitedActions> {
 public:
  explicit LimitedActions(CallQueue& queue) : m_queue(queue) {}

  // Queue thread.
  void StartAction() {
    auto token = m_limit.TryAcquire();
    if (!token) {
      m_waiters.push_back(m_limit.Append(MakeMethodCall(shared_from_this(), &LimitedActions::StartAction)));
      return;
    }
    auto work = std::make_unique<Job>(*this);
    Job* job = work.get();
    m_running.push_back({std::move(token), std::move(work)});
    job->Begin(MakeCompletionToCallQueue(&m_queue, shared_from_this(), &LimitedActions::OnActionDone));
  }

  // Queue thread.
  void OnActionDone(const Exception* failure) {
    if (failure != nullptr) {
      ++failures;
    }
    // Any finished job may go (its thread ends right after its completion); there are always at least as
    // many finished jobs as completions handled.
    auto finished =
        std::find_if(m_running.begin(), m_running.end(), [](const Running& r) { return r.job->done.load(); });
    m_running.erase(finished);
    m_limit.PopAndRun();
    completed.Add();
  }

  // Queue thread. Lets the jobs go once every job that was started is inside its work, so the most that
  // ever ran at once is the number that the limit let start.
  void OpenGate() {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gateChanged.wait(lock, [&] { return m_inFlight == static_cast<int>(m_running.size()); });
    m_gateOpen = true;
    m_gateChanged.notify_all();
  }

  int MostInFlight() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    return m_mostInFlight;
  }

  std::atomic<int> failures{0};
  Counter completed;

 private:
  class Job final : public ThreadOperation {
   public:
    explicit Job(LimitedActions& owner) : m_owner(owner) {}
    ~Job() override { Join(); }
    std::wstring GetDescription() const override { return L"job"; }
    std::atomic<bool> done{false};

   protected:
    void Run() override {
      m_owner.Work();
      done = true;
    }

   private:
    LimitedActions& m_owner;
  };

  struct Running {
    std::unique_ptr<ConcurrencyLimit::Token> token;
    std::unique_ptr<Job> job;
  };

  // A job's thread.
  void Work() {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_mostInFlight = std::max(m_mostInFlight, ++m_inFlight);
    m_gateChanged.notify_all();
    m_gateChanged.wait(lock, [&] { return m_gateOpen; });
    --m_inFlight;
  }

  CallQueue& m_queue;
  ConcurrencyLimit m_limit{2};
  std::vector<Running> m_running;
  std::vector<std::unique_ptr<ConcurrencyLimit::Waiter>> m_waiters;
  std::mutex m_gateMutex;
  std::condition_variable m_gateChanged;
  // Guarded by m_gateMutex.
  bool m_gateOpen = false;
  int m_inFlight = 0;
  int m_mostInFlight = 0;
};

TEST(ConcurrencyLimit, TwoSlotsNeverRunThreeActionsUnder32CompetingPosts) {
  constexpr int kActions = 32;
  constexpr int kPosters = 4;
  std::shared_ptr<LimitedActions> actions;
  {
    ThreadCallQueue queue;
    actions = std::make_shared<LimitedActions>(queue);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < kActions / kPosters; ++i) {
          queue.Post(MakeMethodCall(actions, &LimitedActions::StartAction));
        }
      });
    }
    for (std::thread& poster : posters) {
      poster.join();
    }
    // Runs after every start: until then the running jobs hold on, so all that could start have started.
    queue.Post(MakeMethodCall(actions, &LimitedActions::OpenGate));
    actions->completed.WaitFor(kActions);
  }
  EXPECT_EQ(actions->MostInFlight(), 2);
  EXPECT_EQ(actions->failures, 0);
}

}  // namespace
}  // namespace Common
