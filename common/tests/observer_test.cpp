/*
 * Drives Observer with an operation whose end the test controls, and compares what the event
 * handler heard with the order of begins and outcomes. Observer::Begin lists the operation and
 * tells the handler; when the operation completes, the completion receives a report, and
 * announcing on that report or dropping it produces the outcome event. The handler, the observer
 * and the operation stay in the test's hands, so each test can look at the statistics and the
 * recorded texts between two steps. An operation that has begun is finished before it goes out of
 * scope, because deliveries carry a bare pointer to it.
 */
#include "common/Observer.h"

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/TransferInfo.h"
#include "testing/support/ExpectThrows.h"

// Outside the anonymous namespace, so that trace texts name them predictably.
namespace ObservedOps {

class ExTestTransfer final : public Common::ExceptionImpl<ExTestTransfer, Common::ExSystemError> {
 public:
  using ExceptionImpl::ExceptionImpl;
  // A fixed text without the error number lets a whole handler entry be compared, as in "end a
  // ExTestTransfer".
  const char* what() const noexcept override { return "ExTestTransfer"; }
};

// An operation the test ends by hand: Begin keeps the completion (or delivers it at once in mode 0 when
// asked to), Finish delivers it with an outcome.
class UploadFile final : public Common::Operation {
 public:
  explicit UploadFile(std::wstring description = L"upload") : m_description(std::move(description)) {}

  // The flags are checked in order, and throwInBegin comes first: it leaves before the completion
  // is stored, so such an operation never delivers. With no flag set, Begin only keeps the
  // completion and returns false, and the test has to call Finish.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    if (throwInBegin) {
      throw std::logic_error("Attempt to call Begin() twice");
    }
    // Stored before any of the branches below, because Finish takes the completion out of this
    // member and may run at once on the worker.
    m_completion = completion;
    if (completeInBegin) {
      // The delivery happens inside this call, so the true returned next means that the completion
      // has already been served.
      Finish(Common::kCompletedInBegin);
      return true;
    }
    if (finishOnWorker) {
      m_worker = std::thread([this] { Finish(Common::kCompletedElsewhere); });
    }
    if (finishByApc) {
      // The queued call runs only when this thread makes an alertable wait. It holds a bare
      // `this`, so the operation must live until then.
      Platform::QueueApc(Platform::CurrentThread(), [this] { Finish(Common::kCompletedByApc); });
    }
    return false;
  }
  // Rethrows the kept exception with its own class. The member is not emptied, so a repeated End
  // raises the same failure again.
  void End() override {
    if (failure) {
      failure->Rethrow();
    }
  }
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return progress; }
  std::wstring GetDescription() const override { return m_description; }

  // Moves the completion out before calling it, so the operation holds no reference to it during
  // or after the delivery. The local pointer keeps it alive for the call. One Begin allows one
  // Finish: a second would find the member null.
  void Finish(int mode) {
    std::shared_ptr<Common::Completion> completion = std::move(m_completion);
    completion->OnComplete(this, mode);
  }

  // The worker uses this object, and destroying a std::thread that is still joinable ends the
  // program, so the join has to come before the members go.
  ~UploadFile() override {
    if (m_worker.joinable()) m_worker.join();
  }

  // Null means that End returns normally, which is the successful outcome.
  std::unique_ptr<Common::Exception> failure;
  Common::Progress progress;
  bool completeInBegin = false;
  bool finishOnWorker = false;  // delivers in mode 2 from a thread of its own
  bool finishByApc = false;     // delivers in mode 1 to the thread that called Begin
  bool throwInBegin = false;

 private:
  const std::uint32_t m_id = Common::NewOperationId();
  std::wstring m_description;
  std::shared_ptr<Common::Completion> m_completion;
  std::thread m_worker;
};

}  // namespace ObservedOps

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using HVXClient::TransferInfo;
using ObservedOps::ExTestTransfer;
using ObservedOps::UploadFile;

// What the handler heard, one text per call: "begin <path>", "success <path>", "end <path> <failure>".
class RecordingHandler final : public Observer::EventsHandler {
 public:
  // The event is recorded before the hook runs, so the list is already complete when the hook
  // looks at it or asks the observer for statistics.
  void OnBegin(Operation* operation, const boost::any& information) override {
    events.push_back("begin " + PathOf(information));
    if (onBegin) onBegin(operation);
  }
  void OnSuccess(Operation*, const boost::any& information) override {
    events.push_back("success " + PathOf(information));
  }
  void OnEnd(Operation*, const boost::any& information, const Exception& failure) override {
    events.push_back("end " + PathOf(information) + " " + failure.what());
  }

  // Casts to a reference to avoid a copy; information of any other type raises
  // boost::bad_any_cast. Each wide character is narrowed by itself, which keeps ASCII only: L"a"
  // becomes "a".
  static std::string PathOf(const boost::any& information) {
    const auto& info = boost::any_cast<const TransferInfo&>(information);
    return std::string(info.path.begin(), info.path.end());
  }

