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
#include "testing/support/Eventually.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;

class KitModalDialogTest : public ::testing::Test {
 protected:
  std::shared_ptr<HVXUi::KitModalDialog> MakeQuestion() {
    return std::make_shared<HVXUi::KitModalDialog>(
        HVXUi::kBreakSyncConfirmDialog, std::vector<std::wstring>{L"/home/ann/Projects"},
        [this](const std::vector<std::wstring>& texts) -> std::shared_ptr<UiKit::Dialog> {
          shownTexts = texts;
          return test.desktop.Create<ManagerUi::CHVXBreakSyncConfirmDlg>(nullptr, 0);
        });
  }
  // The dialog the question shows, once it is on the desktop.
  std::shared_ptr<UiKit::Window> WaitForDialog() {
    std::shared_ptr<UiKit::Window> shown;
    TestSupport::Eventually([&] {
      const auto windows = test.desktop.TopLevelWindows();
      shown = windows.empty() ? nullptr : windows.front();
      return shown && shown->ReadSnapshot() && shown->ReadSnapshot()->visible;
    });
    return shown;
  }

  UiKitTesting::TestDesktop test;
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
         question.EndDialog(HVXUi::kIdYes);
       },
       HVXUi::kIdYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<HVXUi::KitModalDialog> question = MakeQuestion();
    std::future<int> answered = std::async(std::launch::async, [question] { return question->DoModal(); });
    const std::shared_ptr<UiKit::Window> shown = WaitForDialog();
    ASSERT_NE(shown, nullptr) << "no dialog shown";
    EXPECT_TRUE(question->HasWindow());
    EXPECT_EQ(shownTexts, std::vector<std::wstring>{L"/home/ann/Projects"});
    c.answer(test, *question, shown->GetId());
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << "the question never ended";
    EXPECT_EQ(answered.get(), c.expected);
    EXPECT_TRUE(shown->IsDestroyed());
    EXPECT_TRUE(test.desktop.TopLevelWindows().empty());
    EXPECT_FALSE(question->HasWindow());
  }
}

TEST_F(KitModalDialogTest, AnEndBeforeTheQuestionShowsMakesNoDialog) {
  const std::shared_ptr<HVXUi::KitModalDialog> question = MakeQuestion();
  question->EndDialog(HVXUi::kIdCancel);
  EXPECT_EQ(question->DoModal(), HVXUi::kIdCancel);
  EXPECT_TRUE(shownTexts.empty());
  EXPECT_TRUE(test.desktop.TopLevelWindows().empty());
}

}  // namespace
