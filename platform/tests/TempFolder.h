#pragma once
// Moved to testing/support/TempFolder.h; this name stays only until the tests still on their way switch.

#include "testing/support/TempFolder.h"

namespace PlatformTest {
using TestSupport::TempFolder;
}  // namespace PlatformTest
