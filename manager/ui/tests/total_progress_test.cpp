// The progress dialog of a job: the bar's range for large totals, the results of cancels, errors and
// success, and the manager's counter of running calls, which goes back to where it was however the dialog
// or its operation ends.

#include "manager/ui/TotalProgressDialog.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "manager/ui/tests/TransferRecorder.h"
#include "testing/support/Eventually.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"
#include "usertext/ExceptionText.h"

namespace HVXUiTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CHVXDlgTotalProgress;
// An upper bound for waits on other threads, not a delay: wait_for returns as soon as the result
// is ready.
constexpr std::chrono::milliseconds kPatience = 20s;

// An operation whose progress and end the test gives; its end comes on the test's thread.
class ScriptedOperation final : public Common::Operation {
 public:
  // Keeps the completion and returns false, so the operation stays open until a test calls
  // Complete.
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_completion = completion;
    return false;
  }
  // A null failure means success and returns normally. The lock is needed because Complete may
  // store the failure on another thread.
  void End() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failure) {
      std::rethrow_exception(m_failure);
    }
  }
  // Counts the request without ending anything, so a test can look at the dialog between a cancel
  // and the operation's end.
  void Abort() noexcept override { ++aborts; }
  std::uint32_t GetId() const override { return 7; }
  Common::Progress GetProgress() const override {
    Common::Progress progress;
    progress.done = done.load();
    progress.total = total.load();
    return progress;
  }
  std::wstring GetDescription() const override { return L"scripted"; }

  // True from Begin until Complete, which moves the completion out again.
  bool HasBegun() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completion != nullptr;
  }
  // Ends the operation: with `failure`, or successfully.
  void Complete(std::exception_ptr failure = nullptr) {
    // Needs a Begin before it and works once for it: the move below empties m_completion, and the
    // pointer is then used unchecked.
    std::shared_ptr<Common::Completion> completion;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Stored before OnComplete runs, so that an End called in response already finds the
      // failure.
      m_failure = failure;
      completion = std::move(m_completion);
    }
    // Called after the lock is released: End takes the same non-recursive mutex and would deadlock
    // if the completion called it on this thread.
    completion->OnComplete(this, Common::kCompletedElsewhere);
  }

  std::atomic<int> aborts{0};
  // -1 stands for a value not known yet, in done as in total.
  std::atomic<std::int64_t> done{-1};
  std::atomic<std::int64_t> total{-1};

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<Common::Completion> m_completion;  // guarded by m_lock
  std::exception_ptr m_failure;                      // guarded by m_lock
};

class TotalProgressTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Shows the dialog modal on the test's thread; returns once its operation has begun and the dialog shows (the
  // operation begins while the dialog is made, before it is shown and takes clicks).
  std::future<int> Show() {
    // The dialog is made on the UI thread, where it also runs. It gets the counter's address, so
    // the counter must outlive it.
    dialog = ui.Call([&] {
      return observer
                 ? desktop.Create<CHVXDlgTotalProgress>(nullptr, 0, operation, observer, L"/Plans/a", 5, L"/home/bob/a",
                                                        L"/Plans", &counter)
                 : desktop.Create<CHVXDlgTotalProgress>(nullptr, 0, operation, L"/home/bob/a", L"/Plans", &counter);
    });
    // The promise is shared with the task because this function returns while DoModal is still
    // running.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    ui.Run([dialog = dialog, result] { result->set_value(dialog->DoModal()); });
    // EXPECT and not ASSERT, as gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(TestSupport::Eventually([&] { return operation->HasBegun(); }, kPatience));
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const auto shown = user.Read(desktop, dialog->GetId());
          return shown && shown->visible && shown->enabled;
        },
        kPatience));
    return future;
  }
  // Call it once for each Show, since get() leaves the future empty.
  int Result(std::future<int>& result) {
    EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
    return result.get();
  }
  std::shared_ptr<const UiKit::WindowSnapshot> Bar() {
    return user.ReadControl(desktop, dialog->GetId(), CHVXDlgTotalProgress::kBarId);
  }

  std::shared_ptr<ScriptedOperation> operation = std::make_shared<ScriptedOperation>();
  // Must be set before Show, which chooses the dialog's constructor by it.
  std::shared_ptr<Common::Observer> observer;  // set: the observed form
  // Starting above zero tells a count that is given back, 3 to 4 to 3, from one that is merely
  // reset.
  std::atomic<int> counter{3};                 // other calls run already
  UiKitTesting::TaskThread ui;
  std::shared_ptr<CHVXDlgTotalProgress> dialog;
};

