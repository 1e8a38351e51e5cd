/*
 * Pins the table of numbered application texts: the wording of chosen entries, the product name
 * that changes with the edition, the filling of %s places and the result for unknown ids.
 * LoadAppString gives a string and FindAppStringText a pointer that is null for an unknown id.
 * Tests that depend on the product name load their texts while a ScopedQuillonEditionForTest is
 * alive.
 */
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
  // Loading leaves places unfilled, so 1002 keeps its %s. Entry 2031 reads HVX Quillon even under
  // the desktop edition, unlike 1005 and 2001.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadAppString(c.id), c.text) << c.id;
  }
}

// What a person reads on Linux names the Linux things: no Windows, no registry, no Windows browser.
TEST(AppStringsTest, NoTextNamesWhatOnlyWindowsHas) {
  // Walks the ids and skips the gaps. Entries numbered 4000 or higher would not be looked at, so
  // the limit has to grow with the table.
  for (unsigned id = 0; id < 4000; ++id) {
    const wchar_t* text = FindAppStringText(id);
    if (text == nullptr) {
      continue;
    }
    // The search minds upper and lower case, hence both spellings of registry.
    for (const wchar_t* word : {L"Windows", L"registry", L"Registry", L"Internet Dazozuvi", L"Explorer"}) {
      EXPECT_EQ(std::wstring(text).find(word), std::wstring::npos) << id;
    }
  }
}

TEST(AppStringsTest, UnknownIdGivesEmptyText) {
  for (unsigned id : {0u, 1u, 1000u, 1999u, 9999u, 65535u}) {
    EXPECT_EQ(LoadAppString(id), L"") << id;
    // The null pointer tells a missing entry from one whose text is empty, which LoadAppString's
    // result cannot.
    EXPECT_EQ(FindAppStringText(id), nullptr) << id;
  }
}

TEST(AppStringsTest, ServerEditionNamesItsOwnProduct) {
  std::wstring desktopCheck;
  {
    ScopedQuillonEditionForTest desktop(false);
    // Kept as a copy outside the block, so the desktop wording can be compared after the edition
    // has changed.
    desktopCheck = LoadAppString(kStrCheckConnection);
    EXPECT_EQ(LoadAppString(1235), L"There is an instance of HVX Dazozuvi already running.");
  }
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(LoadAppString(kStrProductName), L"HVX Quillon");
  EXPECT_EQ(LoadAppString(kStrServerProductName), L"HVX Quillon");
  EXPECT_EQ(desktopCheck,
            L"If you use a proxy server, please check the proxy settings and retry connecting with HVX Dazozuvi.");
  EXPECT_EQ(LoadAppString(kStrCheckConnection),
            L"If you use a proxy server, please check the proxy settings and retry connecting with HVX Quillon.");
  EXPECT_EQ(LoadAppString(1235), L"There is an instance of HVX Quillon already running.");
  // Replacing the product name leaves the %s places as they are for a later formatting.
  EXPECT_EQ(LoadAppString(2020), L"HVX Quillon - Deleted files for %s%s");
  // Texts without the product name are untouched.
  EXPECT_EQ(LoadAppString(1259), L"secs");
}

TEST(AppStringsTest, FormattedTextsTakeTheirArgumentsInOrderAndNeverAsFormats) {
  ScopedQuillonEditionForTest desktop(false);
  EXPECT_EQ(FormatAppString(2009, {L"https://a.test/", L"503"}),
            L"Unable to connect to https://a.test/ (HTTP 503). Please check your internet connection");
  // The first argument contains format marks itself. They are inserted as plain text, so "/to"
  // goes to the entry's own second place and not into the %s of "/from %s %d %%".
  EXPECT_EQ(FormatAppString(2085, {L"/from %s %d %%", L"/to"}),
            L"Can't move file or folder from:\n/from %s %d %%\nto:\n/to");
  // 64-bit places take their arguments as the others do.
  EXPECT_EQ(FormatAppString(1248, {L"2 mins", L"5", L"10", L"64"}), L"2 mins remaining. 5 of 10 MBs (64 KBs/sec)");
  // Too few arguments leave the places empty; a text without places ignores them.
  EXPECT_EQ(FormatAppString(2003, {L"E"}), L"\nException class: E\nMessage: \nStack trace:");
  EXPECT_EQ(FormatAppString(2011, {L"x"}), L"Operation aborted");
  // An unknown id stays empty even when arguments are given.
  EXPECT_EQ(FormatAppString(9999, {L"x"}), L"");
}

TEST(AppStringsTest, Utf8FormAndMainWindowTitle) {
  {
    ScopedQuillonEditionForTest desktop(false);
    EXPECT_EQ(LoadAppStringUtf8(1045), "Unknown request");
    // The title reads as the edition's product name, a dash and the wording of entry 2059, so a
    // change to either wording may need one here.
    EXPECT_EQ(GetMainWindowTitle(), L"HVX Dazozuvi - Transfer Status");
  }
  ScopedQuillonEditionForTest server(true);
  // The UTF-8 form follows the edition as the wide form does.
  EXPECT_EQ(LoadAppStringUtf8(1235), "There is an instance of HVX Quillon already running.");
  EXPECT_EQ(GetMainWindowTitle(), L"HVX Quillon - Transfer Status");
}

}  // namespace
