// Menus from the resources and built at run time, popup menus through the user agent, and the tray's icon
// with its menu built at the moment it opens.
#include <atomic>

#include "ui/kit/Menu.h"
#include "ui/kit/Tray.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using UiKit::MenuBy;
using UiKit::MenuItem;

constexpr int kTrayMenu = 1070;
constexpr int kStatus = 32808;
constexpr int kSyncFolders = 32814;
constexpr int kSettings = 32809;
constexpr int kViewLog = 32802;
constexpr int kAbout = 32810;
constexpr int kLogin = 32811;
constexpr int kExit = 32812;
constexpr int kSyncNow = 32823;
constexpr unsigned kTrayIconId = 1030;

// One line per item: its kind, id, text and states, sub-menus indented.
std::vector<std::wstring> ReadBack(const std::vector<MenuItem>& items, const std::wstring& indent = L"") {
  std::vector<std::wstring> lines;
  for (const MenuItem& item : items) {
    std::wstring line = indent;
    switch (item.kind) {
      case MenuItem::kCommand: line += std::to_wstring(item.id) + L" " + item.text; break;
      case MenuItem::kSeparator: line += L"-"; break;
      case MenuItem::kPopup: line += L"> " + item.text; break;
    }
    line += item.grayed ? L" [grayed]" : L"";
    line += item.checked ? L" [checked]" : L"";
    line += item.isDefault ? L" [default]" : L"";
    lines.push_back(line);
    if (item.kind == MenuItem::kPopup) {
      const auto inner = ReadBack(item.items, indent + L"  ");
      lines.insert(lines.end(), inner.begin(), inner.end());
    }
  }
  return lines;
}

using MenusTest = KitTest;

TEST_F(MenusTest, TheTrayMenuFromItsResourceReadsBackItemByItem) {
  const UiKit::Menu whole = UiKit::Menu::Load(resources, kTrayMenu);
  ASSERT_EQ(whole.GetItemCount(), 1);
  EXPECT_EQ(whole.GetItemId(0), -1);  // a sub-menu
  const UiKit::Menu tray = *whole.GetSubMenu(0);

  struct Expected {
    int id;
    const wchar_t* text;
  };
  const std::vector<Expected> expected{{kStatus, L"Status..."},     {kSyncFolders, L"Synchronized folders..."},
                                       {kSettings, L"Settings..."}, {kViewLog, L"View log"},
                                       {kAbout, L"&About..."},      {0, L""},
                                       {kLogin, L"Login"},          {kExit, L"Exit"}};
  ASSERT_EQ(tray.GetItemCount(), static_cast<int>(expected.size()));
  for (int position = 0; position < tray.GetItemCount(); ++position) {
    SCOPED_TRACE(position);
    EXPECT_EQ(tray.GetItemId(position), expected[position].id);
    EXPECT_EQ(tray.GetItem(position)->text, expected[position].text);
    EXPECT_EQ(tray.GetItem(position)->kind, expected[position].id == 0 ? MenuItem::kSeparator : MenuItem::kCommand);
    EXPECT_FALSE(tray.GetItem(position)->grayed);
  }
  EXPECT_EQ(tray.GetItem(8), nullptr);
  EXPECT_EQ(tray.GetItemId(-1), -1);
  EXPECT_EQ(tray.GetDefaultItem(), -1);
  EXPECT_THROW(UiKit::Menu::Load(resources, 4242), UiKit::ExMissingResource);
}

