#include "ui/gtk/TrayPresenter.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/TrayIconFiles.h"
#include "ui/gtk/TrayMenu.h"

namespace UiGtk {

namespace {

// What an icon shows when the program has no drawing for it.
constexpr char kMissingIcon[] = "image-missing";

// The panel's half of the protocol, which an indicator registers with.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
// How long an indicator may take to register while the watcher is there before it is made again; the
// wait doubles with each new try, and the tries end past the longest.
constexpr guint kFirstRegistrationWaitMs = 5000;
constexpr guint kLongestRegistrationWaitMs = 60000;

// Puts the icon folder on the icon theme's search path, where the XEmbed icon looks its icons up. Needed
// before an indicator falls back to one: ayatana's fallback searches the path for the folder and, when it
// is not there, reads on past the path's end until the process crashes.
void SearchIconFolder(const std::string& folder) {
  HVX_ON_GTK_THREAD();
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool found = false;
  for (gint i = 0; i < count && !found; ++i) {
    found = folder == path[i];
  }
  g_strfreev(path);
  if (!found) {
    gtk_icon_theme_append_search_path(theme, folder.c_str());
  }
}

}  // namespace

// One icon on the panel. GTK thread only.
class TrayPresenter::Shown {
 public:
  Shown(const std::string& id, const std::string& iconFolder, const std::string& iconName)
      : m_indicator(iconFolder.empty()
                        ? app_indicator_new(id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(id.c_str(), iconName.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder.c_str())),
        m_iconName(iconName) {}
  ~Shown() {
    HVX_ON_GTK_THREAD();
    // The indicator leaves the bus (or the panel) when the last reference goes; the menu after it.
    if (!m_disposed) {
      app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    }
    g_object_unref(m_indicator);
    m_menu.reset();
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  void Show(const UiKit::TrayIconState& state, const std::string& iconName, const std::wstring& clickText,
            TrayMenu::Picked picked) {
    HVX_ON_GTK_THREAD();
    const std::string title = Common::ToUtf8(state.tip);
    if (title != m_title) {
      app_indicator_set_title(m_indicator, title.c_str());
    }
    if (iconName != m_iconName || title != m_title) {
      app_indicator_set_icon_full(m_indicator, iconName.c_str(), title.c_str());
      m_iconName = iconName;
    }
    m_title = title;
    // The menu is rebuilt only when it changed: a panel may have it open, and the icon changes often.
    if (!m_menu || state.menu != m_items || state.clickMouse != m_clickMouse) {
      auto menu =
          std::make_unique<TrayMenu>(state.menu, state.clickMouse ? clickText : std::wstring(), std::move(picked));
      app_indicator_set_menu(m_indicator, menu->Widget());
      m_menu = std::move(menu);
      m_items = state.menu;
      m_clickMouse = state.clickMouse;
    }
    if (app_indicator_get_status(m_indicator) != APP_INDICATOR_STATUS_ACTIVE) {
      app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
  }

  bool IsMenuOpen() const { return m_menu && gtk_widget_get_mapped(GTK_WIDGET(m_menu->Widget())); }

  // Whether the indicator reached the panel's watcher.
  bool IsRegistered() const {
    gboolean connected = FALSE;
    g_object_get(m_indicator, "connected", &connected, nullptr);
    return connected != FALSE;
  }

  // Takes an indicator that never reached the watcher off the bus. Ayatana keeps a reference of its own
  // to such an indicator, so the last reference never goes: disposed, it gives up its object path (which
  // its successor takes, under the same id) and what it holds; only its own small object stays.
  void Dispose() {
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_run_dispose(G_OBJECT(m_indicator));
    m_disposed = true;
  }

 private:
  AppIndicator* const m_indicator;
  bool m_disposed = false;
  std::unique_ptr<TrayMenu> m_menu;
  std::vector<UiKit::MenuItem> m_items;
  std::intptr_t m_clickMouse = 0;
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
          if (m_registrationCheck != 0) {
            g_source_remove(std::exchange(m_registrationCheck, 0));
          }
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

  // Shows the tray area's icons as they are now: new indicators for new icons, none for icons gone.
  void ShowIcons() {
    std::map<Key, UiKit::TrayIconState> icons;
    for (UiKit::TrayIconState& icon : m_desktop.GetTrayArea().Icons()) {
      icons.emplace(Key{icon.owner, icon.id}, std::move(icon));
    }
    std::erase_if(m_shown, [&](const auto& shown) { return !icons.contains(shown.first); });
    // The click action's item is named after the program: what a click on its icon brings up.
    std::wstring clickText;
    for (const wchar_t c : m_desktop.GetResources().ApplicationTitle()) {
      clickText += c == L'&' ? L"&&" : std::wstring(1, c);  // a plain text, not a menu text with a mnemonic
    }
    if (clickText.empty()) {
      clickText = L"Open";
    }
    for (const auto& [key, icon] : icons) {
      std::string iconName = m_files.NameOf(m_desktop.GetResources(), icon.icon);
      if (iconName.empty()) {
        iconName = kMissingIcon;
      }
      auto shown = m_shown.find(key);
      if (shown == m_shown.end()) {
        ConnectSessionBus();
        if (!m_files.Folder().empty()) {
          SearchIconFolder(m_files.Folder());
        }
        const std::string id = m_appId + "-" + std::to_string(icon.id);
        shown = m_shown.emplace(key, std::make_unique<Shown>(id, m_files.Folder(), iconName)).first;
        CheckRegistrationsLater();
      }
      shown->second->Show(icon, iconName, clickText,
                          [this, owner = icon.owner, id = icon.id, click = icon.clickMouse](int item) {
                            Picked(owner, id, click, item);
                          });
    }
  }

  // The process's session bus, on which the presenter watches for the panel's watcher. Kept for the
  // presenter's life; nothing when there is no bus.
  void ConnectSessionBus() {
    if (!m_bus) {
      m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (m_bus) {
        m_watcherWatch =
            g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Core::OnWatcherAppeared,
                                           &Core::OnWatcherVanished, this, nullptr);
      }
    }
  }

  // An indicator that learns of the watcher before its own bus connection is ready never registers with it
  // (ayatana's indicator makes no proxy for the watcher then, and does not try again until the watcher's
  // name changes owner). So while the watcher is there, an icon that has not registered after a while is
  // made again, once its old indicator has left the bus: one icon on the panel, never two.
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Core*>(data);
    self->m_watcherPresent = true;
    self->m_registrationWaitMs = kFirstRegistrationWaitMs;
    self->CheckRegistrationsLater();
  }
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Core*>(data)->m_watcherPresent = false;
  }

