/*
 * Pins the text helpers by literal inputs and results: UTF-8, UTF-16, file name bytes, decimal
 * text, byte and time units, and URL encoding. The tests share no state. The little-endian tests
 * take ToUtf16 and FromUtf16 as their reference, so when those fail too, settle the plain UTF-16
 * cases first. The expectations need a wchar_t of 32 bits, where one element holds a whole
 * character.
 */
#include "common/Text.h"

#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Common {
namespace {

TEST(Utf8, ConvertsBothWays) {
  EXPECT_EQ(ToUtf8(L"\u00e4"), "\xC3\xA4");
  EXPECT_EQ(ToUtf8(L""), "");
  EXPECT_EQ(FromUtf8("\xC3\xA4"), L"\u00e4");
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), L"\U0001F600");
  EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf8, ConvertsTheWholeStringPastAnEmbeddedNul) {
  // The length 3 has to be given: built from the literal alone, the string would end at the NUL
  // and hold just "a".
  const std::wstring wide(L"a\0b", 3);
  const std::string narrow("a\0b", 3);
  EXPECT_EQ(ToUtf8(wide), narrow);
  EXPECT_EQ(FromUtf8(narrow), wide);
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes all hex digits that follow it, so "\xFFb"
  // would not be a byte and a letter.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b"),
            L"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xC3"), L"\uFFFD");                      // truncated sequence
  EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");            // overlong "/"
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Utf16, NonBmpCharacterSurvivesBothWays) {
  const std::wstring text = L"x\U0001F600y\u00e4";
  const std::u16string units = ToUtf16(text);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(units, (std::u16string{u'x', 0xD83D, 0xDE00, u'y', 0x00E4}));
  EXPECT_EQ(FromUtf16(units), text);
}

// The units written for the characters at the edges: the last one, lone surrogates, and values past U+10FFFF,
// which have no units and become the replacement character.
TEST(Utf16, EdgeCharactersBecomeTheseUnits) {
  const wchar_t lone = static_cast<wchar_t>(0xDC00);
  // The last case is negative where wchar_t is signed, so a check against the upper bound alone
  // would miss it.
  const struct {
    std::wstring text;
    std::u16string units;
  } cases[] = {{L"\U0010FFFF", {0xDBFF, 0xDFFF}},
               {L"\U00010000", {0xD800, 0xDC00}},
               {L"\uFFFF", {0xFFFF}},
               {std::wstring{L'a', lone}, {u'a', 0xDC00}},
               {std::wstring(1, static_cast<wchar_t>(0x110000)), {0xFFFD}},
               {std::wstring(1, static_cast<wchar_t>(-1)), {0xFFFD}}};
  // The last character is reported as a number, since some of these texts cannot be printed;
  // back() needs each text to be non-empty.
  for (const auto& c : cases) EXPECT_EQ(ToUtf16(c.text), c.units) << static_cast<unsigned>(c.text.back());
}

TEST(Utf16, UnpairedSurrogateIsKept) {
  const std::u16string units{u'a', 0xD800, u'b'};
  EXPECT_EQ(ToUtf16(FromUtf16(units)), units);
}

// The archives write and read texts as units of two bytes, low byte first, straight from and into wide
// strings: the bytes and the texts must be those of the units that ToUtf16 and FromUtf16 give.
TEST(Utf16, LittleEndianBytesAreThoseOfTheUnits) {
  const std::wstring texts[] = {L"",
                                L"plain",
                                L"x\U0001F600y\u00e4",
                                L"\U0010FFFF",
                                std::wstring(1, static_cast<wchar_t>(0xD800)) + L"lone high",
                                L"lone low" + std::wstring(1, static_cast<wchar_t>(0xDC00)),
                                std::wstring(1, static_cast<wchar_t>(0x110000)),
                                std::wstring(1, static_cast<wchar_t>(-1))};
  for (const std::wstring& text : texts) {
    const std::u16string units = ToUtf16(text);
    std::string expected;
    for (char16_t unit : units) {
      // Low byte first: the unit 0xD83D adds 3D, then D8.
      expected += static_cast<char>(unit & 0xFF);
      expected += static_cast<char>(unit >> 8);
    }
    // Starting from "head" shows that AppendUtf16Le adds to the string and does not replace its
    // content.
    std::string bytes = "head";
    Platform::AppendUtf16Le(text, bytes);
    EXPECT_EQ(bytes, "head" + expected);
    std::vector<std::uint8_t> vectorBytes;
    Platform::AppendUtf16Le(text, vectorBytes);
    EXPECT_EQ(std::string(vectorBytes.begin(), vectorBytes.end()), expected);
    // The length counts units, not characters: the third text has four characters and five units.
    EXPECT_EQ(Platform::Utf16Length(text), units.size());
    // Compared with FromUtf16(units) and not with text, because a value past U+10FFFF has already
    // become U+FFFD in the units.
    EXPECT_EQ(Platform::DecodeUtf16Le(std::string_view(expected)), FromUtf16(units));
    EXPECT_EQ(Platform::DecodeUtf16Le(std::span<const std::uint8_t>(vectorBytes)), FromUtf16(units));
  }
}

