// The real hvxmanager on a desktop of the test's own: the X display of the test run, a private session bus
// with a panel's StatusNotifierWatcher and gnome-keyring on it, and the web service stand-in. xdotool types
// and clicks as a person would, the panel's side of the tray protocol reads and clicks the tray menu, and
// a screenshot of each step is kept in "screenshots" beside the test's output.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "common/SecretStore.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/ServiceAddress.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/app/tests/ProgramRun.h"
#include "manager/ui/ManagerResources.h"
#include "platform/SingleInstance.h"
#include "platform/WindowLocator.h"
#include "testing/WebStandIn.h"
#include "testing/support/ScopedEnvironment.h"
#include "ui/gtk/DrawnOps.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/gtk/tests/KeyringSession.h"
#include "ui/gtk/tests/TrayBus.h"
#include "ui/gtk/tests/XDisplay.h"
#include "ui/gtk/tests/XLooks.h"
#include "ui/kit/Drawing.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace GtkTests;

constexpr char kPassword[] = "desk-top-Secret-42";
constexpr char kLoginTitle[] = "Login to Quorlane";
constexpr char kSyncFoldersTitle[] = "HVX Dazozuvi - Synchronized Folders";
constexpr char kLogTitle[] = "HVX Dazozuvi - Synchronization Log";
constexpr char kAboutTitle[] = "HVX Dazozuvi - About";
constexpr char kReplaceTitle[] = "Confirm file replacing";
constexpr char kCopyingTitle[] = "Copying...";
constexpr char kProductTitle[] = "HVX Dazozuvi";
constexpr char kSyncErrorTip[] = "Sync error. Please see log for more information";
constexpr char kLoggedInIcon[] = "hvx-1030";
constexpr char kErrorIcon[] = "hvx-1082";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether two pictures of one window differ inside the part given in fractions of its width and height
// (a list's rows, away from a blinking caret).
struct Part {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
};
bool Differ(const std::optional<Picture>& a, const std::optional<Picture>& b, Part part = {}) {
  if (!a || !b || a->width != b->width || a->height != b->height) {
    return a.has_value() && b.has_value();
  }
  for (int y = static_cast<int>(part.top * a->height); y < static_cast<int>(part.bottom * a->height); ++y) {
    for (int x = static_cast<int>(part.left * a->width); x < static_cast<int>(part.right * a->width); ++x) {
      const Picture::Rgb one = a->At(x, y);
      const Picture::Rgb other = b->At(x, y);
      if (one.r != other.r || one.g != other.g || one.b != other.b) {
        return true;
      }
    }
  }
  return false;
}
// Where the log window's rows are drawn: below its header, above the buttons, away from the search line.
constexpr Part kLogRows{0.05, 0.15, 0.6, 0.85};

bool IsColour(const Picture::Rgb& pixel, UiKit::Colour colour) {
  return pixel.r == static_cast<int>((colour >> 16) & 0xFF) && pixel.g == static_cast<int>((colour >> 8) & 0xFF) &&
         pixel.b == static_cast<int>(colour & 0xFF);
}

// A synchronized folder's row as the screen draws it, found by its pixels (in the window's picture): the
// automatic-sync box by its frame, the two links by their underlines in the link colour, the status link
// above the remove link. `scale` is the row's logical pixel on the screen, from the box's side (13).
struct RowOnScreen {
  int boxX = 0;
  int boxY = 0;
  int boxSide = 0;
  int statusX = 0;
  int statusY = 0;  // the status link's underline
  int removeX = 0;
  int removeY = 0;
  double Scale() const { return boxSide / 13.0; }
};
std::optional<RowOnScreen> FindFolderRow(const std::optional<Picture>& picture) {
  if (!picture) {
    return std::nullopt;
  }
  const Picture& shot = *picture;
  // A run of `colour` from (x, y) to the right and its length.
  const auto run = [&](int x, int y, UiKit::Colour colour) {
    int length = 0;
    while (x + length < shot.width && IsColour(shot.At(x + length, y), colour)) ++length;
    return length;
  };
  const auto down = [&](int x, int y, UiKit::Colour colour) {
    int length = 0;
    while (y + length < shot.height && IsColour(shot.At(x, y + length), colour)) ++length;
    return length;
  };
  std::optional<RowOnScreen> row;
  for (int y = 0; y < shot.height && !row; ++y) {
    for (int x = 0; x < shot.width && !row; ++x) {
      const int side = run(x, y, UiGtk::kCheckBoxFrame);
      if (side >= 10 && side <= 40 && down(x, y, UiGtk::kCheckBoxFrame) == side &&
          down(x + side - 1, y, UiGtk::kCheckBoxFrame) == side) {
        row = RowOnScreen{x, y, side};
      }
      x += std::max(side, 1) - 1;
    }
  }
  if (!row) {
    return std::nullopt;
  }
  // The underlines: the first run of the link colour of some length, below the row's top; then the next one
  // lower down.
  const UiKit::Colour link = UiKit::SystemColours().highlight;
  const int top = row->boxY - static_cast<int>(20 * row->Scale());
  bool status = false;
  for (int y = std::max(top, 0); y < shot.height && y < top + static_cast<int>(70 * row->Scale()); ++y) {
    for (int x = row->boxX; x < shot.width; ++x) {
      const int length = run(x, y, link);
      if (length >= 12 && !status) {
        row->statusX = x;
        row->statusY = y;
        status = true;
        break;
      }
      if (length >= 12 && status && y > row->statusY + 10 * row->Scale()) {
        row->removeX = x;
        row->removeY = y;
        return row;
      }
      x += std::max(length, 1) - 1;
    }
  }
  return std::nullopt;
}

// Where the parts of a synchronized folder's row lie in the window's picture, from the row found on the
// screen while its folder was in place (a missing folder's row has no box to find it by): the row's left
// and top, its logical width and the logical pixel, and the rectangles of the row's layout (its logical
// pixels, relative to the row: W the width, B = (W / 10) * 4, X0 = W - B - 100).
struct RowGeometry {
  int left = 0;
  int top = 0;
  int width = 0;  // logical
  double scale = 1;

  explicit RowGeometry(const RowOnScreen& row)
      : left(row.boxX - static_cast<int>(std::lround(5 * row.Scale()))),
        top(row.boxY - static_cast<int>(std::lround(20 * row.Scale()))),
        // The status link's text begins at X0 + B + 10 = W - 90.
        width(static_cast<int>(std::lround((row.statusX - left) / row.Scale())) + 90),
        scale(row.Scale()) {}
  int B() const { return (width / 10) * 4; }
  int X0() const { return width - B() - 100; }
  // A rectangle of the row's layout, in the picture's pixels.
  struct Pixels {
    int left;
    int top;
    int right;
    int bottom;
  };
  Pixels Rect(int l, int t, int r, int b) const {
    return {left + static_cast<int>(l * scale), top + static_cast<int>(t * scale), left + static_cast<int>(r * scale),
            top + static_cast<int>(b * scale)};
  }
  Pixels StatusText() const { return Rect(X0() - 20, 5, X0() + 50, 25); }
  Pixels StatusLink() const { return Rect(X0() + B() + 10, 5, X0() + B() + 80, 25); }
  Pixels ProgressLine() const { return Rect(X0(), 30, X0() + B(), 45); }
  Pixels CheckBox() const { return Rect(5, 20, 18, 33); }
  Pixels NextSync() const { return Rect(X0() + 20, 5, X0() + B(), 25); }
  // The status text's left half: the next synchronization's text, right-aligned beside it, never reaches
  // it.
  Pixels StatusTextStart() const { return Rect(X0() - 20, 5, X0() + 10, 25); }
};

// Whether every pixel of `part` has one colour (the row's background: nothing drawn there).
bool Uniform(const std::optional<Picture>& picture, const RowGeometry::Pixels& part) {
  if (!picture || part.left >= picture->width || part.top >= picture->height) return false;
  const Picture::Rgb first = picture->At(std::max(part.left, 0), std::max(part.top, 0));
  for (int y = std::max(part.top, 0); y < std::min(part.bottom, picture->height); ++y) {
    for (int x = std::max(part.left, 0); x < std::min(part.right, picture->width); ++x) {
      const Picture::Rgb pixel = picture->At(x, y);
      if (pixel.r != first.r || pixel.g != first.g || pixel.b != first.b) return false;
    }
  }
  return true;
}

// Whether two pictures show the same pixels in each of `parts`.
bool Same(const std::optional<Picture>& a, const std::optional<Picture>& b,
          const std::vector<RowGeometry::Pixels>& parts) {
  if (!a || !b || a->width != b->width || a->height != b->height) return false;
  for (const RowGeometry::Pixels& part : parts) {
    for (int y = std::max(part.top, 0); y < std::min(part.bottom, a->height); ++y) {
      for (int x = std::max(part.left, 0); x < std::min(part.right, a->width); ++x) {
        const Picture::Rgb one = a->At(x, y);
        const Picture::Rgb other = b->At(x, y);
        if (one.r != other.r || one.g != other.g || one.b != other.b) return false;
      }
    }
  }
  return true;
}

