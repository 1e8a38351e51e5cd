// Property sheets: pages made when first opened, OK and Apply that apply only those pages, pages that
// refuse to be left or applied, Cancel, and the Apply button that follows the pages' changes.
#include <string>

#include "ui/kit/DataExchange.h"
#include "ui/kit/PropertySheet.h"
#include "ui/kit/Styles.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

// Drives a three-page property sheet, run modally on a UI thread, through a scripted user and
// checks the order in which its pages are made, opened, left, applied and reset. The pages append
// their events to one journal that belongs to the sheet's thread, so the tests read it by a call
// to that thread. Each test starts the modal loop, acts as the person, lets the work settle and
// then waits for the future that carries the sheet's result.
constexpr int kGeneralPage = 1110;
constexpr int kNetworkPage = 107;
constexpr int kProxyPage = 1091;
constexpr int kTimeoutEdit = 1002;

// Network holds the digits-only edit that the out-of-range test types into. Proxy has no controls
// at all, so an empty page is opened as well.
UiKit::Resources PageResources() {
  auto page = [](int id, const wchar_t* caption, std::vector<UiKit::ControlTemplate> controls) {
    return UiKit::DialogTemplate{
        id, caption, UiKit::Style::kChild, 0, 250, 150, L"MS Shell Dlg", 8, std::move(controls)};
  };
  std::vector<UiKit::DialogTemplate> dialogs{
      page(kGeneralPage, L"General",
           {{1001,
             UiKit::ControlKind::kCheckBox,
             L"Start with the desktop",
             UiKit::Style::kAutoCheckBox | UiKit::Style::kTabStop,
             {7, 7, 200, 10}}}),
      page(kNetworkPage, L"Network",
           {{kTimeoutEdit,
             UiKit::ControlKind::kEdit,
             L"",
             UiKit::Style::kDigitsOnly | UiKit::Style::kTabStop,
             {7, 7, 60, 12}}}),
      page(kProxyPage, L"Proxy", {}),
  };
  return UiKit::Resources(UiKitTesting::TestStrings(), 2001, std::move(dialogs), {}, {});
}

// What the pages did, in order, on the sheet's thread.
using Journal = std::vector<std::wstring>;

class JournalPage final : public UiKit::PropertyPage {
 public:
  JournalPage(int templateId, Journal* journal) : UiKit::PropertyPage(templateId), m_journal(journal) {}

  // A countdown: each refusal takes one off, so 1 makes the next apply fail and the one after it
  // succeed.
  int refuseApply = 0;  // how many applies to refuse
  bool refuseLeave = false;
  // The exchange keeps it within 1 to 600. It is written on the sheet's thread, so read it there.
  int timeout = 30;

 protected:
  bool OnInitDialog() override {
    Log(L"made");
    return UiKit::PropertyPage::OnInitDialog();
  }
  void DoDataExchange(UiKit::DataExchange& exchange) override {
    // One class serves all three pages, and only Network's template has this edit, so the other
    // two must exchange nothing.
    if (GetTemplateId() == kNetworkPage) {
      exchange.IntegerInRange(kTimeoutEdit, timeout, 1, 600);
    }
  }
  void OnSetActive() override { Log(L"opened"); }
  bool OnKillActive() override {
    // Logged before the answer is known: "left" means that the page was asked to leave, not that
    // it agreed.
    Log(L"left");
    // refuseLeave refuses without reaching the base class. In the out-of-range test it stays
    // false, so the refusal there comes from the base call.
    return !refuseLeave && UiKit::PropertyPage::OnKillActive();
  }
  bool OnApply() override {
    if (refuseApply > 0) {
      --refuseApply;
      Log(L"refused");
      return false;
    }
    Log(L"applied");
    return true;
  }
  void OnReset() override { Log(L"reset"); }

 private:
  // The entry starts with the page's own text, its caption, so that one shared journal tells the
  // pages apart, as in "General opened".
  void Log(const std::wstring& what) { m_journal->push_back(GetText() + L" " + what); }
  Journal* m_journal;
};

class PropertySheetTest : public KitTest {
 protected:
  PropertySheetTest() : KitTest(PageResources()) {
    // Made on the ui thread, which then owns the sheet. Adding a template page does not make the
    // page: GetPage gives null until it is first opened.
    sheet = ui.Call([&] {
      auto made = desktop.Create<UiKit::PropertySheet>(nullptr, 0, L"HVX Dazozuvi settings");
      // The order here fixes the tab indices the tests use: 0 is General, 1 Network, 2 Proxy.
      for (const int page : {kGeneralPage, kNetworkPage, kProxyPage}) {
        made->AddTemplatePage<JournalPage>(page, &journal);
      }
      return made;
    });
  }
  ~PropertySheetTest() override {
    // Members go in reverse order, journal first, and the pages keep a raw pointer to it.
    // Destroying the sheet here happens while both the journal and the thread still exist.
    ui.Call([&] { sheet->Destroy(); });
  }

