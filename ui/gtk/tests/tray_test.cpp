// The tray icon on the panel: a StatusNotifierItem that a fake watcher on a private session bus sees
// register, whose properties, signals and menu a panel reads, which it activates and whose menu items it
// clicks; and an XEmbed icon in trayer where the panel has no watcher.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ui/gtk/TrayIconFiles.h"
#include "ui/gtk/TrayMenu.h"
#include "ui/gtk/TrayPresenter.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/gtk/tests/TrayBus.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Tray.h"
#include "ui/testing/SampleResources.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

constexpr unsigned kTrayId = 1030;
constexpr int kTrayMenu = 1070;
constexpr int kSyncFolders = 32814;
constexpr int kStatus = 32808;
constexpr int kSettings = 32809;
constexpr int kViewLog = 32802;
constexpr int kLogin = 32811;
constexpr int kOpenFolder = 40000;

// The manager's window that keeps the tray icon: it hands the icon every message first, grays "View log",
// adds its folders when logged in, and records the commands, the mouse messages of its icon ("mouse 515") and
// the clicks it gets with the thread they came on.
class TrayOwner final : public RecordingDialog {
 public:
  std::unique_ptr<UiKit::TrayIcon> tray;
  bool loggedIn = false;  // the owner's thread
  std::thread::id thread = std::this_thread::get_id();
  std::atomic<int> offThread{0};

  void AddIcon() {
    tray =
        std::make_unique<UiKit::TrayIcon>(Self(), kTrayId, 1068, L"HVX Dazozuvi - not synced", kTrayMenu, kSyncFolders);
    UiKit::TrayIcon::Callbacks callbacks;
    callbacks.doubleClick = [this] {
      Check();
      Record("tray click");
    };
    callbacks.prepareMenu = [this](UiKit::Menu& menu) {
      if (loggedIn) {
        menu.InsertSubMenu(0, L"Open Folders").AppendCommand(kOpenFolder, L"/home/me/Docs");
      } else {
        menu.DeleteItem(kStatus, UiKit::MenuBy::kCommand);
        menu.DeleteItem(kSyncFolders, UiKit::MenuBy::kCommand);
      }
      menu.GrayItem(kViewLog, UiKit::MenuBy::kCommand, true);
      menu.SetItemText(kLogin, UiKit::MenuBy::kCommand, loggedIn ? L"Log Off" : L"Login");
      return true;
    };
    tray->SetCallbacks(std::move(callbacks));
  }

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (tray && message.message == tray->GetCallbackMessage()) {
      Record("mouse " + std::to_string(message.lParam));
    }
    if (tray && tray->OnMessage(message)) {
      return 0;
    }
    if (message.message == UiKit::kCommandMessage) {
      Check();
    }
    return RecordingDialog::WindowProc(message);
  }
  std::intptr_t DefaultProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kDestroyMessage) {
      tray.reset();
    }
    return RecordingDialog::DefaultProc(message);
  }

 private:
  std::shared_ptr<UiKit::Window> Self() { return GetDesktop().Find(GetId()); }
  void Check() {
    if (std::this_thread::get_id() != thread) {
      ++offThread;
    }
  }
};

// The private bus (with the panel's watcher unless the test is the XEmbed one), the presenter on it, the
// kit's sample resources and a UI thread with the icon's owner.
class TrayIconTest : public GtkTest {
 protected:
  explicit TrayIconTest(bool watcher = true) : m_withWatcher(watcher) {}

