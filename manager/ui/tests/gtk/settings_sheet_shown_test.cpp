// The settings sheet on the screen: its three pages under their tabs, and a value typed into the Network
// page reaching the settings store by OK. Screenshots of each page are kept.

#include <cstdio>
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
    // Held, the screen sees the sheet only once it is built and visible, pages and all, as a busy screen
    // thread does.
    const auto release = std::make_shared<std::promise<void>>();
    if (holdTheScreenWhileTheSheetIsMade) {
      const auto held = std::make_shared<std::promise<void>>();
      presenter->RunOnGtkThread([held, waited = release->get_future().share()] {
        held->set_value();
        waited.wait();
      });
      held->get_future().wait();
    }
    sheet = ui.Call([&] { return desktop->Create<HVXUi::CDlgSettings>(nullptr, 0, services); });
    ui.Run([this] {
      result.set_value(sheet->DoModal());
      modalEnded = true;
    });
    if (holdTheScreenWhileTheSheetIsMade) {
      EXPECT_TRUE(TestSupport::Eventually([&] { return ui.Call([&] { return sheet->IsVisible(); }); }, kWait));
      release->set_value();
    }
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
  bool holdTheScreenWhileTheSheetIsMade = false;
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

// The sheet came up with its lower edge below a screen 800 pixels high: GTK centred it at the size it had
// when it was first shown, before its pages were in it, and it then grew downwards. Made whole before the
// screen sees it, it is centred at the size its pages give it, and lies whole on the screen.
class SettingsSheetPlacedTest : public SettingsSheetShownTest {
 protected:
  SettingsSheetPlacedTest() { holdTheScreenWhileTheSheetIsMade = true; }
};

TEST_F(SettingsSheetPlacedTest, TheSheetIsCentredAtTheSizeItsPagesGiveIt) {
  const CommandResult screen = RunCommand({"timeout", kToolTimeout, "xdotool", "getdisplaygeometry"});
  int screenWidth = 0;
  int screenHeight = 0;
  ASSERT_EQ(std::sscanf(screen.output.c_str(), "%d %d", &screenWidth, &screenHeight), 2) << screen.output;
  const std::optional<WindowPlace> place = PlaceOfWindow(shown);
  ASSERT_TRUE(place);
  ScreenshotOfScreen("placed");
  EXPECT_GT(place->height, 300) << "the sheet shows without its pages";
  EXPECT_GE(place->y, 0);
  EXPECT_LE(place->y + place->height, screenHeight)
      << "the sheet, " << place->height << " pixels high, lies at " << place->y;
  EXPECT_NEAR(place->x + place->width / 2.0, screenWidth / 2.0, 2);
  EXPECT_NEAR(place->y + place->height / 2.0, screenHeight / 2.0, 2);
}

}  // namespace
}  // namespace GtkTests
