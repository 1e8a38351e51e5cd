// Message boxes and modal dialogs on the screen: each is a window of its own, so a box a pipe thread shows
// while another thread's modal dialog is open is answered by a click, and either may end first.

#include <algorithm>
#include <future>
#include <memory>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/MessageQueue.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr wchar_t kCaption[] = L"HVX Dazozuvi";

class MessageBoxesTest : public GtkTest {
 protected:
  // A modal dialog with OK and Cancel, run on `ui`; its DoModal's result comes in the future.
  std::future<int> RunModalDialog(UiKitTesting::TaskThread& ui, std::shared_ptr<RecordingDialog>& dialog) {
    dialog = ui.Call([&] {
      auto made = desktop->Create<RecordingDialog>(nullptr, 0);
      made->SetText(L"Synchronized Folders");
      made->SetStyle(UiKit::Style::kCaption | UiKit::Style::kSystemMenu | UiKit::Style::kModalFrame);
      made->SetRect({8, 8, 180, 60});
      AddControl<UiKit::StaticText>(*desktop, made, 20, {7, 7, 166, 20}, L"Keep the folder in sync?");
      AddControl<UiKit::Button>(*desktop, made, UiKit::kResultOk, {60, 38, 50, 14}, L"OK",
                                UiKit::Style::kDefaultPushButton);
      AddControl<UiKit::Button>(*desktop, made, UiKit::kResultCancel, {120, 38, 50, 14}, L"Cancel");
      return made;
    });
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    ui.Run([dialog, result] { result->set_value(dialog->DoModal()); });
    return future;
  }

  void ClickBoxButton(int button) {
    std::optional<UiGtk::ScreenRect> rect;
    ASSERT_TRUE(TestSupport::Eventually(
        [&] { return (rect = presenter->LocateBoxButtonForTest(kCaption, button)).has_value(); }, kWait));
    ASSERT_TRUE(ClickAt(rect->x + rect->width / 2, rect->y + rect->height / 2));
  }
};

struct Order {
  bool boxFirst;
  const char* name;
};

class EitherOrderTest : public MessageBoxesTest, public ::testing::WithParamInterface<Order> {};

TEST_P(EitherOrderTest, ABoxFromAPipeThreadWhileADialogIsOpenIsAnsweredByAClick) {
  UiKitTesting::TaskThread ui("manager-ui");
  std::shared_ptr<RecordingDialog> dialog;
  std::future<int> dialogResult = RunModalDialog(ui, dialog);
  ShownWindow(L"Synchronized Folders");

  // A pipe thread: no window of its own, a queue made by the box.
  std::promise<int> boxAnswer;
  std::thread pipe([&] {
    boxAnswer.set_value(UiKit::MessageBox(*desktop, UiKit::kNoWindowId, L"Replace \"notes.txt\"?", kCaption,
                                          UiKit::kBoxYesNo | UiKit::kBoxIconQuestion));
  });
  std::future<int> answer = boxAnswer.get_future();
  const unsigned long box = ShownWindow(kCaption);
  Screenshot(box, "box");

  if (GetParam().boxFirst) {
    ClickBoxButton(UiKit::kResultYes);
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), UiKit::kResultYes);
    EXPECT_EQ(dialogResult.wait_for(0s), std::future_status::timeout);  // the dialog is still open
    ClickOn(ui.Call([&] { return dialog->GetChild(UiKit::kResultOk)->GetId(); }));
    ASSERT_EQ(dialogResult.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(dialogResult.get(), UiKit::kResultOk);
  } else {
    ClickOn(ui.Call([&] { return dialog->GetChild(UiKit::kResultOk)->GetId(); }));
    ASSERT_EQ(dialogResult.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(dialogResult.get(), UiKit::kResultOk);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);  // the box is still open
    ClickBoxButton(UiKit::kResultNo);
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), UiKit::kResultNo);
  }
  pipe.join();
  // The ended dialog is hidden, the answered box gone.
  EXPECT_TRUE(TestSupport::Eventually([&] { return !ShownNow(dialog).visible; }, kWait));
  EXPECT_FALSE(presenter->LocateBoxButtonForTest(kCaption, UiKit::kResultYes));
}

