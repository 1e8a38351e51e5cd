// Modal loops: dialogs and message boxes keep the thread's messages running, nest, end from any thread,
// and all end at the thread's quit.
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/kit/MessageBox.h"
#include "ui/kit/UserAgent.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using ModalTest = KitTest;

constexpr unsigned kProbe = UiKit::kUserMessage + 20;

TEST_F(ModalTest, AThreadMessageIsHandledInsideAModalLoopAndInsideAMessageBox) {
  UiKitTesting::TaskThread ui;
  const auto dialog = Make(ui);
  std::future<int> dialogResult = ShowModal(ui, dialog);

  ASSERT_TRUE(ui.Post({kProbe, 1, 0}));
  ASSERT_TRUE(ui.WaitForMessages(1, kWait));
  EXPECT_TRUE(dialog->ReadSnapshot()->visible);

  // A message box asked from inside the dialog's loop: the thread's messages still run, in the box's loop.
  user.ExpectBox();
  std::promise<int> boxResult;
  ui.Run([&] { boxResult.set_value(UiKit::MessageBox(desktop, dialog->GetId(), L"Replace it?", L"Product", 0x24)); });
  const std::shared_ptr<UiKit::MessageBoxQuestion> box = user.WaitForOpenBox(kWait);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetText(), L"Replace it?");
  EXPECT_EQ(box->GetCaption(), L"Product");
  EXPECT_EQ(box->GetStyle(), 0x24u);
  EXPECT_EQ(box->GetOwner(), dialog->GetId());
  ASSERT_TRUE(ui.Post({kProbe, 2, 0}));
  ASSERT_TRUE(ui.WaitForMessages(2, kWait));

  box->Answer(UiKit::kResultYes);
  EXPECT_EQ(boxResult.get_future().get(), UiKit::kResultYes);
  dialog->EndDialog(UiKit::kResultOk);
  EXPECT_EQ(dialogResult.get(), UiKit::kResultOk);
  EXPECT_EQ(ui.Messages(), (std::vector<UiKit::Message>{{kProbe, 1, 0}, {kProbe, 2, 0}}));
  EXPECT_FALSE(dialog->ReadSnapshot()->visible);
}

TEST_F(ModalTest, AQuitPostedDuringANestedModalLoopEndsBothLoopsAndThenTheThread) {
  std::vector<std::string> events;  // on the UI thread, read after it ended
  auto ui = std::make_unique<UiKitTesting::TaskThread>();
  const auto outer = Make(*ui);
  const auto inner = Make(*ui);
  ui->SetExit([&] { events.push_back("exit"); });
  ui->Run([&] { events.push_back("outer " + std::to_string(outer->DoModal())); });
  // Runs inside the outer dialog's loop.
  ui->Run([&] { events.push_back("inner " + std::to_string(inner->DoModal())); });
  ASSERT_TRUE(presenter.WaitForLatest(
      inner->GetId(), [](const auto& shown) { return shown.visible; }, kWait));

  ASSERT_TRUE(ui->Post({UiKit::kQuitMessage, 0, 0}));
  ASSERT_TRUE(ui->WaitForEnd(kWait));
  EXPECT_EQ(events, (std::vector<std::string>{"inner 2", "outer 2", "exit"}));
}

TEST_F(ModalTest, AQuitWithdrawsAnOpenMessageBox) {
  UiKitTesting::TaskThread ui;
  user.ExpectBox();
  std::promise<int> boxResult;
  ui.Run([&] { boxResult.set_value(UiKit::MessageBox(desktop, UiKit::kNoWindowId, L"Text", L"Caption", 0)); });
  const std::shared_ptr<UiKit::MessageBoxQuestion> box = user.WaitForOpenBox(kWait);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(ui.Post({UiKit::kQuitMessage, 0, 0}));
  EXPECT_EQ(boxResult.get_future().get(), UiKit::kNoResult);
  EXPECT_TRUE(box->IsWithdrawn());
  // Too late: the box is gone.
  box->Answer(UiKit::kResultOk);
  EXPECT_EQ(box->GetAnswer(), std::nullopt);
}

// A user agent that records what it is asked and told to take away, and answers nothing itself.
class RecordingAgent final : public UiKit::UserAgent {
 public:
  void Ask(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_asked.push_back(question);
    m_changed.notify_all();
  }
  void Withdraw(const std::shared_ptr<UiKit::MessageBoxQuestion>& question) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_withdrawn.push_back(question);
  }
  bool WaitForAsked(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_asked.size() >= count; });
  }
  std::size_t Asked() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked.size();
  }
  std::size_t Withdrawn() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_withdrawn.size();
  }
  std::shared_ptr<UiKit::MessageBoxQuestion> LastAsked() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked.empty() ? nullptr : m_asked.back();
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> m_asked;      // guarded by m_lock
  std::vector<std::shared_ptr<UiKit::MessageBoxQuestion>> m_withdrawn;  // guarded by m_lock
};

