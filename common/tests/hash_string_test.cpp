#include "common/HashString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"

namespace Common {
namespace {

// Bob Jenkins' published lookup2 ("hash()" of lookup2.c), transcribed with its own macro and switch, only
// the key element type changed from a byte to a 16-bit code unit.
#define LOOKUP2_MIX(a, b, c) \
  {                          \
    a -= b;                  \
    a -= c;                  \
    a ^= (c >> 13);          \
    b -= c;                  \
    b -= a;                  \
    b ^= (a << 8);           \
    c -= a;                  \
    c -= b;                  \
    c ^= (b >> 13);          \
    a -= b;                  \
    a -= c;                  \
    a ^= (c >> 12);          \
    b -= c;                  \
    b -= a;                  \
    b ^= (a << 16);          \
    c -= a;                  \
    c -= b;                  \
    c ^= (b >> 5);           \
    a -= b;                  \
    a -= c;                  \
    a ^= (c >> 3);           \
    b -= c;                  \
    b -= a;                  \
    b ^= (a << 10);          \
    c -= a;                  \
    c -= b;                  \
    c ^= (b >> 15);          \
  }

using ub4 = std::uint32_t;

ub4 PublishedLookup2(const char16_t* k, ub4 length, ub4 initval) {
  ub4 a, b, c, len;
  len = length;
  a = b = 0x9e3779b9;
  c = initval;
  while (len >= 12) {
    a += (k[0] + ((ub4)k[1] << 8) + ((ub4)k[2] << 16) + ((ub4)k[3] << 24));
    b += (k[4] + ((ub4)k[5] << 8) + ((ub4)k[6] << 16) + ((ub4)k[7] << 24));
    c += (k[8] + ((ub4)k[9] << 8) + ((ub4)k[10] << 16) + ((ub4)k[11] << 24));
    LOOKUP2_MIX(a, b, c);
    k += 12;
    len -= 12;
  }
  c += length;
  switch (len) {
    case 11: c += ((ub4)k[10] << 24); [[fallthrough]];
    case 10: c += ((ub4)k[9] << 16); [[fallthrough]];
    case 9: c += ((ub4)k[8] << 8); [[fallthrough]];
    case 8: b += ((ub4)k[7] << 24); [[fallthrough]];
    case 7: b += ((ub4)k[6] << 16); [[fallthrough]];
    case 6: b += ((ub4)k[5] << 8); [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += ((ub4)k[3] << 24); [[fallthrough]];
    case 3: a += ((ub4)k[2] << 16); [[fallthrough]];
    case 2: a += ((ub4)k[1] << 8); [[fallthrough]];
    case 1: a += k[0];
  }
  LOOKUP2_MIX(a, b, c);
  return c;
}

ub4 Reference(const std::u16string& units) { return PublishedLookup2(units.data(), static_cast<ub4>(units.size()), 0); }

TEST(HashString, EqualsPublishedLookup2OverUtf16Units) {
  const std::vector<std::pair<std::wstring, std::u16string>> cases = {
      {L"", u""},
      {L"a", u"a"},
      {L"/home/user/docs/report.txt", u"/home/user/docs/report.txt"},
      {L"12 units hxx", u"12 units hxx"},                                          // exactly one block, empty tail
      {L"13 units hxxx", u"13 units hxxx"},                                        // one block, one unit of tail
      {L"abcdefghijk", u"abcdefghijk"},                                            // 11: the longest tail
      {L"\u00e9t\u00e9 \u4e2d\u6587\u0416", u"\u00e9t\u00e9 \u4e2d\u6587\u0416"},  // units above 0xFF overlap
      // Outside the BMP: each character counts as its surrogate pair.
      {L"a\U0001F600b\U00010437", u"a\U0001F600b\U00010437"},
  };
  for (const auto& [text, units] : cases) {
    ASSERT_EQ(ToUtf16(text), units);  // the test's own expectations are UTF-16 literals
    EXPECT_EQ(HashString(text), Reference(units)) << ToUtf8(text);
  }
  // The non-BMP case has 6 units, not 4 characters.
  EXPECT_NE(HashString(L"a\U0001F600b\U00010437"), Reference(u"a\xF600"
                                                             u"b\x0437"));
}

TEST(HashString, KnownValuesPinTheFunction) {
  // Computed once more with a third, separate lookup2 (a short script over the UTF-16LE code units); these
  // values key stored indexes, so they must never move.
  EXPECT_EQ(HashString(L""), 0xBD49D10Du);
  EXPECT_EQ(HashString(L"a"), 0x29EEC818u);
  EXPECT_EQ(HashString(L"/home/user/docs/report.txt"), 0x06A0F5AEu);
  EXPECT_EQ(HashString(L"\u00e9t\u00e9 \u4e2d\u6587\u0416"), 0x14C53A38u);
  EXPECT_EQ(HashString(L"a\U0001F600b\U00010437"), 0x670E9BDFu);
}

TEST(HashString, CaseMattersUnlessLowerCasedFirst) {
  EXPECT_NE(HashString(L"/Docs/File.TXT"), HashString(L"/docs/file.txt"));
}

}  // namespace
}  // namespace Common
