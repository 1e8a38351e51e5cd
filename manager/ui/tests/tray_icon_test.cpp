// The tray icon: which icon and tip each state shows (with the animations' frames by tick), the menu
// prepared for the login state, the modal step, the edition and the synchronized folders, the recently
// changed files, what a click does, and the icon coming back after the panel restarted.

#include "manager/ui/TrayIcon.h"

#include <gmock/gmock.h>

#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "ipc/RegistryList.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/tests/TrayFormFixture.h"

namespace HVXUiTests {
namespace {

using HVXUi::TransferActivity;
using HVXUi::TrayIconSet;
using HVXUi::TrayStatus;
using HVXUiTesting::FakeMirror;
using UiKit::MenuItem;

MenuItem Cmd(int id, std::wstring text, bool isDefault = false) {
  MenuItem item = MenuItem::Command(id, std::move(text));
  item.isDefault = isDefault;
  return item;
}
MenuItem Popup(std::wstring text, std::vector<MenuItem> items, bool grayed = false) {
  MenuItem item = MenuItem::Popup(std::move(text), std::move(items));
  item.grayed = grayed;
  return item;
}

// The remaining fields keep the defaults of TrayStatus; With sets those that a case depends on.
TrayStatus Status(bool loggedIn, int tick = 0) {
  TrayStatus status;
  status.summary.loggedIn = loggedIn;
  status.tick = tick;
  return status;
}

// One fixed moment for all tests, so that a tip can be compared with the same time the mirror was
// given.
Common::DateTime When() { return Common::DateTime(std::string("2026-03-29 19:13:30")); }

// ---- the icon and the tip ----

struct IconCase {
  // Printed when the case fails, since the icon numbers alone would not tell which row it was.
  const char* name;
  // Picks the icon set: the server edition has its own numbers for the same states.
  bool server;
  TrayStatus status;
  // The upload flag comes first, then the download flag.
  TransferActivity activity;
  int icon;
};

// Takes the status by value and returns the changed copy, so a shared base status can serve
// several rows.
TrayStatus With(TrayStatus status, bool automatic, bool connected, bool error = false, bool incomplete = false) {
  status.summary.automaticSync = automatic;
  status.connected = connected;
  status.summary.errorState = error;
  status.summary.canceledOperations = incomplete;
  return status;
}

// The rows fix the order of precedence: logged off, then an automatic folder without a connection,
// then running transfers, then a sync error or an incomplete sync, then idle. A frame lasts two
// ticks and is tick / 2 modulo the number of frames. Both directions have six frames, so tick 11
// gives frame 5 and tick 12 gives 6 modulo 6, the first one again. Uploads have four, so tick 7
// gives frame 3 and tick 8 starts over.
TEST(TrayIconChoice, EachStateAndTickShowsItsIcon) {
  const IconCase cases[] = {
      {"logged off, whatever runs", false, With(Status(false), true, false), {true, true}, 1068},
      {"server logged off", true, Status(false), {}, 1112},
      {"automatic and offline beats transfers", false, With(Status(true, 5), true, false), {true, true}, 1082},
      {"manual folders offline are no error", false, With(Status(true), false, false), {}, 1030},
      {"both at tick 0", false, Status(true, 0), {true, true}, 1026},
      {"both at tick 1: the same frame", false, Status(true, 1), {true, true}, 1026},
      {"both at tick 5", false, Status(true, 5), {true, true}, 1028},
      {"both at tick 11: frame 5", false, Status(true, 11), {true, true}, 1081},
      {"both at tick 12 starts over", false, Status(true, 12), {true, true}, 1026},
      {"upload at tick 7", false, Status(true, 7), {true, false}, 1078},
      {"upload at tick 8 starts over", false, Status(true, 8), {true, false}, 1020},
      {"download at tick 2", false, Status(true, 2), {false, true}, 1024},
      {"download at tick 6", false, Status(true, 6), {false, true}, 1077},
      {"transfers beat a sync error", false, With(Status(true, 0), false, true, true), {false, true}, 1023},
      {"sync error", false, With(Status(true), true, true, true), {}, 1082},
      {"incomplete", false, With(Status(true), true, true, false, true), {}, 1082},
      {"idle", false, With(Status(true), true, true), {}, 1030},
      {"server both at tick 3", true, Status(true, 3), {true, true}, 1115},
      {"server download at tick 4", true, Status(true, 4), {false, true}, 1114},
      {"server idle", true, Status(true), {}, 1113},
      {"server error", true, With(Status(true), false, true, true), {}, 1118},
  };
  for (const IconCase& c : cases) {
    EXPECT_EQ(HVXUi::SelectTrayIcon(c.status, TrayIconSet::Of(c.server), c.activity), c.icon) << c.name;
  }
}

// Later rows set fewer things wrong than earlier ones, which shows the order: logged off wins over
// an error, a lost connection with an automatic folder over a sync error, and an error over an
// incomplete sync. Transfers play no part here, as the function gets the status alone.
TEST(TrayIconChoice, TheTipSaysTheFirstThingThatIsWrongElseTheLastSync) {
  TrayStatus shown = Status(true);
  shown.shownLastSync = When();
  // Built with the formatter and not written out, so the expected text follows the way the machine
  // running the test shows a time.
  const std::wstring lastSync = L"HVX Dazozuvi       Last sync: " + FormatLocalDateTime(When());
  const std::wstring notSynced = L"HVX Dazozuvi       Last sync: not synced";
  const struct {
    const char* name;
    TrayStatus status;
    std::wstring tip;
  } cases[] = {
      {"logged off, with a time",
       With(
           [&] {
             // Works on a copy because the rows below still need the logged-in status with its
             // time.
             TrayStatus s = shown;
             s.summary.loggedIn = false;
             return s;
           }(),
           true, false, true),
       notSynced},
      {"offline with an automatic folder", With(shown, true, false, true, true),
       L"Connection error. Please see log for more information"},
      {"error", With(shown, false, false, true, true), L"Sync error. Please see log for more information"},
      {"incomplete", With(shown, true, true, false, true), L"Sync incomplete"},
      {"no time yet", With(Status(true), true, true), notSynced},
      {"the last sync", With(shown, true, true), lastSync},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HVXUi::GetTrayTipText(c.status), c.tip) << c.name;
  }
}

// ---- the menu ----

class TrayMenuTest : public ::testing::Test {
 protected:
  // PrepareTrayMenu changes the menu it is given, so each call starts from a freshly loaded one.
  // That lets a test prepare twice with different states without the first result showing through
  // in the second.
  UiKit::Menu Prepared(const HVXUi::TrayMenuState& state, HVXUi::TrayMenuCommands* commands = nullptr) {
    // The popup to show is the first submenu of the loaded menu, and it is copied out because the
    // loaded menu lives only until the end of this statement.
    UiKit::Menu menu = *UiKit::Menu::Load(resources, HVXUi::CHVXTrayIcon::kMenuId).GetSubMenu(0);
    HVXUi::TrayMenuCommands made = HVXUi::PrepareTrayMenu(menu, state);
    // Tests that look only at the items pass no place for the commands.
    if (commands != nullptr) {
      *commands = std::move(made);
    }
    return menu;
  }
  static std::shared_ptr<FakeMirror> Mirror(const std::wstring& path, bool automatic) {
    auto mirror = std::make_shared<FakeMirror>(path);
    mirror->SetAutomaticSync(automatic);
    return mirror;
  }