TEST_F(MenusTest, AMenuChangesByPositionAndByCommandAsTheTrayPreparesIt) {
  UiKit::Menu tray = *UiKit::Menu::Load(resources, kTrayMenu).GetSubMenu(0);

  // Logged in: the recent files and the open folders first, "Sync now" at position 5; the items of the
  // modal step gone; the login item's text swapped.
  UiKit::Menu recent = tray.InsertSubMenu(0, L"Recently changed");
  recent.AppendCommand(40001, L"C:\\notes.txt");
  UiKit::Menu open = tray.InsertSubMenu(0, L"Open Folders");
  open.AppendCommand(40100, L"-rf");
  open.AppendSeparator();
  open.AppendCommand(40101, L"Docs");
  tray.InsertCommand(5, kSyncNow, L"Sync now");
  EXPECT_TRUE(tray.SetItemText(kLogin, MenuBy::kCommand, L"Log Off"));
  EXPECT_TRUE(tray.DeleteItem(kExit, MenuBy::kCommand));
  EXPECT_EQ(tray.GrayItem(kSettings, MenuBy::kCommand, true), std::optional<bool>(false));
  EXPECT_EQ(tray.CheckItem(40101, MenuBy::kCommand, true), std::optional<bool>(false));  // found in a sub-menu
  EXPECT_TRUE(tray.SetDefaultItem(kSyncFolders, MenuBy::kCommand));
  EXPECT_EQ(tray.GetDefaultItem(), kSyncFolders);
  // Unknown items change nothing.
  EXPECT_FALSE(tray.DeleteItem(999, MenuBy::kCommand));
  EXPECT_FALSE(tray.DeleteItem(40, MenuBy::kPosition));
  EXPECT_EQ(tray.GrayItem(999, MenuBy::kCommand, true), std::nullopt);
  EXPECT_FALSE(tray.SetDefaultItem(40101, MenuBy::kCommand));  // not of this level

  EXPECT_EQ(ReadBack(tray.Items()), (std::vector<std::wstring>{
                                        L"> Open Folders",
                                        L"  40100 -rf",
                                        L"  -",
                                        L"  40101 Docs [checked]",
                                        L"> Recently changed",
                                        L"  40001 C:\\notes.txt",
                                        L"32808 Status...",
                                        L"32814 Synchronized folders... [default]",
                                        L"32809 Settings... [grayed]",
                                        L"32823 Sync now",
                                        L"32802 View log",
                                        L"32810 &About...",
                                        L"-",
                                        L"32811 Log Off",
                                    }));
  // A sub-menu handle sees what the parent's handle changed, and the other way round.
  EXPECT_EQ(open.GetItemCount(), 3);
  EXPECT_TRUE(tray.GetSubMenu(0)->DeleteItem(1, MenuBy::kPosition));
  EXPECT_EQ(open.GetItemCount(), 2);
  EXPECT_FALSE(tray.GetSubMenu(2).has_value());
}

// A window with a tray icon, which hands the icon every message first and records the commands it gets.
class TrayOwner final : public RecordingWindow {
 public:
  std::unique_ptr<UiKit::TrayIcon> tray;
  std::vector<int> commands;  // owning thread
  std::atomic<int> leftClicks{0};
  std::atomic<int> doubleClicks{0};

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (tray && tray->OnMessage(message)) {
      return 0;
    }
    if (message.message == UiKit::kCommandMessage) {
      commands.push_back(UiKit::CommandId(message.wParam));
      return 0;
    }
    return RecordingWindow::WindowProc(message);
  }
  std::intptr_t DefaultProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kDestroyMessage) {
      tray.reset();
    }
    return RecordingWindow::DefaultProc(message);
  }
};

class TrayTest : public KitTest {
 protected:
  TrayTest() {
    owner = Make<TrayOwner>(ui);
    ui.Call([&] {
      owner->tray = std::make_unique<UiKit::TrayIcon>(owner, kTrayIconId, 1068, L"Logged off", kTrayMenu, kSyncFolders);
      UiKit::TrayIcon::Callbacks callbacks;
      callbacks.leftButtonUp = [this] { ++owner->leftClicks; };
      callbacks.doubleClick = [this] { ++owner->doubleClicks; };
      callbacks.prepareMenu = [this](UiKit::Menu& menu) {
        ++prepared;
        menu.InsertSubMenu(0, L"Open Folders").AppendCommand(40100, L"Docs");
        menu.GrayItem(kExit, MenuBy::kCommand, true);
        return showMenu;
      };
      owner->tray->SetCallbacks(std::move(callbacks));
    });
  }
  ~TrayTest() override {
    ui.Call([&] { owner->Destroy(); });
  }

  std::vector<int> Commands() {
    return ui.Call([&] { return owner->commands; });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<TrayOwner> owner;
  int prepared = 0;  // the owner's thread
  bool showMenu = true;
};

TEST_F(TrayTest, ARightClickOpensTheMenuBuiltThenAndThePickedCommandReachesTheOwner) {
  const int preparedBefore = ui.Call([&] { return prepared; });
  user.QueueMenuPick(kSettings);
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayRightButtonUp));
  Settle();
  user.QueueMenuPick(40100);
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayRightButtonUp));
  Settle();

  EXPECT_EQ(Commands(), (std::vector<int>{kSettings, 40100}));
  const auto menus = user.Menus();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0]->GetOwner(), owner->GetId());
  const std::vector<std::wstring> shown = ReadBack(menus[0]->GetItems());
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown[0], L"> Open Folders");
  EXPECT_EQ(shown[3], L"32814 Synchronized folders... [default]");
  EXPECT_EQ(shown[9], L"32812 Exit [grayed]");
  // Built anew at each opening: the second menu has one "Open Folders", as the first.
  EXPECT_EQ(ReadBack(menus[1]->GetItems()), shown);
  EXPECT_EQ(ui.Call([&] { return prepared; }), preparedBefore + 2);
}

