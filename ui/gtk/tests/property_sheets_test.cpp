// Property sheets on the screen: a GtkNotebook with the sheet's tabs over its pages, and OK, Cancel and
// Apply. A click on a tab asks the sheet, which may keep the open page; the buttons reach the sheet as
// their commands.

#include <future>

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/kit/PropertySheet.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace GtkTests {
namespace {

constexpr int kGeneralPage = 1110;
constexpr int kNetworkPage = 107;
constexpr int kProxyPage = 1091;
constexpr int kStartCheck = 1001;
constexpr int kTimeoutEdit = 1002;

UiKit::Resources SheetResources() {
  auto page = [](int id, const wchar_t* caption, std::vector<UiKit::ControlTemplate> controls) {
    return UiKit::DialogTemplate{
        id, caption, UiKit::Style::kChild, 0, 220, 90, L"MS Shell Dlg", 8, std::move(controls)};
  };
  std::vector<UiKit::DialogTemplate> dialogs{
      page(kGeneralPage, L"General",
           {{kStartCheck,
             UiKit::ControlKind::kCheckBox,
             L"Start with the desktop",
             UiKit::Style::kAutoCheckBox | UiKit::Style::kTabStop,
             {7, 7, 200, 10}}}),
      page(kNetworkPage, L"Network",
           {{kTimeoutEdit,
             UiKit::ControlKind::kEdit,
             L"30",
             UiKit::Style::kDigitsOnly | UiKit::Style::kTabStop,
             {7, 7, 60, 12}}}),
      page(kProxyPage, L"Proxy", {}),
  };
  return UiKit::Resources(UiKitTesting::TestStrings(), 2001, std::move(dialogs), {}, {});
}

// What the pages did, written on the sheet's thread and read by the test.
class Journal {
 public:
  void Note(std::string event) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(std::move(event));
  }
  bool Has(const std::string& event) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_events;  // guarded by m_lock
};

// A page that has changes once its check box is clicked, and records what the sheet asks of it.
class SettingsPage final : public UiKit::PropertyPage {
 public:
  SettingsPage(int templateId, Journal* journal) : UiKit::PropertyPage(templateId), m_journal(journal) {}

  std::atomic<bool> refuseLeave{false};

 protected:
  bool OnKillActive() override {
    Note(L"left");
    return !refuseLeave && UiKit::PropertyPage::OnKillActive();
  }
  bool OnApply() override {
    Note(L"applied");
    return true;
  }
  void OnReset() override { Note(L"reset"); }
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kCommandMessage && UiKit::CommandId(message.wParam) == kStartCheck) {
      SetModified(true);
    }
    return UiKit::PropertyPage::WindowProc(message);
  }

 private:
  void Note(const std::wstring& what) { m_journal->Note(Common::ToUtf8(GetText() + L" " + what)); }
  Journal* m_journal;
};

class PropertySheetsTest : public GtkTest {
 protected:
  void SetUp() override {
    resources = SheetResources();
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    sheet = ui.Call([&] {
      auto made = desktop->Create<UiKit::PropertySheet>(nullptr, 0, L"HVX Dazozuvi settings");
      for (const int page : {kGeneralPage, kNetworkPage, kProxyPage}) {
        made->AddTemplatePage<SettingsPage>(page, &journal);
      }
      return made;
    });
    ui.Run([this] {
      result.set_value(sheet->DoModal());
      modalEnded = true;
    });
    shown = ShownWindow(L"HVX Dazozuvi settings");
    WaitUntilSettled(sheet->GetId());
  }

  void TearDown() override {
    KeepEndScreenshots();
    if (sheet) {
      ui.Call([&] { sheet->Destroy(); });
      // The sheet's modal loop looks at the sheet once more after the destruction it handled: the fixture,
      // which holds the sheet, goes only once that loop has returned.
      EXPECT_TRUE(TestSupport::Eventually([&] { return modalEnded.load(); }, kWait));
    }
    GtkTest::TearDown();
  }

  std::shared_ptr<UiKit::Window> Button(int id) {
    return ui.Call([&] { return sheet->GetChild(id); });
  }
  SettingsPage& Page(int index) {
    return *ui.Call([&] { return std::static_pointer_cast<SettingsPage>(sheet->GetPage(index)); });
  }
  std::shared_ptr<UiKit::Window> PageControl(int index, int id) {
    return ui.Call([&] { return sheet->GetPage(index)->GetChild(id); });
  }
  bool ClickTab(int index, const std::function<bool()>& reached) {
    return RepeatUntil(
        [&] {
          std::optional<UiGtk::ScreenRect> tab;
          ASSERT_TRUE(TestSupport::Eventually(
              [&] { return (tab = presenter->LocatePartForTest(sheet->GetId(), index)).has_value(); }, kWait));
          ClickAt(tab->x + tab->width / 2, tab->y + tab->height / 2);
        },
        reached);
  }
  bool ClickButton(int id, const std::function<bool()>& reached) {
    return RepeatUntil([&] { ClickOn(Button(id)->GetId()); }, reached);
  }
  bool Noted(const std::string& event) { return journal.Has(event); }