  void SetUp() override {
    if (HaveDisplay()) {
      bus = std::make_unique<PrivateBus>();
      ASSERT_FALSE(bus->Address().empty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
      // The presenter's GTK connects to the session bus the first time it needs it: the private one.
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
      if (m_withWatcher) {
        watcher = std::make_unique<FakeWatcher>(bus->Address());
      }
      char folder[] = "/tmp/hvx-tray-test-XXXXXX";
      ASSERT_NE(::mkdtemp(folder), nullptr);
      iconFolder = folder;
    }
    resources = UiKitTesting::SampleResources([](unsigned id) { return id == 2001 ? L"HVX Dazozuvi" : L""; });
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    tray = std::make_unique<UiGtk::TrayPresenter>(*presenter, *desktop, "hvxmanager", iconFolder.string());
    ui = std::make_unique<UiKitTesting::TaskThread>("tray-ui");
    owner = ui->Call([&] {
      auto window = desktop->Create<TrayOwner>(nullptr, 0);
      window->thread = std::this_thread::get_id();
      window->SetText(L"Tray owner");
      window->AddIcon();
      return window;
    });
  }

  void TearDown() override {
    if (ui) {
      ui->Call([&] { owner->Destroy(); });
      ui.reset();
    }
    tray.reset();
    GtkTest::TearDown();
    watcher.reset();
    bus.reset();
    if (!iconFolder.empty()) {
      std::filesystem::remove_all(iconFolder);
    }
  }

  // The item the watcher saw register last, waited for.
  RegisteredItem Registered(FakeWatcher& panel, std::size_t count = 1) {
    EXPECT_TRUE(TestSupport::Eventually([&] { return panel.Items().size() >= count; }, kWait)) << "no item registered";
    const std::vector<RegisteredItem> items = panel.Items();
    return items.empty() ? RegisteredItem{} : items.back();
  }
  // Waits until the item's property reads `expected`.
  void ExpectProperty(PanelClient& client, const RegisteredItem& item, const std::string& name,
                      const std::string& expected) {
    std::optional<std::string> value;
    EXPECT_TRUE(TestSupport::Eventually([&] { return (value = client.Property(item, name)) == expected; }, kWait))
        << name << " is \"" << value.value_or("(unreadable)") << "\", not \"" << expected << "\"";
  }
  // Waits until the item shows the icon as the owner added it.
  void ExpectFirstState(PanelClient& client, const RegisteredItem& item) {
    ExpectProperty(client, item, "Id", "hvxmanager-1030");
    ExpectProperty(client, item, "Title", "HVX Dazozuvi - not synced");
    ExpectProperty(client, item, "IconName", "hvx-1068");
    ExpectProperty(client, item, "Status", "Active");
  }
  // Changes the icon to the error state and waits until the item shows it.
  void ExpectTheItemFollowsAChange(PanelClient& client, const RegisteredItem& item) {
    ui->Call([&] { owner->tray->Update(1082, L"Sync error. Please see log for more information"); });
    ExpectProperty(client, item, "IconName", "hvx-1082");
    ExpectProperty(client, item, "Title", "Sync error. Please see log for more information");
  }
  // The menu as labels ("---" a separator, "> " a sub-menu with its items after it, " [grayed]" a disabled one),
  // waited for until it has `count` entries at the top.
  std::vector<std::string> MenuLabels(PanelClient& client, const RegisteredItem& item, std::size_t count,
                                      std::vector<ReadMenuItem>* read = nullptr) {
    std::vector<ReadMenuItem> menu;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          menu = client.Menu(item).value_or(std::vector<ReadMenuItem>());
          return menu.size() == count;
        },
        kWait))
        << "the menu has " << menu.size() << " entries";
    if (read) {
      *read = menu;
    }
    return MenuEntryLabels(menu);
  }
  static int IdOf(const std::vector<ReadMenuItem>& menu, const std::string& label) { return MenuEntryId(menu, label); }

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<FakeWatcher> watcher;
  std::filesystem::path iconFolder;
  std::unique_ptr<UiGtk::TrayPresenter> tray;
  std::unique_ptr<UiKitTesting::TaskThread> ui;
  std::shared_ptr<TrayOwner> owner;

 private:
  const bool m_withWatcher;
};

TEST_F(TrayIconTest, TheItemRegistersWithItsIdTitleIconAndStatus) {
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectFirstState(client, item);
  ExpectProperty(client, item, "IconThemePath", iconFolder.string());

  // The icon the panel finds by that name is the program's own drawing.
  GError* error = nullptr;
  GdkPixbuf* file = gdk_pixbuf_new_from_file((iconFolder / "hvx-1068.png").c_str(), &error);
  ASSERT_NE(file, nullptr) << error->message;
  const UiKit::IconImage drawn = UiKit::DrawIcon(resources.GetIcon(1068), UiGtk::TrayIconFiles::kIconSize);
  ASSERT_EQ(gdk_pixbuf_get_width(file), drawn.width);
  ASSERT_EQ(gdk_pixbuf_get_height(file), drawn.height);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(file));
  const guchar* pixels = gdk_pixbuf_get_pixels(file);
  int differing = 0;
  for (int y = 0; y < drawn.height; ++y) {
    for (int x = 0; x < drawn.width; ++x) {
      const guchar* rgba = pixels + y * gdk_pixbuf_get_rowstride(file) + x * 4;
      const std::uint32_t argb = drawn.At(x, y);
      const std::uint32_t read =
          (std::uint32_t{rgba[3]} << 24) | (std::uint32_t{rgba[0]} << 16) | (std::uint32_t{rgba[1]} << 8) | rgba[2];
      differing += read != argb ? 1 : 0;
    }
  }
  g_object_unref(file);
  EXPECT_EQ(differing, 0);
  // Only the finished file is there: nothing half-written is left aside.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(iconFolder), std::filesystem::directory_iterator()), 1);

  // The icon taken away leaves the bus.
  ui->Call([&] { owner->tray->Remove(); });
  EXPECT_TRUE(TestSupport::Eventually([&] { return !client.Property(item, "Id"); }, kWait));
}

