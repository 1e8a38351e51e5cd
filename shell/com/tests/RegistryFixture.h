/*
 * Gives each test a registry over two hive files in separate subfolders of its own temporary
 * folder, so tests share no keys.
 */
#pragma once
// Hives of their own for one test, and the registry dump as a comparable list of lines.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "shell/com/RegistryDump.h"
#include "shell/com/ShellRegistry.h"
#include "testing/support/TempFolder.h"

namespace Com {

class RegistryFixture : public ::testing::Test {
 protected:
  Platform::HiveLocation Machine() const {
    return {(m_temp.path() / "machine" / "registry.db").string(), Platform::HiveSharing::Machine};
  }
  Platform::HiveLocation User() const {
    return {(m_temp.path() / "user" / "registry.db").string(), Platform::HiveSharing::User};
  }
  // A failed dump marks the test failed but does not end it; the caller still gets the lines
  // collected so far.
  std::vector<std::wstring> Dump(ShellRoot root, const std::wstring& path) {
    std::vector<std::wstring> lines;
    EXPECT_EQ(DumpKey(m_registry, root, path, &lines), 0u) << "no key " << std::string(path.begin(), path.end());
    return lines;
  }

  // Declared first because the hive paths below are built from it; it is also destroyed last,
  // after this fixture's hold on the hives is gone.
  TestSupport::TempFolder m_temp;
  std::shared_ptr<Platform::Registry> m_hives{Platform::CreateRegistry(Machine(), User())};
  ShellRegistry m_registry{m_hives};
};

}  // namespace Com