TEST_F(TrayTest, APickThePersonCouldNotMakeOrAMenuClosedEmptyRunsNothing) {
  user.QueueMenuPick(kExit);  // grayed
  user.QueueMenuPick(55555);  // not in the menu
  user.QueueMenuPick(0);      // closed
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayRightButtonUp));
    Settle();
  }
  ui.Call([&] { showMenu = false; });
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayRightButtonUp));
  Settle();

  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(user.Menus().size(), 3u);  // the preparation said no to the fourth
}

TEST_F(TrayTest, ClicksReachTheirCallbacksAndOnlyIconsThePanelShowsCanBeClicked) {
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayLeftButtonUp));
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayLeftDoubleClick));
  ASSERT_TRUE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId, UiKit::kTrayLeftButtonUp));
  EXPECT_FALSE(user.ClickTrayIcon(desktop, owner->GetId(), kTrayIconId + 1, UiKit::kTrayLeftButtonUp));
  Settle();

  EXPECT_EQ(owner->leftClicks.load(), 2);
  EXPECT_EQ(owner->doubleClicks.load(), 1);
  EXPECT_TRUE(user.Menus().empty());
}

TEST_F(TrayTest, TheIconIsAddedChangedAndRemovedAndAddsItselfAgainWhenThePanelRestarts) {
  std::atomic<int> changes{0};
  desktop.GetTrayArea().SetListener([&] { ++changes; });
  auto shown = [&] { return desktop.GetTrayArea().Icons(); };
  ASSERT_EQ(shown().size(), 1u);
  const unsigned callback = shown()[0].callbackMessage;
  auto withoutMenu = [](UiKit::TrayIconState state) {
    state.menu.clear();
    state.clickMouse = 0;
    return state;
  };
  EXPECT_EQ(withoutMenu(shown()[0]),
            (UiKit::TrayIconState{owner->GetId(), kTrayIconId, callback, 1068, L"Logged off", {}, 0}));

  ui.Call([&] {
    EXPECT_TRUE(owner->tray->Update(1030, L"HVX Dazozuvi - logged in"));
    EXPECT_TRUE(owner->tray->Update(1020));  // the icon alone: the tip stays
  });
  EXPECT_EQ(withoutMenu(shown()[0]),
            (UiKit::TrayIconState{owner->GetId(), kTrayIconId, callback, 1020, L"HVX Dazozuvi - logged in", {}, 0}));

  desktop.GetTrayArea().Restart();
  Settle();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].icon, 1020);
  EXPECT_EQ(shown()[0].tip, L"HVX Dazozuvi - logged in");

  ui.Call([&] { owner->tray->Remove(); });
  EXPECT_TRUE(shown().empty());
  // A removed icon stays away over a restart, and the panel heard of every change.
  desktop.GetTrayArea().Restart();
  Settle();
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(changes.load(), 6);  // two changes, a restart and the re-add, the removal, a restart

  ui.Call([&] { EXPECT_TRUE(owner->tray->Update(1030)); });  // not there: added
  ui.Call([&] { owner->Destroy(); });
  EXPECT_TRUE(shown().empty());
}

TEST_F(TrayTest, EveryChangePublishesTheMenuAsItWouldOpenThenAndTheClickAction) {
  auto published = [&] { return desktop.GetTrayArea().Icons().at(0); };
  // The callbacks came after the icon was added: it was published again with them.
  const std::vector<std::wstring> menu = ReadBack(published().menu);
  ASSERT_EQ(menu.size(), 10u);
  EXPECT_EQ(menu[0], L"> Open Folders");
  EXPECT_EQ(menu[3], L"32814 Synchronized folders... [default]");
  EXPECT_EQ(menu[9], L"32812 Exit [grayed]");
  EXPECT_EQ(published().clickMouse, UiKit::kTrayLeftDoubleClick);

  // A preparation that shows no menu publishes none; the next change that shows one publishes it again.
  ui.Call([&] {
    showMenu = false;
    owner->tray->SetTip(L"Busy");
  });
  EXPECT_TRUE(published().menu.empty());
  ui.Call([&] {
    showMenu = true;
    owner->tray->Update(1030);
  });
  EXPECT_EQ(ReadBack(published().menu), menu);

  // Without a double-click handler the click action is the left button's; without either there is none.
  ui.Call([&] {
    UiKit::TrayIcon::Callbacks callbacks;
    callbacks.leftButtonUp = [] {};
    owner->tray->SetCallbacks(callbacks);
  });
  EXPECT_EQ(published().clickMouse, UiKit::kTrayLeftButtonUp);
  EXPECT_EQ(published().menu.size(), 8u);  // and the loaded menu, unprepared
  ui.Call([&] { owner->tray->SetCallbacks({}); });
  EXPECT_EQ(published().clickMouse, 0);
}

}  // namespace
}  // namespace UiKitTests
