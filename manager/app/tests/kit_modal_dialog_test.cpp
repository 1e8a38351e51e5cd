// The manager's modal questions shown as the kit's dialogs on the asking thread: the person's answer is the
// question's, an end from another thread closes the dialog, and no dialog is left on the desktop.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/app/KitModalDialog.h"
#include "manager/ui/SyncDialogs.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;

// Each test runs DoModal, which blocks until the question is answered, while the fixture holds
// what both sides look at: the desktop, where the test finds the dialog, and the texts handed to
// the dialog's factory.
class KitModalDialogTest : public ::testing::Test {
 protected:
  std::shared_ptr<HVXUi::KitModalDialog> MakeQuestion() {
    // The factory is a lambda that records its texts before it creates the dialog, so an empty
    // shownTexts later shows that it never ran.
    return std::make_shared<HVXUi::KitModalDialog>(
        HVXUi::kBreakSyncConfirmDialog, std::vector<std::wstring>{L"/home/ann/Projects"},
        [this](const std::vector<std::wstring>& texts) -> std::shared_ptr<UiKit::Dialog> {
          shownTexts = texts;
          return test.desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
        });
  }
  // The dialog the question shows, once it is on the desktop (the first top-level window but `other`).
  std::shared_ptr<UiKit::Window> WaitForDialog(UiKit::WindowId other = UiKit::kNoWindowId) {
    std::shared_ptr<UiKit::Window> shown;
    // The result of the wait is not looked at: shown is cleared on each poll, so if no window
    // turns up in time the function returns null, which the callers assert against.
    TestSupport::Eventually([&] {
      shown = nullptr;
      for (const auto& window : test.desktop.TopLevelWindows()) {
        // An owner window is top-level too, so a test that has one passes its id here, or the
        // owner could be taken for the dialog.
        if (window->GetId() != other) {
          shown = window;
          break;
        }
      }
      return shown && shown->ReadSnapshot() && shown->ReadSnapshot()->visible;
    });
    return shown;
  }

  HVXUiTests::ManagerDesktop test;
  std::vector<std::wstring> shownTexts;
};