  // Only the lookup runs on the sheet's thread. The page must have been opened before, since the
  // pointer is dereferenced unchecked; to touch the page's fields, use OnThread inside a call.
  JournalPage& Page(int index) {
    return *ui.Call([&] { return &OnThread(index); });
  }
  // The same, on the sheet's thread.
  JournalPage& OnThread(int index) { return *std::static_pointer_cast<JournalPage>(sheet->GetPage(index)); }
  // Copies the journal on the thread that writes it, so the caller compares a copy that no longer
  // changes.
  Journal Read() {
    return ui.Call([&] { return journal; });
  }
  bool Made(int index) {
    return ui.Call([&] { return sheet->GetPage(index) != nullptr; });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<UiKit::PropertySheet> sheet;
  Journal journal;  // the sheet's thread
};

TEST_F(PropertySheetTest, OkAppliesOnlyThePagesThatWereOpened) {
  std::future<int> result = ShowModal(ui, sheet);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 1));
  Settle();
  EXPECT_FALSE(Made(2));
  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultOk));

  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), UiKit::kResultOk);
  // OK first asks the open page to leave, then applies the made pages in tab order. General is
  // applied although it is no longer the open one.
  EXPECT_EQ(Read(), (Journal{L"General made", L"General opened", L"General left", L"Network made", L"Network opened",
                             L"Network left", L"General applied", L"Network applied"}));
  EXPECT_FALSE(Made(2));
}

TEST_F(PropertySheetTest, TheSheetShowsEveryTabTitleAndTheOpenPageOnly) {
  std::future<int> result = ShowModal(ui, sheet);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 2));
  Settle();

  const auto shown = user.Read(desktop, sheet->GetId());
  EXPECT_EQ(shown->className, L"PropertySheet");
  EXPECT_EQ(shown->text, L"HVX Dazozuvi settings");
  // Every tab has its title, also that of the page never made.
  EXPECT_EQ(shown->items, (std::vector<std::wstring>{L"General", L"Network", L"Proxy"}));
  // Going straight to tab 2 skips Network, so only pages 0 and 2 may be looked up below.
  EXPECT_FALSE(Made(1));
  EXPECT_EQ(shown->selection, 2);
  EXPECT_FALSE(user.Read(desktop, Page(0).GetId())->visible);
  EXPECT_TRUE(user.Read(desktop, Page(2).GetId())->visible);
  // Tabs count from 0, so with three pages index 3 is past the end.
  EXPECT_FALSE(user.ClickTab(desktop, sheet->GetId(), 3));
  ASSERT_TRUE(user.PressEscape(desktop, sheet->GetId()));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
}

TEST_F(PropertySheetTest, APageThatRefusesToApplyIsOpenedAndTheSheetStays) {
  std::future<int> result = ShowModal(ui, sheet);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 1));
  Settle();
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 0));
  Settle();
  // Set on the sheet's thread, which also reads and lowers the counter. Network exists by now
  // because its tab was opened above.
  ui.Call([&] { OnThread(1).refuseApply = 1; });
  ASSERT_TRUE(user.PressEnter(desktop, sheet->GetId()));
  Settle();

  // A wait of zero only asks whether the loop has ended; a timeout means that the sheet is still
  // open.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(user.Read(desktop, sheet->GetId())->selection, 1);
  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultOk));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), UiKit::kResultOk);
  const Journal journal = Read();
  // General is applied twice: its first apply had already succeeded when Network refused.
  EXPECT_EQ(journal,
            (Journal{L"General made", L"General opened", L"General left", L"Network made", L"Network opened",
                     L"Network left", L"General opened",
                     // Enter: General is left and applied, Network refuses and is opened.
                     L"General left", L"General applied", L"Network refused", L"General left", L"Network opened",
                     // OK again: both apply.
                     L"Network left", L"General applied", L"Network applied"}));
}

TEST_F(PropertySheetTest, APageWithAValueOutOfRangeKeepsItsTabAndTheSheetOpen) {
  std::future<int> result = ShowModal(ui, sheet);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 1));
  Settle();
  // Fetched after the tab is opened, because the page has no window before. Typing goes to the
  // page's window, tab and button clicks to the sheet's.
  const UiKit::WindowId network = Page(1).GetId();
  user.QueueAnswer(UiKit::kResultOk);  // the box that says the value is out of range
  ASSERT_TRUE(user.Type(desktop, network, kTimeoutEdit, L"9999"));
  // The click itself is delivered and reported as done; that the page refused shows only in the
  // selection, which stays at 1.
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), 0));
  Settle();
  EXPECT_EQ(user.Read(desktop, sheet->GetId())->selection, 1);
  EXPECT_EQ(user.Boxes().size(), 1u);

  // 45 lies within 1 to 600, unlike 9999, so the page can now be left and the exchange replaces
  // the initial 30.
  ASSERT_TRUE(user.Type(desktop, network, kTimeoutEdit, L"45"));
  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultOk));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), UiKit::kResultOk);
  EXPECT_EQ(ui.Call([&] { return OnThread(1).timeout; }), 45);
}

TEST_F(PropertySheetTest, ApplyFollowsThePagesChangesAndCancelResetsTheMadePagesApplyingNone) {
  std::future<int> result = ShowModal(ui, sheet);
  EXPECT_FALSE(user.ReadControl(desktop, sheet->GetId(), UiKit::kApplyNowId)->enabled);
  ui.Call([&] { OnThread(0).SetModified(); });
  EXPECT_TRUE(user.ReadControl(desktop, sheet->GetId(), UiKit::kApplyNowId)->enabled);
  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kApplyNowId));
  Settle();
  // A successful apply clears the change, so the button is disabled again while the modal loop
  // goes on.
  EXPECT_FALSE(user.ReadControl(desktop, sheet->GetId(), UiKit::kApplyNowId)->enabled);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultCancel));
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
  // Apply asks the page to leave but keeps it open, hence no second "opened". Cancel resets
  // General, the one page made, without asking it to leave.
  EXPECT_EQ(Read(),
            (Journal{L"General made", L"General opened", L"General left", L"General applied", L"General reset"}));
}

}  // namespace
}  // namespace UiKitTests