  // The menu's texts come from the application's string table through this lookup, so the expected
  // texts below depend on that table too.
  const UiKit::Resources resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
};

// Folder commands count up from 40000 and recent files from 50000, each in the order shown.
// Folders keep the order of the mirrors, while recent files are turned round: the last entry of
// the list is the newest and gets 50000. With a manual folder beside the automatic one, the
// synchronize command reads "Run auto syncs".
TEST_F(TrayMenuTest, LoggedInWithAnAutomaticAndAManualFolder) {
  HVXUi::TrayMenuState state;
  state.loggedIn = true;
  // A leading "-", a colon and a backslash are ordinary characters in this path and must reach the
  // menu text unchanged.
  state.mirrors = {Mirror(L"/home/bob/auto", true), Mirror(L"/home/bob/-manual:\\", false)};
  state.recentFiles = {L"/home/bob/auto/old.txt", L"/home/bob/auto/sub/new.txt"};
  HVXUi::TrayMenuCommands commands;
  EXPECT_THAT(Prepared(state, &commands).Items(),
              ::testing::ElementsAre(
                  Popup(L"Open Folders", {Cmd(40000, L"/home/bob/auto"), Cmd(40001, L"/home/bob/-manual:\\")}),
                  Popup(L"Recently changed", {Cmd(50000, L"new.txt"), Cmd(50001, L"old.txt")}),
                  Cmd(32808, L"Status..."), Cmd(32814, L"Synchronized folders..."), Cmd(32809, L"Settings..."),
                  Cmd(32823, L"Run auto syncs"), Cmd(32802, L"View log"), Cmd(32810, L"&About..."),
                  MenuItem::Separator(), Cmd(32811, L"Log Off"), Cmd(32812, L"Exit")));
  EXPECT_EQ(commands.folders,
            (std::map<int, std::wstring>{{40000, L"/home/bob/auto"}, {40001, L"/home/bob/-manual:\\"}}));
  // The menu shows just the last part of a recent file's path, so the map has to keep the full
  // one, or the command could not tell which file to open.
  EXPECT_EQ(commands.recent,
            (std::map<int, std::wstring>{{50000, L"/home/bob/auto/sub/new.txt"}, {50001, L"/home/bob/auto/old.txt"}}));
}

TEST_F(TrayMenuTest, LoggedOffHasNoFoldersStatusOrSynchronizeAndOffersTheLogin) {
  HVXUi::TrayMenuState state;
  state.mirrors = {Mirror(L"/home/bob/auto", true)};  // not asked for while logged off, and not shown
  state.recentFiles = {L"/home/bob/auto/a.txt"};
  HVXUi::TrayMenuCommands commands;
  EXPECT_THAT(Prepared(state, &commands).Items(),
              ::testing::ElementsAre(Cmd(32809, L"Settings..."), Cmd(32802, L"View log"), Cmd(32810, L"&About..."),
                                     MenuItem::Separator(), Cmd(32811, L"Login"), Cmd(32812, L"Exit")));
  // With the popups gone there must be no command left behind that could still open a folder or a
  // file.
  EXPECT_TRUE(commands.folders.empty());
  EXPECT_TRUE(commands.recent.empty());
}

// Login, Log Off and Exit are missing for as long as the modal step lasts, whether logged in or
// not. The separator stays as the last item in both cases.
TEST_F(TrayMenuTest, TheModalStepTakesLoginAndExitAway) {
  HVXUi::TrayMenuState state;
  state.modalStep = true;
  EXPECT_THAT(Prepared(state).Items(), ::testing::ElementsAre(Cmd(32809, L"Settings..."), Cmd(32802, L"View log"),
                                                              Cmd(32810, L"&About..."), MenuItem::Separator()));
  // The same state is used again, now logged in. It has neither mirrors nor recent files, so both
  // popups are present but empty and grayed.
  state.loggedIn = true;
  EXPECT_THAT(Prepared(state).Items(),
              ::testing::ElementsAre(Popup(L"Open Folders", {}, true), Popup(L"Recently changed", {}, true),
                                     Cmd(32808, L"Status..."), Cmd(32814, L"Synchronized folders..."),
                                     Cmd(32809, L"Settings..."), Cmd(32823, L"Synchronize now"),
                                     Cmd(32802, L"View log"), Cmd(32810, L"&About..."), MenuItem::Separator()));
}

// The recent files do not depend on the folders: a file outside any current folder is still
// listed, while Open Folders is grayed for want of entries. Only "/" separates the parts of a
// path, so the whole of "a\b.txt" is the name.
TEST_F(TrayMenuTest, WithoutFoldersOpenFoldersIsGrayedAndSynchronizeNowIsOffered) {
  HVXUi::TrayMenuState state;
  state.loggedIn = true;
  state.recentFiles = {L"/home/bob/gone/a\\b.txt"};  // a backslash is part of the name
  EXPECT_THAT(Prepared(state).Items(),
              ::testing::ElementsAre(Popup(L"Open Folders", {}, true),
                                     Popup(L"Recently changed", {Cmd(50000, L"a\\b.txt")}), Cmd(32808, L"Status..."),
                                     Cmd(32814, L"Synchronized folders..."), Cmd(32809, L"Settings..."),
                                     Cmd(32823, L"Synchronize now"), Cmd(32802, L"View log"), Cmd(32810, L"&About..."),
                                     MenuItem::Separator(), Cmd(32811, L"Log Off"), Cmd(32812, L"Exit")));
}

// The recent file given here must leave no trace, neither a popup nor a command. The synchronize
// command keeps its id 32823 but stands after View log instead of before it, and reads
// "Synchronize now" as the one folder is automatic.
TEST_F(TrayMenuTest, TheServerEditionHasNoRecentFilesAndSynchronizesBeforeAbout) {
  HVXUi::TrayMenuState state;
  state.loggedIn = true;
  state.serverEdition = true;
  state.mirrors = {Mirror(L"/srv/a", true)};
  state.recentFiles = {L"/srv/a/x.txt"};
  HVXUi::TrayMenuCommands commands;
  EXPECT_THAT(Prepared(state, &commands).Items(),
              ::testing::ElementsAre(Popup(L"Open Folders", {Cmd(40000, L"/srv/a")}), Cmd(32808, L"Status..."),
                                     Cmd(32814, L"Synchronized folders..."), Cmd(32809, L"Settings..."),
                                     Cmd(32802, L"View log"), Cmd(32823, L"Synchronize now"), Cmd(32810, L"&About..."),
                                     MenuItem::Separator(), Cmd(32811, L"Log Off"), Cmd(32812, L"Exit")));
  EXPECT_TRUE(commands.recent.empty());
}

// ---- the icon of a running form ----

std::vector<MenuItem> SubMenu(const std::vector<MenuItem>& menu, const std::wstring& text) {
  // Looks at the top level only. A popup that is absent and one without items both give an empty
  // list.
  for (const MenuItem& item : menu) {
    if (item.kind == MenuItem::kPopup && item.text == text) {
      return item.items;
    }
  }
  return {};
}

TEST_F(TrayFormTest, TheIconStartsLoggedOffAndFollowsTheStateAndTheTransfersTickByTick) {
  auto docs = std::make_shared<FakeMirror>(LocalFolder("docs"));
  // The time is set and the mirror added before the form starts, so the first tick already finds
  // both.
  docs->SetLastSuccessfulSyncTime(When());
  manager.AddFakeMirror(docs);
  StartLoggedIn();
  ASSERT_TRUE(Icon());
  // The id names the icon to the panel and stays 1030, while the picture changes with the state.
  // Clicks in the tests below are addressed by this id.
  EXPECT_EQ(Icon()->id, 1030u);
  // Before the first tick the form is logged in but the icon has not taken that state in yet.
  EXPECT_EQ(Icon()->icon, 1068);
  EXPECT_EQ(Icon()->tip, L"HVX Dazozuvi       Last sync: not synced");

  Tick();
  EXPECT_EQ(Icon()->icon, 1030);
  EXPECT_EQ(Icon()->tip, L"HVX Dazozuvi       Last sync: " + FormatLocalDateTime(When()));

  // An upload: each frame for two ticks. Ticks 2 and 3 show frame 1, 4 and 5 frame 2.
  Common::Observer::Stat upload;
  upload.id = 7;
  upload.information = HVXClient::TransferInfo(1, L"/home/bob/docs/a.txt", 100);
  upload.progress.done = 10;
  manager.SetTransfers({upload});
  std::vector<int> shown;
  // The tick above was the first, so these four are ticks 2 to 5. Halved they give the frames 1,
  // 1, 2, 2, and frame 0 would be icon 1020.
  for (int i = 0; i < 4; ++i) {
    Tick();
    shown.push_back(Icon()->icon);
  }
  EXPECT_THAT(shown, ::testing::ElementsAre(1021, 1021, 1022, 1022));

  // An automatic folder without a connection: the error, even while the transfer runs; the connection
  // state is asked every tenth tick.
  SetConnected(false);
  // One tick and then four have passed, so five more reach tick 10, the first at which the lost
  // connection is noticed.
  Tick(5);
  EXPECT_EQ(Icon()->icon, 1082);
  EXPECT_EQ(Icon()->tip, L"Connection error. Please see log for more information");
}

TEST_F(TrayFormTest, TheLogoffShowsTheLoggedOffIconAndForgetsTheShownTime) {
  auto docs = std::make_shared<FakeMirror>(LocalFolder("docs"));
  docs->SetLastSuccessfulSyncTime(When());
  manager.AddFakeMirror(docs);
  StartLoggedIn();
  Tick();
  // Makes sure that a time was on show before, as otherwise "not synced" below would prove
  // nothing.
  ASSERT_EQ(Icon()->tip, L"HVX Dazozuvi       Last sync: " + FormatLocalDateTime(When()));
  manager.SetLoginState(FakeManager::LoginState::LoggedOff);
  // The manager's new state alone does not tell the form; the message does. No tick is made
  // afterwards, so the icon, the tip and the menu have to change on the message itself.
  form->Post({HVXUi::CHVXMainForm::kShowLoggedOffMessage, 0, 0});
  Settle();
  EXPECT_EQ(Icon()->icon, 1068);
  EXPECT_EQ(Icon()->tip, L"HVX Dazozuvi       Last sync: not synced");
  EXPECT_EQ(Icon()->menu.back(), Cmd(32812, L"Exit"));
  // Login sits just above Exit, in the place where Log Off stands while logged in.
  EXPECT_EQ(Icon()->menu[Icon()->menu.size() - 2], Cmd(32811, L"Login"));
}

TEST_F(TrayFormTest, TheNewestRecentFileComesFirstAndItsCommandOpensItsFullPath) {
  const std::wstring docs = LocalFolder("docs");
  manager.AddFakeMirror(std::make_shared<FakeMirror>(docs));
  manager.Registry()->WriteUserString(L"RecentFileList", L"/d/a|/d/b|/d/c|/d/d|/d/e");
  // The stored list runs from oldest to newest and holds five entries here, so the sixth pushes
  // out the first, "/d/a".
  CHVXRecentList(manager.Registry().get()).Add(L"/d/sub/f");
  EXPECT_EQ(manager.Registry()->ReadUserString(L"RecentFileList", L""), L"/d/b|/d/c|/d/d|/d/e|/d/sub/f");

  StartLoggedIn();
  Tick();
  // The stored order is reversed for the menu: "/d/sub/f" was added last and comes first, and
  // "/d/b", now the oldest, gets 50004.
  EXPECT_THAT(
      SubMenu(Icon()->menu, L"Recently changed"),
      ::testing::ElementsAre(Cmd(50000, L"f"), Cmd(50001, L"e"), Cmd(50002, L"d"), Cmd(50003, L"c"), Cmd(50004, L"b")));
  EXPECT_THAT(SubMenu(Icon()->menu, L"Open Folders"), ::testing::ElementsAre(Cmd(40000, docs)));
  // The default item is bold.
  EXPECT_THAT(Icon()->menu, ::testing::Contains(Cmd(32814, L"Synchronized folders...", true)));

  // Sends the ids as the menu would: the newest file, the oldest file and the folder. A 16 bit id
  // reaches up to 65535, so both number ranges fit.
  for (const std::uint16_t id : {50000, 50004, 40000}) {
    form->Post({UiKit::kCommandMessage, UiKit::MakeCommandParam(id, 0), 0});
  }
  Settle();
  // The log of opened paths is filled from outside the test's thread, so it is read under its lock
  // and only after the form has settled.
  std::lock_guard<std::mutex> lock(m_logLock);
  EXPECT_THAT(opened, ::testing::ElementsAre(L"/d/sub/f", L"/d/b", docs));
}

TEST_F(TrayFormTest, AClickOpensTheSyncFoldersWindowLoggedInAndTheLoginLoggedOff) {
  StartLoggedIn();
  ASSERT_EQ(Icon()->clickMouse, UiKit::kTrayLeftDoubleClick);
  ASSERT_TRUE(user.ClickTrayIcon(desktop, form->GetId(), 1030, UiKit::kTrayLeftDoubleClick));
  Settle();
  {
    // The lock is held for this block only. Kept through the second click, it would block whoever
    // has to record under it.
    std::lock_guard<std::mutex> lock(m_logLock);
    ASSERT_EQ(syncLists.size(), 1u);
    EXPECT_TRUE(syncLists[0]->ReadSnapshot()->visible);
  }
  manager.SetLoginState(FakeManager::LoginState::LoggedOff);
  ASSERT_TRUE(user.ClickTrayIcon(desktop, form->GetId(), 1030, UiKit::kTrayLeftDoubleClick));
  Settle();
  // The second click has added no second folder list: there is still one list, and the single
  // modeless window is counted over the whole test.
  EXPECT_EQ(counter.Count("ShowModeless"), 1u);
  std::lock_guard<std::mutex> lock(m_logLock);
  EXPECT_EQ(syncLists.size(), 1u);
}

TEST_F(TrayFormTest, ARightClickDuringTheStartUpLoginShowsNeitherLoginNorExit) {
  // The box has to be announced before the form starts, because the start-up login opens it and
  // then waits there for an answer.
  user.ExpectBox();
  // Not StartLoggedIn: the test needs the form while its login is still under way.
  StartWithTray();
  const auto box = user.WaitForOpenBox(kWait);
  ASSERT_TRUE(box);
  ASSERT_TRUE(user.ClickTrayIcon(desktop, form->GetId(), 1030, UiKit::kTrayRightButtonUp));
  // The menu opens on the form's side some time after the click, so the test polls for it.
  ASSERT_TRUE(TestSupport::Eventually([&] { return user.Menus().size() == 1; }));
  EXPECT_THAT(user.Menus()[0]->GetItems(), ::testing::ElementsAre(Cmd(32809, L"Settings..."), Cmd(32802, L"View log"),
                                                                  Cmd(32810, L"&About..."), MenuItem::Separator()));
  // Neither does the menu the icon published for a panel that opens it itself.
  const std::optional<UiKit::TrayIconState> published = Icon();
  ASSERT_TRUE(published);
  EXPECT_THAT(published->menu, ::testing::ElementsAre(Cmd(32809, L"Settings..."), Cmd(32802, L"View log"),
                                                      Cmd(32810, L"&About..."), MenuItem::Separator()));
  // Ends the modal step with a cancel; until then the form stays inside it.
  box->Answer(UiKit::kResultCancel);
  Settle();
  // After it the panel's menu offers them again.
  EXPECT_EQ(Icon()->menu.back(), Cmd(32812, L"Exit"));
}

TEST_F(TrayFormTest, AfterThePanelRestartedTheIconIsBackOnceWithItsState) {
  StartLoggedIn();
  Tick();
  ASSERT_EQ(Icon()->icon, 1030);
  desktop.GetTrayArea().Restart();
  Settle();
  // Exactly one icon: the form must put it back, and must not add it twice.
  ASSERT_EQ(desktop.GetTrayArea().Icons().size(), 1u);
  // A further tick has to update the icon that was put back, so it must be known to the panel
  // under its usual id.
  Tick();
  EXPECT_EQ(Icon()->icon, 1030);
  EXPECT_EQ(Icon()->menu.back(), Cmd(32812, L"Exit"));
}

TEST_F(TrayFormTest, TheServerEditionsIconAndMenu) {
  manager.AddFakeMirror(std::make_shared<FakeMirror>(LocalFolder("a")));
  StartLoggedIn(true);
  ASSERT_TRUE(Icon());
  // Here the id is 1113, the server's idle icon, while the picture starts with 1112, the one for
  // logged off.
  EXPECT_EQ(Icon()->id, 1113u);
  EXPECT_EQ(Icon()->icon, 1112);
  // Moving the scripted clock on by half a second is enough for the icon to take in the logged-in
  // state.
  user.AdvanceClock(500ms);
  Settle();
  EXPECT_EQ(Icon()->icon, 1113);
  EXPECT_TRUE(SubMenu(Icon()->menu, L"Recently changed").empty());
}

}  // namespace
}  // namespace HVXUiTests
