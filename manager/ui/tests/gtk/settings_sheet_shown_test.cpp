// The settings sheet on the screen: its three pages under their tabs, and a value typed into the Network
// page reaching the settings store by OK. Screenshots of each page are kept.

#include <future>

#include "ipc/Edition.h"
#include "ipc/EditionRegistryAccessors.h"
#include "ipc/tests/registry_test_support.h"
#include "manager/core/Settings.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/SettingsSheet.h"
#include "testing/support/ScopedEnvironment.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/MemorySecretStore.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace GtkTests {
namespace {

constexpr int kApiTimeout = 1036;

class SettingsSheetShownTest : public GtkTest {
 protected:
  SettingsSheetShownTest() : config("XDG_CONFIG_HOME", (hives.Folder() / "config").string()) {}

  void SetUp() override {
    resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    store->WriteUserDword(L"ApiTimeout", 7);
    auto services = std::make_shared<HVXUi::SettingsSheetServices>();
    services->settings = std::make_shared<Settings>(store, Settings::Edition::Desktop);
    services->secrets = std::make_shared<UiKitTesting::MemorySecretStore>();
    services->systemProxies = [](const std::string&) { return std::vector<std::string>(); };
    services->serviceUrl = [] { return std::wstring(L"https://hvx.example/"); };
    sheet = ui.Call([&] { return desktop->Create<HVXUi::CDlgSettings>(nullptr, 0, services); });
    ui.Run([this] {
      result.set_value(sheet->DoModal());
      modalEnded = true;
    });
    shown = ShownWindow(L"HVX Dazozuvi");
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

  std::shared_ptr<UiKit::Window> PageControl(int index, int id) {
    return ui.Call([&]() -> std::shared_ptr<UiKit::Window> {
      const auto page = sheet->GetPage(index);
      return page ? page->GetChild(id) : nullptr;
    });
  }
  bool ClickTab(int index) {
    return RepeatUntil(
        [&] {
          std::optional<UiGtk::ScreenRect> tab;
          ASSERT_TRUE(TestSupport::Eventually(
              [&] { return (tab = presenter->LocatePartForTest(sheet->GetId(), index)).has_value(); }, kWait));
          ClickAt(tab->x + tab->width / 2, tab->y + tab->height / 2);
        },
        [&] { return ShownNow(sheet).selection == index; });
  }

  RegistryTestSupport::TempHives hives;
  TestSupport::ScopedEnv config;
  ScopedQuillonEditionForTest desktopEdition{false};
  std::shared_ptr<IRegistryAccessor> store = std::make_shared<CHVXERegistryAccessor>(hives.DesktopRegistry());
  UiKitTesting::TaskThread ui{"settings-ui"};
  std::shared_ptr<HVXUi::CDlgSettings> sheet;
  std::atomic<bool> modalEnded{false};
  std::promise<int> result;
  unsigned long shown = 0;
};

TEST_F(SettingsSheetShownTest, TheThreePagesShowAndATypedValueIsSaved) {
  const UiGtk::ShownState state = ShownNow(sheet);
  EXPECT_EQ(state.items, (std::vector<std::wstring>{L"General", L"Network", L"Proxy"}));
  EXPECT_EQ(ShownNow(PageControl(0, HVXUi::CPropPageGeneral::kShowHidden)).text, L"Show hidden files and folders");
  Screenshot(shown, "general");

  ASSERT_TRUE(ClickTab(2));
  EXPECT_EQ(ShownNow(PageControl(2, HVXUi::CPropPageProxy::kSystemProxy)).text, L"Use system settings");
  EXPECT_TRUE(ShownNow(PageControl(2, HVXUi::CPropPageProxy::kSystemProxy)).active);
  EXPECT_FALSE(ShownNow(PageControl(2, HVXUi::CPropPageProxy::kHost)).sensitive);
  Screenshot(shown, "proxy");

  ASSERT_TRUE(ClickTab(1));
  const std::shared_ptr<UiKit::Window> timeout = PageControl(1, kApiTimeout);
  EXPECT_EQ(ShownNow(timeout).text, L"7");
  FocusControl(shown, timeout->GetId());
  ASSERT_TRUE(PressKey("ctrl+a"));
  ASSERT_TRUE(Type("120"));
  ASSERT_TRUE(TestSupport::Eventually([&] { return timeout->ReadSnapshot()->text == L"120"; }, kWait))
      << Common::ToUtf8(timeout->ReadSnapshot()->text);
  Screenshot(shown, "network");

  std::future<int> ended = result.get_future();
  ASSERT_TRUE(RepeatUntil([&] { ClickOn(ui.Call([&] { return sheet->GetChild(UiKit::kResultOk); })->GetId()); },
                          [&] { return ended.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(ended.get(), UiKit::kResultOk);
  EXPECT_EQ(store->ReadUserDword(L"ApiTimeout"), 120u);
}

}  // namespace
}  // namespace GtkTests