// A screen of the case's own, of the size given ("1280x800"): an X server the case starts, named by DISPLAY
// while it lives, so the manager and the X tools the case runs use it.
class ScreenOfItsOwn {
 public:
  explicit ScreenOfItsOwn(const std::string& size)
      : m_server({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", size + "x24"}, true),
        m_display("DISPLAY", ":" + m_server.FirstLine()) {
    EXPECT_FALSE(m_server.FirstLine().empty()) << "Xvfb did not start";
  }

 private:
  TestSupport::Beside m_server;
  TestSupport::ScopedEnv m_display;
};

// Where a window is once it has stopped moving and growing: the same place read twice, a second apart.
std::optional<WindowPlace> SettledPlaceOfWindow(unsigned long window) {
  std::optional<WindowPlace> last;
  std::optional<WindowPlace> place;
  WaitFor([&] {
    last = std::exchange(place, PlaceOfWindow(window));
    if (!last || !place) {
      return false;
    }
    if (last->x == place->x && last->y == place->y && last->width == place->width && last->height == place->height) {
      return true;
    }
    std::this_thread::sleep_for(1s);
    return false;
  });
  return place;
}

// The dialog template of a window, for the places it gives its controls.
const UiKit::DialogTemplate& TemplateOf(int id) {
  static const UiKit::Resources resources = HVXUi::MakeManagerResources([](unsigned) { return std::wstring(); });
  return resources.GetDialog(id);
}

class ManagerDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) {
      if (std::getenv("HVX_GUI_TESTS")) {
        FAIL() << "the test run promised an X display (HVX_GUI_TESTS) but DISPLAY is empty";
      }
      GTEST_SKIP() << "no X display here (scripts/test starts one)";
    }
    m_session = std::make_unique<KeyringSession>(true);
    const fs::path home = m_session->Folder() / "home";
    m_config.emplace("XDG_CONFIG_HOME", (home / "config").string());
    m_cache.emplace("XDG_CACHE_HOME", (home / "cache").string());
    m_temp.emplace("TMPDIR", home.string());
    m_watcher = std::make_unique<FakeWatcher>(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    m_panel = std::make_unique<PanelClient>(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ServeAlice(m_service, kPassword);
    m_projects = home / "Projects";
    StoreProjectsMirror(DataFolder(), m_projects, true);
  }

  void TearDown() override {
    for (auto& manager : m_managers) {
      if (!manager->Wait(std::chrono::milliseconds(0))) {
        CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
        manager->Wait(kPatience);
      }
    }
  }

  // Stops the manager with the stop tool (hvxmanagerstop); both end with status 0.
  static void StopWithTheStopTool(ManagerProcess& manager) {
    EXPECT_EQ(RunCommand({HVX_MANAGER_STOP_PATH}).status, 0);
    EXPECT_EQ(manager.Wait(kPatience), 0) << manager.Output();
  }
  // Stops the manager by the stop command on its pipe; it ends with status 0.
  static void StopThroughThePipe(ManagerProcess& manager) {
    { CHVXPipeClient stop(GetManagerPipeName(), 1, 10s); }
    EXPECT_EQ(manager.Wait(kPatience), 0) << manager.Output();
  }

  fs::path Home() const { return m_session->Folder() / "home"; }
  fs::path DataFolder() const { return Home() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1"; }

  ManagerProcess& StartManager() {
    const fs::path output = Home() / ("manager-" + std::to_string(m_managers.size() + 1) + ".out");
    m_managers.push_back(std::make_unique<ManagerProcess>(HVX_MANAGER_PATH, output, ManagerProcess::Terminal::kNone,
                                                          std::vector<std::string>{"--windows"}));
    return *m_managers.back();
  }

  // The manager's tray item as the panel knows it: the last one that registered.
  std::optional<RegisteredItem> TrayItem() {
    std::optional<RegisteredItem> item;
    WaitFor([&] {
      const std::vector<RegisteredItem> items = m_watcher->Items();
      if (!items.empty()) {
        item = items.back();
      }
      return item.has_value();
    });
    return item;
  }
  // Waits until the tray menu holds every label of `labels`; returns the menu read last.
  std::vector<ReadMenuItem> MenuWith(const std::vector<std::string>& labels) {
    std::vector<ReadMenuItem> menu;
    const bool found = WaitFor([&] {
      const std::optional<RegisteredItem> item = TrayItem();
      menu = item ? m_panel->Menu(*item).value_or(std::vector<ReadMenuItem>()) : std::vector<ReadMenuItem>();
      const std::vector<std::string> shown = MenuEntryLabels(menu);
      for (const std::string& label : labels) {
        if (std::find(shown.begin(), shown.end(), label) == shown.end()) {
          return false;
        }
      }
      return true;
    });
    EXPECT_TRUE(found) << "the tray menu reads " << ::testing::PrintToString(MenuEntryLabels(menu));
    return menu;
  }
  // The tray menu's label that reads `text` once its mnemonic marks are left out.
  std::string MenuLabel(const std::string& text) {
    std::string found;
    WaitFor([&] {
      const std::optional<RegisteredItem> item = TrayItem();
      const auto menu = item ? m_panel->Menu(*item).value_or(std::vector<ReadMenuItem>()) : std::vector<ReadMenuItem>();
      for (const std::string& label : MenuEntryLabels(menu)) {
        std::string plain;
        for (const char c : label) {
          if (c != '_' && c != '&') plain += c;
        }
        if (plain == text) {
          found = label;
        }
      }
      return !found.empty();
    });
    return found;
  }
  // A fresh user's login through the dialog, with "Remember password" on; the dialog's window, or nothing
  // when the login could not be typed. The screenshot (kept under `screenshot`) waits until the dialog is
  // drawn: typed into before, the keys may go nowhere.
  std::optional<unsigned long> LogInThroughTheDialog(ManagerProcess& manager, const char* screenshot) {
    const std::optional<unsigned long> login = FindWindowByTitle(kLoginTitle);
    EXPECT_TRUE(login) << "no login dialog; the manager wrote: " << manager.Output();
    if (login) {
      Screenshot(*login, screenshot);
    }
    const bool typed = login && FocusWindow(*login) && Type("alice") && PressKey("Tab") && Type("acme") &&
                       PressKey("Tab") && Type(kPassword) && PressKey("Return");
    EXPECT_TRUE(typed) << "the login could not be typed";
    return typed ? login : std::nullopt;
  }
  // Logs in through the dialog and opens the Settings sheet from the tray: the sheet's window, or nothing.
  // Screenshots of both are kept under `label`.
  std::optional<unsigned long> LogInAndOpenTheSettings(ManagerProcess& manager, const std::string& label) {
    if (!LogInThroughTheDialog(manager, (label + "-login").c_str())) {
      return std::nullopt;
    }
    MenuWith({"Settings...", "Log Off"});
    ClickMenu("Settings...");
    const std::optional<unsigned long> sheet = FindWindowByTitle(kProductTitle);
    if (sheet) {
      Screenshot(*sheet, label + "-sheet");
    }
    return sheet;
  }
  // A request to the running manager, on a connection of its own.
  void Send(const CHVXRequestBase& request) {
    CHVXPipeClient client(GetManagerPipeName(), 0, 10s);
    const std::shared_ptr<CHVXRequestBase> answer = client.Exchange(request);
    const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get());
    ASSERT_EQ(error, nullptr) << Common::ToUtf8(error->m_message);
  }
  // Clicks the tray menu's entry `label` once it is there and enabled. The manager publishes a new menu as
  // its state changes (a synchronization begins or ends), and the click on an entry of a menu replaced in
  // the meantime is refused: the menu is then read again and its entry clicked.
  void ClickMenu(const std::string& label) {
    const bool clicked = WaitFor([&] {
      const std::vector<ReadMenuItem> menu = MenuWith({label});
      const std::optional<RegisteredItem> item = TrayItem();
      return item && m_panel->Click(*item, MenuEntryId(menu, label));
    });
    ASSERT_TRUE(clicked) << "the tray menu's \"" << label << "\" could not be clicked";
  }

  // A property of the manager's tray item as the panel reads it.
  std::optional<std::string> TrayProperty(const std::string& name) {
    const std::optional<RegisteredItem> item = TrayItem();
    return item ? m_panel->Property(*item, name) : std::nullopt;
  }
  // Waits until the tray item shows `icon` with the tip `tip`; says what it showed when it does not.
  void ExpectTray(const std::string& icon, const std::string& tip) {
    std::optional<std::string> shownIcon;
    std::optional<std::string> shownTip;
    EXPECT_TRUE(WaitFor([&] {
      shownIcon = TrayProperty("IconName");
      shownTip = TrayProperty("Title");
      return shownIcon == icon && shownTip == tip;
    })) << "the tray showed "
        << shownIcon.value_or("no icon") << " with the tip \"" << shownTip.value_or("") << "\"";
  }
  std::string SyncLog() const { return ReadFile(DataFolder() / "sync.log"); }
  // The synchronizations the log reports finished.
  std::size_t FinishedSyncs() const { return LogCount("has completed"); }
  // How often the sync log holds `text`.
  std::size_t LogCount(const std::string& text) const {
    const std::string log = SyncLog();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  // The sync log's lines that hold `text`.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream log(SyncLog());
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // The Synchronized Folders window opened from the tray, with its one row found on the screen (its box
  // and its two links) and the window's place.
  struct FoldersWindow {
    unsigned long window = 0;
    RowOnScreen row;
    WindowPlace place;
  };
  std::optional<FoldersWindow> OpenTheFoldersWindow(ManagerProcess& manager) {
    ClickMenu("Synchronized folders...");
    const std::optional<unsigned long> window = FindWindowByTitle(kSyncFoldersTitle);
    EXPECT_TRUE(window) << manager.Output();
    if (!window) return std::nullopt;
    std::optional<RowOnScreen> row;
    EXPECT_TRUE(WaitFor([&] { return (row = FindFolderRow(Grab(*window))).has_value(); }))
        << "no row with its box and links on the screen";
    const std::optional<WindowPlace> place = SettledPlaceOfWindow(*window);
    if (!row || !place) return std::nullopt;
    return FoldersWindow{*window, *row, *place};
  }
  // Clicks the row's status link ("Sync now", "Stop sync", "Resume sync") where the screen draws it.
  static void ClickTheStatusLink(const FoldersWindow& folders) {
    ClickAt(folders.place.x + folders.row.statusX + static_cast<int>(10 * folders.row.Scale()),
            folders.place.y + folders.row.statusY - static_cast<int>(5 * folders.row.Scale()));
  }
  // Clicks the "Stop sync" link until its question shows (a click may come before the link reads so): the
  // question's window, none after five clicks.
  static std::optional<unsigned long> ClickForTheStopQuestion(const std::function<void()>& click) {
    std::optional<unsigned long> question;
    for (int attempt = 0; attempt < 5 && !question; ++attempt) {
      click();
      WaitFor(
          [&] {
            const CommandResult found =
                RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle("Stop syncing")});
            if (!found.output.empty()) question = std::stoul(found.output);
            return question.has_value();
          },
          6s);
    }
    return question;
  }
  // Where the desktop's keyring keeps alice's remembered password.
  static Common::SecretName AlicesPassword() { return {L"login", GetServiceUrl(), L"acme", L"alice"}; }
  // A login the dialog remembered before this start, with `password` in the keyring.
  static void RememberAlice(const std::string& password) {
    const std::shared_ptr<IRegistryAccessor> registry = CRegistryAccessor::instance();
    registry->WriteUserString(L"UserData1", L"alice");
    registry->WriteUserString(L"UserData2", L"acme");
    registry->WriteUserDword(L"UserData3", 1);
    // GIO's parts of this call stay on the session's shared connection, which the keyring session closes
    // at the case's end while libsecret still holds it: they are lost with it, and not this program's leak.
    // The keyring store's own tests check its calls for leaks.
    if (__lsan_disable) __lsan_disable();
    const bool stored = UiGtk::KeyringSecretStore().Store(AlicesPassword(), Common::FromUtf8(password));
    if (__lsan_enable) __lsan_enable();
    ASSERT_TRUE(stored);
  }

