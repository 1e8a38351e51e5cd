// The transfer status window's tray icon and status list as the desktop shows them: the panel (a fake
// StatusNotifierWatcher on a private session bus) reads the icon's menu, prepared for the logged-in member
// with an automatic and a manual folder, clicks its items and clicks the icon (Synchronized Folders when
// logged in, the login when not); the list's rows on the screen are the rows of the running transfers and
// the engine's steps.

#include <stdlib.h>

#include <filesystem>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryList.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/StatusListCtrl.h"
#include "manager/ui/TrayIcon.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "platform/FileSystem.h"
#include "ui/gtk/TrayPresenter.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/gtk/tests/TrayBus.h"
#include "ui/gtk/tests/XLooks.h"

namespace GtkTests {
namespace {

using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

// The form with its real tray icon and status list, logged in with a remembered login, on a private bus
// with the panel's watcher.
class TrayAndStatusShownTest : public GtkTest {
 protected:
  // The order matters here. The private bus address goes into the environment before
  // GtkTest::SetUp and before the tray presenter is made, so a session bus lookup from then on
  // finds the private bus. The watcher is also there before the presenter, ready for the icon to
  // register. Without a display no bus is started.
  void SetUp() override {
    if (HaveDisplay()) {
      bus = std::make_unique<PrivateBus>();
      ASSERT_FALSE(bus->Address().empty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
      watcher = std::make_unique<FakeWatcher>(bus->Address());
      iconFolder = folder.path() / "icons";
      std::filesystem::create_directories(iconFolder);
    }
    // Set before GtkTest::SetUp, so the resources are in place when the base fixture builds on
    // them.
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
    GtkTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be checked here before presenter and desktop are dereferenced.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    tray = std::make_unique<UiGtk::TrayPresenter>(*presenter, *desktop, "hvxmanager", iconFolder.string());
    desktop->SetWorkArea(UiKit::PixelRect{0, 0, 1024, 768});
  }
  // Takes things down in reverse order of use: the manager's thread first, then the tray
  // presenter, which was built on the base fixture's presenter and desktop, then that base, and
  // last the watcher before its bus. After a skipped SetUp the pointers are null and the resets do
  // nothing.
  void TearDown() override {
    thread.reset();
    tray.reset();
    GtkTest::TearDown();
    watcher.reset();
    bus.reset();
  }

  // Creates a real directory below the fixture's temporary folder and returns its path as wide
  // text.
  std::wstring LocalFolder(const std::string& name) {
    const std::filesystem::path path = folder.path() / "folders" / name;
    std::filesystem::create_directories(path);
    return Common::FromUtf8(path.string());
  }
  // Logs the fake member in, starts the main thread and waits for its form. Tests set up mirrors,
  // recent files and transfers before calling this. The assertion inside returns only from Start,
  // not from the calling test.
  void Start() {
    auto member = std::make_shared<HVXClient::Records::MemberInformation>();
    member->shortname = L"bob";
    member->orgShortname = L"acme";
    manager.SetMember(member);
    manager.SetLoginState(FakeManager::LoginState::LoggedIn);
    HVXUi::CHVXMainThread::Options options;
    // The fake dialog remembers a complete login and records its calls in counter, where the test
    // later reads "ShowModeless".
    options.parts.makeLoginDialog = [this](HVXUi::ILoginHost&) {
      return std::make_shared<HVXUiTests::FakeLoginDialog>(
          *desktop, HVXUiTests::FakeLoginDialog::Remembered{true, L"bob", L"acme", L"secret"}, counter);
    };
    options.parts.makeSyncListWindow = [this] {
      syncListsMade.fetch_add(1);
      return std::shared_ptr<UiKit::Window>(desktop->Create<HVXUiTests::RefreshRecorder>(nullptr, 0));
    };
    options.parts.stopManager = [] {};
    // Has to come before the options are moved into the thread on the next statement.
    HVXUi::AddTrayAndStatusList(options.parts, manager, manager.Registry().get(), false);
    thread = HVXUi::CHVXMainThread::Start(*desktop, manager, host, std::move(options));
    ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }, kWait));
    form = thread->GetForm();
  }

