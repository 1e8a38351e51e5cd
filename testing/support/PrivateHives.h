#pragma once
// A test program that runs on registry hives of its own. The process-wide
// registry accessor reads where the hives are once, when it is first used, so
// the place is set before any test runs:
//
//   [[maybe_unused]] ::testing::Environment* const kPrivateHives =
//       ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace TestSupport {

class PrivateHives final : public ::testing::Environment {
 public:
  void SetUp() override {
    m_folder = std::make_unique<TempFolder>();
    ::setenv("HVX_USER_HIVE_DIR", (m_folder->path() / "user").c_str(), 1);
    ::setenv("HVX_MACHINE_HIVE_DIR", (m_folder->path() / "machine").c_str(), 1);
    ::setenv("HVX_SERVER_HIVE_DIR", (m_folder->path() / "server").c_str(), 1);
  }
  void TearDown() override { m_folder.reset(); }

 private:
  std::unique_ptr<TempFolder> m_folder;
};

}  // namespace TestSupport
