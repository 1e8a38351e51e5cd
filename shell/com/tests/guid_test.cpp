/*
 * Checks the text form of GUIDs and the HRESULT helpers against known values. Text goes through
 * ParseGuid into the fields and back through FormatGuid, which writes upper case, so a formatted
 * GUID parses to an equal one even where its spelling has changed. The HRESULT test stands apart
 * and shares no state with the GUID tests.
 */
#include "shell/com/Guid.h"

#include <gtest/gtest.h>

#include "shell/com/Hresult.h"

namespace Com {
namespace {

TEST(Guid, ParsesEitherCaseAndFormatsUpperCase) {
  // Registration scripts write some groups in lower case; both spellings are the same GUID.
  const auto lower = ParseGuid(L"{47FB7A37-6250-4e2f-B7BC-0D818534055A}");
  const auto upper = ParseGuid(L"{47FB7A37-6250-4E2F-B7BC-0D818534055A}");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->data1, 0x47FB7A37u);
  EXPECT_EQ(lower->data2, 0x6250);
  EXPECT_EQ(lower->data3, 0x4E2F);
  // data4 takes the last two groups in written order: B7BC fills bytes 0 and 1, and 0D818534055A
  // fills bytes 2 to 7.
  EXPECT_EQ(lower->data4[0], 0xB7);
  EXPECT_EQ(lower->data4[7], 0x5A);
  EXPECT_EQ(FormatGuid(*lower), L"{47FB7A37-6250-4E2F-B7BC-0D818534055A}");
  constexpr Guid literal = GuidLiteral("{EA48E794-EDCC-438C-820C-41021374C454}");
  EXPECT_EQ(FormatGuid(literal), L"{EA48E794-EDCC-438C-820C-41021374C454}");
  EXPECT_EQ(ParseGuid(FormatGuid(literal)), literal);
}

TEST(Guid, RefusesEveryOtherText) {
  for (const wchar_t* text : {L"", L"47FB7A37-6250-4e2f-B7BC-0D818534055A", L"{47FB7A37-6250-4e2f-B7BC-0D818534055A",
                              L"{47FB7A37-6250-4e2f-B7BC-0D818534055AB}", L"{47FB7A37-6250-4e2f-B7BC+0D818534055A}",
                              L"{47FB7A3G-6250-4e2f-B7BC-0D818534055A}", L"{47FB7A37-6250-4e2f-B7BC-0D818534055A} ",
                              L"(47FB7A37-6250-4e2f-B7BC-0D818534055A)"}) {
    EXPECT_FALSE(ParseGuid(text).has_value()) << text;
  }
}

TEST(Hresult, CodesOfWin32ErrorsAndTheirTexts) {
  // Zero must stay a success; an error code goes into the low 16 bits under 0x8007, so 5 gives
  // 0x80070005.
  EXPECT_EQ(HresultFromWin32(0), S_OK);
  EXPECT_EQ(HresultFromWin32(5), E_ACCESSDENIED);
  EXPECT_EQ(HresultFromWin32(87), E_INVALIDARG);
  EXPECT_TRUE(Failed(SELFREG_E_CLASS));
  EXPECT_TRUE(Succeeded(S_FALSE));
  EXPECT_EQ(HresultText(E_ACCESSDENIED), "0x80070005 (E_ACCESSDENIED)");
  EXPECT_EQ(HresultText(SELFREG_E_CLASS), "0x80040201 (SELFREG_E_CLASS)");
  // A code without a known name is written as its hex digits alone.
  EXPECT_EQ(HresultText(HresultFromWin32(2)), "0x80070002");
}

}  // namespace
}  // namespace Com
