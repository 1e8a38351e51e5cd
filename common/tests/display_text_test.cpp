/*
 * Pins the boundaries of three text helpers: where a long text is cut in the middle, when a size
 * passes from KB to MB, and how a query URL is put together. The tests compare whole results, so a
 * moved limit or a changed separator shows at once.
 */
#include "common/DisplayText.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ShortenMiddleTest, KeepsBothEnds) {
  std::wstring hundred;
  for (int i = 0; i < 100; ++i) {
    hundred += static_cast<wchar_t>(L'a' + i % 26);
  }
  std::wstring shortened = ShortenMiddle(hundred, 40);
  EXPECT_EQ(shortened.size(), 33u);
  // Each end keeps 40 / 2 - 5 = 15 characters, so the result has 15 + 3 + 15 = 33.
  EXPECT_EQ(shortened, hundred.substr(0, 15) + L"..." + hundred.substr(85));

  EXPECT_EQ(ShortenMiddle(hundred.substr(0, 39), 40), hundred.substr(0, 39));
  // A text exactly as long as the maximum is already cut; only a shorter one comes back unchanged.
  EXPECT_EQ(ShortenMiddle(hundred.substr(0, 40), 40), hundred.substr(0, 15) + L"..." + hundred.substr(25, 15));
  EXPECT_EQ(ShortenMiddle(L"", 0), L"...");
}

TEST(ShortenMiddleTest, TinyMaximumDoesNotWrapAround) {
  for (unsigned maximum : {0u, 1u, 5u, 9u}) {
    EXPECT_EQ(ShortenMiddle(L"a long text of some length", maximum), L"...") << maximum;
  }
  EXPECT_EQ(ShortenMiddle(L"a long text of some length", 12), L"a...h");
}

// Callers hold the size in a std::int64_t or in a long long (distinct types on Linux): each form gives the
// same unit and the same changed size.
template <typename Size>
class SelectSizeUnitTest : public ::testing::Test {};
using SizeTypes = ::testing::Types<std::int64_t, long long>;
TYPED_TEST_SUITE(SelectSizeUnitTest, SizeTypes);

TYPED_TEST(SelectSizeUnitTest, MegabytesAbove2048Kilobytes) {
  struct Case {
    std::int64_t size;
    std::int64_t after;
    const wchar_t* unit;
  } cases[] = {
      {0, 0, L"KB"},
      {2048, 2048, L"KB"},
      {2049, 2, L"MB"},
      {3071, 2, L"MB"},
      {3072, 3, L"MB"},
      {-5, -5, L"KB"},
      {INT64_MAX, INT64_MAX / 1024, L"MB"},
  };
  for (const Case& c : cases) {
    TypeParam size = c.size;
    EXPECT_STREQ(SelectSizeUnit(size), c.unit) << c.size;
    // The call divides the caller's variable in place and drops the remainder: 3071 / 1024 gives
    // 2.
    EXPECT_EQ(size, c.after) << c.size;
  }
}

TEST(BuildQueryUrlTest, ParametersInNameOrderWithEncodedValues) {
  EXPECT_EQ(BuildQueryUrl(L"https://h/p", {}), L"https://h/p");
  // The list is deliberately out of order, and a space must become %20, not a plus sign.
  EXPECT_EQ(BuildQueryUrl(L"https://h/p", {{L"b", L"x y&z"}, {L"a", L"\u00e9/"}}),
            L"https://h/p?a=%C3%A9%2F&b=x%20y%26z");
  EXPECT_EQ(BuildQueryUrl(L"u", {{L"empty", L""}}), L"u?empty=");
}

TEST(BuildQueryUrlTest, APageAfterTheBase) {
  EXPECT_EQ(BuildQueryUrl(L"https://h/", L"createfilespace.php", {{L"ticket", L"t 1"}, {L"orgID", L"7"}}),
            L"https://h/createfilespace.php?orgID=7&ticket=t%201");
  EXPECT_EQ(BuildQueryUrl(L"https://h/", L"", {}), L"https://h/");
}

}  // namespace