  // Every file below the test's folders (home, data, settings, hives) that holds the password, as UTF-8 or
  // as UTF-16.
  std::vector<std::string> FilesHoldingThePassword() const {
    std::string utf16;
    for (const char c : std::string(kPassword)) {
      utf16 += c;
      utf16 += '\0';
    }
    std::vector<std::string> found;
    for (const fs::path& root : {m_session->Folder(), m_hives.Folder()}) {
      for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) {
          continue;
        }
        const std::string contents = ReadFile(entry.path());
        if (contents.find(kPassword) != std::string::npos || contents.find(utf16) != std::string::npos) {
          found.push_back(entry.path().string());
        }
      }
    }
    return found;
  }

  IpcTest::ScopedPipeRoot m_root;
  CaseHives m_hives;
  std::unique_ptr<KeyringSession> m_session;
  std::optional<TestSupport::ScopedEnv> m_config;
  std::optional<TestSupport::ScopedEnv> m_cache;
  std::optional<TestSupport::ScopedEnv> m_temp;
  TestSupport::ScopedEnv m_backend{"GDK_BACKEND", "x11"};
  TestSupport::ScopedEnv m_noBridge{"NO_AT_BRIDGE", "1"};
  std::unique_ptr<FakeWatcher> m_watcher;
  std::unique_ptr<PanelClient> m_panel;
  Testing::WebStandIn m_service{[] {
    Testing::WebStandIn::Options options;
    options.https = false;
    return options;
  }()};
  fs::path m_projects;
  std::vector<std::unique_ptr<ManagerProcess>> m_managers;
};

// A fresh user logs in through the dialog with "Remember password" on; the tray then offers the logged-in
// commands and opens the Synchronized Folders window, a synchronization downloads the service's file while
// the Transfer Status window lists it, and the log window shows a line of the sync log. A restarted manager
// logs in from the keyring without a dialog; no file holds the password. A second start brings up the
// running manager's Synchronized Folders window, and the stop tool ends the manager.
TEST_F(ManagerDesktopTest, AFreshUserLogsInOnceAndTheWindowsFollowTheManager) {
  ManagerProcess& first = StartManager();
  const std::optional<unsigned long> login = LogInThroughTheDialog(first, "1-login-dialog");
  ASSERT_TRUE(login);

  const std::string projects = m_projects.string();
  MenuWith({"Status...", "Synchronized folders...", "Synchronize now", "> Open Folders [" + projects + "]", "Log Off"});
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*login); })) << "the login dialog stayed";

  ClickMenu("Synchronized folders...");
  const std::optional<unsigned long> folders = FindWindowByTitle(kSyncFoldersTitle);
  ASSERT_TRUE(folders) << first.Output();
  Screenshot(*folders, "2-synchronized-folders");

  // The download is sent slowly, so that the Transfer Status window lists it while it runs.
  ClickMenu("Status...");
  const std::optional<unsigned long> status = FindWindowByTitle(Common::ToUtf8(GetMainWindowTitle()));
  ASSERT_TRUE(status);
  Screenshot(*status, "3-transfer-status-idle");
  const std::optional<Picture> idle = Grab(*status);
  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", std::string(6000, 'p'));
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 1500),
                         Testing::FaultPlan::kAlways);
  ClickMenu("Synchronize now");
  ASSERT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") > 0; })) << "no download began";
  EXPECT_TRUE(WaitFor([&] { return Differ(idle, Grab(*status)); })) << "the Transfer Status window listed nothing";
  Screenshot(*status, "4-transfer-status-downloading");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(m_projects / "plan.txt") == std::string(6000, 'p'); }));
  m_service.Faults().Clear();

  // The log window shows errors by default: an error the shell libraries report is one of its lines.
  ClickMenu("View log");
  const std::optional<unsigned long> log = FindWindowByTitle(kLogTitle);
  ASSERT_TRUE(log);
  Screenshot(*log, "5-log-before");
  const std::optional<Picture> before = Grab(*log);
  {
    CHVXPipeClient client(GetManagerPipeName(), 0, 10s);
    client.Exchange(CHVXReqLogEvent(
        CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Error, L"", L"", L"A shell library's error"), L"test", L""));
  }
  EXPECT_TRUE(WaitFor([&] { return Differ(before, Grab(*log), kLogRows); })) << "the log window showed no new line";
  Screenshot(*log, "6-log-with-the-error");

  StopThroughThePipe(first);

  // The restart logs in with the remembered password: no dialog, the logged-in menu.
  ManagerProcess& second = StartManager();
  MenuWith({"Synchronized folders...", "Log Off"});
  EXPECT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle(kLoginTitle)}).output, "")
      << "the restarted manager asked for the login";
  EXPECT_EQ(FilesHoldingThePassword(), std::vector<std::string>{});

  // A second start hands over: the running manager's Synchronized Folders window comes up.
  ManagerProcess& handOver = StartManager();
  EXPECT_EQ(handOver.Wait(kPatience), 0) << handOver.Output();
  const std::optional<unsigned long> shown = FindWindowByTitle(kSyncFoldersTitle);
  ASSERT_TRUE(shown) << second.Output();
  Screenshot(*shown, "7-handed-over");

  StopWithTheStopTool(second);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*shown); }));
}

// The windows a person meets besides the main ones: the tray's About box, the versions window a shell
// client asks for, and a copy in the service that meets a file of the same name: its progress window and
// the replace question are dialogs on the desktop, and the answer given there is the job's.
TEST_F(ManagerDesktopTest, TheAboutBoxTheVersionsWindowAndACopysQuestionAndProgressAreWindows) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "8-login-dialog"));
  MenuWith({"Synchronized folders...", "Log Off"});

  ClickMenu(MenuLabel("About..."));
  const std::optional<unsigned long> about = FindWindowByTitle(kAboutTitle);
  ASSERT_TRUE(about) << manager.Output();
  Screenshot(*about, "9-about-box");
  ASSERT_TRUE(FocusWindow(*about));
  ASSERT_TRUE(PressKey("Escape"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*about); })) << "the About box stayed";

  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "first plan");
  Send(CHVXReqShowFileVersions(L"fs-1", L"/Projects", L"plan.txt", L"Projects", 0));
  const CommandResult versions = RunCommand({"timeout", kToolTimeout, "xdotool", "search", "--sync", "--onlyvisible",
                                             "--name", "Versions for .*plan\\.txt$"});
  ASSERT_FALSE(versions.output.empty()) << "no versions window; the manager wrote: " << manager.Output();
  const unsigned long versionsWindow = std::stoul(versions.output);
  Screenshot(versionsWindow, "10-file-versions");
  ASSERT_TRUE(FocusWindow(versionsWindow));
  ASSERT_TRUE(PressKey("Escape"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(versionsWindow); })) << "the versions window stayed";

  // The copy asks before it replaces; its progress window shows meanwhile. Enter answers the question's
  // default, "Yes".
  m_service.Model().SeedFile("fs-1", "/src/two.txt", "new two");
  m_service.Model().SeedFile("fs-1", "/dest/two.txt", "old two");
  Send(CHVXReqCopyMove(TCopyMoveData(0, L"fs-1", L"/src", L"fs-1", L"/dest", L"Src", L"Dest",
                                     {HVXClient::BatchCopyMoveEntryName(L"two.txt", Common::DateTime(), L"two.txt")},
                                     TCopyMoveData::Copy)));
  const std::optional<unsigned long> question = FindWindowByTitle(kReplaceTitle);
  ASSERT_TRUE(question) << manager.Output();
  const std::optional<unsigned long> progress = FindWindowByTitle(kCopyingTitle);
  ASSERT_TRUE(progress) << manager.Output();
  Screenshot(*question, "11-replace-question");
  // The question stands over the progress window: the screen shows both.
  ScreenshotOfScreen("12-copy-progress-under-the-question");
  ASSERT_TRUE(FocusWindow(*question));
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(WaitFor([&] { return m_service.Model().ReadFile("fs-1", "/dest/two.txt") == "new two"; }));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*question) && !IsWindowShown(*progress); }))
      << "the question or the progress window stayed";

  StopWithTheStopTool(manager);
}

// Undelete in the deleted files window failed: the window sends the entry's name as the service listed it,
// relative to the folder the window shows ("sub/note.txt"), and the service refused a path that does not
// start with "/". A deleted file is picked in the window with a click and comes back with "Undelete
// Selected": on the service, and with the next synchronization in the mirror.
TEST_F(ManagerDesktopTest, ADeletedFileComesBackThroughTheDeletedFilesWindow) {
  m_service.Model().SeedFile("fs-1", "/Projects/sub/note.txt", "a note");
  const auto onService = [&] {
    try {
      return m_service.Model().ReadFile("fs-1", "/Projects/sub/note.txt") == "a note";
    } catch (const std::exception&) {
      return false;
    }
  };
  // Clicks "Synchronize now" until `reached` holds: a change made while a synchronization runs waits for
  // the next one.
  const auto synchronizeUntil = [&](const std::function<bool()>& reached) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      ClickMenu("Synchronize now");
      if (WaitFor(reached, 20s)) {
        return true;
      }
    }
    return false;
  };
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "undelete-login"));
  MenuWith({"Synchronize now", "Log Off"});
  ASSERT_TRUE(synchronizeUntil([&] { return ReadFile(m_projects / "sub" / "note.txt") == "a note"; })) << SyncLog();
  // Deleted on the service (by a colleague, say); the mirror follows.
  m_service.Model().Delete("alice", "fs-1", {"/Projects/sub/note.txt"}, false, std::nullopt);
  ASSERT_TRUE(synchronizeUntil([&] { return !fs::exists(m_projects / "sub" / "note.txt"); })) << SyncLog();

  Send(CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(L"fs-1", L"/Projects", L""));
  const std::optional<unsigned long> window = FindWindowByTitle("HVX Dazozuvi - Deleted files for /Projects");
  ASSERT_TRUE(window) << manager.Output();
  std::optional<WindowPlace> place;
  ASSERT_TRUE(WaitFor([&] { return (place = PlaceOfWindow(*window)).has_value() && place->width > 0; }));
  const UiKit::DialogTemplate& dialog = TemplateOf(1085);
  const double unitX = static_cast<double>(place->width) / dialog.cx;
  const double unitY = static_cast<double>(place->height) / dialog.cy;
  // The list (7, 7, 386, 185 in dialog units) holds the one deleted file: the row is found by clicking down
  // from the list's top until a row shows selected.
  const UiKit::Colour selected = UiKit::SystemColours().highlight;
  const auto rowSelected = [&] {
    const std::optional<Picture> picture = Grab(*window);
    for (int y = static_cast<int>(7 * unitY); picture && y < static_cast<int>(192 * unitY); ++y) {
      if (IsColour(picture->At(static_cast<int>(40 * unitX), y), selected)) {
        return true;
      }
    }
    return false;
  };
  // The listing arrives: the loading row's picture goes.
  ASSERT_TRUE(WaitFor([&] {
    const std::optional<Picture> picture = Grab(*window);
    bool loading = false;
    for (int y = 0; picture && y < picture->height / 2 && !loading; ++y) {
      for (int x = 0; x < picture->width / 4 && !loading; ++x) loading = IsColour(picture->At(x, y), 0x1E6FD9);
    }
    return picture && !loading;
  }));
  Screenshot(*window, "undelete-1-deleted-files");
  bool picked = false;
  for (int y = static_cast<int>(7 * unitY) + 2; y < static_cast<int>(80 * unitY) && !picked; y += 4) {
    ClickAt(place->x + static_cast<int>(40 * unitX), place->y + y);
    picked = WaitFor(rowSelected, 1s);
  }
  ASSERT_TRUE(picked) << "no row of the list could be selected";
  Screenshot(*window, "undelete-2-selected");
  // "Undelete Selected" (253, 199, 80, 14).
  ClickAt(place->x + static_cast<int>((253 + 40) * unitX), place->y + static_cast<int>((199 + 7) * unitY));
  EXPECT_TRUE(WaitFor(onService)) << "the file did not come back on the service; the manager wrote: "
                                  << manager.Output();
  // The window loads again and lists nothing more to undelete.
  EXPECT_TRUE(WaitFor([&] { return !rowSelected(); }));
  Screenshot(*window, "undelete-3-undeleted");
  EXPECT_TRUE(synchronizeUntil([&] { return ReadFile(m_projects / "sub" / "note.txt") == "a note"; })) << SyncLog();

  StopWithTheStopTool(manager);
}

