/*
 * Checks the table that holds a module's strings, icon groups and menus by number. Each test fills
 * a ResourceTable through chained calls and then looks entries up. The results depend on the ids
 * and not on the order of declaration, and a missing icon or menu is a null pointer while a
 * missing string is empty text.
 */
#include "shell/com/Resources.h"

#include <gtest/gtest.h>

namespace Com {
namespace {

// Each image needs width times height pixels, so a size of 16 gets 256 of them.
IconGroup Square(std::initializer_list<int> sizes) {
  IconGroup group;
  for (int size : sizes) {
    group.images.push_back(
        {size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size * size), 0xFF00FF00u)});
  }
  return group;
}

TEST(StringTables, TheServerEditionNamesItsOwnProductWhereverTheDesktopNameAppears) {
  ResourceTable table;
  // Strings 2001 and 2031 steer the lookup: with the flag set, the text of 2001 is replaced by
  // that of 2031 wherever it occurs in a loaded string, 2001 itself included.
  table.String(2001, L"HVX Dazozuvi")
      .String(2031, L"HVX Quillon")
      .String(101, L"&HVX Dazozuvi")
      .String(102, L"HVX Dazozuvi and HVX Dazozuvi again")
      .String(103, L"Only local folders can be synchronized to HVX");
  EXPECT_EQ(table.LoadString(101, false), L"&HVX Dazozuvi");
  EXPECT_EQ(table.LoadString(101, true), L"&HVX Quillon");
  EXPECT_EQ(table.LoadString(102, true), L"HVX Quillon and HVX Quillon again");
  EXPECT_EQ(table.LoadString(103, true), L"Only local folders can be synchronized to HVX");
  EXPECT_EQ(table.LoadString(2001, true), L"HVX Quillon");
  EXPECT_EQ(table.LoadString(2031, false), L"HVX Quillon");
  EXPECT_EQ(table.LoadString(999, true), L"");
}

TEST(StringTables, AReplacementThatHoldsTheDesktopNameEndsAfterOnePass) {
  ResourceTable table;
  // "aXb" becomes "aXXb". A search that went back over the inserted text would find X in it again
  // and never finish.
  table.String(2001, L"X").String(2031, L"XX").String(1, L"aXb");
  EXPECT_EQ(table.LoadString(1, true), L"aXXb");
}

TEST(IconGroups, AnIconsIndexIsItsGroupsPlaceInAscendingIdOrder) {
  ResourceTable table;
  // Declared out of order on purpose: only the ids decide.
  table.Icons(1004, Square({64, 48, 32, 24, 16}))
      .Icons(214, Square({128}))
      .Icons(208, Square({256, 48, 24, 16}))
      .Icons(216, Square({64, 48, 32, 24, 16}))
      .Icons(210, Square({256, 48, 24, 16}))
      .Icons(213, Square({256, 48, 24, 16}))
      .Icons(211, Square({256, 48, 24, 16}))
      .Icons(212, Square({256, 48, 24, 16}));
  // An index is the number of declared groups with a smaller id: 214 has five below it, so it is
  // 5.
  const std::pair<unsigned, int> expected[] = {{208, 0}, {210, 1}, {211, 2}, {212, 3},
                                               {213, 4}, {214, 5}, {216, 6}, {1004, 7}};
  for (const auto& [id, index] : expected) {
    EXPECT_EQ(table.IconIndex(id), index) << id;
  }
  EXPECT_EQ(table.IconIndex(209), -1);
}

TEST(IconGroups, AnImageOfTheAskedSizeElseTheNextLargerElseTheLargest) {
  ResourceTable table;
  table.Icons(208, Square({256, 48, 24, 16})).Icons(1, IconGroup{});
  EXPECT_EQ(table.LoadIcon(208, 24)->width, 24);
  // No 32 in the group, so the next larger one, 48, is taken and not the nearer 24. Past the
  // largest, 256 has to do.
  EXPECT_EQ(table.LoadIcon(208, 32)->width, 48);
  EXPECT_EQ(table.LoadIcon(208, 512)->width, 256);
  EXPECT_EQ(table.LoadIcon(208, 8)->width, 16);
  // A group without images gives the same null as an id that was never declared.
  EXPECT_EQ(table.LoadIcon(1, 16), nullptr);
  EXPECT_EQ(table.LoadIcon(2, 16), nullptr);
}

TEST(Menus, AMenuKeepsItsItemsAndPopups) {
  ResourceTable table;
  // The outer item is a popup: its last member holds the two inner items, the second of them
  // grayed.
  table.MenuResource(5, Menu{{MenuItem{0, 101, false, {MenuItem{1, 102, false, {}}, MenuItem{2, 2052, true, {}}}}}});
  const Menu* menu = table.LoadMenu(5);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 1u);
  ASSERT_EQ(menu->items[0].popup.size(), 2u);
  EXPECT_TRUE(menu->items[0].popup[1].grayed);
  EXPECT_EQ(table.LoadMenu(6), nullptr);
}

}  // namespace
}  // namespace Com
