// The New Filespace dialog on the screen: the service's page (the web stand-in's) shows inside the dialog,
// reached with the organization and the login ticket; a click on the page makes it close its window, at once
// or from the page the click went on to, which ends the dialog. Where the web engine cannot be loaded the page goes to
// the browser and the dialog waits for Done. Either way the dialog's title bar shows the program's icon.

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "common/DisplayText.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "manager/core/tests/BrowserOpenerStandIn.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/SyncDialogs.h"
#include "testing/WebStandIn.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/gtk/tests/XLooks.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace GtkTests {
namespace {

constexpr const wchar_t* kCaption = L"HVX Dazozuvi - New Filespace";
// The stand-in's page: a button over its upper half, a text field over its lower half.
constexpr const wchar_t* kPageTitle = L"Create a filespace";

Testing::WebStandIn::Options PlainHttp() {
  Testing::WebStandIn::Options options;
  options.https = false;  // the test CA is no CA of the web engine
  return options;
}

// The files under `folder` whose bytes hold `text`.
std::vector<std::filesystem::path> FilesHolding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) {
        found.push_back(entry.path());
      }
    }
  }
  return found;
}

class NewFilespaceShownTest : public GtkTest {
 protected:
  // The user's cache, data and settings folders are the test's own: what the web engine keeps there can be
  // read (GLib takes them once, at their first use, so before the presenter starts).
  void SetUp() override {
    resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
    for (const char* folder : {"cache", "data", "config"}) {
      std::filesystem::create_directories(m_home.path() / folder);
    }
    GtkTest::SetUp();
  }

  // A test that failed midway closes the dialog before its thread goes.
  void TearDown() override {
    if (returned.valid() && !Ended()) {
      if (const std::shared_ptr<UiKit::Window> dialog = Dialog()) {
        dialog->Post({UiKit::kCloseMessage, 0, 0});
      }
      returned.wait_for(kWait);
    }
    GtkTest::TearDown();
  }