INSTANTIATE_TEST_SUITE_P(Orders, EitherOrderTest,
                         ::testing::Values(Order{true, "BoxFirst"}, Order{false, "DialogFirst"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxesTest, EscapeInAModalDialogReachesItsThreadAsTheKey) {
  UiKitTesting::TaskThread ui("manager-ui");
  std::shared_ptr<RecordingDialog> dialog;
  std::future<int> dialogResult = RunModalDialog(ui, dialog);
  const unsigned long shown = ShownWindow(L"Synchronized Folders");
  ASSERT_TRUE(FocusWindow(shown));
  ASSERT_TRUE(TestSupport::Eventually([&] { return ShownNow(dialog).focused; }, kWait));
  ASSERT_TRUE(PressKey("Escape"));
  ASSERT_EQ(dialogResult.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(dialogResult.get(), UiKit::kResultCancel);
}

// Boxes showed no picture and one button stretched across the whole box. A warning shows the desktop's
// warning picture (coloured pixels beside the grey text and button) and a button of its own size.
TEST_F(MessageBoxesTest, ABoxShowsItsKindsPictureAndAButtonOfItsOwnSize) {
  std::promise<int> boxAnswer;
  std::future<int> answer = boxAnswer.get_future();
  // Ends before the answer it sets, also when a failed step returns with the box up.
  auto ui = std::make_unique<UiKitTesting::TaskThread>("manager-ui");
  ui->Run([&] {
    boxAnswer.set_value(UiKit::MessageBox(*desktop, UiKit::kNoWindowId, L"The folder is gone.", kCaption,
                                          UiKit::kBoxOk | UiKit::kBoxIconExclamation));
  });
  const unsigned long box = ShownWindow(kCaption);
  std::optional<UiGtk::ScreenRect> button;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (button = presenter->LocateBoxButtonForTest(kCaption, UiKit::kResultOk)).has_value(); }, kWait));
  const auto coloured = [&] {
    const std::optional<Picture> picture = Grab(box);
    int found = 0;
    for (int y = 0; picture && y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        const Picture::Rgb pixel = picture->At(x, y);
        found += std::max({pixel.r, pixel.g, pixel.b}) - std::min({pixel.r, pixel.g, pixel.b}) > 60;
      }
    }
    return found;
  };
  EXPECT_TRUE(TestSupport::Eventually([&] { return coloured() > 100; }, kWait)) << coloured() << " coloured pixels";
  Screenshot(box, "warning-box");
  const std::optional<WindowPlace> place = PlaceOfWindow(box);
  ASSERT_TRUE(place);
  EXPECT_LT(button->width, place->width / 2) << "the button is " << button->width << " of " << place->width;
  ClickBoxButton(UiKit::kResultOk);
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), UiKit::kResultOk);
}

TEST_F(MessageBoxesTest, ABoxWithdrawnByItsThreadsQuitLeavesTheScreen) {
  std::promise<int> boxAnswer;
  std::future<int> answer = boxAnswer.get_future();
  // Ends before the answer it sets, also when a failed step returns with the box up.
  auto ui = std::make_unique<UiKitTesting::TaskThread>("manager-ui");
  ui->Run([&] { boxAnswer.set_value(UiKit::MessageBox(*desktop, UiKit::kNoWindowId, L"Log off?", kCaption, 0)); });
  ShownWindow(kCaption);
  ui->Post({UiKit::kQuitMessage, 0, 0});
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), UiKit::kNoResult);
  EXPECT_TRUE(
      TestSupport::Eventually([&] { return !presenter->LocateBoxButtonForTest(kCaption, UiKit::kResultOk); }, kWait));
}

// The program is torn down while a box is still up (a stop by a signal, the fixture of a failed test): the
// desktop ends first, then the presenter, as the manager ends them. The box's thread leaves it with the
// answer closing it gives before the desktop is gone, and the box leaves the screen.
TEST_F(MessageBoxesTest, ABoxStillUpWhenTheDesktopAndThePresenterEndEndsAsClosed) {
  UiKitTesting::TaskThread ui("manager-ui");
  auto boxAnswer = std::make_shared<std::promise<int>>();
  std::future<int> answer = boxAnswer->get_future();
  UiKit::Desktop& ending = *desktop;
  ui.Run([&ending, boxAnswer] {
    boxAnswer->set_value(UiKit::MessageBox(ending, UiKit::kNoWindowId, L"Remove the synchronization?", kCaption,
                                           UiKit::kBoxYesNo | UiKit::kBoxIconQuestion));
  });
  const unsigned long box = ShownWindow(kCaption);
  ASSERT_NE(box, 0U);
  desktop.reset();
  presenter.reset();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), UiKit::kResultNo);
  EXPECT_TRUE(TestSupport::Eventually([&] { return !IsWindowShown(box); }, kWait));
}

}  // namespace
}  // namespace GtkTests
