// While the windows run, the manager's error boxes and the shared helpers' yes/no questions are the
// desktop's message boxes, not lines on standard error; what is no box stays with the services before.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ipc/Display.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "manager/app/KitDesktopServices.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "ui/testing/TestDesktop.h"

namespace {

class KitDesktopServicesTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  void SetUp() override { m_previous = SetDesktopServices(std::make_shared<HVXUi::KitDesktopServices>(desktop, rest)); }
  void TearDown() override { SetDesktopServices(m_previous); }

  std::shared_ptr<IpcTest::RecordingDesktopServices> rest = std::make_shared<IpcTest::RecordingDesktopServices>();

 private:
  std::shared_ptr<IDesktopServices> m_previous;
};

TEST_F(KitDesktopServicesTest, ErrorBoxesAndQuestionsAreTheDesktopsMessageBoxes) {
  user.QueueAnswer(UiKit::kResultOk);
  ShowError(kNoWindow, L"The folder /home/ann/Sync is gone.");
  user.QueueAnswer(UiKit::kResultYes);
  EXPECT_TRUE(ConfirmBox(kNoWindow, L"Remove it?"));
  user.QueueAnswer(UiKit::kResultNo);
  EXPECT_FALSE(ConfirmBox(kNoWindow, L"Remove it?"));

  const auto boxes = user.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0]->GetText(), L"The folder /home/ann/Sync is gone.");
  EXPECT_EQ(boxes[0]->GetCaption(), L"HVX Dazozuvi");
  EXPECT_EQ(boxes[0]->GetStyle(), UiKit::kBoxOk | UiKit::kBoxIconExclamation);
  EXPECT_EQ(boxes[1]->GetText(), L"Remove it?");
  EXPECT_EQ(boxes[1]->GetStyle(), UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
  EXPECT_TRUE(rest->errorBoxes.empty());
  EXPECT_TRUE(rest->questions.empty());

  // Titles are not boxes.
  rest->titles[42] = L"Window";
  PrefixWindowTitle(42);
  EXPECT_EQ(rest->titles[42], L"HVX Dazozuvi - Window");
}

}  // namespace
