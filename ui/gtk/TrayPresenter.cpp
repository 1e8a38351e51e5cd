#include "ui/gtk/TrayPresenter.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/StatusNotifierItem.h"
#include "ui/gtk/TrayBusMenu.h"
#include "ui/gtk/TrayIconFiles.h"
#include "ui/gtk/TrayMenu.h"
#include "ui/gtk/TrayXEmbedIcon.h"

namespace UiGtk {

namespace {

// What an icon shows when the program has no drawing for it.
constexpr char kMissingIcon[] = "image-missing";

// Where the items are served: one object per icon below it, its menu below that.
constexpr char kItemPathPrefix[] = "/StatusNotifierItem/";
constexpr char kMenuPathSuffix[] = "/Menu";

}  // namespace

// What the panel of the session is, as far as the tray knows.
enum class TrayPresenter::Panel {
  kUnknown,  // the bus has not answered yet whether a watcher is there
  kWatcher,  // a StatusNotifierWatcher is on the bus
  kXEmbed,   // no watcher (or no bus): the icon goes to the X system tray
};

// One icon on the panel: a StatusNotifierItem with its menu on the bus, and an XEmbed icon while the
// watcher does not show the item. GTK thread only.
class TrayPresenter::Shown {
 public:
  // What the person does to the icon, handed to its owner.
  struct Actions {
    std::function<void(UiKit::TrayMouse)> click;
    std::function<void(int item)> picked;  // a command of the menu
  };

  // `bus`: the session bus, or null when there is none.
  Shown(GDBusConnection* bus, const std::string& id, std::string iconFolder, Actions actions)
      : m_id(id), m_iconFolder(std::move(iconFolder)), m_actions(std::move(actions)) {
    if (bus) {
      const std::string path = kItemPathPrefix + ObjectPathElement(id);
      m_busMenu = std::make_unique<TrayBusMenu>(path + kMenuPathSuffix, m_actions.picked);
      StatusNotifierItem::Clicks clicks;
      clicks.activate = [this] { Activate(); };
      clicks.secondaryActivate = [this] { Click(UiKit::kTrayMiddleButtonUp); };
      clicks.contextMenu = [this] { Click(UiKit::kTrayRightButtonUp); };
      m_item = std::make_unique<StatusNotifierItem>(bus, path, id, m_iconFolder, path + kMenuPathSuffix,
                                                    std::move(clicks), StatusNotifierItem::Look{});
    }
  }
  ~Shown() {
    HVX_ON_GTK_THREAD();
    m_xembed.reset();
    m_menu.reset();
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  void Show(const UiKit::TrayIconState& state, const std::string& iconName) {
    HVX_ON_GTK_THREAD();
    m_title = Common::ToUtf8(state.tip);
    m_iconName = iconName;
    if (m_item) {
      m_item->Show({m_title, m_iconName, true});
    }
    // The menus are rebuilt only when they changed: a panel may have them open, and the icon changes often.
    const bool menuChanged = !m_shownOnce || state.menu != m_items;
    if (m_busMenu && menuChanged) {
      m_busMenu->Show(state.menu);
    }
    if (menuChanged) {
      m_menu.reset();  // the XEmbed icon's, made when it is needed
    }
    m_items = state.menu;
    m_clickMouse = static_cast<UiKit::TrayMouse>(state.clickMouse);
    m_shownOnce = true;
    ShowXEmbed();
  }

  // The panel changed.
  void SetPanel(Panel panel) {
    HVX_ON_GTK_THREAD();
    m_panel = panel;
    m_refused = false;
    if (panel == Panel::kWatcher && m_item) {
      // The XEmbed icon stays away while the watcher answers, so a panel that shows the item never
      // shows a second icon for a moment.
      m_item->Register([this](bool accepted) {
        m_refused = !accepted;
        ShowXEmbed();
      });
    }
    ShowXEmbed();
  }

  bool IsMenuOpen() const { return m_menu && gtk_widget_get_mapped(GTK_WIDGET(m_menu->Widget())); }

 private:
  void Click(UiKit::TrayMouse mouse) { m_actions.click(mouse); }
  // The icon's click action: the panel's Activate, a left click on the XEmbed icon.
  void Activate() { Click(m_clickMouse != 0 ? m_clickMouse : UiKit::kTrayLeftButtonUp); }

  // The XEmbed icon is there where no watcher is, or where the watcher refused the item.
  void ShowXEmbed() {
    const bool wanted = m_shownOnce && (m_panel == Panel::kXEmbed || (m_panel == Panel::kWatcher && m_refused));
    if (!wanted) {
      m_xembed.reset();
      return;
    }
    const std::string file = m_iconName == kMissingIcon ? std::string() : m_iconFolder + "/" + m_iconName + ".png";
    if (!m_xembed) {
      m_xembed = std::make_unique<TrayXEmbedIcon>(m_id, file, [this] { Activate(); });
    }
    if (!m_menu) {
      // A right click opens the menu, the same the panel's item serves: the left click is the click action.
      m_menu = std::make_unique<TrayMenu>(m_items, m_actions.picked);
    }
    m_xembed->SetMenu(m_menu->Widget());
    m_xembed->SetIconFile(file);
    m_xembed->SetTip(m_title);
  }

  const std::string m_id;
  const std::string m_iconFolder;
  const Actions m_actions;
  std::unique_ptr<TrayBusMenu> m_busMenu;
  std::unique_ptr<StatusNotifierItem> m_item;  // after the menu, gone before it
  Panel m_panel = Panel::kUnknown;
  bool m_refused = false;  // the watcher refused the item
  std::unique_ptr<TrayMenu> m_menu;
  std::unique_ptr<TrayXEmbedIcon> m_xembed;  // after its menu, gone before it
  bool m_shownOnce = false;
  std::vector<UiKit::MenuItem> m_items;
  UiKit::TrayMouse m_clickMouse{};
  std::string m_iconName;
  std::string m_title;
};

// What the tray area's listener and the GTK thread share; it outlives the TrayPresenter while either
// still holds it.
class TrayPresenter::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(GtkPresenter& presenter, UiKit::Desktop& desktop, std::string appId, std::string iconFolder)
      : m_presenter(presenter), m_desktop(desktop), m_appId(std::move(appId)), m_files(std::move(iconFolder)) {}

