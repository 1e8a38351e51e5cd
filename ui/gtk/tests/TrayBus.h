#pragma once
// The session bus side of the tray's tests: a private bus the test starts itself, a fake
// StatusNotifierWatcher (the panel's half of the protocol) that records which items register, a client
// that reads an item's properties and menu, clicks the item and its menu's items, as a panel does, and a
// listener that hears the item's signals.

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/PrivateBus.h"

namespace GtkTests {

inline constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
inline constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
inline constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

using TestSupport::Beside;
using TestSupport::PrivateBus;

// A connection of the test's own to the bus at `address`; null (with a failure) when none can be made.
inline GDBusConnection* ConnectTo(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error);
  if (!connection) {
    ADD_FAILURE() << "cannot connect to " << address << ": " << error->message;
    g_error_free(error);
  }
  return connection;
}

// An item as a watcher knows it: the bus name of its connection and its object path.
struct RegisteredItem {
  std::string service;
  std::string path;
};

// The panel's watcher: owns "org.kde.StatusNotifierWatcher" on a connection and a thread of its own, says a
// host is there, and records every item that registers. Gone (its name free again) when destroyed.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address) {
    std::promise<bool> ready;
    std::future<bool> owned = ready.get_future();
    m_thread = std::thread([this, address, &ready] { Run(address, ready); });
    if (!owned.get()) {
      ADD_FAILURE() << "the fake watcher could not own " << kWatcherName;
    }
  }
  ~FakeWatcher() {
    if (m_loop) {
      g_main_context_invoke(
          m_context,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          m_loop);
    }
    m_thread.join();
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  std::vector<RegisteredItem> Items() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
  }

 private:
  void Run(const std::string& address, std::promise<bool>& ready) {
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    GDBusConnection* connection = ConnectTo(address);
    bool owned = false;
    guint registration = 0;
    if (connection) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeWatcher::OnMethod, &FakeWatcher::OnProperty, nullptr, {}};
      registration = g_dbus_connection_register_object(connection, kWatcherPath, node->interfaces[0], &vtable, this,
                                                       nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kWatcherName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    if (owned) {
      m_loop = g_main_loop_new(m_context, FALSE);
      ready.set_value(true);
      g_main_loop_run(m_loop);
      g_main_loop_unref(m_loop);
    } else {
      ready.set_value(false);
    }
    if (connection) {
      g_dbus_connection_unregister_object(connection, registration);
      // Closing the connection frees the name: the panel is gone.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  static void OnMethod(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names itself by its object path (on the caller's connection) or by a bus name.
      RegisteredItem item =
          service[0] == '/' ? RegisteredItem{sender, service} : RegisteredItem{service, "/StatusNotifierItem"};
      {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_items.push_back(item);
      }
      g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") {
      return g_variant_new_boolean(TRUE);
    }
    if (name == "ProtocolVersion") {
      return g_variant_new_int32(0);
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const RegisteredItem& item : self->Items()) {
      g_variant_builder_add(&items, "s", (item.service + item.path).c_str());
    }
    return g_variant_builder_end(&items);
  }

  static constexpr char kIntrospection[] =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;  // set before the owner learns the name is owned
  mutable std::mutex m_lock;
  std::vector<RegisteredItem> m_items;  // guarded by m_lock
};

// The signals an item sends, as a panel hears them: "NewIcon", "NewToolTip", "NewStatus Passive"...; heard
// on a connection and a thread of its own.
class ItemSignals {
 public:
  ItemSignals(const std::string& address, const RegisteredItem& item) {
    std::promise<bool> ready;
    std::future<bool> subscribed = ready.get_future();
    m_thread = std::thread([this, address, item, &ready] { Run(address, item, ready); });
    if (!subscribed.get()) {
      ADD_FAILURE() << "cannot hear the item's signals";
    }
  }
  ~ItemSignals() {
    if (m_loop) {
      g_main_context_invoke(
          m_context,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          m_loop);
    }
    m_thread.join();
  }
  ItemSignals(const ItemSignals&) = delete;
  ItemSignals& operator=(const ItemSignals&) = delete;

  std::vector<std::string> Heard() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_heard;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_heard.clear();
  }

 private:
  void Run(const std::string& address, const RegisteredItem& item, std::promise<bool>& ready) {
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    GDBusConnection* connection = ConnectTo(address);
    guint subscription = 0;
    if (connection) {
      subscription = g_dbus_connection_signal_subscribe(connection, item.service.c_str(), kItemInterface, nullptr,
                                                        item.path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &ItemSignals::OnSignal, this, nullptr);
      // The bus has the match once a call made after it returns.
      GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
      }
      m_loop = g_main_loop_new(m_context, FALSE);
      ready.set_value(true);
      g_main_loop_run(m_loop);
      g_main_loop_unref(m_loop);
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    } else {
      ready.set_value(false);
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<ItemSignals*>(data);
    std::string heard = name;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      const gchar* text = nullptr;
      g_variant_get(parameters, "(&s)", &text);
      heard += std::string(" ") + text;
    }
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_heard.push_back(heard);
  }

  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;  // set before the owner learns the subscription is there
  mutable std::mutex m_lock;
  std::vector<std::string> m_heard;  // guarded by m_lock
};

