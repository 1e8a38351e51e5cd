// The whole manager windows test program runs on registry hives of its own.

#include <gtest/gtest.h>

#include "testing/support/PrivateHives.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

}  // namespace
