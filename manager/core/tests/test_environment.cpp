// The whole manager core test program runs on registry hives of its own.

#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace {

class PrivateHives final : public ::testing::Environment {
 public:
  void SetUp() override {
    m_folder = std::make_unique<TestSupport::TempFolder>();
    // Read once, when the process-wide registry accessor is first created.
    ::setenv("HVX_USER_HIVE_DIR", (m_folder->path() / "user").c_str(), 1);
    ::setenv("HVX_MACHINE_HIVE_DIR", (m_folder->path() / "machine").c_str(), 1);
    ::setenv("HVX_SERVER_HIVE_DIR", (m_folder->path() / "server").c_str(), 1);
  }
  void TearDown() override { m_folder.reset(); }

 private:
  std::unique_ptr<TestSupport::TempFolder> m_folder;
};

[[maybe_unused]] ::testing::Environment* const kPrivateHives = ::testing::AddGlobalTestEnvironment(new PrivateHives);

}  // namespace
