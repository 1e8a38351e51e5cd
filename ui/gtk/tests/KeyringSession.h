#pragma once
// A desktop session of the test's own for the keyring's tests: a private session bus (a dbus-daemon that
// starts no service on demand) and, when asked, gnome-keyring's Secret Service on it, unlocked with a test
// password fed on its standard input. Home, data and runtime folders point into a temporary folder, so no
// keyring of the machine is touched.
//
// The bus address is set in the environment of the test process, which libsecret and GIO read when they
// first reach the session bus. Both keep what they reached: libsecret its Secret Service, GIO its shared
// session-bus connection, for as long as anything holds it (and libsecret, after a call made while no
// Secret Service was there, was seen to keep a hold on it). A session that ends drops libsecret's
// service and closes GIO's shared connection, as GLib's own test bus does, so the next session of the
// process reaches its own bus; a session fails at its start when the process's shared connection still
// leads to another bus. A session without a Secret Service is left as libsecret's failed calls leave it:
// what they keep on the connection would be lost (a leak to the leak checker) if it were closed, so it is
// the last session of its process.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/gtk/KeyringSecretStore.h"
#include "ui/gtk/tests/TrayBus.h"

namespace GtkTests {

class KeyringSession {
 public:
  static constexpr const char* kKeyringPassword = "keyring-test-password";

  // `withKeyring` false: a session bus with no Secret Service on it.
  explicit KeyringSession(bool withKeyring)
      : m_home("HOME", MakeFolder("home")),
        m_data("XDG_DATA_HOME", MakeFolder("home/data")),
        m_runtime("XDG_RUNTIME_DIR", MakeFolder("run")),
        m_bus(WriteBusConfiguration()),
        m_busAddress("DBUS_SESSION_BUS_ADDRESS", m_bus.Address()) {
    EXPECT_FALSE(m_bus.Address().empty()) << "the private session bus did not start";
    if (withKeyring) {
      secret_service_disconnect();
      EXPECT_EQ(SessionBusGuid(), GuidOf(m_bus.Address()))
          << "the process still reaches an earlier session bus; something in it holds GIO's connection";
      // In the foreground, unlocked with the password on its input.
      m_keyring = std::make_unique<Beside>(
          std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, false,
          kKeyringPassword);
      // Waited for on a connection of the session's own: libsecret asked before the keyring is there leaves
      // parts of its failed attempt behind on the process's shared connection.
      EXPECT_TRUE(TestSupport::Eventually([&] { return SecretServiceIsOnTheBus(); }, std::chrono::seconds(20)))
          << "gnome-keyring never offered its Secret Service";
      EXPECT_TRUE(UiGtk::KeyringSecretStore().IsAvailable());
    }
  }

  // The bus goes with the session: nothing of the process may keep reaching for it.
  ~KeyringSession() {
    if (m_keyring) {
      secret_service_disconnect();
      CloseSharedSessionBus();
    }
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // Where the session's home and keyring files lie.
  const std::filesystem::path& Folder() const { return m_folder.path(); }

 private:
  // The server's id in a bus address ("unix:path=...,guid=..."), "" when it names none.
  static std::string GuidOf(const std::string& address) {
    const std::size_t at = address.find("guid=");
    return at == std::string::npos ? std::string() : address.substr(at + 5, address.find(',', at) - at - 5);
  }
  // Closes GIO's shared session-bus connection and lets the next request make a new one: disposed, it lets
  // go of the bus and GIO forgets it, whoever still holds a reference. It is closed before the bus goes, and
  // so does not end the process as a connection that loses its bus does.
  static void CloseSharedSessionBus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_run_dispose(G_OBJECT(bus));
    // Kept, not let go: libsecret still holds what it made on the connection, which GIO frees only with
    // the connection's last reference. Held here, it stays reachable for the life of the process.
    static std::vector<GDBusConnection*> closed;
    closed.push_back(bus);
  }
  // Whether the Secret Service's name has an owner on the session's bus.
  bool SecretServiceIsOnTheBus() const {
    GDBusConnection* connection = ConnectTo(m_bus.Address());
    if (!connection) {
      return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
  }
  // The server id of the process's shared session-bus connection, the one libsecret uses.
  static std::string SessionBusGuid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      ADD_FAILURE() << "no session bus: " << error->message;
      g_error_free(error);
      return {};
    }
    std::string guid = g_dbus_connection_get_guid(bus);
    g_object_unref(bus);
    return guid;
  }

  std::string MakeFolder(const std::string& name) {
    const std::filesystem::path folder = m_folder.path() / name;
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder.string();
  }
  // A session bus that starts no service on demand: only what the test starts is on it.
  std::string WriteBusConfiguration() {
    const std::filesystem::path file = m_folder.path() / "session-bus.conf";
    std::ofstream(file) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" << m_folder.path().string()
                        << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return file.string();
  }

  TestSupport::TempFolder m_folder;
  TestSupport::ScopedEnv m_home;
  TestSupport::ScopedEnv m_data;
  TestSupport::ScopedEnv m_runtime;
  PrivateBus m_bus;
  TestSupport::ScopedEnv m_busAddress;
  std::unique_ptr<Beside> m_keyring;
};

}  // namespace GtkTests