  std::vector<std::string> events;
  std::function<void(Operation*)> onBegin;
};

// Hands each delivery to a function of the test.
class TestCompletion final : public ObservedCompletion {
 public:
  using Receive = std::function<void(Operation*, int, std::unique_ptr<Observer::Report>)>;
  static std::shared_ptr<TestCompletion> Make(Receive receive) {
    auto completion = std::make_shared<TestCompletion>();
    completion->receive = std::move(receive);
    return completion;
  }
  void OnComplete(Operation* operation, int mode, std::unique_ptr<Observer::Report> report) override {
    // The function becomes the owner of the report. One that ignores its argument destroys it when
    // the call ends, and several tests rely on that.
    receive(operation, mode, std::move(report));
  }
  Receive receive;
};

class ObserverTest : public ::testing::Test {
 protected:
  // Declared before the observer, whose initializer passes it on; members are initialized in the
  // order of their declaration.
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<Observer> observer = Observer::Create(handler);
};

// The constructor with a single path must equal the one with two when both are "/a/b"; the first
// and last arguments, 1 and 42, are the same on both sides.
TEST(TransferInfoTest, OnePathFillsBothPathMembers) {
  TransferInfo info(1, L"/a/b", 42);
  EXPECT_EQ(info, TransferInfo(1, L"/a/b", L"/a/b", 42));
}

// --- Outcomes

TEST_F(ObserverTest, AnnouncedSuccessReachesHandlerOnceAndTheOperationLeavesTheList) {
  UploadFile op;
  EXPECT_FALSE(observer->Begin(op, TestCompletion::Make([](Operation* operation, int, auto report) {
                                 operation->End();
                                 report->Success();
                                 report->Failure(ExTestTransfer(5));  // the first announcement wins
                               }),
                               TransferInfo(1, L"a", 10)));
  // Between Begin and Finish the operation is listed, so the count is 1; after the delivery the
  // list is empty again.
  EXPECT_EQ(observer->GetStats().size(), 1u);
  op.Finish(kCompletedElsewhere);
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "success a"));
  EXPECT_TRUE(observer->GetStats().empty());
}

// The report is destroyed when the lambda returns, after Failure was called. If the destruction
// did not respect the earlier announcement, a third entry "success a" would follow "end a
// ExTestTransfer".
TEST_F(ObserverTest, AnnouncedFailureIsTheOnlyOutcomeEvenWhenTheReportIsDroppedAfterwards) {
  UploadFile op;
  op.failure = std::make_unique<ExTestTransfer>(5);
  observer->Begin(op, TestCompletion::Make([](Operation* operation, int, auto report) {
                    try {
                      operation->End();
                    } catch (const Exception& e) {
                      report->Failure(e);
                    }
                  }),
                  TransferInfo(1, L"a", 10));
  op.Finish(kCompletedElsewhere);
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "end a ExTestTransfer"));
}

TEST_F(ObserverTest, ReportDroppedWithoutAnnouncementAnnouncesSuccess) {
  UploadFile op;
  // The lambda neither calls End nor announces anything, so the destruction of the unnamed report
  // is the only source of "success a".
  observer->Begin(op, TestCompletion::Make([](Operation*, int, auto) {}), TransferInfo(1, L"a", 10));
  op.Finish(kCompletedElsewhere);
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "success a"));
}

// The report owns its copy of the information: it may be kept beyond the completion and announced later,
// on another thread, after the observer is gone.
TEST_F(ObserverTest, ReportKeptBeyondTheCompletionStillCarriesTheInformation) {
  UploadFile op;
  std::unique_ptr<Observer::Report> kept;
  // The 200 characters exceed the buffer inside std::wstring in the usual libraries, so the text
  // lies on the heap. A report that only pointed to the observer's copy would read freed memory
  // once the observer is reset below.
  observer->Begin(op, TestCompletion::Make([&kept](Operation*, int, auto report) { kept = std::move(report); }),
                  TransferInfo(1, std::wstring(200, L'x'), 10));
  op.Finish(kCompletedElsewhere);
  observer.reset();
  std::thread([&kept] { kept->Failure(ExAbort()); }).join();
  // Dropping the report after its announcement must add nothing, so the count checked next stays
  // at 2: one begin and one end.
  kept.reset();
  ASSERT_EQ(handler->events.size(), 2u);
  EXPECT_EQ(handler->events[1], "end " + std::string(200, 'x') + " ExAbort");
}