TEST_F(TrayIconTest, TheMenuReadOverTheBusHasTheKitsItemsAndAClickRunsItsCommandOnTheOwnersThread) {
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  std::vector<ReadMenuItem> menu;
  // Logged off: the kit's menu as the owner prepared it; the click action is the icon's own.
  EXPECT_EQ(MenuLabels(client, item, 6, &menu),
            (std::vector<std::string>{"Settings...", "View log [grayed]", "_About...", "---", "Login", "Exit"}));

  ASSERT_TRUE(client.Click(item, IdOf(menu, "Settings...")));
  EXPECT_TRUE(owner->WaitForEvent("command " + std::to_string(kSettings) + " 0"));
  // A grayed item does nothing, whoever clicks it: the next click's command comes alone.
  client.Click(item, IdOf(menu, "View log"));
  ASSERT_TRUE(client.Click(item, IdOf(menu, "Login")));
  EXPECT_TRUE(owner->WaitForEvent("command " + std::to_string(kLogin) + " 0"));
  EXPECT_EQ(owner->Events(), (std::vector<std::string>{"command 32809 0", "command 32811 0"}));

  // The menu follows the state with the next change of the icon: logged in, with the folders.
  ui->Call([&] {
    owner->loggedIn = true;
    owner->tray->Update(1030, L"HVX Dazozuvi       Last sync: now");
  });
  EXPECT_EQ(MenuLabels(client, item, 9, &menu),
            (std::vector<std::string>{"> Open Folders [/home/me/Docs]", "Status...", "Synchronized folders...",
                                      "Settings...", "View log [grayed]", "_About...", "---", "Log Off", "Exit"}));
  const int folder = menu[0].children.empty() ? -1 : menu[0].children[0].id;
  ASSERT_TRUE(client.Click(item, folder));
  EXPECT_TRUE(owner->WaitForEvent("command " + std::to_string(kOpenFolder) + " 0"));
  EXPECT_EQ(owner->offThread.load(), 0);
}

TEST_F(TrayIconTest, TheIconNameFollowsTheStateAndTheFramesOfAnAnimationFollowEachOther) {
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectProperty(client, item, "IconName", "hvx-1068");
  ui->Call([&] { owner->tray->Update(1030, L"HVX Dazozuvi       Last sync: now"); });
  ExpectProperty(client, item, "IconName", "hvx-1030");
  ExpectProperty(client, item, "Title", "HVX Dazozuvi       Last sync: now");

  // An upload: its four frames, twice round, each one shown in turn.
  const std::vector<int> frames = {1020, 1021, 1022, 1078};
  for (int round = 0; round < 2; ++round) {
    for (const int frame : frames) {
      ui->Call([&] { owner->tray->Update(frame); });
      ExpectProperty(client, item, "IconName", "hvx-" + std::to_string(frame));
    }
  }
  ExpectProperty(client, item, "Title", "HVX Dazozuvi       Last sync: now");  // the icon alone changed
  // Each frame is a file of its own, drawn differently from the one before.
  std::vector<std::string> files;
  for (const int frame : frames) {
    std::ifstream in(iconFolder / ("hvx-" + std::to_string(frame) + ".png"), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(files.back().empty()) << "no file for frame " << frame;
  }
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_NE(files[i], files[i - 1]) << "frame " << frames[i];
  }
}

TEST_F(TrayIconTest, TheItemRegistersAgainWhenThePanelRestarts) {
  Registered(*watcher);
  watcher.reset();  // the panel ends
  watcher = std::make_unique<FakeWatcher>(bus->Address());
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectProperty(client, item, "Id", "hvxmanager-1030");
  ExpectProperty(client, item, "IconName", "hvx-1068");
  EXPECT_EQ(MenuLabels(client, item, 6).front(), "Settings...");
  ASSERT_TRUE(client.Invoke(item, "Activate"));
  EXPECT_TRUE(owner->WaitForEvent("tray click"));

  // And the icon keeps following the state on the new panel.
  ExpectTheItemFollowsAChange(client, item);
}

