/*
 * Asks NetworkManager over the system bus for the DHCPv4 leases of its devices. GetDevices gives
 * the device paths, each device's Dhcp4Config property leads to a config object, and that object's
 * Options map holds the lease's values. Without a bus or a device list the caller gets an error,
 * whereas a device whose config or options cannot be read is skipped. The time limit applies to
 * each method call, not to the whole: two devices with leases take seven calls.
 */
#include "platform/DhcpLeases.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "platform/SystemError.h"

namespace Platform {

namespace {

constexpr char kService[] = "org.freedesktop.NetworkManager";
constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kDeviceInterface[] = "org.freedesktop.NetworkManager.Device";
constexpr char kDhcp4Interface[] = "org.freedesktop.NetworkManager.DHCP4Config";

// The overloads let one deleter serve both pointer types; a connection is closed before its
// reference is dropped.
struct Unref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using VariantPtr = std::unique_ptr<GVariant, Unref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, Unref>;

ConnectionPtr ConnectToSystemBus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (address == nullptr) {
    return nullptr;
  }
  // A connection of our own, not the process's shared one: a toolkit in the same process keeps its own,
  // and this one is closed as soon as the leases are read.
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  g_free(address);
  if (connection != nullptr) {
    // With exit-on-close set, GLib would end the process when the bus drops the connection.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
  }
  return ConnectionPtr(connection);
}

// The reply's single value of the call, or nothing when the call failed or timed out.
VariantPtr Call(GDBusConnection* connection, const char* path, const char* interface, const char* method,
                GVariant* parameters, const char* replyType, std::chrono::milliseconds limit) {
  // NO_AUTO_START keeps the bus from launching the service just to answer. The call takes over
  // floating parameters, and a reply that does not match replyType comes back as null.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kService, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(limit.count()), nullptr, nullptr);
  if (reply == nullptr) {
    return nullptr;
  }
  // The child holds a reference of its own, so it outlives the reply tuple released next.
  VariantPtr value(g_variant_get_child_value(reply, 0));
  g_variant_unref(reply);
  return value;
}

// A property's value (the variant inside the reply), or nothing.
VariantPtr Property(GDBusConnection* connection, const char* path, const char* interface, const char* name,
                    std::chrono::milliseconds limit) {
  VariantPtr boxed = Call(connection, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, name), "(v)", limit);
  // Two layers come off: Call has already taken the variant out of the "(v)" tuple, and this takes
  // the value out of the variant.
  return boxed ? VariantPtr(g_variant_get_variant(boxed.get())) : nullptr;
}

std::string StringOf(const VariantPtr& value) {
  // Null and values of another type both become an empty string, so callers need no check of their
  // own.
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
             ? std::string(g_variant_get_string(value.get(), nullptr))
             : std::string();
}

// An option of the lease's option map, as NetworkManager gives them: text values under their names.
std::string OptionOf(GVariant* options, const char* name) {
  // The lookup also unwraps the map's variant, and gives null when the name is missing or its
  // value is not a string.
  VariantPtr value(g_variant_lookup_value(options, name, G_VARIANT_TYPE_STRING));
  return StringOf(value);
}

}  // namespace

DWORD ReadDhcpLeases(std::vector<DhcpLease>& leases, std::chrono::milliseconds limit) {
  leases.clear();
  const ConnectionPtr connection = ConnectToSystemBus();
  if (!connection) {
    return kErrorFileNotFound;
  }
  const VariantPtr devices = Call(connection.get(), kManagerPath, kService, "GetDevices", nullptr, "(ao)", limit);
  if (!devices) {
    return kErrorFileNotFound;
  }
  GVariantIter iterator;
  g_variant_iter_init(&iterator, devices.get());
  const gchar* device = nullptr;
  // "&o" borrows the path from devices instead of copying it, so devices must outlive the loop and
  // the path is not freed.
  while (g_variant_iter_next(&iterator, "&o", &device)) {
    const VariantPtr config = Property(connection.get(), device, kDeviceInterface, "Dhcp4Config", limit);
    if (!config || !g_variant_is_of_type(config.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
      continue;
    }
    // This pointer lies inside config, which must stay alive until the options have been read.
    const char* configPath = g_variant_get_string(config.get(), nullptr);
    if (std::string_view(configPath) == "/") {
      continue;  // the device holds no DHCPv4 lease
    }
    const VariantPtr options = Property(connection.get(), configPath, kDhcp4Interface, "Options", limit);
    if (!options || !g_variant_is_of_type(options.get(), G_VARIANT_TYPE_VARDICT)) {
      continue;
    }
    DhcpLease lease;
    // A missing interface name, server or WPAD option leaves its field empty; the lease is listed
    // all the same.
    lease.interfaceName = StringOf(Property(connection.get(), device, kDeviceInterface, "Interface", limit));
    lease.serverAddress = OptionOf(options.get(), "dhcp_server_identifier");
    lease.wpadUrl = OptionOf(options.get(), "wpad");
    leases.push_back(std::move(lease));
  }
  return kErrorSuccess;
}

}  // namespace Platform