// One entry of an item's menu as a panel reads it.
struct ReadMenuItem {
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  std::vector<ReadMenuItem> children;
};

// The menu as labels: "---" a separator, "> " a sub-menu with its items after it, " [grayed]" a disabled one.
inline std::vector<std::string> MenuEntryLabels(const std::vector<ReadMenuItem>& menu) {
  std::vector<std::string> labels;
  for (const ReadMenuItem& entry : menu) {
    std::string label = entry.separator ? "---" : entry.label;
    if (!entry.children.empty()) {
      label = "> " + label;
      for (const ReadMenuItem& child : entry.children) {
        label += " [" + child.label + "]";
      }
    }
    labels.push_back(label + (entry.enabled ? "" : " [grayed]"));
  }
  return labels;
}

// The id of the top entry with the label.
inline int MenuEntryId(const std::vector<ReadMenuItem>& menu, const std::string& label) {
  for (const ReadMenuItem& entry : menu) {
    if (entry.label == label) {
      return entry.id;
    }
  }
  ADD_FAILURE() << "no menu entry \"" << label << "\"";
  return -1;
}

// What a panel does with an item: reads its properties and its menu, and clicks the menu's items.
class PanelClient {
 public:
  explicit PanelClient(const std::string& address) : m_connection(ConnectTo(address)) {}
  ~PanelClient() {
    if (m_connection) {
      g_object_unref(m_connection);
    }
  }
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  // A string or object path property of the item; nothing when it cannot be read.
  std::optional<std::string> Property(const RegisteredItem& item, const std::string& name) {
    GVariant* reply = Call(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, name.c_str()), "(v)");
    if (!reply) {
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The title of the item's tool tip; nothing when it cannot be read.
  std::optional<std::string> ToolTipTitle(const RegisteredItem& item) {
    GVariant* reply = Call(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, "ToolTip"), "(v)");
    if (!reply) {
      return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> title;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const gchar* text = nullptr;
      g_variant_get_child(value, 2, "&s", &text);
      title = text;
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return title;
  }

  // Calls the item's `method` ("Activate", "SecondaryActivate", "ContextMenu") at a point of the screen,
  // as a panel does when the person clicks the icon; whether the item answered.
  bool Invoke(const RegisteredItem& item, const std::string& method) {
    GVariant* reply =
        Call(item.service, item.path, kItemInterface, method.c_str(), g_variant_new("(ii)", 10, 10), nullptr);
    if (reply) {
      g_variant_unref(reply);
    }
    return reply != nullptr;
  }

  // The item's whole menu; nothing when it cannot be read.
  std::optional<std::vector<ReadMenuItem>> Menu(const RegisteredItem& item) {
    const std::optional<std::string> path = Property(item, "Menu");
    if (!path) {
      return std::nullopt;
    }
    const char* names[] = {nullptr};
    GVariant* reply =
        Call(item.service, *path, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
    if (!reply) {
      return std::nullopt;
    }
    GVariant* root = g_variant_get_child_value(reply, 1);
    ReadMenuItem top = Parse(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return top.children;
  }

  // The names of the objects right below `path` that `service` serves.
  std::vector<std::string> ChildNodes(const std::string& service, const std::string& path) {
    GVariant* reply = Call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    std::vector<std::string> names;
    if (!reply) {
      return names;
    }
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
      for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
        names.emplace_back((*child)->path);
      }
      g_dbus_node_info_unref(node);
    }
    g_variant_unref(reply);
    return names;
  }

  // Clicks menu entry `id` of the item, as a panel does when the person picks it.
  bool Click(const RegisteredItem& item, int id) {
    const std::optional<std::string> path = Property(item, "Menu");
    if (!path) {
      return false;
    }
    GVariant* reply = Call(item.service, *path, kMenuInterface, "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) {
      g_variant_unref(reply);
    }
    return reply != nullptr;
  }

 private:
  // Long enough for a program on a loaded machine: a click that timed out but still arrives would be made
  // twice when its caller tries again.
  static constexpr int kCallTimeoutMs = 30000;

  GVariant* Call(const std::string& service, const std::string& path, const char* interface, const char* method,
                 GVariant* parameters, const char* replyType) {
    if (!m_connection) {
      if (parameters) {
        g_variant_unref(g_variant_ref_sink(parameters));
      }
      return nullptr;
    }
    return g_dbus_connection_call_sync(m_connection, service.c_str(), path.c_str(), interface, method, parameters,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeoutMs, nullptr, nullptr);
  }

  static ReadMenuItem Parse(GVariant* node) {
    ReadMenuItem item;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &item.id, &properties, &children);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) {
      item.label = text;
    }
    if (g_variant_lookup(properties, "type", "&s", &text)) {
      item.separator = std::string(text) == "separator";
    }
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
      item.enabled = enabled;
    }
    gint32 state = 0;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) {
      item.checked = state == 1;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    for (GVariant* child; (child = g_variant_iter_next_value(&iter));) {
      GVariant* inner = g_variant_get_variant(child);
      ReadMenuItem read = Parse(inner);
      g_variant_unref(inner);
      g_variant_unref(child);
      item.children.push_back(std::move(read));
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return item;
  }

  GDBusConnection* m_connection;
};

}  // namespace GtkTests