// The program ends while boxes wait for a person, on threads that are no window's (a client's request, a
// copy): each ends with the answer closing it gives, is taken away from the screen, and a box asked later
// is answered so at once without being shown.
TEST_F(ModalTest, ClosingTheBoxesEndsEveryOpenOneWithItsCloseAnswerAndLaterOnesAtOnce) {
  RecordingAgent agent;
  UiKit::Desktop closing(clock, agent);
  const struct {
    unsigned style;
    int answer;
  } cases[] = {
      {UiKit::kBoxOk | UiKit::kBoxIconExclamation, UiKit::kResultOk},
      {UiKit::kBoxOkCancel, UiKit::kResultCancel},
      {UiKit::kBoxYesNo | UiKit::kBoxIconQuestion, UiKit::kResultNo},
      {UiKit::kBoxYesNoCancel, UiKit::kResultCancel},
  };
  std::vector<std::future<int>> answers;
  for (const auto& item : cases) {
    answers.push_back(std::async(std::launch::async, [&closing, style = item.style] {
      return UiKit::MessageBox(closing, UiKit::kNoWindowId, L"Something failed", L"Product", style);
    }));
  }
  ASSERT_TRUE(agent.WaitForAsked(std::size(cases)));
  EXPECT_FALSE(closing.AreMessageBoxesClosed());

  closing.CloseMessageBoxes();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(answers[i].wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answers[i].get(), cases[i].answer) << cases[i].style;
  }
  EXPECT_EQ(agent.Withdrawn(), std::size(cases));
  EXPECT_TRUE(closing.AreMessageBoxesClosed());

  EXPECT_EQ(std::async(std::launch::async,
                       [&closing] {
                         return UiKit::MessageBox(closing, UiKit::kNoWindowId, L"Later", L"Product", UiKit::kBoxYesNo);
                       })
                .get(),
            UiKit::kResultNo);
  EXPECT_EQ(agent.Asked(), std::size(cases));
}

// The desktop ends while a box waits for a person on another thread (the program torn down with a box
// up): the box ends with the answer closing it gives, and its thread has left it before the desktop is
// gone, whatever answers the box afterwards (a presenter that ends answers the boxes it still shows).
TEST_F(ModalTest, ADesktopThatEndsClosesItsOpenBoxAndWaitsForItsThreadToLeaveIt) {
  RecordingAgent agent;
  auto ending = std::make_unique<UiKit::Desktop>(clock, agent);
  std::future<int> answer = std::async(std::launch::async, [&desktop = *ending] {
    return UiKit::MessageBox(desktop, UiKit::kNoWindowId, L"Remove the synchronization?", L"Confirm",
                             UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
  });
  ASSERT_TRUE(agent.WaitForAsked(1));
  const std::shared_ptr<UiKit::MessageBoxQuestion> box = agent.LastAsked();
  ending.reset();
  box->Answer(UiKit::kResultYes);
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), UiKit::kResultNo);
  EXPECT_EQ(agent.Withdrawn(), 1U);
}

TEST_F(ModalTest, AQueuedAnswerEndsTheMessageBoxAtOnce) {
  UiKitTesting::TaskThread ui;
  user.QueueAnswer(UiKit::kResultNo);
  EXPECT_EQ(ui.Call([&] { return UiKit::MessageBox(desktop, UiKit::kNoWindowId, L"Sure?", L"Product", 4); }),
            UiKit::kResultNo);
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetText(), L"Sure?");
}

TEST_F(ModalTest, EndDialogFromAnotherThreadBeforeTheLoopStartsIsKeptAndNothingShows) {
  UiKitTesting::TaskThread ui;
  const auto dialog = Make(ui);
  std::thread([&] { dialog->EndDialog(UiKit::kResultYes); }).join();

  EXPECT_EQ(ui.Call([&] { return dialog->DoModal(); }), UiKit::kResultYes);
  EXPECT_FALSE(dialog->ReadSnapshot()->visible);
  EXPECT_EQ(dialog->ReadSnapshot()->version, 0u) << "the dialog was shown";
}

TEST_F(ModalTest, EndDialogFromAnotherThreadEndsTheRunningLoopAndTheFirstResultCounts) {
  UiKitTesting::TaskThread ui;
  const auto dialog = Make(ui);
  std::future<int> result = ShowModal(ui, dialog);

  std::thread first([&] { dialog->EndDialog(UiKit::kResultOk); });
  first.join();
  dialog->EndDialog(UiKit::kResultCancel);
  EXPECT_EQ(result.get(), UiKit::kResultOk);

  // After DoModal returned, an end does nothing: the next DoModal runs until its own end.
  dialog->EndDialog(UiKit::kResultNo);
  std::future<int> again = ShowModal(ui, dialog);
  dialog->EndDialog(UiKit::kResultYes);
  EXPECT_EQ(again.get(), UiKit::kResultYes);
}

TEST_F(ModalTest, CloseOkAndCancelEndADialog) {
  struct Case {
    UiKit::Message message;
    int result;
  };
  const Case cases[] = {
      {{UiKit::kCloseMessage, 0, 0}, UiKit::kResultCancel},
      {{UiKit::kCommandMessage, UiKit::MakeCommandParam(UiKit::kResultOk, UiKit::kButtonClicked), 0}, UiKit::kResultOk},
      {{UiKit::kCommandMessage, UiKit::MakeCommandParam(UiKit::kResultCancel, UiKit::kButtonClicked), 0},
       UiKit::kResultCancel},
  };
  UiKitTesting::TaskThread ui;
  for (const Case& test : cases) {
    const auto dialog = Make<UiKit::Dialog>(ui);
    std::future<int> result = ShowModal(ui, dialog);
    ASSERT_TRUE(dialog->Post(test.message));
    EXPECT_EQ(result.get(), test.result) << test.message.message;
    EXPECT_FALSE(dialog->IsDestroyed());
  }
}

TEST_F(ModalTest, ADialogDestroyedInsideItsLoopEndsWithCancel) {
  UiKitTesting::TaskThread ui;
  const auto dialog = Make<UiKit::Dialog>(ui);
  std::future<int> result = ShowModal(ui, dialog);
  ui.Run([&] { dialog->Destroy(); });
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
}

}  // namespace
}  // namespace UiKitTests