// The row of the Synchronized Folders window takes each of its commands with a real click where the screen
// draws it: a double click on the local path opens the folder through the desktop's opener, the check box
// turns automatic synchronization off and the setting is kept, "Sync now" starts a synchronization the
// service sees, "Stop sync" stops it once the person says yes, and "Remove sync" asks (in a box no wider
// than its template) and removes the synchronization, leaving the folder's files.
TEST_F(ManagerDesktopTest, EachRowCommandOfTheSynchronizedFoldersWindowTakesARealClick) {
  const fs::path bin = Home() / "bin";
  fs::create_directories(bin);
  const fs::path opened = Home() / "opened";
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  TestSupport::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  std::ofstream(m_projects / "notes.txt") << "kept";

  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "13-login-dialog"));
  MenuWith({"Synchronized folders...", "Log Off"});
  ClickMenu("Synchronized folders...");
  const std::optional<unsigned long> folders = FindWindowByTitle(kSyncFoldersTitle);
  ASSERT_TRUE(folders) << manager.Output();
  std::optional<RowOnScreen> row;
  ASSERT_TRUE(WaitFor([&] { return (row = FindFolderRow(Grab(*folders))).has_value(); }))
      << "no row with its box and links on the screen";
  Screenshot(*folders, "14-synchronized-folders");
  const std::optional<WindowPlace> place = PlaceOfWindow(*folders);
  ASSERT_TRUE(place);
  const double scale = row->Scale();
  // Tries `act` until `reached` holds: a click on a loaded server may come before the window took the last.
  const auto repeatUntil = [](const std::function<void()>& act, const std::function<bool()>& reached) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      act();
      if (WaitFor(reached, 6s)) {
        return true;
      }
    }
    return false;
  };
  // The local path's text: 88 logical pixels right of the box and 20 to 35 below its top.
  const int pathX = place->x + row->boxX + static_cast<int>(88 * scale) + 12;
  const int pathY = place->y + row->boxY + static_cast<int>(27 * scale);
  EXPECT_TRUE(repeatUntil([&] { ClickAt(pathX, pathY, 2); },
                          [&] { return ReadFile(opened).find(m_projects.string()) != std::string::npos; }))
      << "the opener got: " << ReadFile(opened);

  const fs::path conf = DataFolder() / "0001[Projects]" / "mirror_conf";
  const auto automatic = [&] {
    const std::string text = ReadFile(conf);
    const std::size_t key = text.find("\"isAutomaticSync\"");
    const std::size_t value = key == std::string::npos ? key : text.find_first_not_of(" :\t", key + 17);
    return value == std::string::npos ? std::string() : text.substr(value, 4);
  };
  ASSERT_EQ(automatic(), "true");
  EXPECT_TRUE(
      repeatUntil([&] { ClickAt(place->x + row->boxX + row->boxSide / 2, place->y + row->boxY + row->boxSide / 2); },
                  [&] { return automatic() == "fals"; }))
      << ReadFile(conf);
  Screenshot(*folders, "15-automatic-sync-off");

  // A download the service sends slowly: the synchronization runs while the link is clicked again.
  m_service.Model().SeedFile("fs-1", "/Projects/big.bin", std::string(200000, 'b'));
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 2000),
                         Testing::FaultPlan::kAlways);
  const int statusX = place->x + row->statusX + static_cast<int>(10 * scale);
  const int statusY = place->y + row->statusY - static_cast<int>(5 * scale);
  EXPECT_TRUE(repeatUntil([&] { ClickAt(statusX, statusY); }, [&] { return m_service.Gauge().Current("getfile") > 0; }))
      << "the service saw no synchronization";
  Screenshot(*folders, "16-synchronizing");
  // The link reads "Stop sync" now; its question comes as a box of its own, which Enter answers "Yes".
  std::optional<unsigned long> question;
  EXPECT_TRUE(repeatUntil([&] { ClickAt(statusX, statusY); },
                          [&] {
                            const CommandResult found = RunCommand(
                                {"xdotool", "search", "--onlyvisible", "--name", ExactTitle("Stop syncing")});
                            if (!found.output.empty()) question = std::stoul(found.output);
                            return question.has_value();
                          }))
      << "no question before the stop";
  ASSERT_TRUE(question);
  Screenshot(*question, "17-stop-question");
  ASSERT_TRUE(FocusWindow(*question));
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") == 0; })) << "the download went on";
  EXPECT_NE(ReadFile(m_projects / "big.bin"), std::string(200000, 'b'));
  m_service.Faults().Clear();

  // The confirmation is as wide as its template (a dialog unit measured on the window's own width), not as
  // its text on one line.
  const double unitX = static_cast<double>(place->width) / TemplateOf(1053).cx;
  std::optional<unsigned long> confirm;
  EXPECT_TRUE(repeatUntil(
      [&] {
        ClickAt(place->x + row->removeX + static_cast<int>(10 * scale),
                place->y + row->removeY - static_cast<int>(4 * scale));
      },
      [&] {
        const CommandResult found = RunCommand(
            {"xdotool", "search", "--onlyvisible", "--name", ExactTitle("Confirm removing synchronization")});
        if (!found.output.empty()) confirm = std::stoul(found.output);
        return confirm.has_value();
      }));
  ASSERT_TRUE(confirm) << manager.Output();
  Screenshot(*confirm, "18-confirm-removing");
  const std::optional<WindowPlace> box = PlaceOfWindow(*confirm);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->width, TemplateOf(1071).cx * unitX, 3);
  EXPECT_LE(box->x + box->width, 1280);
  ASSERT_TRUE(FocusWindow(*confirm));
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(DataFolder() / "0001[Projects]"); })) << "the synchronization stayed";
  EXPECT_EQ(ReadFile(m_projects / "notes.txt"), "kept");
  EXPECT_TRUE(WaitFor([&] { return !FindFolderRow(Grab(*folders)).has_value(); })) << "the row stayed";
  Screenshot(*folders, "19-removed");

  StopWithTheStopTool(manager);
}

