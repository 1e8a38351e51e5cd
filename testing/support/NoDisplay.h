#pragma once
// A test program whose programs run without a display, as on a server: the manager it starts then asks and
// tells on the terminal whatever desktop the test run has (scripts/test runs an X server for every test).
// Including the header is enough: the display variables go before the first test.

#include <stdlib.h>

#include <gtest/gtest.h>

namespace TestSupport {

class NoDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
};

inline ::testing::Environment* const kNoDisplay = ::testing::AddGlobalTestEnvironment(new NoDisplay);

}  // namespace TestSupport