  UiKitTesting::TaskThread ui{"settings-ui"};
  Journal journal;
  std::shared_ptr<UiKit::PropertySheet> sheet;
  std::promise<int> result;
  std::atomic<bool> modalEnded{false};
  unsigned long shown = 0;
};

TEST_F(PropertySheetsTest, ShowsTheTabsTheOpenPageAndOkCancelApply) {
  const UiGtk::ShownState state = ShownNow(sheet);
  EXPECT_EQ(state.text, L"HVX Dazozuvi settings");
  EXPECT_EQ(state.items, (std::vector<std::wstring>{L"General", L"Network", L"Proxy"}));
  EXPECT_EQ(state.selection, 0);
  EXPECT_EQ(ShownNow(PageControl(0, kStartCheck)).text, L"Start with the desktop");
  Locate(PageControl(0, kStartCheck)->GetId());
  EXPECT_EQ(ShownNow(Button(UiKit::kResultOk)).text, L"OK");
  EXPECT_EQ(ShownNow(Button(UiKit::kResultCancel)).text, L"Cancel");
  const UiGtk::ShownState apply = ShownNow(Button(UiKit::kApplyNowId));
  EXPECT_EQ(apply.text, L"_Apply");
  EXPECT_FALSE(apply.sensitive);  // nothing changed yet
  // The buttons sit under the pages in the sheet's order.
  const UiGtk::ScreenRect ok = Locate(Button(UiKit::kResultOk)->GetId());
  const UiGtk::ScreenRect cancel = Locate(Button(UiKit::kResultCancel)->GetId());
  const UiGtk::ScreenRect applyRect = Locate(Button(UiKit::kApplyNowId)->GetId());
  EXPECT_LT(ok.x, cancel.x);
  EXPECT_LT(cancel.x, applyRect.x);
  EXPECT_GT(ok.y, Locate(PageControl(0, kStartCheck)->GetId()).y);
}

TEST_F(PropertySheetsTest, AClickOnATabOpensThePageThroughTheSheet) {
  ASSERT_TRUE(ClickTab(1, [&] { return ShownNow(sheet).selection == 1; }));
  EXPECT_TRUE(TestSupport::Eventually([&] { return Noted("General left"); }, kWait));
  // The page was made when first opened, and its controls are on the screen.
  EXPECT_EQ(ShownNow(PageControl(1, kTimeoutEdit)).text, L"30");
  Locate(PageControl(1, kTimeoutEdit)->GetId());
  Screenshot(shown, "network");
}

TEST_F(PropertySheetsTest, APageThatRefusesToBeLeftKeepsItsTab) {
  Page(0).refuseLeave = true;
  ASSERT_TRUE(ClickTab(2, [&] { return Noted("General left"); }));
  // GTK took the click before it was posted, and the sheet changed nothing: the notebook never left the
  // open page by itself.
  const std::optional<UiGtk::ShownState> state = presenter->InspectForTest(sheet->GetId());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->selection, 0);
  EXPECT_EQ(ui.Call([&] { return sheet->GetActiveIndex(); }), 0);
}

TEST_F(PropertySheetsTest, ApplyFollowsThePagesChangesAndOkEndsTheSheet) {
  ASSERT_TRUE(RepeatUntil([&] { ClickOn(PageControl(0, kStartCheck)->GetId()); },
                          [&] { return ShownNow(Button(UiKit::kApplyNowId)).sensitive; }));
  ASSERT_TRUE(ClickButton(UiKit::kApplyNowId, [&] { return Noted("General applied"); }));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !ShownNow(Button(UiKit::kApplyNowId)).sensitive; }, kWait));

  std::future<int> ended = result.get_future();
  ASSERT_TRUE(ClickButton(UiKit::kResultOk, [&] { return ended.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(ended.get(), UiKit::kResultOk);
  EXPECT_TRUE(TestSupport::Eventually([&] { return !ShownNow(sheet).visible; }, kWait));
}

TEST_F(PropertySheetsTest, CancelResetsTheMadePagesAndEndsTheSheet) {
  std::future<int> ended = result.get_future();
  ASSERT_TRUE(ClickButton(UiKit::kResultCancel, [&] { return ended.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(ended.get(), UiKit::kResultCancel);
  EXPECT_TRUE(TestSupport::Eventually([&] { return Noted("General reset"); }, kWait));
}

}  // namespace
}  // namespace GtkTests