TEST_F(TrayIconTest, ThePanelsActivateRunsTheClickActionAndItsOtherClicksReachTheOwnerAsItsMouseMessages) {
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectFirstState(client, item);

  // A click on the icon: the owner's click action, on the owner's thread.
  ASSERT_TRUE(client.Invoke(item, "Activate"));
  EXPECT_TRUE(owner->WaitForEvent("tray click"));
  // A middle click reaches the owner, which does nothing with it.
  ASSERT_TRUE(client.Invoke(item, "SecondaryActivate"));
  EXPECT_TRUE(owner->WaitForEvent("mouse 520"));
  EXPECT_EQ(owner->Events(), (std::vector<std::string>{"mouse 515", "tray click", "mouse 520"}));

  // A panel that asks for the menu: the owner shows it on the screen, prepared as it opens, and its pick
  // comes back as the owner's command.
  ASSERT_TRUE(client.Invoke(item, "ContextMenu"));
  EXPECT_TRUE(owner->WaitForEvent("mouse 517"));
  std::optional<UiGtk::ScreenRect> settings;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return (settings = presenter->LocateMenuItemForTest(kSettings)).has_value(); }, kWait))
      << "no menu on the screen";
  EXPECT_FALSE(presenter->LocateMenuItemForTest(kSyncFolders)) << "logged off, the menu has no Synchronized folders";
  ScreenshotOfScreen("context-menu");
  ASSERT_TRUE(ClickAt(settings->x + settings->width / 2, settings->y + settings->height / 2));
  EXPECT_TRUE(owner->WaitForEvent("command " + std::to_string(kSettings) + " 0"));
  EXPECT_EQ(owner->offThread.load(), 0);
}

TEST_F(TrayIconTest, ThePanelHearsOfEachChangeOfTheIconTheTipAndTheStatus) {
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectFirstState(client, item);
  EXPECT_EQ(client.ToolTipTitle(item), "HVX Dazozuvi - not synced");
  ItemSignals signals(bus->Address(), item);
  auto heard = [&](const std::vector<std::string>& expected) {
    std::vector<std::string> got;
    const bool all = TestSupport::Eventually(
        [&] {
          got = signals.Heard();
          std::sort(got.begin(), got.end());
          return got == expected;
        },
        kWait);
    EXPECT_TRUE(all) << "heard " << ::testing::PrintToString(got);
    signals.Clear();
  };

  // The icon and the tip.
  ui->Call([&] { owner->tray->Update(1082, L"Sync error. Please see log for more information"); });
  heard({"NewIcon", "NewTitle", "NewToolTip"});
  ExpectProperty(client, item, "IconName", "hvx-1082");
  EXPECT_EQ(client.ToolTipTitle(item), "Sync error. Please see log for more information");
  // The icon alone (an animation's next frame).
  ui->Call([&] { owner->tray->Update(1020); });
  heard({"NewIcon"});
  ExpectProperty(client, item, "IconName", "hvx-1020");
  // The tip alone.
  ui->Call([&] { owner->tray->SetTip(L"Sync incomplete"); });
  heard({"NewTitle", "NewToolTip"});
  EXPECT_EQ(client.ToolTipTitle(item), "Sync incomplete");

  // The icon taken away: the panel hides it.
  ui->Call([&] { owner->tray->Remove(); });
  heard({"NewStatus Passive"});
}

TEST(TrayMenuLabel, KitMnemonicsBecomeGtksAndEverythingElseStaysPlain) {
  const std::vector<std::pair<std::wstring, std::string>> cases = {
      {L"&About...", "_About..."},    {L"Save && quit", "Save & quit"},
      {L"snake_case", "snake__case"}, {L"&_under", "__under"},
      {L"trailing&", "trailing&"},    {L"Dossier \u00e9t\u00e9 &1", "Dossier \xc3\xa9t\xc3\xa9 _1"},
  };
  for (const auto& [text, label] : cases) {
    EXPECT_EQ(UiGtk::MnemonicLabel(text), label) << Common::ToUtf8(text);
  }
}

