// The folder chooser on the screen: the person opens an organization and a filespace by their expanders,
// the folders come from a listing completing on another thread, a click picks one, and "Sync to
// Filespace" returns it.

#include <future>

#include "manager/core/testing/FakeFolderService.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/SelectFilespaceFolderDlg.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace GtkTests {
namespace {

using Dlg = ManagerUi::CHVXSelectFilespaceFolderDlg;

class SelectFolderShownTest : public GtkTest {
 protected:
  // The resources are in place before the base class sets up, and the service is filled before any
  // test creates the dialog that reads it.
  void SetUp() override {
    resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
    GtkTest::SetUp();
    HVXClient::Records::Filespace record;
    record.orgId = L"o1";
    // The short names differ from the display name and title, so the rows the test expects, acme
    // and projects, show which of them the tree uses.
    record.orgShortname = L"acme";
    record.orgDisplayName = L"Acme Inc.";
    record.fileSpaceId = L"f1";
    record.shortname = L"projects";
    record.title = L"Projects";
    record.authority = L"EDITOR";
    service->SetMemberOrganizationId(L"o1");
    service->SetFilespaces({record});
    // Given with docs first, while the test expects art above docs: the tree's order is not the
    // service's.
    service->SetFolders(L"f1", L"/", {L"docs", L"art"});
  }

  // A test that failed midway ends the dialog before its thread and the dialog go.
  void TearDown() override {
    if (dialog) {
      // Makes DoModal return, and the wait below lets it do so before the dialog is destroyed.
      // After a test that ran to its end, get has already emptied the future, so valid is false
      // and the wait is skipped.
      dialog->EndDialog(UiKit::kResultCancel);
      if (returned.valid()) {
        returned.wait_for(kWait);
      }
      ui.Call([&] {
        dialog->Destroy();
        dialog.reset();
      });
    }
    GtkTest::TearDown();
  }

  std::shared_ptr<UiKit::Window> Tree() {
    return ui.Call([&] { return dialog->GetChild(Dlg::kTreeId); });
  }
  // Finds the item by its bare text, without the indentation that Rows shows; 0 means there is no
  // such item yet.
  UiKit::TreeItem ItemNamed(const std::wstring& text) {
    for (const auto& item : Tree()->ReadSnapshot()->treeItems) {
      if (item.text == text) return item.item;
    }
    return 0;
  }
  std::vector<std::wstring> Rows() { return ShownNow(Tree()).treeRows; }
  // Success means the shown rows equal the given ones exactly, in order, with two spaces of
  // indentation for each level.
  bool ClickExpander(const std::wstring& text, const std::vector<std::wstring>& rows) {
    return RepeatUntil(
        [&] {
          std::optional<UiGtk::ScreenRect> rect;
          // Looked up anew on every try, since the item may not be on the screen yet or may have
          // moved.
          if (TestSupport::Eventually(
                  [&] { return (rect = presenter->LocatePartForTest(Tree()->GetId(), ItemNamed(text))).has_value(); },
                  kWait)) {
            // The expander lies left of the item's own rectangle. For one at x 40, y 100 and 20
            // high, the click goes to 32, 110.
            ClickAt(rect->x - 8, rect->y + rect->height / 2);
          }
        },
        [&] { return Rows() == rows; });
  }

  const std::shared_ptr<HVXUiTesting::FakeFolderService> service = std::make_shared<HVXUiTesting::FakeFolderService>();
  UiKitTesting::TaskThread ui{"chooser-ui"};
  std::shared_ptr<Dlg> dialog;
  std::promise<int> result;
  std::future<int> returned;
};

TEST_F(SelectFolderShownTest, TheTreeOpensByClicksAndSyncToFilespaceReturnsTheChosenFolder) {
  dialog = ui.Call([&] { return desktop->Create<Dlg>(nullptr, 0, service, L"/home/ann/work"); });
  // Taken before the dialog runs, so TearDown has a future to wait on if the test stops early.
  returned = result.get_future();
  // DoModal keeps the UI thread until the dialog ends, so it is started with Run, which leaves
  // this thread free to click.
  ui.Run([&] { result.set_value(dialog->DoModal()); });
  const unsigned long shown = ShownWindow(L"Select Filespace and Folder");
  ASSERT_NE(shown, 0U);
  ASSERT_TRUE(TestSupport::Eventually([&] { return Rows() == std::vector<std::wstring>{L"acme"}; }, kWait));
  WaitUntilSettled(Tree()->GetId());

  ASSERT_TRUE(ClickExpander(L"acme", {L"acme", L"  projects"}));
  ASSERT_TRUE(ClickExpander(L"projects", {L"acme", L"  projects", L"    art", L"    docs"}))
      << testing::PrintToString(Rows());
  const UiKit::TreeItem docs = ItemNamed(L"docs");
  ASSERT_TRUE(RepeatUntil(
      [&] {
        const auto rect = presenter->LocatePartForTest(Tree()->GetId(), docs);
        // Ten pixels into the item, away from its expander, so the click selects. With no
        // rectangle this try does nothing and the next one looks again.
        if (rect) ClickAt(rect->x + 10, rect->y + rect->height / 2);
      },
      [&] { return ShownNow(Tree()).treeSelection == docs; }));
  Screenshot(shown, "docs-chosen");

  const auto ok = ui.Call([&] { return dialog->GetChild(UiKit::kResultOk); });
  // Waiting for zero seconds only asks whether DoModal has returned; the value stays for the get
  // below.
  ASSERT_TRUE(RepeatUntil([&] { ClickOn(ok->GetId()); },
                          [&] { return returned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(returned.get(), UiKit::kResultOk);
  // The path is counted from the filespace's root, and the filespace is named by its short name.
  EXPECT_EQ(dialog->GetResult().location.GetPath(), L"/docs");
  EXPECT_EQ(dialog->GetResult().filespaceName, L"projects");
}

}  // namespace
}  // namespace GtkTests
