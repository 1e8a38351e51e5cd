#pragma once
// Hives of their own for hvxshell and the test, and the paths of the test servers.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "shell/com/ShellRegistry.h"
#include "shell/host/tests/ShellRun.h"
#include "testing/support/TempFolder.h"

namespace HostTest {

inline constexpr char kScriptServerClsid[] = "{3F2B6C1E-7A4D-4e9b-8C21-5D6E7F8A9B0C}";
inline constexpr char kFrameworkServerClsid[] = "{A7D3E1F0-2B4C-4D5E-9F60-718293A4B5C6}";
inline constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

inline std::string ScriptServer() { return std::filesystem::canonical(HVX_TEST_SCRIPT_SERVER).string(); }
inline std::string FrameworkServer() { return std::filesystem::canonical(HVX_TEST_FRAMEWORK_SERVER).string(); }

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() { ::chmod(m_temp.path().c_str(), 0755); }

  std::filesystem::path MachineFolder() const { return m_temp.path() / "machine"; }
  std::filesystem::path UserFolder() const { return m_temp.path() / "user"; }
  Platform::HiveLocation Machine() const {
    return {(MachineFolder() / "registry.db").string(), Platform::HiveSharing::Machine};
  }
  Platform::HiveLocation User() const { return {(UserFolder() / "registry.db").string(), Platform::HiveSharing::User}; }
  // The desktop entries that registering writes go to a data folder of the test's own.
  std::filesystem::path DataFolder() const { return m_temp.path() / "xdg-data"; }
  std::vector<std::string> Environment() const {
    return {"HVX_MACHINE_HIVE_DIR=" + MachineFolder().string(), "HVX_USER_HIVE_DIR=" + UserFolder().string(),
            "XDG_DATA_HOME=" + DataFolder().string()};
  }

  // What installing the system leaves for the shell extensions: the approved-extensions key.
  void CreateApprovedKey() { ASSERT_EQ(m_registry.CreateKey(Com::ShellRoot::LocalMachine, kApprovedKey), 0u); }

  ShellResult Shell(const std::vector<std::string>& arguments) {
    return RunShell(arguments, m_temp.path(), Environment());
  }
  // The regdump of `key` by hvxshell, which must succeed.
  std::vector<std::string> Regdump(const std::string& key) {
    const ShellResult result = Shell({"regdump", key});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Lines(result.out);
  }

  TestSupport::TempFolder m_temp;
  Com::ShellRegistry m_registry{Platform::CreateRegistry(Machine(), User())};
};

}  // namespace HostTest
