#pragma once
// A test desktop (ui/testing/TestDesktop.h) with the manager's resources: its dialog templates, menus and
// icons, with the product names of the string table.

#include "manager/ui/ManagerResources.h"
#include "ui/testing/TestDesktop.h"

namespace HVXUiTests {

struct ManagerDesktop : UiKitTesting::TestDesktop {
  ManagerDesktop() : UiKitTesting::TestDesktop(HVXUi::MakeManagerResources(UiKitTesting::TestStrings())) {}
};

}  // namespace HVXUiTests