TEST_F(ObserverTest, CompletionInsideBeginHasLeftTheStatisticsWhenBeginReturns) {
  UploadFile op;
  op.completeInBegin = true;
  // No completion mode has the value -1, so a delivery that never came would show in the
  // comparison below.
  int mode = -1;
  EXPECT_TRUE(observer->Begin(op, TestCompletion::Make([&mode](Operation*, int m, auto) { mode = m; }),
                              TransferInfo(1, L"a", 10)));
  EXPECT_EQ(mode, kCompletedInBegin);
  EXPECT_TRUE(observer->GetStats().empty());
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "success a"));
}

// The operation is listed and announced before its Begin runs, so an exception there has to undo
// the listing and close the announced begin with an end. The completion fails the test if it is
// called at all. The exception is no Common::Exception, so its text reaches the handler with the
// type name in front of the message.
TEST_F(ObserverTest, OperationWhoseBeginThrowsLeavesTheListWithAFailureAndTheExceptionPasses) {
  UploadFile op;
  op.throwInBegin = true;
  EXPECT_THROW(
      observer->Begin(op, TestCompletion::Make([](Operation*, int, auto) { FAIL(); }), TransferInfo(1, L"a", 10)),
      std::logic_error);
  EXPECT_TRUE(observer->GetStats().empty());
  EXPECT_THAT(handler->events,
              ::testing::ElementsAre("begin a", "end a std::logic_error: Attempt to call Begin() twice"));
}

// --- Statistics

TEST_F(ObserverTest, StatsListRunningOperationsInBeginOrderAndTheHandlerMayAskForThem) {
  UploadFile first, second, third;
  second.progress.done = 5;
  second.progress.total = 9;
  std::vector<std::size_t> seenInOnBegin;
  // Asks for the statistics from inside OnBegin. This shows that the observer can be called back
  // there and that the new operation is already listed: the counts are 1, 2 and 3, then 3 again
  // for the fourth, because the second has left by then.
  handler->onBegin = [&](Operation*) { seenInOnBegin.push_back(observer->GetStats().size()); };
  auto ignore = TestCompletion::Make([](Operation*, int, auto) {});
  observer->Begin(first, ignore, TransferInfo(1, L"one", 1));
  observer->Begin(second, ignore, TransferInfo(2, L"two", 2));
  observer->Begin(third, ignore, TransferInfo(1, L"three", 3));
  second.Finish(kCompletedElsewhere);
  UploadFile fourth;
  // The static forms taking the observer as an argument must act on the same list as the member
  // functions.
  Observer::Begin(observer, fourth, ignore, TransferInfo(1, L"four", 4));

  std::vector<Observer::Stat> stats;
  Observer::GetStats(observer, stats);
  // After the second has ended, first, third and fourth remain in the order of their begin; the
  // gap closes without changing that order.
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].id, first.GetId());
  EXPECT_EQ(stats[1].id, third.GetId());
  EXPECT_EQ(stats[2].id, fourth.GetId());
  EXPECT_EQ(boost::any_cast<TransferInfo>(stats[1].information), TransferInfo(1, L"three", 3));
  // Only the second operation was given progress values and it has gone, so the first shows the
  // default of -1 for both.
  EXPECT_EQ(stats[0].progress.done, -1);
  EXPECT_EQ(stats[0].progress.total, -1);
  EXPECT_THAT(seenInOnBegin, ::testing::ElementsAre(1u, 2u, 3u, 3u));

  // Ends them in another order than they began, so removal cannot depend on taking the oldest or
  // the newest entry.
  third.Finish(kCompletedElsewhere);
  first.Finish(kCompletedElsewhere);
  fourth.Finish(kCompletedElsewhere);
  EXPECT_TRUE(observer->GetStats().empty());
}

TEST_F(ObserverTest, StatsCarryTheOperationsProgress) {
  UploadFile op;
  op.progress.done = 5;
  op.progress.total = 9;
  observer->Begin(op, TestCompletion::Make([](Operation*, int, auto) {}), TransferInfo(1, L"a", 9));
  auto stats = observer->GetStats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].progress.done, 5);
  EXPECT_EQ(stats[0].progress.total, 9);
  op.Finish(kCompletedElsewhere);
}

// --- RunSync

TEST_F(ObserverTest, RunSyncWaitsForACompletionOnAnotherThreadAndAnnouncesSuccess) {
  UploadFile op;
  // The worker may finish before RunSync starts to wait or during the wait; both orders must give
  // the same two events.
  op.finishOnWorker = true;
  observer->RunSync(op, TransferInfo(1, L"a", 10));
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "success a"));
  EXPECT_TRUE(observer->GetStats().empty());
}