// The shift is the smallest that brings the total below 2^20 = 1,048,576. For 3,000,000,000 a
// shift of 11 still gives 1,464,843, while 12 gives 732,421; 2^62 needs 43 to come down to 2^19.
TEST(ProgressShiftTest, TotalsAreShiftedToFitTwentyBits) {
  const struct {
    std::int64_t total;
    int shift;
  } cases[] = {{3'000'000'000LL, 12}, {1'048'575, 0}, {1'048'576, 1}, {0, 0}, {1, 0}, {(1LL << 62), 43}};
  for (const auto& item : cases) {
    EXPECT_EQ(HVXUi::ProgressShift(item.total), item.shift) << item.total;
  }
  EXPECT_EQ(3'000'000'000LL >> 12, 732421);
}

TEST_F(TotalProgressTest, TheBarTakesItsRangeFromTheFirstReadingWithATotal) {
  std::future<int> result = Show();
  EXPECT_EQ(counter.load(), 4);
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgTotalProgress::kFirstLineId)->text,
            L"From '/home/bob/a'");
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), CHVXDlgTotalProgress::kSecondLineId)->text, L"to '/Plans'");

  user.AdvanceClock(200ms);  // nothing known yet: the bar stays
  EXPECT_EQ(Bar()->rangeHigh, 0);
  // Both values are set before the clock moves, so that the next reading sees them together. Half
  // of the total lands at 1,500,000,000 >> 12 = 366,210.
  operation->done = 1'500'000'000;
  operation->total = 3'000'000'000;
  user.AdvanceClock(200ms);
  EXPECT_EQ(Bar()->rangeLow, 0);
  EXPECT_EQ(Bar()->rangeHigh, 732421);
  EXPECT_EQ(Bar()->position, 1'500'000'000 >> 12);
  // A range taken anew from 100 would end at 100 with no shift. The old shift of 12 stays in use
  // too, so 3,000,000,000 fills the bar at 732,421.
  operation->total = 100;  // the range is fixed once
  operation->done = 3'000'000'000;
  user.AdvanceClock(200ms);
  EXPECT_EQ(Bar()->rangeHigh, 732421);
  EXPECT_EQ(Bar()->position, 732421);
  operation->done = -1;  // a reading without values changes nothing
  user.AdvanceClock(200ms);
  EXPECT_EQ(Bar()->position, 732421);

  operation->Complete();
  EXPECT_EQ(Result(result), UiKit::kResultOk);
  EXPECT_EQ(counter.load(), 3);
  // The count was already given back when the dialog ended; destroying the window must not take
  // off another one.
  ui.Call([&] { dialog->Destroy(); });
  EXPECT_EQ(counter.load(), 3);
}

TEST_F(TotalProgressTest, AZeroTotalLeavesTheBarEmpty) {
  std::future<int> result = Show();
  // Zero is a known total, unlike -1, so this reading fixes the range at 0 and the later total of
  // 1000 comes too late.
  operation->done = 0;
  operation->total = 0;
  user.AdvanceClock(200ms);
  operation->done = 10;
  operation->total = 1000;
  user.AdvanceClock(200ms);
  EXPECT_EQ(Bar()->rangeHigh, 0);
  EXPECT_EQ(Bar()->position, 0);
  operation->Complete();
  EXPECT_EQ(Result(result), UiKit::kResultOk);
}

TEST_F(TotalProgressTest, CancelsErrorsAndSuccessEndTheDialogAsTheyShouldAndTheCounterComesBack) {
  enum class Run { kCancelTwice, kErrorAfterCancel, kErrorWithoutCancel, kSuccess };
  // What is expected of a run: the dialog's result, the number of Abort calls the operation got,
  // and whether an error box appeared.
  const struct {
    Run run;
    int result;
    int aborts;
    bool errorShown;
  } cases[] = {
      {Run::kCancelTwice, UiKit::kResultCancel, 2, false},
      {Run::kErrorAfterCancel, UiKit::kResultCancel, 1, false},
      {Run::kErrorWithoutCancel, UiKit::kResultCancel, 0, true},
      {Run::kSuccess, UiKit::kResultOk, 0, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(static_cast<int>(item.run));
    // The list of boxes grows over the whole loop, so a case is judged by the difference.
    const std::size_t boxesBefore = user.Boxes().size();
    // A fresh operation makes the abort count start at 0 for this case.
    const auto ran = std::make_shared<ScriptedOperation>();
    operation = ran;
    std::future<int> result = Show();
    const ExInternalError failure(3, 0);
    switch (item.run) {
      case Run::kCancelTwice:
        ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
        ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));
        // Both cancels must be handled before the checks, or the dialog might be seen open merely
        // because it has not reacted yet.
        ASSERT_TRUE(user.WaitUntilIdle(desktop, kPatience));
        EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);  // open until the operation ends
        operation->Complete(std::make_exception_ptr(Common::ExAbort()));
        break;
      case Run::kErrorAfterCancel:
        ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
        // Without this wait the error could overtake the cancel, and the case would turn into an
        // error without a cancel, which shows a box.
        ASSERT_TRUE(user.WaitUntilIdle(desktop, kPatience));
        operation->Complete(std::make_exception_ptr(failure));
        break;
      case Run::kErrorWithoutCancel:
        // Queued before the failure, so that the answer is there when the box opens.
        user.QueueAnswer(UiKit::kResultOk);
        operation->Complete(std::make_exception_ptr(failure));
        break;
      case Run::kSuccess: operation->Complete(); break;
    }
    EXPECT_EQ(Result(result), item.result);
    EXPECT_EQ(operation->aborts.load(), item.aborts);
    EXPECT_EQ(counter.load(), 3);
    const auto boxes = user.Boxes();
    // An ASSERT, because boxes.back() below needs a box to exist.
    ASSERT_EQ(boxes.size() - boxesBefore, item.errorShown ? 1u : 0u);
    if (item.errorShown) {
      EXPECT_EQ(boxes.back()->GetText(), ExceptionToUserText(failure));
      EXPECT_EQ(boxes.back()->GetOwner(), dialog->GetId());
    }
    ui.Call([&] { dialog->Destroy(); });
    EXPECT_EQ(counter.load(), 3);
  }
}