// Where the X window is on the screen.
std::optional<std::pair<int, int>> WindowOrigin(unsigned long window) {
  const CommandResult shell =
      RunCommand({"timeout", kToolTimeout, "xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  int x = -1;
  int y = -1;
  std::size_t at = 0;
  while (at < shell.output.size()) {
    const std::size_t end = shell.output.find('\n', at);
    const std::string line = shell.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("X=", 0) == 0) {
      x = std::stoi(line.substr(2));
    } else if (line.rfind("Y=", 0) == 0) {
      y = std::stoi(line.substr(2));
    }
    at = end == std::string::npos ? shell.output.size() : end + 1;
  }
  if (shell.status != 0 || x < 0 || y < 0) {
    return std::nullopt;
  }
  return std::make_pair(x, y);
}

// The middle of the pixels of the panel that show the logged-off icon's grey badge, when there are enough.
std::optional<std::pair<int, int>> FindGreyBadge(const Picture& picture) {
  long sumX = 0;
  long sumY = 0;
  long count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Picture::Rgb pixel = picture.At(x, y);
      if (std::abs(pixel.r - 0x7A) < 16 && std::abs(pixel.g - 0x7F) < 16 && std::abs(pixel.b - 0x87) < 16) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  if (count < 40) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
}

class XEmbedTrayTest : public TrayIconTest {
 protected:
  XEmbedTrayTest() : TrayIconTest(false) {}
};

// Without a watcher the icon shows in an XEmbed panel. A left click is its click action, as a panel's Activate
// is (it opened the menu, whose first item was that action); a right click opens its menu. A panel with a
// watcher that starts takes the icon over.
TEST_F(XEmbedTrayTest, WithoutAWatcherTheIconShowsInAnXEmbedPanelAClickIsItsActionAndARightClickItsMenu) {
  const Beside trayer({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                       "--transparent", "false", "--tint", "0xffffff", "--SetDockType", "false", "--SetPartialStrut",
                       "false"});
  const std::optional<unsigned long> panel = FindWindowByTitle("panel");
  ASSERT_TRUE(panel) << "trayer showed no panel";

  // The icon embeds itself in the panel: its badge is drawn there.
  std::pair<int, int> badge;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<Picture> picture = Grab(*panel);
        const std::optional<std::pair<int, int>> found = picture ? FindGreyBadge(*picture) : std::nullopt;
        if (found) {
          badge = *found;
        }
        return found.has_value();
      },
      kWait))
      << "the panel never showed the icon";
  Screenshot(*panel, "panel");
  const std::optional<std::pair<int, int>> origin = WindowOrigin(*panel);
  ASSERT_TRUE(origin);

  EXPECT_FALSE(tray->IsMenuOpenForTest());
  // A left click on the icon runs the click action and opens no menu; a click that came before the icon took
  // input is made again.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  bool clicked = false;
  while (!clicked && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(ClickAt(origin->first + badge.first, origin->second + badge.second));
    clicked = owner->WaitForEvent("tray click", 2s);
  }
  ASSERT_TRUE(clicked) << "a left click on the icon did not run its click action";
  EXPECT_FALSE(tray->IsMenuOpenForTest()) << "a left click opened the menu";
  // A right click opens the menu.
  deadline = std::chrono::steady_clock::now() + kWait;
  while (!tray->IsMenuOpenForTest() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(ClickAt(origin->first + badge.first, origin->second + badge.second, 1, 3));
    TestSupport::Eventually([&] { return tray->IsMenuOpenForTest(); }, 2s);
  }
  ASSERT_TRUE(tray->IsMenuOpenForTest()) << "a right click on the icon opened no menu";
  const std::filesystem::path folder = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(RunCommand({"timeout", kToolTimeout, "import", "-window", "root", folder / (TestFileName() + "-menu.png")})
                .status,
            0);
  ASSERT_TRUE(PressKey("Escape"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !tray->IsMenuOpenForTest(); }, kWait));

  // A panel with a watcher starts: the item registers there and the XEmbed icon leaves the system tray.
  watcher = std::make_unique<FakeWatcher>(bus->Address());
  const RegisteredItem item = Registered(*watcher);
  PanelClient client(bus->Address());
  ExpectFirstState(client, item);
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        const std::optional<Picture> picture = Grab(*panel);
        return picture && !FindGreyBadge(*picture);
      },
      kWait))
      << "the XEmbed icon stayed";
}

}  // namespace
}  // namespace GtkTests
