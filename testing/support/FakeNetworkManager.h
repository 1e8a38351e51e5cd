/*
 * Answers D-Bus method calls and property reads from a device list fixed at construction. The
 * constructor starts a thread that connects, registers one object for the manager, one per device
 * and one per device with DHCP options, then requests the bus name; it returns once that outcome
 * is known. From then on the thread's main loop dispatches calls to two static handlers, which
 * reach the list through the pointer given at registration. The destructor has the loop quit from
 * inside and joins the thread, so a test must keep the object alive while its client reads.
 */
#pragma once
// A fake NetworkManager on a bus of the test's own (TestSupport::PrivateBus standing for the system bus): it
// holds network devices and their DHCP4 configurations (the options a DHCP server gave: its address, the
// proxy script it offers as "wpad"), as the platform's leases and the proxy detection read them.

#include <gio/gio.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace TestSupport {

// Run picks these interfaces by position (0 manager, 1 device, 2 DHCP4 configuration), so
// reordering them here would register objects under the wrong interface.
inline constexpr char kFakeNetworkManagerIntrospection[] = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <method name="GetDevices"><arg type="ao" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device">
    <property name="Interface" type="s" access="read"/>
    <property name="Dhcp4Config" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.DHCP4Config">
    <property name="Options" type="a{sv}" access="read"/>
  </interface>
</node>)";

struct FakeDevice {
  // Must be a valid D-Bus object path, distinct for each device. The configuration's path is
  // derived from it: "/dev/1" with options also gets "/dev/1/Dhcp4".
  std::string path;
  std::string interfaceName;
  std::map<std::string, std::string> dhcpOptions;  // no options: no DHCP4 configuration ("/")
};

// NetworkManager's side: owns its name on the bus and answers GetDevices and the properties of each device
// and DHCP4 configuration, on a thread and main context of its own.
class FakeNetworkManager {
 public:
  FakeNetworkManager(const std::string& address, std::vector<FakeDevice> devices) : m_devices(std::move(devices)) {
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    // Started in the body, not the initializer list, because m_context and m_loop are declared
    // after m_thread and their null initializers must run before Run assigns them. The address is
    // copied into the thread.
    m_thread = std::thread([this, address, &ready] { Run(address, ready); });
    EXPECT_TRUE(started.get()) << "the fake NetworkManager did not take its name";
  }
  ~FakeNetworkManager() {
    if (m_loop != nullptr) {
      // Queued as a source on the thread's context rather than quit directly: g_main_loop_run
      // marks the loop running when it starts, so a direct quit that came just before it would be
      // lost.
      g_main_context_invoke(
          m_context,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          m_loop);
    }
    // Run uses the members through this, so it has to end before they are destroyed.
    m_thread.join();
  }

 private:
  void Run(const std::string& address, std::promise<bool>& ready) {
    m_context = g_main_context_new();
    // GDBus delivers calls on registered objects to the context that is the thread's default at
    // registration. Without this push they would go to the global default context, which this
    // thread does not run.
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFakeNetworkManagerIntrospection, nullptr);
    bool owned = false;
    if (connection != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable kVtable = {
          &FakeNetworkManager::OnCall, &FakeNetworkManager::OnGetProperty, nullptr, {}};
      // Objects are registered before the name is requested, so a client that sees the name appear
      // finds them already there.
      g_dbus_connection_register_object(connection, "/org/freedesktop/NetworkManager", node->interfaces[0], &kVtable,
                                        this, nullptr, nullptr);
      for (const FakeDevice& device : m_devices) {
        g_dbus_connection_register_object(connection, device.path.c_str(), node->interfaces[1], &kVtable, this, nullptr,
                                          nullptr);
        if (!device.dhcpOptions.empty()) {
          g_dbus_connection_register_object(connection, (device.path + "/Dhcp4").c_str(), node->interfaces[2], &kVtable,
                                            this, nullptr, nullptr);
        }
      }
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Any other answer, or no reply within the 5000 ms, leaves owned false and fails the
        // constructor's expectation.
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    // Calls that arrive between this and the loop's start wait in the context and are answered
    // once it runs.
    ready.set_value(owned);
    if (owned) g_main_loop_run(m_loop);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  // Resolves a device's own path and its configuration's path to the same entry, so OnGetProperty
  // can go by property name alone.
  const FakeDevice* DeviceAt(const std::string& path) const {
    for (const FakeDevice& device : m_devices) {
      if (device.path == path || device.path + "/Dhcp4" == path) return &device;
    }
    return nullptr;
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string(method) != "GetDevices") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    for (const FakeDevice& device : static_cast<FakeNetworkManager*>(self)->m_devices) {
      g_variant_builder_add(&paths, "o", device.path.c_str());
    }
    // The reply must be a tuple, hence "(ao)" around the array; this also consumes the builder.
    // With no devices the array is empty but still typed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &paths));
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                                 GError** error, gpointer self) {
    const FakeDevice* device = static_cast<FakeNetworkManager*>(self)->DeviceAt(path);
    const std::string property = name;
    if (device != nullptr && property == "Interface") return g_variant_new_string(device->interfaceName.c_str());
    if (device != nullptr && property == "Dhcp4Config") {
      // The joined string is a temporary that lives until the end of this statement, long enough
      // for GVariant to copy it.
      return g_variant_new_object_path(device->dhcpOptions.empty() ? "/" : (device->path + "/Dhcp4").c_str());
    }
    if (device != nullptr && property == "Options") {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      for (const auto& [key, value] : device->dhcpOptions) {
        // Each value is boxed as a variant, as a{sv} demands, and the dictionary takes over the
        // new string's floating reference.
        g_variant_builder_add(&options, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
      }
      return g_variant_builder_end(&options);
    }
    // A null return tells GDBus that the read failed, and it must come with the error set.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Const because the bus thread reads it without a lock.
  const std::vector<FakeDevice> m_devices;
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
};

}  // namespace TestSupport