TEST_F(TotalProgressTest, ADialogDestroyedBeforeItsOperationEndsUncountsAndALateEndTouchesNothing) {
  std::future<int> result = Show();
  EXPECT_EQ(counter.load(), 4);
  // Runs on the UI thread while DoModal is still active there, and makes it return with the cancel
  // result.
  ui.Call([&] { dialog->Destroy(); });
  EXPECT_EQ(Result(result), UiKit::kResultCancel);
  EXPECT_EQ(counter.load(), 3);

  dialog.reset();  // gone entirely
  // A real error, not an abort: a dialog still listening would answer it with a box, which the
  // last check would find.
  operation->Complete(std::make_exception_ptr(ExInternalError(3, 0)));
  // Lets anything the late end may have posted run first; otherwise the checks below could pass
  // too early.
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kPatience));
  EXPECT_EQ(counter.load(), 3);
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(TotalProgressTest, AnObservedOperationIsListedWithItsDescriptionWhileItRunsAndItsOutcomeIsReported) {
  const auto recorder = std::make_shared<ManagerUiTests::TransferRecorder>();
  // Setting the observer makes Show build the observed form. Both rounds share it, so the recorder
  // collects the events of the two runs in order.
  observer = Common::Observer::Create(recorder);
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "succeeded");
    operation = std::make_shared<ScriptedOperation>();
    std::future<int> result = Show();
    const auto running = observer->GetStats();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(ManagerUiTests::TransferRecorder::Transfer(running[0].information),
              HVXClient::TransferInfo(0, L"/Plans/a", 5));
    if (fail) {
      user.QueueAnswer(UiKit::kResultOk);
      operation->Complete(std::make_exception_ptr(ExInternalError(3, 0)));
    } else {
      operation->Complete();
    }
    EXPECT_EQ(Result(result), fail ? UiKit::kResultCancel : UiKit::kResultOk);
    // The entry must be gone once the dialog has returned, after a failure as well as after a
    // success.
    EXPECT_TRUE(observer->GetStats().empty());
    ui.Call([&] { dialog->Destroy(); });
  }
  // A failed run leaves a plain "end" where a successful one leaves "success".
  EXPECT_EQ(recorder->Events(),
            (std::vector<std::string>{"begin /Plans/a 5", "success /Plans/a", "begin /Plans/a 5", "end /Plans/a"}));
  EXPECT_EQ(counter.load(), 3);
}

TEST_F(TotalProgressTest, AbortAndWaitReturnsOnlyOnceARunningOperationHasEndedAndAtOnceAfterItsEnd) {
  std::future<int> result = Show();
  // The operation ends on another thread once it is asked to abort.
  std::thread ender([&] {
    // This needs a thread of its own: the UI thread is held in AbortAndWait and the test's thread
    // waits in ui.Call, so neither could end the operation.
    EXPECT_TRUE(TestSupport::Eventually([&] { return operation->aborts.load() > 0; }, kPatience));
    operation->Complete(std::make_exception_ptr(Common::ExAbort()));
  });
  // Asked from inside the dialog's loop, as a quit would leave it: the loop itself goes on.
  EXPECT_TRUE(ui.Call([&] { return dialog->AbortAndWait(); }));
  ender.join();
  EXPECT_EQ(operation->aborts.load(), 1);
  EXPECT_EQ(Result(result), UiKit::kResultCancel);
  // With the operation over there is nothing to wait for, and the call reports that with false,
  // where the first one gave true.
  EXPECT_FALSE(ui.Call([&] { return dialog->AbortAndWait(); }));
  EXPECT_TRUE(user.Boxes().empty()) << "an abort it asked for is no error";
  ui.Call([&] { dialog->Destroy(); });
  EXPECT_EQ(counter.load(), 3);
}

}  // namespace
}  // namespace HVXUiTests
