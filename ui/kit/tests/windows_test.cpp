// Windows as objects: owned by their thread, with children by control id, message tables and messages
// registered by name.
#include <functional>
#include <thread>

#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using WindowsTest = KitTest;

TEST_F(WindowsTest, OnlyTheOwningThreadChangesOrReadsAWindowInEveryBuild) {
  UiKitTesting::TaskThread ui("ui-owner");
  const auto window = ui.Call([&] {
    auto made = desktop.Create<UiKit::Window>(nullptr, 0, L"Button");
    made->SetText(L"Close");
    return made;
  });
  // Kept as a pointer: the check after the loop compares identity, not content, so even a refused
  // call that published an equal new snapshot would fail the test.
  const std::shared_ptr<const UiKit::WindowSnapshot> before = window->ReadSnapshot();

  // Each name is looked up in the exception's text, so it must be spelled as the kit names the
  // operation. Create is refused because its parent belongs to another thread.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"SetText", [&] { window->SetText(L"other"); }},
      {"GetText", [&] { window->GetText(); }},
      {"Enable", [&] { window->Enable(false); }},
      {"IsEnabled", [&] { window->IsEnabled(); }},
      {"Show", [&] { window->Show(true); }},
      {"IsVisible", [&] { window->IsVisible(); }},
      {"GetChild", [&] { window->GetChild(1); }},
      {"SetTimer", [&] { window->SetTimer(1, 100ms); }},
      {"KillTimer", [&] { window->KillTimer(1); }},
      {"Destroy", [&] { window->Destroy(); }},
      {"Create", [&] { desktop.Create<UiKit::Window>(window, 5, L"Static"); }},
  };
  for (const auto& [name, operation] : operations) {
    try {
      operation();
      // Reached when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // operations are still tried.
      ADD_FAILURE() << name << " from another thread was allowed";
    } catch (const UiKit::ExWrongThread& failure) {
      const std::string what = failure.what();
      EXPECT_NE(what.find(name), std::string::npos) << what;
      // The thread was named "ui-owner" above, and the message shows it with the prefix "hvx-".
      EXPECT_NE(what.find("of thread hvx-ui-owner"), std::string::npos) << what;
      EXPECT_NE(what.find("only the thread that made a window changes it"), std::string::npos) << what;
    }
  }
  EXPECT_EQ(window->ReadSnapshot(), before) << "a refused change changed the window";
  EXPECT_FALSE(window->IsDestroyed());
  EXPECT_EQ(ui.Call([&] { return window->GetText(); }), L"Close");
}

TEST_F(WindowsTest, ChildrenAreFoundByControlIdAndGoWithTheirParent) {
  UiKitTesting::TaskThread ui;
  const auto parent = ui.Call([&] {
    auto dialog = desktop.Create<UiKit::Dialog>(nullptr, 0);
    desktop.Create<UiKit::Window>(dialog, 1006, L"Button")->SetText(L"View Log");
    desktop.Create<UiKit::Window>(dialog, 12291, L"Static");
    desktop.Create<UiKit::Window>(dialog, 2, L"Button")->SetText(L"Close");
    return dialog;
  });
  const auto children = ui.Call([&] { return parent->GetChildren(); });
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(ui.Call([&] { return parent->GetChild(1006)->GetText(); }), L"View Log");
  EXPECT_EQ(ui.Call([&] { return parent->GetChild(7); }), nullptr);
  EXPECT_EQ(children[0]->GetParent(), parent);
  // The snapshot lists the children in the order they were created: 1006, 12291, 2.
  EXPECT_EQ(parent->ReadSnapshot()->children,
            (std::vector<UiKit::WindowId>{children[0]->GetId(), children[1]->GetId(), children[2]->GetId()}));
  EXPECT_EQ(desktop.TopLevelWindows(), std::vector<std::shared_ptr<UiKit::Window>>{parent});

  // Destroying the middle child takes its id out and keeps the order of the other two. The shared
  // pointers in children keep the objects alive, so they can still be asked for their id and
  // state.
  ui.Call([&] { children[1]->Destroy(); });
  EXPECT_EQ(parent->ReadSnapshot()->children,
            (std::vector<UiKit::WindowId>{children[0]->GetId(), children[2]->GetId()}));
  EXPECT_EQ(desktop.Find(children[1]->GetId()), nullptr);

  ui.Call([&] { parent->Destroy(); });
  for (const auto& child : children) {
    // Holds also for the second child, which was destroyed before its parent.
    EXPECT_TRUE(child->IsDestroyed());
    EXPECT_EQ(desktop.Find(child->GetId()), nullptr);
  }
  EXPECT_TRUE(desktop.TopLevelWindows().empty());
  EXPECT_TRUE(parent->ReadSnapshot()->destroyed);
}

// A base window class with its own table, and a derived one whose table falls back to it.
class BaseWindow : public UiKit::Window {
 public:
  BaseWindow() : UiKit::Window(L"Base") {}
  std::vector<std::string> calls;  // owning thread