// The windows answer while the engine waits for the service: from the first synchronization's folder
// creation on, the service sends no answer. The Synchronized Folders window opens and lists its row; "Stop
// sync" restarts the folder (its opening asks the service for the names, and that answer is held too) and
// the window still answers a click: its Transfer Status button opens that window, and the row stays. A window
// that waited for the engine would wait for an answer held until the test ends: the bound is far below that,
// and above what drawing takes on a loaded machine (up to about 1.4 s seen with many tests at once).
TEST_F(ManagerDesktopTest, TheWindowsAnswerWhileTheFirstSynchronizationWaitsForTheService) {
  constexpr auto kAnswerBound = std::chrono::seconds(5);
  fs::create_directories(m_projects / "Plans");
  std::ofstream(m_projects / "Plans" / "front.txt") << "front view";
  std::atomic<bool> held{false};
  m_service.Faults().AddWhen(
      [&](const Testing::RecordedRequest& request) {
        if (request.method == "mkdir" && !held.exchange(true)) m_service.HoldAnswers();
        return false;
      },
      Testing::Fault::WithStatus(500));
  struct Release {
    Testing::WebStandIn& service;
    ~Release() { service.ReleaseAnswers(); }
  } release{m_service};

  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "30-login"));
  MenuWith({"Synchronized folders...", "Synchronize now", "Log Off"});
  ClickMenu("Synchronize now");
  ASSERT_TRUE(m_service.WaitForHeldAnswers(1, kPatience)) << "the first synchronization made no folder";

  using Clock = std::chrono::steady_clock;
  const auto clicked = Clock::now();
  ClickMenu("Synchronized folders...");
  const std::optional<unsigned long> folders = FindWindowByTitle(kSyncFoldersTitle);
  ASSERT_TRUE(folders) << manager.Output();
  std::optional<RowOnScreen> row;
  ASSERT_TRUE(WaitFor([&] { return (row = FindFolderRow(Grab(*folders))).has_value(); }))
      << "no row with its box and links on the screen";
  const auto listed = Clock::now() - clicked;
  Screenshot(*folders, "31-folders-while-the-service-holds-its-answers");
  EXPECT_LT(listed, kAnswerBound) << "the row came after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(listed).count() << " ms";
  // The row's path is drawn right of the box (as the opener test clicks it): something else than the
  // list's white there.
  const std::optional<Picture> shown = Grab(*folders);
  ASSERT_TRUE(shown);
  bool pathDrawn = false;
  const double scale = row->Scale();
  for (int y = row->boxY + static_cast<int>(20 * scale); y < row->boxY + static_cast<int>(35 * scale); ++y) {
    for (int x = row->boxX + static_cast<int>(88 * scale); x < row->boxX + static_cast<int>(200 * scale); ++x) {
      if (x < shown->width && y < shown->height && !IsColour(shown->At(x, y), 0xFFFFFF)) pathDrawn = true;
    }
  }
  EXPECT_TRUE(pathDrawn) << "the row shows no path";

  // "Stop sync" and its question: Yes restarts the folder, whose opening waits for the service.
  const std::optional<WindowPlace> place = PlaceOfWindow(*folders);
  ASSERT_TRUE(place);
  const int statusX = place->x + row->statusX + static_cast<int>(10 * scale);
  const int statusY = place->y + row->statusY - static_cast<int>(5 * scale);
  const std::optional<unsigned long> question = ClickForTheStopQuestion([&] { ClickAt(statusX, statusY); });
  ASSERT_TRUE(question) << "no question before the stop";
  ASSERT_TRUE(FocusWindow(*question));
  ASSERT_TRUE(PressKey("Return"));
  const auto answered = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return !IsWindowShown(*question); })) << "the question stayed";
  // Transfer Status, at the place the window's template gives its button.
  const UiKit::DialogTemplate& dialog = TemplateOf(1053);
  const double unitX = static_cast<double>(place->width) / dialog.cx;
  const double unitY = static_cast<double>(place->height) / dialog.cy;
  const UiKit::ControlTemplate* button = nullptr;
  for (const UiKit::ControlTemplate& control : dialog.controls) {
    if (control.id == 1018) button = &control;
  }
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(ClickAt(place->x + static_cast<int>((button->rect.x + button->rect.cx / 2.0) * unitX),
                      place->y + static_cast<int>((button->rect.y + button->rect.cy / 2.0) * unitY)));
  const std::optional<unsigned long> status = FindWindowByTitle(Common::ToUtf8(GetMainWindowTitle()));
  const auto opened = Clock::now() - answered;
  ASSERT_TRUE(status) << "the Transfer Status button did not answer";
  // The restart runs beside the window: its request for the names comes once it has stopped the folder.
  EXPECT_TRUE(WaitFor([&] { return m_service.HeldAnswers() >= 2u; }))
      << "the restart's request for the names was not held";
  Screenshot(*status, "32-transfer-status-after-the-restart");
  RecordProperty("rowListedMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(listed).count()));
  RecordProperty("transferStatusAfterRestartMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(opened).count()));
  EXPECT_LT(opened, kAnswerBound) << "Transfer Status opened "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(opened).count()
                                  << " ms after the question's answer";
  // The row shows the stop while the restart runs (no link), then the folder again.
  EXPECT_TRUE(WaitFor([&] { return FindFolderRow(Grab(*folders)).has_value(); })) << "the row went";
  Screenshot(*folders, "33-folders-after-the-restart");

  // The restarted folder waits its restart delay before it synchronizes again; the stop ends it at once.
  m_service.ReleaseAnswers();
  StopWithTheStopTool(manager);
}

// Each resizable window of the manager, sized by the window system as a person's drag does: larger, below
// its minimum (it keeps its first size), then a little larger than that. At each size the list takes the
// growth (its lower right corner shows the list's white) and the Close button keeps its corner: a click
// where the corner puts it closes the window.
TEST_F(ManagerDesktopTest, EachResizableWindowFollowsTheSizeItIsGiven) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "20-login-dialog"));
  MenuWith({"Synchronized folders...", "Log Off"});
  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "first plan");
  struct Case {
    const char* label;
    std::function<void()> open;
    std::string title;
    int templateId;
    UiKit::DialogRect list;
    int close;
  };
  const Case cases[] = {
      {"synchronized-folders",
       [&] { ClickMenu("Synchronized folders..."); },
       kSyncFoldersTitle,
       1053,
       {7, 7, 505, 165},
       2},
      {"synchronization-log", [&] { ClickMenu("View log"); }, kLogTitle, 1069, {7, 26, 406, 208}, 2},
      {"transfer-status",
       [&] { ClickMenu("Status..."); },
       Common::ToUtf8(GetMainWindowTitle()),
       1005,
       {7, 7, 335, 140},
       2},
      {"deleted-files",
       [&] { Send(CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(L"fs-1", L"/Projects", L"")); },
       "HVX Dazozuvi - Deleted files for /Projects",
       1085,
       {7, 7, 386, 185},
       8},
      {"versions",
       [&] { Send(CHVXReqShowFileVersions(L"fs-1", L"/Projects", L"plan.txt", L"Projects/", 0)); },
       "HVX Dazozuvi - Versions for Projects/plan.txt",
       1086,
       {7, 7, 386, 185},
       8},
  };
  int shot = 21;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    test.open();
    const std::optional<unsigned long> window = FindWindowByTitle(test.title);
    ASSERT_TRUE(window) << manager.Output();
    std::optional<WindowPlace> first;
    ASSERT_TRUE(WaitFor([&] { return (first = PlaceOfWindow(*window)).has_value() && first->width > 0; }));
    const UiKit::DialogTemplate& dialog = TemplateOf(test.templateId);
    const double unitX = static_cast<double>(first->width) / dialog.cx;
    const double unitY = static_cast<double>(first->height) / dialog.cy;
    const UiKit::ControlTemplate* close = nullptr;
    for (const UiKit::ControlTemplate& control : dialog.controls) {
      if (control.id == test.close) close = &control;
    }
    ASSERT_NE(close, nullptr);
    // The window at `width` by `height`; the list's lower right corner shows the list.
    const auto at = [&](int width, int height) {
      const std::optional<WindowPlace> now = PlaceOfWindow(*window);
      if (!now || now->width != width || now->height != height) return false;
      const std::optional<Picture> picture = Grab(*window);
      const int x = static_cast<int>((test.list.x + test.list.cx) * unitX) + (width - first->width) - 12;
      const int y = static_cast<int>((test.list.y + test.list.cy) * unitY) + (height - first->height) - 12;
      return picture && x < picture->width && y < picture->height && IsColour(picture->At(x, y), 0xFFFFFF);
    };
    // Larger, as far as the screen (1280 by 1024) has room: a picture holds what is on the screen only.
    const int largeWidth = std::min(first->width + 240, 1280 - first->x);
    const int largeHeight = std::min(first->height + 160, 1024 - first->y);
    ASSERT_TRUE(SizeWindow(*window, largeWidth, largeHeight));
    EXPECT_TRUE(WaitFor([&] { return at(largeWidth, largeHeight); }));
    Screenshot(*window, std::to_string(shot++) + "-" + test.label + "-larger");
    ASSERT_TRUE(SizeWindow(*window, first->width / 2, first->height / 2));
    EXPECT_TRUE(WaitFor([&] { return at(first->width, first->height); })) << "below its minimum";
    const int width = first->width + 80;
    const int height = first->height + 50;
    ASSERT_TRUE(SizeWindow(*window, width, height));
    EXPECT_TRUE(WaitFor([&] { return at(width, height); }));
    Screenshot(*window, std::to_string(shot++) + "-" + test.label + "-smaller-again");
    const std::optional<WindowPlace> now = PlaceOfWindow(*window);
    ASSERT_TRUE(now);
    const int closeX =
        now->x + static_cast<int>((close->rect.x + close->rect.cx / 2.0) * unitX) + (width - first->width);
    const int closeY =
        now->y + static_cast<int>((close->rect.y + close->rect.cy / 2.0) * unitY) + (height - first->height);
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      ClickAt(closeX, closeY);
      closed = WaitFor([&] { return !IsWindowShown(*window); }, 10s);
    }
    EXPECT_TRUE(closed) << "no Close button where the corner puts it";
  }

  StopWithTheStopTool(manager);
}

// What the lists draw besides text: the Transfer Status window's bar fills as a slow download advances, and
// a versions window whose listing the service holds back shows its loading row's picture turning.
TEST_F(ManagerDesktopTest, TheTransferBarFillsAndTheLoadingRowTurns) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "31-login-dialog"));
  MenuWith({"Synchronized folders...", "Log Off"});
  ClickMenu("Status...");
  const std::optional<unsigned long> status = FindWindowByTitle(Common::ToUtf8(GetMainWindowTitle()));
  ASSERT_TRUE(status);
  // Pixels of exactly `colour` in the window's picture.
  const auto count = [](const std::optional<Picture>& picture, UiKit::Colour colour) {
    int found = 0;
    for (int y = 0; picture && y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) found += IsColour(picture->At(x, y), colour);
    }
    return found;
  };
  const UiKit::Colour bar = UiKit::SystemColours().hotLight;
  m_service.Model().SeedFile("fs-1", "/Projects/slow.bin", std::string(60000, 's'));
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 4000),
                         Testing::FaultPlan::kAlways);
  ClickMenu("Synchronize now");
  int early = 0;
  ASSERT_TRUE(WaitFor([&] { return (early = count(Grab(*status), bar)) > 0; })) << "no bar on the screen";
  Screenshot(*status, "32-transfer-early");
  int later = 0;
  EXPECT_TRUE(WaitFor([&] { return (later = count(Grab(*status), bar)) > early * 2; }))
      << early << " pixels of the bar, then " << later;
  Screenshot(*status, "33-transfer-later");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(m_projects / "slow.bin").size() == 60000; }));
  m_service.Faults().Clear();

  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "first plan");
  m_service.Faults().Add("getfileversions", Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 12s),
                         Testing::FaultPlan::kAlways);
  Send(CHVXReqShowFileVersions(L"fs-1", L"/Projects", L"plan.txt", L"Projects/", 0));
  const std::optional<unsigned long> versions = FindWindowByTitle("HVX Dazozuvi - Versions for Projects/plan.txt");
  ASSERT_TRUE(versions) << manager.Output();
  // The animation's badge in its colour, and its dot going round from one picture to the next.
  constexpr UiKit::Colour kAnimation = 0x1E6FD9;
  std::optional<Picture> first;
  ASSERT_TRUE(WaitFor([&] { return count(first = Grab(*versions), kAnimation) > 50; })) << "no picture in the row";
  Screenshot(*versions, "34-versions-loading");
  EXPECT_TRUE(WaitFor([&] { return Differ(first, Grab(*versions), {0, 0, 0.2, 0.3}); })) << "the picture stood still";
  m_service.Faults().Clear();
  // The versions come; the row shows them in place of the picture.
  EXPECT_TRUE(WaitFor([&] { return count(Grab(*versions), kAnimation) == 0; }));
  Screenshot(*versions, "35-versions-loaded");

  StopWithTheStopTool(manager);
}

// A synchronization that failed because the service was out of reach showed as a success: the tray kept its
// idle icon and said "Last sync:" with the time of the failed try. It shows the error icon and the error
// tip, and the log says why.
TEST_F(ManagerDesktopTest, AFailedSynchronizationShowsTheErrorStateInTheTray) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "failed-sync-login"));
  MenuWith({"Synchronize now", "Log Off"});
  ExpectTray(kLoggedInIcon, "HVX Dazozuvi       Last sync: not synced");

  m_service.Stop();
  ClickMenu("Synchronize now");
  ExpectTray(kErrorIcon, kSyncErrorTip);
  EXPECT_TRUE(WaitFor([&] { return SyncLog().find("[ERROR]") != std::string::npos; })) << SyncLog();

  StopThroughThePipe(manager);
}