  // The tray area changed. Any thread.
  void Changed() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped || m_refreshQueued) {
      return;
    }
    m_refreshQueued = m_presenter.RunOnGtkThread([self = shared_from_this()] { self->Refresh(); });
  }

  // No more refreshes; the icons leave the panel. Waits for the GTK thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stopped = true;
    }
    m_desktop.GetTrayArea().SetListener(nullptr);
    std::promise<void> done;
    if (m_presenter.RunOnGtkThread([this, &done] {
          m_shown.clear();
          if (m_watcherWatch != 0) {
            g_bus_unwatch_name(std::exchange(m_watcherWatch, 0));
          }
          if (m_bus) {
            g_object_unref(std::exchange(m_bus, nullptr));
          }
          done.set_value();
        })) {
      done.get_future().wait();
    } else {
      // GTK has ended already (the presenter went first): its objects cannot be released any more.
      for (auto& [key, shown] : m_shown) {
        static_cast<void>(shown.release());
      }
    }
  }

  bool IsMenuOpen() {
    std::promise<bool> open;
    if (!m_presenter.RunOnGtkThread([this, &open] {
          open.set_value(std::any_of(m_shown.begin(), m_shown.end(),
                                     [](const auto& shown) { return shown.second->IsMenuOpen(); }));
        })) {
      return false;
    }
    return open.get_future().get();
  }

 private:
  using Key = std::pair<UiKit::WindowId, unsigned>;

  void Refresh() {
    HVX_ON_GTK_THREAD();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_refreshQueued = false;
      if (m_stopped) {
        return;
      }
    }
    ShowIcons();
  }

  // Shows the tray area's icons as they are now: new items for new icons, none for icons gone.
  void ShowIcons() {
    std::map<Key, UiKit::TrayIconState> icons;
    for (UiKit::TrayIconState& icon : m_desktop.GetTrayArea().Icons()) {
      icons.emplace(Key{icon.owner, icon.id}, std::move(icon));
    }
    std::erase_if(m_shown, [&](const auto& shown) { return !icons.contains(shown.first); });
    for (const auto& [key, icon] : icons) {
      std::string iconName = m_files.NameOf(m_desktop.GetResources(), icon.icon);
      if (iconName.empty()) {
        iconName = kMissingIcon;
      }
      auto shown = m_shown.find(key);
      if (shown == m_shown.end()) {
        ConnectSessionBus();
        shown = m_shown.emplace(key, MakeShown(key)).first;
        shown->second->Show(icon, iconName);
        shown->second->SetPanel(m_panel);
      } else {
        shown->second->Show(icon, iconName);
      }
    }
  }

  std::unique_ptr<Shown> MakeShown(const Key& key) {
    const auto [owner, id] = key;
    Shown::Actions actions;
    actions.click = [this, owner, id](UiKit::TrayMouse mouse) { m_desktop.GetTrayArea().Click(owner, id, mouse); };
    actions.picked = [this, owner, id](int item) { Picked(owner, id, item); };
    return std::make_unique<Shown>(m_bus, m_appId + "-" + std::to_string(id), m_files.Folder(), std::move(actions));
  }

  // The process's session bus, on which the items are served and the panel's watcher is watched for. Kept
  // for the presenter's life; without a bus the icons go to the X system tray.
  void ConnectSessionBus() {
    if (m_bus || m_panel != Panel::kUnknown) {
      return;
    }
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus) {
      m_panel = Panel::kXEmbed;
      return;
    }
    m_watcherWatch = g_bus_watch_name_on_connection(m_bus, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &Core::OnWatcherAppeared, &Core::OnWatcherVanished, this, nullptr);
  }

  // A panel that starts (or starts again) learns of the items by their registering with its watcher.
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Core*>(data)->SetPanel(Panel::kWatcher);
  }
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Core*>(data)->SetPanel(Panel::kXEmbed);
  }
  void SetPanel(Panel panel) {
    HVX_ON_GTK_THREAD();
    m_panel = panel;
    for (auto& [key, shown] : m_shown) {
      shown->SetPanel(panel);
    }
  }

  // The person picked `item` of the menu of icon `id` of `owner`. GTK thread.
  void Picked(UiKit::WindowId owner, unsigned, int item) {
    m_desktop.Post(owner, {UiKit::kCommandMessage, UiKit::MakeCommandParam(static_cast<std::uint16_t>(item), 0), 0});
  }

  GtkPresenter& m_presenter;
  UiKit::Desktop& m_desktop;
  const std::string m_appId;

  std::mutex m_lock;
  bool m_stopped = false;        // guarded by m_lock
  bool m_refreshQueued = false;  // guarded by m_lock

  // GTK thread only.
  TrayIconFiles m_files;
  std::map<Key, std::unique_ptr<Shown>> m_shown;
  GDBusConnection* m_bus = nullptr;
  guint m_watcherWatch = 0;
  Panel m_panel = Panel::kUnknown;
};

TrayPresenter::TrayPresenter(GtkPresenter& presenter, UiKit::Desktop& desktop, std::string appId,
                             std::string iconFolder)
    : m_core(std::make_shared<Core>(presenter, desktop, std::move(appId),
                                    iconFolder.empty() ? TrayIconFiles::DefaultFolder() : std::move(iconFolder))) {
  desktop.GetTrayArea().SetListener([core = m_core] { core->Changed(); });
  m_core->Changed();  // the icons already there
}

TrayPresenter::~TrayPresenter() { m_core->Stop(); }

bool TrayPresenter::IsMenuOpenForTest() { return m_core->IsMenuOpen(); }

}  // namespace UiGtk
