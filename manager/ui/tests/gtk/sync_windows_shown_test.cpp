// The Synchronized Folders window and the Synchronization Log window on the screen: each made by its own
// code from its template on the fake manager, shown by the GTK presenter with real rows, screenshots kept.

#include <memory>
#include <string>

#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/SyncListDialog.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "platform/FileSystem.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/ManagerResources.h"
#include "ui/testing/RecordingLauncher.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;

class SyncWindowsShownTest : public GtkTest {
 protected:
  SyncWindowsShownTest() {
    resources = UiKit::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
    manager.SetLoginState(FakeManager::LoginState::LoggedIn);
  }
  // The row of the list's page that holds `text` in a cell; -1 for none.
  static int RowHolding(const UiGtk::ShownState& shown, const std::wstring& text) {
    for (std::size_t row = 0; row < shown.cells.size(); ++row) {
      for (const std::wstring& cell : shown.cells[row]) {
        if (cell.find(text) != std::wstring::npos) return static_cast<int>(row);
      }
    }
    return -1;
  }
  std::string Dump(const UiGtk::ShownState& shown) {
    std::string dump;
    for (std::size_t row = 0; row < shown.cells.size(); ++row) {
      for (const std::wstring& cell : shown.cells[row]) dump += std::to_string(row) + ": " + Common::ToUtf8(cell) + "\n";
    }
    return dump;
  }

  ScopedQuillonEditionForTest desktopEdition{false};
  Platform::ScopedInternetConnectedForTest online{true};
  TestSupport::TempFolder folder{"sync-windows"};
  FakeManager manager{folder.path(), 5s};
  UiKitTesting::TaskThread ui{"sync-windows-ui"};
};

TEST_F(SyncWindowsShownTest, TheSynchronizedFoldersWindowShowsOneRowPerFolder) {
  auto projects = std::make_shared<FakeMirror>(L"/home/ann/Projects", HVXSync::IMirror::kRunning, L"/projects/");
  projects->SetInfo({L"Acme", L"Design", L"Design", {}, {}});
  projects->SetTimeToNextSync(std::chrono::minutes(5));
  auto old = std::make_shared<FakeMirror>(L"/home/ann/Old", HVXSync::IMirror::kFailedToOpen, L"/archive/");
  old->SetInfo({L"Acme", L"Archive", L"Archive", {}, {}});
  manager.AddFakeMirror(projects);
  manager.AddFakeMirror(old);
  UiKitTesting::RecordingLauncher launcher;
  std::shared_ptr<HVXUi::CSyncListDialog> window;
  ui.Call([&] {
    window = desktop->Create<HVXUi::CSyncListDialog>(nullptr, 0, manager, launcher, HVXUi::CSyncListDialog::Neighbours{});
    window->CreateModeless();
    window->Show(true);
  });
  ASSERT_NE(ShownWindow(LoadAppString(kStrProductName) + L" - Synchronized Folders"), 0U);
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  UiGtk::ShownState shown;
  const bool both = Eventually([&] {
    const std::optional<UiGtk::ShownState> now = presenter->InspectForTest(list);
    if (!now) return false;
    shown = *now;
    return RowHolding(shown, L"Projects") >= 0 && RowHolding(shown, L"Old") >= 0;
  });
  EXPECT_TRUE(both) << Dump(shown);
  EXPECT_EQ(RowHolding(shown, L"Projects"), 0);
  EXPECT_EQ(RowHolding(shown, L"Old"), 1);
  EXPECT_EQ(RowHolding(shown, L"Sync now"), 0);
  EXPECT_EQ(RowHolding(shown, L"Resume sync"), 1);
  EXPECT_EQ(RowHolding(shown, L"Next Sync: 5 min"), 0);
  KeepEndScreenshots();
  ui.Call([&] {
    window->Destroy();
    window.reset();
  });
}

TEST_F(SyncWindowsShownTest, TheSynchronizationLogWindowShowsTheLogsRecords) {
  const Common::LogIssuerInformation mirror(L"Mirror", L"/home/ann/Projects");
  manager.LogEvent(mirror, CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Error, L"", L"",
                                                  L"Upload failed\nthe file is locked"));
  manager.LogEvent(mirror, CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Error, L"", L"", L"Sync ended"));
  ASSERT_TRUE(Eventually([&] {
    std::wstring text;
    manager.GetLog()->GetText(text);
    return text.find(L"Sync ended") != std::wstring::npos;
  }));
  std::shared_ptr<HVXUi::CHVXViewSyncLogDlg> window;
  ui.Call([&] {
    window = desktop->Create<HVXUi::CHVXViewSyncLogDlg>(nullptr, 0, manager);
    window->ShowLog();
  });
  ASSERT_NE(ShownWindow(LoadAppString(kStrProductName) + L" - Synchronization Log"), 0U);
  const UiKit::WindowId list = ui.Call([&] { return window->GetList()->GetId(); });
  UiGtk::ShownState shown;
  const bool all = Eventually([&] {
    const std::optional<UiGtk::ShownState> now = presenter->InspectForTest(list);
    if (!now) return false;
    shown = *now;
    return RowHolding(shown, L"Sync ended") >= 0;
  });
  EXPECT_TRUE(all) << Dump(shown);
  EXPECT_EQ(RowHolding(shown, L"Upload failed"), 0);
  EXPECT_EQ(RowHolding(shown, L"the file is locked"), 1);
  EXPECT_EQ(RowHolding(shown, L"Sync ended"), 2);
  EXPECT_EQ(shown.columns, (std::vector<std::wstring>{L"Date/Time", L"Text", L"Description", L"Module"}));
  KeepEndScreenshots();
  ui.Call([&] {
    window->Destroy();
    window.reset();
  });
}

}  // namespace
}  // namespace GtkTests
