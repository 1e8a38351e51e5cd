// The resources as tables: strings come from the program's catalogue, and a table holds one item per id.
#include "ui/kit/Resources.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace UiKitTests {
namespace {

TEST(ResourceTablesTest, StringsComeFromTheProgramsCatalogueAndTitleItsBoxes) {
  // A catalogue as the server edition's: the product name is swapped in by the catalogue, once.
  const UiKit::Resources server(
      [](unsigned id) { return id == 2001   ? std::wstring(L"Quillon")
                               : id == 1278 ? L"Mirror is not found"
                                            : L""; },
      2001, {}, {}, {});
  EXPECT_EQ(server.ApplicationTitle(), L"Quillon");
  EXPECT_EQ(server.LoadString(1278), L"Mirror is not found");
  EXPECT_EQ(server.LoadString(4), L"");
  const UiKit::Resources none;
  EXPECT_EQ(none.LoadString(2001), L"");
  EXPECT_THROW(none.GetDialog(1071), UiKit::ExMissingResource);
}

TEST(ResourceTablesTest, TwoTablesWithOneIdAreRefused) {
  UiKit::DialogTemplate dialog;
  dialog.id = 7;
  EXPECT_THROW(UiKit::Resources(nullptr, 0, {dialog, dialog}, {}, {}), std::invalid_argument);
  EXPECT_THROW(UiKit::Resources(nullptr, 0, {}, {}, {UiKit::IconRecipe{1, L"a"}, UiKit::IconRecipe{1, L"b"}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace UiKitTests