  // Declared first and therefore destroyed last, since the manager is built on its path, and host
  // in turn on manager.
  TestSupport::TempFolder folder;
  FakeManager manager{folder.path(), 5s};
  HVXUiTests::TestLoginHost host{manager};
  HVXUiTests::Counter counter;
  // Atomic because the test polls it while the window factory may be running on another thread.
  std::atomic<int> syncListsMade{0};
  Platform::ScopedInternetConnectedForTest online{true};
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<FakeWatcher> watcher;
  std::filesystem::path iconFolder;
  std::unique_ptr<UiGtk::TrayPresenter> tray;
  std::shared_ptr<HVXUi::CHVXMainThread> thread;
  std::shared_ptr<HVXUi::CHVXMainForm> form;
};

TEST_F(TrayAndStatusShownTest, ThePanelReadsTheLoggedInMenuItsItemsRunTheirCommandsAndAClickOpensTheFoldersOrTheLogin) {
  auto automatic = std::make_shared<FakeMirror>(LocalFolder("auto"));
  auto manual = std::make_shared<FakeMirror>(LocalFolder("manual"));
  // Turned off so that "Run auto syncs" has one folder to synchronize and one to leave alone.
  manual->SetAutomaticSync(false);
  manager.AddFakeMirror(automatic);
  manager.AddFakeMirror(manual);
  // Added oldest first; the menu is expected to list new.txt ahead of old.txt.
  CHVXRecentList(manager.Registry().get()).Add(L"/home/bob/old.txt");
  CHVXRecentList(manager.Registry().get()).Add(L"/home/bob/new.txt");
  Start();

  ASSERT_TRUE(TestSupport::Eventually([&] { return !watcher->Items().empty(); }, kWait)) << "no item registered";
  const RegisteredItem item = watcher->Items().back();
  PanelClient client(bus->Address());
  // The timer's first tick shows the logged-in icon and menu.
  EXPECT_TRUE(TestSupport::Eventually(
      [&] { return client.Property(item, "IconName") == std::optional<std::string>("hvx-1030"); }, kWait));
  const std::string autoPath = Common::ToUtf8(automatic->GetLocalPath());
  const std::string manualPath = Common::ToUtf8(manual->GetLocalPath());
  // A submenu is written as "> " with its entries in brackets and a separator as "---". The
  // folders are expected in the order the mirrors were added.
  const std::vector<std::string> expected{"> Open Folders [" + autoPath + "] [" + manualPath + "]",
                                          "> Recently changed [new.txt] [old.txt]",
                                          "Status...",
                                          "Synchronized folders...",
                                          "Settings...",
                                          "Run auto syncs",
                                          "View log",
                                          "_About...",
                                          "---",
                                          "Log Off",
                                          "Exit"};
  // Kept outside the polling lambda because the clicks below take their entry ids from the last
  // menu read.
  std::vector<ReadMenuItem> menu;
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        // A failed read becomes an empty menu, which cannot equal the expected one, so polling
        // goes on.
        menu = client.Menu(item).value_or(std::vector<ReadMenuItem>());
        return MenuEntryLabels(menu) == expected;
      },
      kWait))
      << "the menu reads " << ::testing::PrintToString(MenuEntryLabels(menu));

  // "Run auto syncs" synchronizes the automatic folder only.
  ASSERT_TRUE(client.Click(item, MenuEntryId(menu, "Run auto syncs")));
  EXPECT_TRUE(TestSupport::Eventually([&] { return automatic->SyncNowCalls() == 1; }, kWait));
  EXPECT_EQ(manual->SyncNowCalls(), 0);

  // A click on the icon opens the Synchronized Folders window.
  EXPECT_EQ(syncListsMade.load(), 0);
  ASSERT_TRUE(client.Invoke(item, "Activate"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return syncListsMade.load() == 1; }, kWait));

  // Logged off, it asks for the login.
  ASSERT_TRUE(client.Click(item, MenuEntryId(menu, "Log Off")));
  // The log off must have taken effect before the next click, or the icon would still act as for a
  // logged-in member.
  ASSERT_TRUE(TestSupport::Eventually([&] { return !manager.IsLoggedNoWait(); }, kWait));
  // The login may have been shown already, so the count is taken just before the click and one
  // more is expected.
  const std::size_t loginsShown = counter.Count("ShowModeless");
  ASSERT_TRUE(client.Invoke(item, "Activate"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return counter.Count("ShowModeless") == loginsShown + 1; }, kWait));
  // Still one: the second click led to the login and did not open another folders window.
  EXPECT_EQ(syncListsMade.load(), 1);
  thread.reset();
}