// Units read back in pairs: a high surrogate before a low one is one character, any other is kept alone.
TEST(Utf16, LittleEndianBytesDecodeAsTheUnits) {
  const auto wide = [](std::initializer_list<unsigned> values) {
    std::wstring text;
    for (unsigned value : values) text += static_cast<wchar_t>(value);
    return text;
  };
  // In the fourth case the first 0xD800 is followed by another high surrogate and stays alone,
  // while the second pairs with 0xDC00 into 0x10000.
  const struct {
    std::u16string units;
    std::wstring text;
  } cases[] = {{{0xD83D, 0xDE00}, wide({0x1F600})},
               {{0xDE00, 0xD83D}, wide({0xDE00, 0xD83D})},
               {{u'a', 0xD800}, wide({'a', 0xD800})},
               {{0xD800, 0xD800, 0xDC00}, wide({0xD800, 0x10000})},
               {{0xDBFF, 0xDFFF}, wide({0x10FFFF})}};
  for (const auto& c : cases) {
    std::string bytes;
    for (char16_t unit : c.units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(Platform::DecodeUtf16Le(std::string_view(bytes)), c.text);
    EXPECT_EQ(FromUtf16(c.units), c.text);
  }
}

TEST(FileNameBytes, InvalidUtf8NameSurvivesBothWaysUnchanged) {
  const std::string names[] = {"caf\xE9.txt", "\xFF\xFE", "ok-\xC3\xA4", "mixed\xC3\xA4\x80\xC3", "\xED\xA0\x80"};
  for (const std::string& name : names) {
    const std::wstring wide = FromFileNameBytes(name);
    EXPECT_EQ(ToFileNameBytes(wide), name);
  }
  // A byte that is not UTF-8 is kept as 0xDC00 plus its value, here 0xDCE9. Valid UTF-8 never
  // decodes to a lone surrogate, so the way back can tell the two apart.
  EXPECT_EQ(FromFileNameBytes("caf\xE9"), L"caf\xDCE9");
  EXPECT_EQ(FromFileNameBytes("caf\xC3\xA9"), L"caf\u00e9");
}

TEST(DecimalText, FormatsSignedValues) {
  EXPECT_EQ(ToString(-1LL), "-1");
  EXPECT_EQ(ToString(2147483647), "2147483647");
  // The literal 9223372036854775808 does not fit in long long, so the smallest value is written as
  // a subtraction.
  EXPECT_EQ(ToString(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(ToWString(-42), L"-42");
  EXPECT_EQ(ToWString(10000000000LL), L"10000000000");
  // Every integer type has its own overload: none of these is ambiguous.
  EXPECT_EQ(ToString(std::int64_t{-5}), "-5");
  // The braces refuse a narrowing conversion, so this line compiles only where size_t has 64 bits.
  EXPECT_EQ(ToString(std::size_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(ToString(4294967295u), "4294967295");
  EXPECT_EQ(ToWString(std::uint64_t{7}), L"7");
  EXPECT_EQ(ToWString(std::size_t{0}), L"0");
  EXPECT_EQ(ToWString(3u), L"3");
}

TEST(ByteUnits, RoundHalfUp) {
  EXPECT_EQ(BytesToKilobytes(511), 0);
  EXPECT_EQ(BytesToKilobytes(512), 1);
  // 1535 is one byte short of one and a half kilobytes and rounds down; 1536 is exactly half way
  // and rounds up.
  EXPECT_EQ(BytesToKilobytes(1535), 1);
  EXPECT_EQ(BytesToKilobytes(1536), 2);
  EXPECT_EQ(BytesToMegabytes(524287), 0);
  EXPECT_EQ(BytesToMegabytes(524288), 1);
}

TEST(TimeUnits, Multiply) {
  EXPECT_EQ(MinutesToSeconds(3), 180);
  EXPECT_EQ(MinutesToMilliseconds(2), 120000);
  EXPECT_EQ(SecondsToMilliseconds(5), 5000);
}

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
  // The slash is encoded too, so the result fits one path step or query value, not a whole path.
  EXPECT_EQ(UrlEncode(std::string("a b&c/")), "a%20b%26c%2F");
  EXPECT_EQ(UrlEncode(std::string("~file-1.txt_")), "~file-1.txt_");
  // Wide text is encoded through its UTF-8 bytes: U+00E9 becomes C3 A9.
  EXPECT_EQ(UrlEncode(std::wstring(L"\u00e9")), "%C3%A9");
  EXPECT_EQ(UrlEncode(std::string("+\x7F")), "%2B%7F");
  // This char is negative where plain char is signed, and it must still count as reserved.
  EXPECT_FALSE(IsUrlUnreserved('\xE9'));
  EXPECT_TRUE(IsUrlUnreserved('~'));
}

}  // namespace
}  // namespace Common