// With the service out of reach, "Sync now" in the folder's row logged the connection error and then
// "Sync started ... has completed", and the row's "Last Sync" moved to the failed try. The log says that
// the synchronization did not complete and why (the error's own words), and the row, of a folder that never
// synchronized, still shows no "Last Sync".
TEST_F(ManagerDesktopTest, ASynchronizationThatFailedIsToldAsNotCompleteAndLeavesTheLastSync) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "failed-pass-login"));
  MenuWith({"Synchronized folders...", "Log Off"});
  const std::optional<FoldersWindow> folders = OpenTheFoldersWindow(manager);
  ASSERT_TRUE(folders);
  const RowGeometry row(folders->row);
  Screenshot(folders->window, "failed-pass-1-row");
  ASSERT_TRUE(Uniform(Grab(folders->window), row.ProgressLine())) << "a Last Sync before any synchronization";

  m_service.Stop();
  const auto ended = [&] { return LogCount("did not complete") + LogCount("has completed") > 0; };
  for (int attempt = 0; attempt < 5 && !ended(); ++attempt) {
    ClickTheStatusLink(*folders);
    WaitFor(ended, 20s);
  }
  ASSERT_TRUE(ended()) << "no synchronization ended; the log: " << SyncLog();
  EXPECT_EQ(LogCount("has completed"), 0u) << SyncLog();
  const std::vector<std::string> unfinished = LogLines("did not complete: ");
  ASSERT_EQ(unfinished.size(), 1u) << SyncLog();
  // The reason is the failure the log's error line gives.
  const std::string reason = unfinished[0].substr(unfinished[0].find("did not complete: ") + 18);
  EXPECT_FALSE(reason.empty());
  bool told = false;
  for (const std::string& error : LogLines("[ERROR]")) {
    told = told || (!reason.empty() && error.find(reason) != std::string::npos);
  }
  EXPECT_TRUE(told) << "\"" << reason << "\" is no error's text; the log: " << SyncLog();
  ExpectTray(kErrorIcon, kSyncErrorTip);

  // The window reads the rows again every two seconds: over three readings after the end the row has no
  // "Last Sync" line.
  const auto end = std::chrono::steady_clock::now();
  std::optional<Picture> shown;
  bool lastSyncShown = false;
  while (!lastSyncShown && std::chrono::steady_clock::now() - end < 6s) {
    shown = Grab(folders->window);
    lastSyncShown = !Uniform(shown, row.ProgressLine());
  }
  Screenshot(folders->window, "failed-pass-2-row-after-the-failure");
  EXPECT_FALSE(lastSyncShown) << "the failed synchronization shows as the last one";
  StopThroughThePipe(manager);
}

// A stop of a busy first synchronization showed late (14 to 15 seconds under load): the log said at once
// that it stopped, but the row kept "Transferring" and "Stop sync" while the folder's restart waited for
// the transfers to end. The row follows the stop within a second of the question's answer, and reads
// "Sync now" again once the folder has restarted.
TEST_F(ManagerDesktopTest, TheRowFollowsAStopOfABusyFirstSynchronizationWithinASecond) {
  for (int file = 0; file < 24; ++file) {
    m_service.Model().SeedFile("fs-1", "/Projects/part-" + std::to_string(file) + ".bin",
                               std::string(80000, static_cast<char>('a' + file)));
  }
  m_service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 4000),
                         Testing::FaultPlan::kAlways);
  // And many small files of the folder's own: once they are up, recording them takes the engine a while,
  // and the stop waits for that.
  for (int file = 0; file < 1500; ++file) {
    const fs::path folder = m_projects / ("local-" + std::to_string(file / 100));
    fs::create_directories(folder);
    std::ofstream(folder / ("note-" + std::to_string(file) + ".txt")) << std::string(2000, 'n');
  }
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "stop-row-login"));
  MenuWith({"Synchronized folders...", "Log Off"});
  const std::optional<FoldersWindow> folders = OpenTheFoldersWindow(manager);
  ASSERT_TRUE(folders);
  const RowGeometry row(folders->row);
  const std::vector<RowGeometry::Pixels> status{row.StatusTextStart(), row.StatusLink()};
  const std::optional<Picture> idle = Grab(folders->window);
  Screenshot(folders->window, "stop-row-1-idle");

  // "Sync now": the downloads run, and the row reads otherwise than idle ("Transferring", "Stop sync")
  // and stays so.
  for (int attempt = 0; attempt < 5 && m_service.Gauge().Current("getfile") == 0; ++attempt) {
    ClickTheStatusLink(*folders);
    WaitFor([&] { return m_service.Gauge().Current("getfile") > 0; }, 20s);
  }
  ASSERT_GT(m_service.Gauge().Current("getfile"), 0) << "no download began; the log: " << SyncLog();
  std::optional<Picture> busy;
  ASSERT_TRUE(WaitFor([&] {
    std::optional<Picture> first = Grab(folders->window);
    if (Same(first, idle, status)) return false;
    std::this_thread::sleep_for(500ms);
    busy = Grab(folders->window);
    return Same(first, busy, status) && m_service.Gauge().Current("getfile") > 0;
  })) << "the row did not show the synchronization";
  Screenshot(folders->window, "stop-row-2-transferring");

  const std::optional<unsigned long> question = ClickForTheStopQuestion([&] { ClickTheStatusLink(*folders); });
  ASSERT_TRUE(question) << "no question before the stop";
  ASSERT_TRUE(FocusWindow(*question));
  ASSERT_TRUE(PressKey("Return"));
  const auto answered = std::chrono::steady_clock::now();
  // When the screen showed the change: the picture that shows it is taken from the moment its grab began
  // (a grab takes a while on a loaded machine).
  std::chrono::steady_clock::time_point shownAt;
  const bool changed = WaitFor([&] {
    shownAt = std::chrono::steady_clock::now();
    return !Same(Grab(folders->window), busy, status);
  });
  if (!changed) ScreenshotOfScreen("stop-row-3-unchanged");
  ASSERT_TRUE(changed) << "the row still reads as before the stop; the log: " << SyncLog();
  const auto followed = shownAt - answered;
  Screenshot(folders->window, "stop-row-3-stopped");
  RecordProperty("rowFollowedTheStopMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(followed).count()));
  EXPECT_LT(followed, 1s) << "the row followed the stop after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(followed).count() << " ms";
  // Restarted, the folder waits before it synchronizes again: no status, and a link ("Sync now").
  EXPECT_TRUE(WaitFor([&] {
    const std::optional<Picture> now = Grab(folders->window);
    return Uniform(now, row.StatusTextStart()) && !Uniform(now, row.StatusLink());
  })) << "the row does not read \"Sync now\" again";
  Screenshot(folders->window, "stop-row-4-restarted");
  EXPECT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") == 0; })) << "the downloads went on";
  m_service.Faults().Clear();
  StopWithTheStopTool(manager);
}

// A synchronized folder that went (moved to the trash): its row read "Syncing" and a synchronization was
// logged every minute while it was missing; "Resume sync" took a copy of the folder put in its place, and
// only the synchronization after the restart's wait called it another folder. The row shows the missing
// folder (no box, no status, no next synchronization, "Resume sync"), nothing more is logged for it, and
// "Resume sync" refuses the copy at once, in the words of the log; the folder itself put back resumes.
TEST_F(ManagerDesktopTest, AMissingFolderShowsInItsRowAndResumeRefusesAnotherFolderAtOnce) {
  const fs::path trash = Home() / "trash";
  fs::create_directories(trash);
  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "the plan");
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "missing-folder-login"));
  MenuWith({"Synchronized folders...", "Log Off"});
  const std::optional<FoldersWindow> folders = OpenTheFoldersWindow(manager);
  ASSERT_TRUE(folders);
  const RowGeometry row(folders->row);
  for (int attempt = 0; attempt < 5 && ReadFile(m_projects / "plan.txt") != "the plan"; ++attempt) {
    ClickTheStatusLink(*folders);
    WaitFor([&] { return ReadFile(m_projects / "plan.txt") == "the plan"; }, 20s);
  }
  ASSERT_EQ(ReadFile(m_projects / "plan.txt"), "the plan") << SyncLog();
  ASSERT_TRUE(WaitFor([&] { return FinishedSyncs() == 1; })) << SyncLog();

  fs::rename(m_projects, trash / "Projects");
  ClickMenu("Synchronize now");
  const std::string gone = "The synchronized folder \"" + m_projects.string() + "\" is gone";
  ASSERT_TRUE(WaitFor([&] { return LogCount(gone) == 1; })) << SyncLog();
  // The row of a missing folder: no box, no status and no next synchronization, and a link ("Resume
  // sync"); read over two rounds of the window's refresh (two seconds each).
  const auto missingRow = [&](const std::optional<Picture>& picture) {
    return Uniform(picture, row.CheckBox()) && Uniform(picture, row.StatusText()) && Uniform(picture, row.NextSync()) &&
           !Uniform(picture, row.StatusLink());
  };
  std::optional<Picture> shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = Grab(folders->window);
    if (!missingRow(shown)) return false;
    const auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < 5s) {
      shown = Grab(folders->window);
      if (!missingRow(shown)) return false;
    }
    return true;
  })) << "the row does not show the missing folder";
  Screenshot(folders->window, "missing-folder-1-row");
  // Nothing is synchronized while it is missing: no listing of the service for a minute and more (the
  // interval), nor for a request.
  const std::size_t lines = LogCount("[Mirror]");
  ClickMenu("Synchronize now");
  const auto requested = std::chrono::steady_clock::now();
  WaitFor([&] { return std::chrono::steady_clock::now() - requested > 75s; }, 90s);
  EXPECT_EQ(LogCount("[Mirror]"), lines) << SyncLog();

  // A copy in the folder's place: "Resume sync" refuses it at once with the log's words, in a box.
  fs::copy(trash / "Projects", m_projects, fs::copy_options::recursive);
  const std::string another = "\"" + m_projects.string() + "\" is another folder than the one synchronized";
  const auto clicked = std::chrono::steady_clock::now();
  std::optional<unsigned long> box;
  for (int attempt = 0; attempt < 5 && !box; ++attempt) {
    ClickTheStatusLink(*folders);
    WaitFor(
        [&] {
          const CommandResult found =
              RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle(kProductTitle)});
          if (!found.output.empty()) box = std::stoul(found.output.substr(0, found.output.find('\n')));
          return box.has_value();
        },
        10s);
  }
  ASSERT_TRUE(box) << "no refusal; the log: " << SyncLog();
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 30s);
  EXPECT_EQ(LogCount(another), 1u) << SyncLog();
  Screenshot(*box, "missing-folder-2-refused");
  ASSERT_TRUE(FocusWindow(*box));
  ASSERT_TRUE(PressKey("Return"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*box); }));
  EXPECT_TRUE(missingRow(Grab(folders->window)));

  // The folder itself back in its place: resumed, its row has its box again and nothing is refused.
  fs::remove_all(m_projects);
  fs::rename(trash / "Projects", m_projects);
  const std::optional<Picture> refused = Grab(folders->window);
  for (int attempt = 0; attempt < 5 && missingRow(Grab(folders->window)); ++attempt) {
    ClickTheStatusLink(*folders);
    WaitFor([&] { return !missingRow(Grab(folders->window)); }, 10s);
  }
  EXPECT_TRUE(WaitFor([&] { return FindFolderRow(Grab(folders->window)).has_value(); })) << SyncLog();
  Screenshot(folders->window, "missing-folder-3-resumed");
  EXPECT_EQ(LogCount(another), 1u) << SyncLog();
  EXPECT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle(kProductTitle)}).output, "");
  StopThroughThePipe(manager);
}