  // Runs the dialog for `url` on the UI thread, as the manager does.
  void Run(const std::wstring& url) {
    auto result = std::make_shared<std::promise<int>>();
    returned = result->get_future();
    ui.Run([this, result, url] {
      try {
        result->set_value(ManagerUi::RunCreateFilespaceDialog(*desktop, url));
      } catch (...) {
        result->set_exception(std::current_exception());
      }
    });
  }
  bool Ended() { return returned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  // The dialog while it is on the desktop.
  std::shared_ptr<UiKit::Window> Dialog() {
    for (const auto& window : desktop->TopLevelWindows()) {
      if (window->ReadSnapshot()->text == kCaption) {
        return window;
      }
    }
    return nullptr;
  }
  // The dialog's control `id`, waited for; null when the dialog has none.
  std::shared_ptr<UiKit::Window> Control(int id) {
    std::shared_ptr<UiKit::Window> found;
    EXPECT_TRUE(TestSupport::Eventually([&] { return Dialog() != nullptr; }, kWait));
    if (const std::shared_ptr<UiKit::Window> dialog = Dialog()) {
      ui.Call([&] { found = dialog->GetChild(id); });
    }
    return found;
  }

  // Shows the dialog for the stand-in's page and waits until the page has loaded; the page's control.
  std::shared_ptr<UiKit::Window> ShowPage(const Testing::WebStandIn& service, const std::wstring& ticket,
                                          const std::wstring& more = L"") {
    Run(BuildQueryUrl(Common::FromUtf8(service.BaseUrl() + "/api/"), L"createfilespace.php",
                      {{L"orgID", L"org-1"}, {L"ticket", ticket}}) +
        more);
    m_dialog = ShownWindow(kCaption);
    const std::shared_ptr<UiKit::Window> page = Control(ManagerUi::HVXDlgCreateFilespace::kPageId);
    EXPECT_TRUE(page) << "no page in the dialog";
    EXPECT_TRUE(page && TestSupport::Eventually(
                            [&] {
                              const std::optional<UiGtk::ShownState> state = presenter->InspectForTest(page->GetId());
                              return state && state->text == kPageTitle;
                            },
                            kWait))
        << "the page never loaded";
    return page;
  }
  // The title bar of the dialog's X window `window` shows the program's icon, as the manager's other windows
  // do: the dialog named none, and the desktop showed a stranger's.
  void ExpectTheProgramsIcon(unsigned long window) {
    const UiKit::IconImage expected =
        UiKit::DrawIcon(resources.GetIcon(GetApplicationIconId()), UiGtk::kWindowIconSize);
    std::optional<TitleBarIcon> icon;
    EXPECT_TRUE(TestSupport::Eventually([&] { return (icon = TitleBarIconOf(window)).has_value(); }, kWait))
        << "the title bar shows no icon of the program's";
    if (icon) {
      EXPECT_EQ(icon->width, expected.width);
      EXPECT_EQ(icon->height, expected.height);
      EXPECT_TRUE(icon->pixels == expected.pixels) << "another picture";
    }
  }
  // Clicks the page at the middle of its width and `fromTop` of its height.
  void ClickPage(const std::shared_ptr<UiKit::Window>& page, double fromTop) {
    const UiGtk::ScreenRect rect = Locate(page->GetId());
    ASSERT_TRUE(ClickAt(rect.x + rect.width / 2, rect.y + static_cast<int>(rect.height * fromTop)));
  }

  TestSupport::TempFolder m_home{"hvx-new-filespace-home"};
  TestSupport::ScopedEnv m_cache{"XDG_CACHE_HOME", (m_home.path() / "cache").string()};
  TestSupport::ScopedEnv m_data{"XDG_DATA_HOME", (m_home.path() / "data").string()};
  TestSupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_home.path() / "config").string()};
  UiKitTesting::TaskThread ui{"new-filespace-ui"};
  std::future<int> returned;
  unsigned long m_dialog = 0;  // the dialog's X window
};

TEST_F(NewFilespaceShownTest, TheServicesPageShowsInTheDialogAndClosingItsWindowEndsTheDialog) {
  Testing::WebStandIn service(PlainHttp());
  ASSERT_TRUE(presenter->CanShowWebPages()) << "the web engine " << webPageLibrary << " did not load";
  const std::shared_ptr<UiKit::Window> page = ShowPage(service, L"T0k+en/==");
  ASSERT_TRUE(page);
  ASSERT_NE(m_dialog, 0U);
  // The page was asked for once, by this process, with the organization and the ticket as the address has
  // them.
  std::vector<Testing::RecordedRequest> asked = service.Requests().OfMethod("createfilespace.php");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/api/createfilespace.php?orgID=org-1&ticket=T0k%2Ben%2F%3D%3D");
  // The page fills the dialog.
  WaitUntilSettled(page->GetId());
  const UiGtk::ScreenRect pageRect = Locate(page->GetId());
  const std::optional<WindowPlace> dialogPlace = PlaceOfWindow(m_dialog);
  ASSERT_TRUE(dialogPlace);
  EXPECT_GE(pageRect.width, dialogPlace->width - 2);
  EXPECT_GE(pageRect.height, dialogPlace->height - 4);
  EXPECT_FALSE(Ended());
  ExpectTheProgramsIcon(m_dialog);

  // The person creates the filespace: the page goes on to its "created" form, which closes the window (a
  // call WebKit itself ignores once the page moved on), and the dialog ends.
  ASSERT_TRUE(RepeatUntil([&] { ClickPage(page, 0.25); }, [&] { return Ended(); }));
  EXPECT_EQ(returned.get(), UiKit::kResultOk);
  EXPECT_FALSE(Dialog()) << "the dialog stayed";
  asked = service.Requests().OfMethod("createfilespace.php");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].target, "/api/createfilespace.php?orgID=org-1&ticket=T0k%2Ben%2F%3D%3D&created=1");
  // The pages' addresses held the ticket: no cache, history or site data of the web engine keeps them. The
  // engine writes its cache a moment after a page came, from another process.
  std::vector<std::filesystem::path> kept;
  EXPECT_FALSE(TestSupport::Eventually([&] { return !(kept = FilesHolding(m_home.path(), "T0k")).empty(); },
                                       std::chrono::seconds(5)))
      << testing::PrintToString(kept);
}