// A completion queued to the waiting thread itself arrives during the wait instead of dead-locking it.
TEST_F(ObserverTest, RunSyncRaisesTheFailureWithItsClassForACompletionQueuedToTheWaitingThread) {
  UploadFile op;
  op.finishByApc = true;
  op.failure = std::make_unique<ExTestTransfer>(32);
  // The failure goes both ways: the caller gets it as an exception with error 32, and the handler
  // gets it as an end event.
  ExpectThrows<ExTestTransfer>([&] { Observer::RunSync(observer, op, TransferInfo(1, L"a", 10)); },
                               [&](const ExTestTransfer& e) { EXPECT_EQ(e.GetError(), 32u); });
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "end a ExTestTransfer"));
}

// --- Call queue and delegator completions

class ListQueue final : public CallQueue {
 public:
  // Only stores the call, so nothing runs on the thread that completes the operation until the
  // test calls RunAll.
  void Post(std::shared_ptr<Call> call) override { calls.push_back(std::move(call)); }
  void RunAll() {
    while (!calls.empty()) {
      auto call = calls.front();
      // The call is taken off the queue before it runs, so one that posts another leaves the queue
      // consistent and the loop picks up the new one.
      calls.pop_front();
      call->Execute();
    }
  }
  std::deque<std::shared_ptr<Call>> calls;
};

class Action final {
 public:
  // A null failure stands for success and is recorded as "ok".
  void Done(const Exception* failure) { outcomes.push_back(failure ? failure->what() : "ok"); }
  std::vector<std::string> outcomes;
};

TEST_F(ObserverTest, CallQueueCompletionAnnouncesTheOutcomeFirstAndPostsItForTheQueuesThread) {
  ListQueue queue;
  auto action = std::make_shared<Action>();
  UploadFile good, bad;
  bad.failure = std::make_unique<ExTestTransfer>(5);
  observer->Begin(good, MakeObservedCompletionToCallQueue(&queue, action, &Action::Done), TransferInfo(1, L"good", 1));
  observer->Begin(bad, MakeObservedCompletionToCallQueue(&queue, action, &Action::Done), TransferInfo(1, L"bad", 1));
  // The operations end in the reverse of their begin order. Both the handler's events and the
  // posted calls follow the order of ending, so the action hears "ExTestTransfer" before "ok".
  bad.Finish(kCompletedElsewhere);
  good.Finish(kCompletedElsewhere);
  EXPECT_THAT(handler->events,
              ::testing::ElementsAre("begin good", "begin bad", "end bad ExTestTransfer", "success good"));
  // The handler already knows both outcomes here, while the action has heard nothing: the
  // announcement does not wait for the queue.
  EXPECT_TRUE(action->outcomes.empty());
  queue.RunAll();
  EXPECT_THAT(action->outcomes, ::testing::ElementsAre("ExTestTransfer", "ok"));
}

class ProgressDialog final {
 public:
  void OnTransfer(UploadFile* operation, int mode, std::unique_ptr<Observer::Report> report) {
    seen = operation;
    seenMode = mode;
    // Keeping the report leaves the outcome open after the completion has returned; it is
    // announced when the owner lets go of it.
    kept = std::move(report);
  }
  UploadFile* seen = nullptr;
  int seenMode = -1;
  std::unique_ptr<Observer::Report> kept;
};

TEST_F(ObserverTest, DelegatorHandsTheDowncastOperationAndTheReportToItsOwner) {
  ProgressDialog dialog;
  UploadFile op;
  observer->Begin(op,
                  ObservedCompletionDelegator<ProgressDialog, UploadFile>::Create(&ProgressDialog::OnTransfer, &dialog),
                  TransferInfo(1, L"a", 1));
  op.Finish(kCompletedElsewhere);
  EXPECT_EQ(dialog.seen, &op);
  EXPECT_EQ(dialog.seenMode, kCompletedElsewhere);
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a"));
  // Up to here only "begin a" was heard, although the operation has completed. Dropping the kept
  // report without an announcement makes it a success.
  dialog.kept.reset();
  EXPECT_THAT(handler->events, ::testing::ElementsAre("begin a", "success a"));
}

// --- Trace texts

TEST(OperationTraceTest, TextIsTheKindsWordTheClassNameAnArrowAndTheDescription) {
  const ObservedOps::UploadFile op(L"upload /x/y.txt");
  struct Case {
    int kind;
    const wchar_t* word;
  };
  for (const Case& c : {Case{0, L"OperationBegin"}, Case{1, L"OperationEnd"}, Case{2, L"AbortRequested"},
                        Case{3, L"OperationSuccess"}, Case{4, L"OperationFailure"}, Case{5, L"OperationAbort"}}) {
    // Kind 2, for example, gives "AbortRequested: ObservedOps::UploadFile--> upload /x/y.txt".
    EXPECT_EQ(OperationTraceText(op, c.kind), std::wstring(c.word) + L": ObservedOps::UploadFile--> upload /x/y.txt");
  }
  // The kinds above run from 0 to 5, so 6 is the first number without a word.
  EXPECT_EQ(OperationTraceWord(6), L"");
}

}  // namespace
}  // namespace Common
