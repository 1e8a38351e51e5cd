#pragma once
// A desktop session of the test's own for the keyring's tests: a private session bus (a dbus-daemon that
// starts no service on demand) and, when asked, gnome-keyring's Secret Service on it, unlocked with a test
// password fed on its standard input. Home, data and runtime folders point into a temporary folder, so no
// keyring of the machine is touched.
//
// The bus address is set in the environment of the test process, which libsecret and GIO read when they
// first reach the session bus: each test of this kind runs in a process of its own (ctest runs every test
// case alone), before anything in the process used the session bus.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
      // In the foreground, unlocked with the password on its input.
      m_keyring = std::make_unique<Beside>(
          std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, false,
          kKeyringPassword);
      UiGtk::KeyringSecretStore store;
      EXPECT_TRUE(TestSupport::Eventually([&] { return store.IsAvailable(); }, std::chrono::seconds(20)))
          << "gnome-keyring never offered its Secret Service";
    }
  }

  // Where the session's home and keyring files lie.
  const std::filesystem::path& Folder() const { return m_folder.path(); }

 private:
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