 protected:
  // The table is static, so it is built on the first call and the returned pointer stays valid
  // afterwards.
  const UiKit::MessageTable* GetMessageMap() const override {
    static const auto map = UiKit::MessageMap<BaseWindow>()
                                .On(UiKit::kUserMessage, &BaseWindow::OnUser)
                                .OnCommand(32808, &BaseWindow::OnStatus);
    return &map;
  }
  std::intptr_t OnUser(const UiKit::Message&) {
    calls.push_back("base user");
    return 1;
  }
  void OnStatus() { calls.push_back("base status"); }
  // Comes last, for a message that no table entry takes. It records the number and then passes the
  // message on, because the base handling is what destroys the window on a close.
  std::intptr_t DefaultProc(const UiKit::Message& message) override {
    calls.push_back("default " + std::to_string(message.message));
    return UiKit::Window::DefaultProc(message);
  }
};

class DerivedWindow final : public BaseWindow {
 protected:
  const UiKit::MessageTable* GetMessageMap() const override {
    // The base table is passed in as the fallback. The qualified call matters: a plain
    // GetMessageMap() would be virtual and enter this function again while its static is still
    // being built.
    static const auto map = UiKit::MessageMap<DerivedWindow>(BaseWindow::GetMessageMap())
                                .On(UiKit::kUserMessage + 1, &DerivedWindow::OnOwn)
                                .OnCommand(32814, &DerivedWindow::OnSyncFolders)
                                .OnRegistered(L"TaskbarCreated", &DerivedWindow::OnTaskbarCreated);
    return &map;
  }

 private:
  // Returns wParam so that the test can see both the parameter and the result pass through: 42
  // sent gives 42 back.
  std::intptr_t OnOwn(const UiKit::Message& message) {
    calls.push_back("derived own");
    return static_cast<std::intptr_t>(message.wParam);
  }
  void OnSyncFolders() { calls.push_back("derived sync folders"); }
  std::intptr_t OnTaskbarCreated(const UiKit::Message&) {
    calls.push_back("derived taskbar");
    return 3;
  }
};

TEST_F(WindowsTest, AMessageGoesToTheClassTableThenTheBaseTableThenTheDefault) {
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] { return desktop.Create<DerivedWindow>(nullptr, 0); });
  // Lower case here and "TaskbarCreated" in the table of DerivedWindow give the same number, so
  // the handler is reached.
  const unsigned taskbarCreated = desktop.RegisterMessage(L"taskbarcreated");
  const unsigned other = desktop.RegisterMessage(L"Other");

  EXPECT_EQ(window->Send({UiKit::kUserMessage + 1, 42, 0}), 42);
  EXPECT_EQ(window->Send({UiKit::kUserMessage, 0, 0}), 1);
  // A command handler returns nothing, and Send answers 0 for it. The 0 therefore does not tell a
  // handled command from the unhandled 40001 below; the list of calls does.
  EXPECT_EQ(window->Send({UiKit::kCommandMessage, 32814, 0}), 0);
  EXPECT_EQ(window->Send({UiKit::kCommandMessage, UiKit::MakeCommandParam(32808, UiKit::kButtonClicked), 0}), 0);
  EXPECT_EQ(window->Send({taskbarCreated, 0, 0}), 3);
  EXPECT_EQ(window->Send({other, 0, 0}), 0);
  EXPECT_EQ(window->Send({UiKit::kCommandMessage, 40001, 0}), 0);
  // The default handling of a close destroys a plain window.
  window->Post({UiKit::kCloseMessage, 0, 0});
  // The close is only posted. This empty call goes to the same thread behind it, so once it
  // returns the close has been handled and calls, which has no lock, is no longer being written.
  ui.Call([] {});

  EXPECT_TRUE(window->IsDestroyed());
  // 273 is the command message with the unknown id 40001, 16 the close, and 2 the destroy message
  // that follows from it. The handled messages leave no "default" entry.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"derived own", "base user", "derived sync folders", "base status",
                                                     "derived taskbar", "default " + std::to_string(other),
                                                     "default 273", "default 16", "default 2"}));
}

TEST_F(WindowsTest, ANameRegistersOneMessageNumberWhateverItsCase) {
  const unsigned first = desktop.RegisterMessage(L"TaskbarCreated");
  unsigned fromThread = 0;
  // The join comes before fromThread is read, so the write on the other thread is complete.
  std::thread([&] { fromThread = desktop.RegisterMessage(L"TASKBARCREATED"); }).join();
  const unsigned second = desktop.RegisterMessage(L"CHVXNotifyIcon_regMsg");

  EXPECT_EQ(fromThread, first);
  EXPECT_NE(second, first);
  for (const unsigned number : {first, second}) {
    EXPECT_GE(number, static_cast<unsigned>(UiKit::kFirstRegisteredMessage));
    EXPECT_LE(number, static_cast<unsigned>(UiKit::kLastRegisteredMessage));
  }
  // The name comes back in lower case, although it was registered here in mixed and upper case.
  EXPECT_EQ(desktop.RegisteredMessageName(first), L"taskbarcreated");
  EXPECT_EQ(desktop.RegisteredMessageName(UiKit::kUserMessage), L"");
}

}  // namespace
}  // namespace UiKitTests