TEST_F(KitModalDialogTest, TheAnswerGivenInTheDialogOrByAnEndFromAnotherThreadIsTheQuestionsAndTheDialogGoes) {
  struct Case {
    const char* what;
    std::function<void(UiKitTesting::TestDesktop&, HVXUi::KitModalDialog&, UiKit::WindowId)> answer;
    int expected;
  };
  const Case cases[] = {
      {"the default button clicked",
       [](UiKitTesting::TestDesktop& t, HVXUi::KitModalDialog&, UiKit::WindowId id) {
         ASSERT_TRUE(t.user.Click(t.desktop, id, UiKit::kResultOk));
       },
       HVXUi::kIdOk},
      {"Escape",
       [](UiKitTesting::TestDesktop& t, HVXUi::KitModalDialog&, UiKit::WindowId id) {
         ASSERT_TRUE(t.user.PressEscape(t.desktop, id));
       },
       HVXUi::kIdCancel},
      {"the manager ends the question",
       [](UiKitTesting::TestDesktop&, HVXUi::KitModalDialog& question, UiKit::WindowId) {
         // This runs on the test's thread while DoModal still blocks on the other one, so it
         // covers an end from outside the asking thread.
         question.EndDialog(HVXUi::kIdYes);
       },
       HVXUi::kIdYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<HVXUi::KitModalDialog> question = MakeQuestion();
    // DoModal needs a thread of its own, since the test's thread has to find and answer the dialog
    // meanwhile. The lambda's copy of the pointer keeps the question alive for the call.
    std::future<int> answered = std::async(std::launch::async, [question] { return question->DoModal(); });
    const std::shared_ptr<UiKit::Window> shown = WaitForDialog();
    ASSERT_NE(shown, nullptr) << "no dialog shown";
    EXPECT_TRUE(question->HasWindow());
    EXPECT_EQ(shownTexts, std::vector<std::wstring>{L"/home/ann/Projects"});
    // A failed ASSERT inside the answer leaves only that lambda; the case goes on to the bounded
    // wait below.
    c.answer(test, *question, shown->GetId());
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << "the question never ended";
    EXPECT_EQ(answered.get(), c.expected);
    // The shared pointer still holds the window object, so its state can be asked after the dialog
    // has gone.
    EXPECT_TRUE(shown->IsDestroyed());
    EXPECT_TRUE(test.desktop.TopLevelWindows().empty());
    EXPECT_FALSE(question->HasWindow());
  }
}

TEST_F(KitModalDialogTest, AnEndBeforeTheQuestionShowsMakesNoDialog) {
  const std::shared_ptr<HVXUi::KitModalDialog> question = MakeQuestion();
  question->EndDialog(HVXUi::kIdCancel);
  // No second thread is needed: the end given beforehand is already the answer, so DoModal returns
  // it at once without calling the factory.
  EXPECT_EQ(question->DoModal(), HVXUi::kIdCancel);
  EXPECT_TRUE(shownTexts.empty());
  EXPECT_TRUE(test.desktop.TopLevelWindows().empty());
}

// A question over a window of the desktop (a progress window, the window of a job) keeps that window
// disabled while it is open, as an owned dialog does, and gives it back however it ends; an owner that is
// no window of the desktop changes nothing.
TEST_F(KitModalDialogTest, AQuestionKeepsItsOwnerWindowDisabledUntilItIsAnswered) {
  // The owner gets a thread apart from both the test's and the question's, and is created and
  // destroyed through it.
  UiKitTesting::TaskThread ownerThread("owner");
  const auto owner = ownerThread.Call([&] {
    auto window = test.desktop.Create<UiKit::Dialog>(nullptr, 0);
    window->CreateModeless();
    window->Show(true);
    return window;
  });
  const auto ownerEnabled = [&] { return owner->ReadSnapshot()->enabled; };
  struct Case {
    const char* what;
    WindowHandle owner;
    std::function<void(HVXUi::KitModalDialog&, UiKit::WindowId)> answer;
  };
  const Case cases[] = {
      {"answered by the person", owner->GetId(),
       [&](HVXUi::KitModalDialog&, UiKit::WindowId shown) { ASSERT_TRUE(test.user.PressEscape(test.desktop, shown)); }},
      {"ended by the manager", owner->GetId(),
       [](HVXUi::KitModalDialog& question, UiKit::WindowId) { question.EndDialog(HVXUi::kIdNo); }},
      {"an owner that is no window here", 987654,
       [&](HVXUi::KitModalDialog&, UiKit::WindowId shown) { ASSERT_TRUE(test.user.PressEscape(test.desktop, shown)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto question = std::make_shared<HVXUi::KitModalDialog>(
        HVXUi::kBreakSyncConfirmDialog, std::vector<std::wstring>{},
        [this](const std::vector<std::wstring>&) -> std::shared_ptr<UiKit::Dialog> {
          return test.desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
        },
        HVXUi::KitModalDialog::Options{&test.desktop, nullptr, nullptr});
    // The owner has to be set before DoModal starts, as it is disabled by the time the dialog is
    // visible.
    question->SetOwner(c.owner);
    std::future<int> answered = std::async(std::launch::async, [question] { return question->DoModal(); });
    const std::shared_ptr<UiKit::Window> shown = WaitForDialog(owner->GetId());
    ASSERT_NE(shown, nullptr) << "no dialog shown";
    // In the first two cases the ids match, so the right side is false and the owner must be
    // disabled; with 987654 they differ, and it must stay enabled.
    EXPECT_EQ(ownerEnabled(), c.owner != owner->GetId());
    c.answer(*question, shown->GetId());
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << "the question never ended";
    // The answer's value is not checked here, but get() would rethrow an exception from DoModal.
    answered.get();
    EXPECT_TRUE(TestSupport::Eventually(ownerEnabled, 20s)) << "the owner stays disabled";
  }
  ownerThread.Call([&] { owner->Destroy(); });
}

}  // namespace