TEST_F(TrayAndStatusShownTest, TheRowsOnTheScreenAreTheListsRows) {
  Common::Observer::Stat upload;
  upload.id = 5;
  upload.information = HVXClient::TransferInfo(1, L"/home/bob/report.pdf", 1000);
  // 250 of 1000 bytes gives the "Uploading 25%" expected below.
  upload.progress.done = 250;
  Common::Observer::Stat download;
  download.id = 6;
  download.information = HVXClient::TransferInfo(0, L"/home/bob/-odd:\\name", 3);
  // 2 of 3 is 66.7 percent and the row expects 67%, so the percentage is rounded; cutting it off
  // would give 66%.
  download.progress.done = 2;
  manager.SetTransfers({upload, download});
  Start();
  form->PostLogEvent(CHVXReqLogEvent::Event(42, CHVXReqLogEvent::Event::Information));
  form->PostShowStatus();
  const unsigned long shownForm = ShownWindow(GetMainWindowTitle());
  ASSERT_NE(shownForm, 0U);

  std::shared_ptr<UiKit::Window> list;
  for (const UiKit::WindowId child : form->ReadSnapshot()->children) {
    const std::shared_ptr<UiKit::Window> control = desktop->Find(child);
    if (control && control->ReadSnapshot()->controlId == HVXUi::CHVXMainForm::kStatusListId) {
      list = control;
    }
  }
  ASSERT_TRUE(list);
  // Transfers come first, in the order given to SetTransfers, followed by the logged step, which
  // has neither a size nor a Cancel link. The odd name, with its leading dash, colon and
  // backslash, must appear unchanged.
  const std::vector<std::vector<std::wstring>> rows{
      {L"/home/bob/report.pdf", L"1000", L"Uploading 25%", L"Cancel"},
      {L"/home/bob/-odd:\\name", L"3", L"Downloading 67%", L"Cancel"},
      {L"Sync started", L"", L"Executing...", L""},
  };
  std::optional<UiGtk::ShownState> shown;
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        shown = presenter->InspectForTest(list->GetId());
        return shown && shown->cells == rows;
      },
      kWait))
      << "the screen shows " << (shown ? ::testing::PrintToString(shown->cells) : std::string("nothing"));
  // Stops the test here if nothing was read, because the checks below dereference shown.
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->columns, (std::vector<std::wstring>{L"File", L"Size", L"Status", L""}));
  // The links are underlined; the step's row has none.
  ASSERT_EQ(shown->underlined.size(), 3u);
  // Column 3 is the unnamed last column, which holds the Cancel links.
  EXPECT_TRUE(shown->underlined[0][3]);
  EXPECT_TRUE(shown->underlined[1][3]);
  Screenshot(shownForm, "transfer-status");

  // The hand shows over a row's Cancel link, where the real pointer rests, and the arrow over its name.
  const auto drawn = [&](const std::wstring& text) {
    std::optional<UiGtk::ScreenRect> rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          // Matches a text drawing operation by its exact text. Both transfer rows draw "Cancel",
          // and either one suits the pointer check. If the text never appears, the failure is
          // recorded and an empty rectangle is returned.
          return (rect = presenter->LocateDrawnForTest(
                      list->GetId(), 0,
                      [&](const UiKit::DrawOp& op) { return op.kind == UiKit::DrawOp::kText && op.text == text; }))
              .has_value();
        },
        kWait));
    return rect.value_or(UiGtk::ScreenRect());
  };
  const UiGtk::ScreenRect cancel = drawn(L"Cancel");
  const UiGtk::ScreenRect name = drawn(L"/home/bob/report.pdf");
  std::string cursor;
  ASSERT_TRUE(MoveTo(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2));
  // The lambda stores each cursor name it reads, so a failure message shows the last one seen.
  EXPECT_TRUE(TestSupport::Eventually([&] { return IsHandCursor(cursor = ShownCursorName()); }, kWait))
      << "over the Cancel link the screen shows the cursor \"" << cursor << "\"";
  ASSERT_TRUE(MoveTo(name.x + 4, name.y + name.height / 2));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !IsHandCursor(cursor = ShownCursorName()); }, kWait))
      << "over the file's name the screen shows the cursor \"" << cursor << "\"";

  // A transfer that ends leaves the screen.
  manager.SetTransfers({download});
  // Two rows remain, the download and the logged step, and the download has moved up to row 0.
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        shown = presenter->InspectForTest(list->GetId());
        return shown && shown->cells.size() == 2 && shown->cells[0][0] == L"/home/bob/-odd:\\name";
      },
      kWait));
  thread.reset();
}

}  // namespace
}  // namespace GtkTests