  void CheckRegistrationsLater() {
    HVX_ON_GTK_THREAD();
    if (m_watcherPresent && m_registrationCheck == 0 && m_registrationWaitMs <= kLongestRegistrationWaitMs) {
      m_registrationCheck = g_timeout_add(m_registrationWaitMs, &Core::OnRegistrationCheck, this);
    }
  }

  static gboolean OnRegistrationCheck(gpointer data) {
    auto* self = static_cast<Core*>(data);
    self->m_registrationCheck = 0;
    self->CheckRegistrations();
    return G_SOURCE_REMOVE;
  }

  void CheckRegistrations() {
    HVX_ON_GTK_THREAD();
    if (!m_watcherPresent) {
      return;
    }
    const auto unregistered = std::erase_if(m_shown, [](const auto& shown) {
      if (shown.second->IsRegistered()) {
        return false;
      }
      shown.second->Dispose();
      return true;
    });
    if (unregistered == 0) {
      m_registrationWaitMs = kFirstRegistrationWaitMs;
      return;
    }
    m_registrationWaitMs *= 2;
    ShowIcons();
  }

  // The person picked `item` of the menu of icon `id` of `owner`. GTK thread.
  void Picked(UiKit::WindowId owner, unsigned id, std::intptr_t clickMouse, int item) {
    if (item == kTrayClickItem) {
      m_desktop.GetTrayArea().Click(owner, id, static_cast<UiKit::TrayMouse>(clickMouse));
    } else {
      m_desktop.Post(owner, {UiKit::kCommandMessage, UiKit::MakeCommandParam(static_cast<std::uint16_t>(item), 0), 0});
    }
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
  bool m_watcherPresent = false;
  guint m_registrationCheck = 0;  // the pending check's timer
  guint m_registrationWaitMs = kFirstRegistrationWaitMs;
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
