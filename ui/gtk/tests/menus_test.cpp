// Popup menus on the screen: a GtkMenu built from the kit's items when it opens, at the mouse; the command
// the person picks answers the window's thread, and a menu closed without one answers nothing.

#include <future>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/Menu.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr int kOpen = 100;
constexpr int kPause = 101;
constexpr int kShowLog = 102;
constexpr int kExit = 103;

UiKit::Menu TransfersMenu() {
  UiKit::Menu menu;
  menu.AppendCommand(kOpen, L"&Open folder");
  menu.SetDefaultItem(kOpen, UiKit::MenuBy::kCommand);
  menu.AppendSeparator();
  menu.AppendCommand(kPause, L"&Pause\tCtrl+P");
  menu.GrayItem(kPause, UiKit::MenuBy::kCommand, true);
  UiKit::Menu more = menu.InsertSubMenu(-1, L"&More");
  more.AppendCommand(kShowLog, L"Show &log");
  more.CheckItem(kShowLog, UiKit::MenuBy::kCommand, true);
  menu.AppendCommand(kExit, L"E&xit");
  return menu;
}

class MenusTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    owner = ui.Call([&] {
      auto made = desktop->Create<RecordingDialog>(nullptr, 0);
      made->SetText(L"Transfers");
      made->SetRect({8, 8, 200, 120});
      made->Show(true);
      return made;
    });
    shown = ShownWindow(L"Transfers");
    WaitUntilSettled(owner->GetId());
    // The menu opens at the mouse: over the window.
    window = Locate(owner->GetId());
    mouseX = window.x + 40;
    mouseY = window.y + 40;
    ASSERT_TRUE(MoveTo(mouseX, mouseY));
  }

  void TearDown() override {
    KeepEndScreenshots();
    if (owner) {
      ui.Call([&] { owner->Destroy(); });
    }
    GtkTest::TearDown();
  }

  // Opens the menu on `thread` for `menuOwner`; TrackPopupMenu's result comes in the future.
  std::future<int> Track(UiKitTesting::TaskThread& thread, std::shared_ptr<UiKit::Window> menuOwner) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    thread.Run(
        [this, result, menuOwner] { result->set_value(UiKit::TrackPopupMenu(*desktop, menuOwner, TransfersMenu())); });
    return future;
  }
  // Where the item of `command` is once the menu shows it.
  UiGtk::ScreenRect MenuItem(int command) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(
        TestSupport::Eventually([&] { return (rect = presenter->LocateMenuItemForTest(command)).has_value(); }, kWait))
        << "no item " << command << " on the screen";
    return rect.value_or(UiGtk::ScreenRect{});
  }
  bool MenuGone() {
    return TestSupport::Eventually([&] { return !presenter->LocateMenuItemForTest(kOpen).has_value(); }, kWait);
  }
  UiKitTesting::TaskThread ui{"transfers-ui"};
  std::shared_ptr<RecordingDialog> owner;
  unsigned long shown = 0;
  UiGtk::ScreenRect window;
  int mouseX = 0;
  int mouseY = 0;
};

TEST_F(MenusTest, APickedCommandReachesTheOwnerAsItsCommandAndTheMenuLeaves) {
  std::future<int> result = Track(ui, owner);
  const UiGtk::ScreenRect open = MenuItem(kOpen);
  // At the mouse.
  EXPECT_NEAR(open.x, mouseX, 30);
  EXPECT_NEAR(open.y, mouseY, 30);
  ScreenshotOfScreen("open");
  ASSERT_TRUE(ClickAt(open.x + open.width / 2, open.y + open.height / 2));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), kOpen);
  EXPECT_TRUE(owner->WaitForEvent("command 100 0"));
  EXPECT_TRUE(MenuGone());
}

TEST_F(MenusTest, EscapeClosesTheMenuWithNothingPicked) {
  std::future<int> result = Track(ui, owner);
  MenuItem(kOpen);
  ASSERT_TRUE(PressKey("Escape"));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(MenuGone());
  EXPECT_TRUE(owner->Events().empty()) << testing::PrintToString(owner->Events());
}

TEST_F(MenusTest, AGrayedItemTakesNoClick) {
  std::future<int> result = Track(ui, owner);
  const UiGtk::ScreenRect pause = MenuItem(kPause);
  ASSERT_TRUE(ClickAt(pause.x + pause.width / 2, pause.y + pause.height / 2));
  // The menu stays open until the person closes it.
  EXPECT_EQ(result.wait_for(500ms), std::future_status::timeout);
  ASSERT_TRUE(PressKey("Escape"));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(owner->Events().empty()) << testing::PrintToString(owner->Events());
}

TEST_F(MenusTest, TheKeyboardReachesACommandOfASubMenu) {
  std::future<int> result = Track(ui, owner);
  MenuItem(kOpen);
  // Down selects "Open folder", the next Down skips the separator and the grayed item to "More", Right
  // opens it on "Show log".
  for (const char* key : {"Down", "Down", "Right"}) {
    ASSERT_TRUE(PressKey(key));
  }
  MenuItem(kShowLog);
  ScreenshotOfScreen("more");
  ASSERT_TRUE(PressKey("Return"));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), kShowLog);
  EXPECT_TRUE(owner->WaitForEvent("command 102 0"));
}

TEST_F(MenusTest, AMenuWithoutAnOwnerOnTheScreenOpensAtTheMouseAndItsThreadsQuitTakesItAway) {
  // A pipe thread's menu, owned by no window: over the whole screen.
  UiKitTesting::TaskThread pipe("pipe");
  std::future<int> result = Track(pipe, nullptr);
  const UiGtk::ScreenRect open = MenuItem(kOpen);
  EXPECT_NEAR(open.x, mouseX, 30);
  EXPECT_NEAR(open.y, mouseY, 30);
  ASSERT_TRUE(pipe.Post({UiKit::kQuitMessage, 0, 0}));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(MenuGone());
}

}  // namespace
}  // namespace GtkTests