TEST_F(NewFilespaceShownTest, APageThatClosesItsWindowAtOnceEndsTheDialog) {
  Testing::WebStandIn service(PlainHttp());
  const std::shared_ptr<UiKit::Window> page = ShowPage(service, L"t1", L"&close=now");
  ASSERT_TRUE(page);
  WaitUntilSettled(page->GetId());
  ASSERT_TRUE(RepeatUntil([&] { ClickPage(page, 0.25); }, [&] { return Ended(); }));
  EXPECT_EQ(returned.get(), UiKit::kResultOk);
  EXPECT_EQ(service.Requests().OfMethod("createfilespace.php").size(), 1u);
}

TEST_F(NewFilespaceShownTest, EnterAndEscapeInThePageStayWithThePage) {
  Testing::WebStandIn service(PlainHttp());
  const std::shared_ptr<UiKit::Window> page = ShowPage(service, L"t1");
  ASSERT_TRUE(page);
  auto focused = [&] {
    const std::optional<UiGtk::ShownState> state = presenter->InspectForTest(page->GetId());
    return state && state->focused;
  };
  ASSERT_TRUE(RepeatUntil(
      [&] {
        ClickPage(page, 0.75);  // the page's text field
        FocusWindow(m_dialog);
      },
      focused));
  ASSERT_TRUE(Type("projects"));
  ASSERT_TRUE(PressKey("Return"));
  ASSERT_TRUE(PressKey("Escape"));
  // Neither reached the dialog's buttons; the page still shows.
  EXPECT_FALSE(TestSupport::Eventually([&] { return Ended(); }, std::chrono::seconds(3)));
  // The picture of the page in the dialog (the engine paints it here, once the window had the focus).
  Screenshot(m_dialog, "typed");
}

TEST_F(NewFilespaceShownTest, WithoutTheWebEngineThePageGoesToTheBrowserAndTheDialogWaitsForDone) {
  // This presenter finds no web engine.
  GtkTest::TearDown();
  webPageLibrary = "libhvx-no-such-web-engine.so.0";
  GtkTest::SetUp();
  ASSERT_FALSE(presenter->CanShowWebPages());
  TestSupport::TempFolder temp("hvx-new-filespace-shown");
  BrowserOpenerStandIn opener(temp.path());

  Run(L"https://service.test/api/createfilespace.php?orgID=org-1&ticket=T0k");
  const unsigned long shown = ShownWindow(kCaption);
  ASSERT_NE(shown, 0U);
  const std::string arguments = opener.WaitForArguments();
  ASSERT_FALSE(arguments.empty()) << "the browser was not started";
  EXPECT_EQ(arguments.find("T0k"), std::string::npos) << "the ticket on a command line: " << arguments;
  EXPECT_FALSE(Control(ManagerUi::HVXDlgCreateFilespace::kPageId)) << "a page in the dialog";
  Screenshot(shown, "in-the-browser");
  ExpectTheProgramsIcon(shown);

  const std::shared_ptr<UiKit::Window> done = Control(UiKit::kResultOk);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->ReadSnapshot()->text, L"Done");
  ASSERT_TRUE(RepeatUntil([&] { ClickOn(done->GetId()); }, [&] { return Ended(); }));
  EXPECT_EQ(returned.get(), UiKit::kResultOk);
}

}  // namespace
}  // namespace GtkTests