// The first synchronization of a run waits after the login (here an hour); "Synchronize now" starts it at
// once, whether another program of the desktop sends the command to the manager's window or the person
// clicks it in the tray.
TEST_F(ManagerDesktopTest, SynchronizeNowStartsTheFirstSynchronizationOfARunAtOnce) {
  CRegistryAccessor::instance()->WriteUserDword(L"FirstSyncDelay", 3600000);

  m_service.Model().SeedFile("fs-1", "/Projects/sent.txt", "by the window's command");
  ManagerProcess& first = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(first, "sync-now-login"));
  const std::string folder = "> Open Folders [" + m_projects.string() + "]";
  MenuWith({"Synchronize now", folder, "Log Off"});
  EXPECT_EQ(Platform::PostCommandToWindow(GetMainWindowTitle(), 32823), Platform::kErrorSuccess);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(m_projects / "sent.txt") == "by the window's command"; }))
      << "the synchronization waited; the log: " << SyncLog();
  StopThroughThePipe(first);

  // The next run logs in with the remembered password, and waits again.
  m_service.Model().SeedFile("fs-1", "/Projects/clicked.txt", "by the tray");
  ManagerProcess& second = StartManager();
  MenuWith({"Synchronize now", folder, "Log Off"});
  ClickMenu("Synchronize now");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(m_projects / "clicked.txt") == "by the tray"; }))
      << "the synchronization waited; the log: " << SyncLog();
  StopThroughThePipe(second);
}

// A new synchronization interval chosen in the settings was saved and nothing more: the folders kept the
// old one until the next start. Once the settings close the person is asked to log in again; Yes logs off
// and in again with the remembered password, without a dialog, and the folders synchronize at the new
// interval from then on.
TEST_F(ManagerDesktopTest, ANewSynchronizationIntervalIsAskedAboutAndTakesEffectWithoutANewLogin) {
  // Ten minutes: the first synchronization after the login would wait three.
  CRegistryAccessor::instance()->WriteUserDword(L"SyncInternal", 10);
  ManagerProcess& manager = StartManager();
  const std::optional<unsigned long> sheet = LogInAndOpenTheSettings(manager, "interval");
  ASSERT_TRUE(sheet) << manager.Output();
  // The sheet's Network page saves the interval chosen in its list (the sheet's own tests show each
  // choice saved); here the new interval is saved as the page saves it while the sheet is open, and the
  // sheet is closed.
  CRegistryAccessor::instance()->WriteUserDword(L"SyncInternal", 1);
  ASSERT_TRUE(FocusWindow(*sheet));
  ASSERT_TRUE(PressKey("Escape"));

  // The question has the sheet's title: it is looked for once the sheet is gone.
  ASSERT_TRUE(WaitFor([&] { return !IsWindowShown(*sheet); }));
  const std::optional<unsigned long> question = FindWindowByTitle(kProductTitle);
  ASSERT_TRUE(question) << "no question after the settings; the manager wrote: " << manager.Output();
  Screenshot(*question, "interval-question");
  const std::size_t syncsBefore = FinishedSyncs();
  ASSERT_TRUE(FocusWindow(*question));
  ASSERT_TRUE(PressKey("Return"));  // "Yes", the default

  // Logged off at the service and in again, with no dialog.
  EXPECT_TRUE(WaitFor([&] { return m_service.Requests().Count("logoff") == 1; }));
  MenuWith({"Synchronize now", "Log Off"});
  EXPECT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle(kLoginTitle)}).output, "")
      << "the login again asked for the password";
  // A login after the first synchronizes at once, then every minute.
  EXPECT_TRUE(WaitFor([&] { return FinishedSyncs() >= syncsBefore + 2; }, 150s))
      << "no second synchronization within two and a half minutes";

  StopThroughThePipe(manager);
}

// The Settings sheet came up with its lower edge below a screen 800 pixels high: it was centred while it was
// still small, before its pages were laid out, and then grew downwards. On a 1280 x 800 screen it lies whole
// on the screen, centred at the size it shows.
TEST_F(ManagerDesktopTest, TheSettingsSheetLiesWholeOnAScreen800PixelsHigh) {
  const ScreenOfItsOwn screen("1280x800");
  ManagerProcess& manager = StartManager();
  const std::optional<unsigned long> sheet = LogInAndOpenTheSettings(manager, "small-screen");
  ASSERT_TRUE(sheet) << manager.Output();
  const std::optional<WindowPlace> place = SettledPlaceOfWindow(*sheet);
  ASSERT_TRUE(place);
  ScreenshotOfScreen("settings-sheet-on-a-1280x800-screen");
  EXPECT_GE(place->y, 0);
  EXPECT_LE(place->y + place->height, 800) << "the sheet, " << place->height << " pixels high, lies at " << place->y;
  EXPECT_NEAR(place->x + place->width / 2.0, 640, 2);
  EXPECT_NEAR(place->y + place->height / 2.0, 400, 2);

  ASSERT_TRUE(FocusWindow(*sheet));
  ASSERT_TRUE(PressKey("Escape"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*sheet); }));
  StopWithTheStopTool(manager);
}

// A synchronized folder that went while the manager ran put the tray into its error state with no line in
// the log when the folder went before its first synchronization, and the folder put back stayed
// unsynchronized. The log names the folder in either case, and the same folder back (here from the trash,
// as a file manager restores it) is taken up again at the next start.
TEST_F(ManagerDesktopTest, ASynchronizedFolderThatWentIsLoggedWithItsPathAndTakenUpAgainOnceItIsBack) {
  const fs::path trash = Home() / "trash";
  fs::create_directories(trash);
  const std::string gone = "The synchronized folder \"" + m_projects.string() + "\" is gone";
  const auto goneLines = [&] {
    const std::string log = SyncLog();
    std::size_t count = 0;
    for (std::size_t at = log.find(gone); at != std::string::npos; at = log.find(gone, at + 1)) {
      ++count;
    }
    return count;
  };
  struct Case {
    const char* name;
    bool synchronizedFirst;
  };
  std::size_t lines = 0;
  for (const Case& c : {Case{"before its first synchronization", false}, Case{"after it synchronized", true}}) {
    SCOPED_TRACE(c.name);
    ManagerProcess& manager = StartManager();
    if (!c.synchronizedFirst) {
      ASSERT_TRUE(LogInThroughTheDialog(manager, "gone-folder-login"));
    }
    MenuWith({"Synchronize now", "Log Off"});
    if (c.synchronizedFirst) {
      m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "the plan");
      ClickMenu("Synchronize now");
      ASSERT_TRUE(WaitFor([&] { return ReadFile(m_projects / "plan.txt") == "the plan"; })) << SyncLog();
    }
    fs::rename(m_projects, trash / "Projects");
    ClickMenu("Synchronize now");
    EXPECT_TRUE(WaitFor([&] { return goneLines() == lines + 1; })) << SyncLog();
    lines = goneLines();
    ExpectTray(kErrorIcon, kSyncErrorTip);
    StopThroughThePipe(manager);
    fs::rename(trash / "Projects", m_projects);
  }

  ManagerProcess& manager = StartManager();
  MenuWith({"Synchronize now", "Log Off"});
  m_service.Model().SeedFile("fs-1", "/Projects/later.txt", "a later file");
  ClickMenu("Synchronize now");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(m_projects / "later.txt") == "a later file"; })) << SyncLog();
  EXPECT_EQ(ReadFile(m_projects / "plan.txt"), "the plan");
  // The synchronization after it is a success.
  std::optional<std::string> tip;
  EXPECT_TRUE(WaitFor([&] {
    tip = TrayProperty("Title");
    return TrayProperty("IconName") == kLoggedInIcon && tip && tip->rfind("HVX Dazozuvi       Last sync: ", 0) == 0 &&
           tip->find("not synced") == std::string::npos;
  })) << tip.value_or("no tip");
  StopThroughThePipe(manager);
}

// While an error box was open the manager took no stop signal until the box was answered. A stop closes
// every box with its cancel answer and the manager ends as always, with its log-off at the service: a box
// of a copy that failed (on the copy's thread) and the box of a folder missing at start (on the windows'
// thread).
TEST_F(ManagerDesktopTest, AStopSignalWhileAnErrorBoxIsOpenEndsTheManagerWithItsLogoff) {
  struct Case {
    const char* name;
    bool atStart;  // the box opens at the start, else once the manager is logged in
    std::function<void()> openBox;
  };
  const Case cases[] = {
      {"failed-copy", false,
       [&] {
         Send(CHVXReqCopyMove(
             TCopyMoveData(0, L"fs-1", L"/src", L"fs-1", L"/dest", L"Src", L"Dest",
                           {HVXClient::BatchCopyMoveEntryName(L"missing.txt", Common::DateTime(), L"missing.txt")},
                           TCopyMoveData::Copy)));
       }},
      {"folder-missing-at-start", true, [&] { fs::remove_all(m_projects); }},
  };
  RememberAlice(kPassword);
  std::size_t logoffs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreProjectsMirror(DataFolder(), m_projects, true);
    if (c.atStart) {
      c.openBox();
    }
    ManagerProcess& manager = StartManager();
    MenuWith({"Log Off"});
    if (!c.atStart) {
      c.openBox();
    }
    const std::optional<unsigned long> box = FindWindowByTitle(kProductTitle);
    ASSERT_TRUE(box) << manager.Output();
    Screenshot(*box, std::string("stop-with-box-") + c.name);

    manager.Signal(SIGTERM);
    EXPECT_EQ(manager.Wait(kPatience), 0) << manager.Output();
    EXPECT_EQ(m_service.Requests().Count("logoff"), ++logoffs);
    EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*box); }));
  }
}

