#include "ipc/AppStrings.h"

#include <gtest/gtest.h>

#include "ipc/Edition.h"

namespace {

TEST(AppStringsTest, TextsOfTheTable) {
  ScopedQuillonEditionForTest desktop(false);
  struct Case {
    unsigned id;
    const wchar_t* text;
  } cases[] = {
      {1002, L"Build on %s"},
      {1005, L"HVX Dazozuvi"},
      {1045, L"Unknown request"},
      {1047, L"Error getting system path"},
      {1050, L"Error getting system temporary path for version file"},
      {1254, L"min"},
      {1255, L"hour(s)"},
      {1256, L"day(s)"},
      {1257, L"week(s)"},
      {1259, L"secs"},
      {1044, L"There are still operations in progress.\nDo you wish to cancel them?"},
      {1209, L"Error downloading file \"%s\"."},
      {2001, L"HVX Dazozuvi"},
      {2031, L"HVX Quillon"},
      {2059, L"Transfer Status"},
      {2067, L"Error getting system path for the mirror"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadAppString(c.id), c.text) << c.id;
  }
}

TEST(AppStringsTest, UnknownIdGivesEmptyText) {
  for (unsigned id : {0u, 1u, 1000u, 1999u, 9999u, 65535u}) {
    EXPECT_EQ(LoadAppString(id), L"") << id;
    EXPECT_EQ(FindAppStringText(id), nullptr) << id;
  }
}

TEST(AppStringsTest, ServerEditionNamesItsOwnProduct) {
  std::wstring desktopCheck;
  {
    ScopedQuillonEditionForTest desktop(false);
    desktopCheck = LoadAppString(kStrCheckConnection);
    EXPECT_EQ(LoadAppString(1235), L"There is an instance of HVX Dazozuvi already running.");
  }
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(LoadAppString(kStrProductName), L"HVX Quillon");
  EXPECT_EQ(LoadAppString(kStrServerProductName), L"HVX Quillon");
  ASSERT_TRUE(desktopCheck.ends_with(L"HVX Dazozuvi"));
  std::wstring serverCheck = LoadAppString(kStrCheckConnection);
  EXPECT_TRUE(serverCheck.ends_with(L"HVX Quillon")) << serverCheck.size();
  EXPECT_EQ(serverCheck.substr(0, serverCheck.size() - 11), desktopCheck.substr(0, desktopCheck.size() - 12));
  EXPECT_EQ(LoadAppString(1235), L"There is an instance of HVX Quillon already running.");
  EXPECT_EQ(LoadAppString(2020), L"HVX Quillon - Deleted files for %s%s");
  // Texts without the product name are untouched.
  EXPECT_EQ(LoadAppString(1259), L"secs");
}

TEST(AppStringsTest, Utf8FormAndMainWindowTitle) {
  {
    ScopedQuillonEditionForTest desktop(false);
    EXPECT_EQ(LoadAppStringUtf8(1045), "Unknown request");
    EXPECT_EQ(GetMainWindowTitle(), L"HVX Dazozuvi - Transfer Status");
  }
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(LoadAppStringUtf8(1235), "There is an instance of HVX Quillon already running.");
  EXPECT_EQ(GetMainWindowTitle(), L"HVX Quillon - Transfer Status");
}

}  // namespace
