#pragma once
// Temporary hives for the registry tests, and a way to run one test case in a child process as another user.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/RegistryAccessor.h"
#include "ipc/tests/TestSupport.h"
#include "platform/Registry.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace RegistryTestSupport {

namespace fs = std::filesystem;

// A unique folder holding the machine, user and server hives of one test.
class TempHives {
 public:
  const fs::path& Folder() const { return m_temp.path(); }
  Platform::HiveLocation Machine() const {
    return {(Folder() / "etc/registry.db").string(), Platform::HiveSharing::Machine};
  }
  Platform::HiveLocation User() const {
    return {(Folder() / "user/registry.db").string(), Platform::HiveSharing::User};
  }
  Platform::HiveLocation Server() const {
    return {(Folder() / "srv/registry.db").string(), Platform::HiveSharing::Group};
  }

  std::shared_ptr<Platform::Registry> DesktopRegistry() const { return Platform::CreateRegistry(Machine(), User()); }
  std::shared_ptr<Platform::Registry> ServerRegistry() const { return Platform::CreateRegistry(Server(), User()); }

 private:
  TestSupport::TempFolder m_temp;
};

// The raw value as the store holds it, or the store's error.
inline DWORD ReadRaw(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                     const std::wstring& name, Platform::RegistryValue* value) {
  std::unique_ptr<Platform::RegistryKey> key;
  if (DWORD error = registry.OpenKey(root, subkey, Platform::kKeyRead, &key); error != 0) {
    return error;
  }
  DWORD size = 0;
  if (DWORD error = key->QueryValue(name, &value->type, nullptr, &size); error != 0) {
    return error;
  }
  value->data.assign(size, 0);
  return key->QueryValue(name, &value->type, value->data.data(), &size);
}

inline void WriteRaw(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                     const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data) {
  std::unique_ptr<Platform::RegistryKey> key;
  ASSERT_EQ(registry.CreateKey(root, subkey, Platform::kKeyWrite, &key), 0u);
  ASSERT_EQ(key->SetValue(name, type, data.data(), static_cast<DWORD>(data.size())), 0u);
}

}  // namespace RegistryTestSupport