// A manager that cannot be built (no service address in the machine's settings) says why in a box at its
// start, where a stop signal was not taken: the manager stayed until the box was answered. The signal closes
// that box as it closes those of a running manager, and the start ends with its status.
TEST_F(ManagerDesktopTest, AStopSignalWhileTheStartUpErrorBoxIsOpenEndsTheStart) {
  CRegistryAccessor::instance()->DeleteMachineValue(L"URL");
  for (const auto& [name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(name);
    ManagerProcess& manager = StartManager();
    const std::optional<unsigned long> box = FindWindowByTitle(kProductTitle);
    ASSERT_TRUE(box) << manager.Output();
    Screenshot(*box, std::string("start-up-box-") + name);

    manager.Signal(signal);
    EXPECT_EQ(manager.Wait(kPatience), 1) << manager.Output();
    EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*box); }));
  }
}

// A manager that cannot be built says why in a box at its start, and a second start hands over to it and
// waits for its main window: neither serves the pipe nor shows the main window, so the stop tool found
// nothing to ask, exited with 0 at once and left both running (the second to show "already running" in a
// box of its own ten seconds later). The tool ends both before it ends, and succeeds.
TEST_F(ManagerDesktopTest, TheStopToolEndsAManagerAtItsStartUpBoxAndOneThatHandsOverToIt) {
  CRegistryAccessor::instance()->DeleteMachineValue(L"URL");
  ManagerProcess& boxed = StartManager();
  const std::optional<unsigned long> box = FindWindowByTitle(kProductTitle);
  ASSERT_TRUE(box) << boxed.Output();
  ManagerProcess& handing = StartManager();
  // Both hold the manager's mark from their start on.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<Platform::ProcessHandle> marked;
    return Platform::FindPresentProcesses(GetManagerPresenceName(), marked) == Platform::kErrorSuccess &&
           marked.size() == 2;
  }));
  Screenshot(*box, "stop-tool-start-up-box");

  const CommandResult stopped = RunCommand({HVX_MANAGER_STOP_PATH});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(boxed.Wait(std::chrono::milliseconds(0)), 1) << "still running after the tool ended: " << boxed.Output();
  EXPECT_EQ(handing.Wait(std::chrono::milliseconds(0)), 0)
      << "still running after the tool ended: " << handing.Output();
  EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*box); }));
}

// The box of a start that cannot build the manager showed a stranger's icon in its title bar: it has no
// owner, whose icon it could take. It shows the program's own, as the manager's windows do.
TEST_F(ManagerDesktopTest, TheStartUpBoxShowsTheProgramsIconInItsTitleBar) {
  CRegistryAccessor::instance()->DeleteMachineValue(L"URL");
  ManagerProcess& manager = StartManager();
  const std::optional<unsigned long> box = FindWindowByTitle(kProductTitle);
  ASSERT_TRUE(box) << manager.Output();
  Screenshot(*box, "start-up-box-icon");
  static const UiKit::Resources resources = HVXUi::MakeManagerResources([](unsigned) { return std::wstring(); });
  const UiKit::IconImage expected = UiKit::DrawIcon(resources.GetIcon(GetApplicationIconId()), UiGtk::kWindowIconSize);
  std::optional<TitleBarIcon> icon;
  EXPECT_TRUE(WaitFor([&] { return (icon = TitleBarIconOf(*box)).has_value(); }))
      << "the box's title bar shows no icon of the program's";
  if (icon) {
    EXPECT_EQ(icon->width, expected.width);
    EXPECT_EQ(icon->height, expected.height);
    EXPECT_TRUE(icon->pixels == expected.pixels) << "another picture";
  }
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(kPatience), 1) << manager.Output();
}

// A stop while a list window waited for its listing waited for the listing: the stop tool found the manager
// still running after its five seconds and killed it, and after SIGTERM it ran on for as long as the service
// held the listing back. The stop ends the listing and the window, and the manager ends by itself, with its
// log-off at the service, whether the stop tool or SIGTERM asks, however long the service would hold the
// listing back (here longer than the test waits).
TEST_F(ManagerDesktopTest, AStopWhileAListWindowWaitsForItsListingEndsTheManagerWithItsLogoff) {
  struct Window {
    const char* name;
    const char* method;  // the listing the service holds back
    std::function<void()> open;
    std::string title;
  };
  const Window windows[] = {
      {"versions", "getfileversions",
       [&] { Send(CHVXReqShowFileVersions(L"fs-1", L"/Projects", L"plan.txt", L"Projects/", 0)); },
       "HVX Dazozuvi - Versions for Projects/plan.txt"},
      {"deleted-files", "getdeletedfolders",
       [&] { Send(CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(L"fs-1", L"/Projects", L"")); },
       "HVX Dazozuvi - Deleted files for /Projects"},
  };
  struct Stop {
    const char* name;
    std::function<void(ManagerProcess&)> stop;
  };
  const Stop stops[] = {
      {"stop-tool", [](ManagerProcess&) { EXPECT_EQ(RunCommand({HVX_MANAGER_STOP_PATH}).status, 0); }},
      {"SIGTERM", [](ManagerProcess& manager) { manager.Signal(SIGTERM); }},
  };
  RememberAlice(kPassword);
  m_service.Model().SeedFile("fs-1", "/Projects/plan.txt", "first plan");
  std::size_t logoffs = 0;
  int shot = 0;
  for (const Window& window : windows) {
    for (const Stop& stop : stops) {
      SCOPED_TRACE(std::string(window.name) + " stopped by " + stop.name);
      m_service.Faults().Add(window.method, Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 4 * kPatience),
                             Testing::FaultPlan::kAlways);
      ManagerProcess& manager = StartManager();
      MenuWith({"Log Off"});
      window.open();
      const std::optional<unsigned long> shown = FindWindowByTitle(window.title);
      ASSERT_TRUE(shown) << manager.Output();
      ASSERT_TRUE(WaitFor([&] { return m_service.Gauge().Current(window.method) > 0; })) << "no listing began";
      Screenshot(*shown, "stop-while-loading-" + std::to_string(++shot) + "-" + window.name);

      stop.stop(manager);
      EXPECT_EQ(manager.Wait(kPatience), 0) << manager.Output();
      EXPECT_EQ(m_service.Requests().Count("logoff"), ++logoffs);
      EXPECT_TRUE(WaitFor([&] { return !IsWindowShown(*shown); }));
      m_service.Faults().Clear();
    }
  }
}

// The start-up entry the login dialog writes ("Start HVX Dazozuvi when you log in") pointed at the program
// alone: a manager that ran on settings the environment moved started, at the next login, without them
// ("Could not open parameter 'URL'"). The entry starts a manager that works: launched as a session
// launches it, without the variables, it logs in with the remembered password.
TEST_F(ManagerDesktopTest, TheStartUpEntryStartsAManagerThatWorks) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "start-up-login"));
  MenuWith({"Log Off"});
  StopThroughThePipe(manager);
  const fs::path entry = Home() / "config" / "autostart" / "hvxmanager.desktop";
  ASSERT_TRUE(fs::exists(entry));

  GPid started = 0;
  {
    TestSupport::ScopedEnv noUserHive("HVX_USER_HIVE_DIR", std::nullopt);
    TestSupport::ScopedEnv noMachineHive("HVX_MACHINE_HIVE_DIR", std::nullopt);
    TestSupport::ScopedEnv noServerHive("HVX_SERVER_HIVE_DIR", std::nullopt);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << ReadFile(entry);
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
        nullptr, [](GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }, &started, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
  }
  ASSERT_GT(started, 0);
  MenuWith({"Synchronize now", "Log Off"});
  EXPECT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitle(kLoginTitle)}).output, "");
  { CHVXPipeClient stop(GetManagerPipeName(), 1, 10s); }
  int status = -1;
  EXPECT_TRUE(WaitFor([&] { return ::waitpid(started, &status, WNOHANG) == started; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A run that moves the start-up folder away (the demonstration does) leaves the session's own alone.
TEST_F(ManagerDesktopTest, AMovedStartUpFolderKeepsTheEntryOutOfTheSessions) {
  const fs::path moved = Home() / "demo-autostart";
  TestSupport::ScopedEnv autostart("HVX_AUTOSTART_DIR", moved.string());
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(LogInThroughTheDialog(manager, "moved-start-up-login"));
  MenuWith({"Log Off"});
  StopThroughThePipe(manager);
  EXPECT_TRUE(fs::exists(moved / "hvxmanager.desktop"));
  EXPECT_FALSE(fs::exists(Home() / "config" / "autostart"));
}

// A remembered password the service refuses stayed in the keyring and was tried at every start. It is
// forgotten: the dialog asks, and the password typed there is the one remembered.
TEST_F(ManagerDesktopTest, ARememberedPasswordTheServiceRefusesIsForgotten) {
  RememberAlice("an-old-password");
  ManagerProcess& manager = StartManager();
  const std::optional<unsigned long> login = FindWindowByTitle(kLoginTitle);
  ASSERT_TRUE(login) << manager.Output();
  EXPECT_TRUE(WaitFor([&] { return !UiGtk::KeyringSecretStore().Lookup(AlicesPassword()).has_value(); }))
      << "the refused password is still remembered";
  Screenshot(*login, "refused-password-dialog");
  const bool typed = FocusWindow(*login) && PressKey("ctrl+a") && Type(kPassword) && PressKey("Return");
  ASSERT_TRUE(typed);
  MenuWith({"Log Off"});
  EXPECT_EQ(UiGtk::KeyringSecretStore().Lookup(AlicesPassword()),
            std::optional<std::wstring>(Common::FromUtf8(kPassword)));
  StopThroughThePipe(manager);
}

// While the login of the start-up runs, the tray's menu offered Login and Exit. They come back once it is
// over.
TEST_F(ManagerDesktopTest, TheTrayMenuHasNeitherLoginNorExitWhileTheStartUpLoginRuns) {
  ManagerProcess& manager = StartManager();
  ASSERT_TRUE(FindWindowByTitle(kLoginTitle)) << manager.Output();
  std::vector<std::string> labels;
  EXPECT_TRUE(WaitFor([&] {
    const std::optional<RegisteredItem> item = TrayItem();
    labels = MenuEntryLabels(item ? m_panel->Menu(*item).value_or(std::vector<ReadMenuItem>())
                                  : std::vector<ReadMenuItem>());
    return !labels.empty() && std::find(labels.begin(), labels.end(), "Login") == labels.end() &&
           std::find(labels.begin(), labels.end(), "Exit") == labels.end();
  })) << ::testing::PrintToString(labels);
  ASSERT_TRUE(LogInThroughTheDialog(manager, "menu-after-login"));
  MenuWith({"Log Off", "Exit"});
  StopThroughThePipe(manager);
}

}  // namespace
