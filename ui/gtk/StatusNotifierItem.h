#pragma once
// One tray icon as a panel of the freedesktop tray protocol sees it: an org.kde.StatusNotifierItem object
// on the session bus with the icon's id, title, tip, icon name (found in the icon folder), status and the
// path of its menu, that tells the panel of each change by the protocol's signals (NewTitle, NewIcon,
// NewToolTip, NewStatus) and takes the panel's clicks: Activate (a click on the icon), SecondaryActivate (a
// middle click) and ContextMenu (a panel that shows no menu of its own asks the program to show one).
//
// The item registers itself with the panel's StatusNotifierWatcher by its object path, which the watcher
// pairs with this connection's bus name.
//
// GTK thread only: the bus calls arrive in the GTK thread's main context, where the object is registered.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace UiGtk {

class StatusNotifierItem {
 public:
  // What the panel's clicks ask for; each runs on the GTK thread and returns at once.
  struct Clicks {
    std::function<void()> activate;
    std::function<void()> secondaryActivate;
    std::function<void()> contextMenu;
  };
  // What the item shows.
  struct Look {
    std::string title;  // also the tip
    std::string iconName;
    bool active = true;
    friend bool operator==(const Look&, const Look&) = default;
  };

  // Serves the item at `path` on `bus` (which it keeps a reference to); `menuPath`: the object path of its
  // com.canonical.dbusmenu menu on the same connection.
  StatusNotifierItem(GDBusConnection* bus, std::string path, std::string id, std::string iconThemePath,
                     std::string menuPath, Clicks clicks, Look look);
  // Says the item is passive (a panel hides it) and takes it off the bus.
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether the object is on the bus.
  bool IsServed() const { return m_registration != 0; }
  const std::string& Path() const { return m_path; }

  // Shows `look`, signalling what changed.
  void Show(const Look& look);

  // Asks the watcher to show the item; `done` gets whether it accepted (not called once the item is gone).
  void Register(std::function<void(bool accepted)> done);

 private:
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer data);
  static void OnRegistered(GObject* bus, GAsyncResult* result, gpointer data);
  void Signal(const char* name, GVariant* parameters = nullptr);

  GDBusConnection* const m_bus;  // our reference
  const std::string m_path;
  const std::string m_id;
  const std::string m_iconThemePath;
  const std::string m_menuPath;
  const Clicks m_clicks;
  Look m_look;
  guint m_registration = 0;
  GCancellable* m_cancel;  // the pending registration with the watcher, cancelled with the item
  std::function<void(bool)> m_registered;
};

// The bus name and object path of the panel's watcher.
inline constexpr char kStatusNotifierWatcherName[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kStatusNotifierWatcherPath[] = "/StatusNotifierWatcher";

// `text` as one element of an object path: every byte but [A-Za-z0-9] becomes "_" and its two hex digits,
// so two different ids never share a path.
std::string ObjectPathElement(const std::string& text);

}  // namespace UiGtk
