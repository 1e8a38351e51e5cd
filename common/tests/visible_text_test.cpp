#include "common/VisibleText.h"

#include <string>

#include <gtest/gtest.h>

#include "common/Text.h"

namespace Common {
namespace {

// What a hostile service puts in names and titles, with the one visible form each character gets.
struct Hostile {
  const char* what;
  std::wstring text;
  std::wstring shown;
};

const Hostile kHostile[] = {
    {"window title", L"a\x1b]0;owned\x07z", L"a\\x1b]0;owned\\x07z"},
    {"clear screen", L"\x1b[2J\x1b[H", L"\\x1b[2J\\x1b[H"},
    {"line feed", L"one\ntwo", L"one\\ntwo"},
    {"carriage return", L"shown\rhidden", L"shown\\rhidden"},
    {"tab", L"a\tb", L"a\\tb"},
    {"NUL and DEL", std::wstring(L"a\0b\x7f", 4), L"a\\x00b\\x7f"},
    {"C1 control sequence introducer", L"x\u009b31mred", L"x\\u009b31mred"},
    {"C1 next line", L"x\u0085y", L"x\\u0085y"},
    {"right-to-left override", L"invoice\u202Egpj.exe", L"invoice\\u202egpj.exe"},
    {"bidi isolates", L"\u2066a\u2069", L"\\u2066a\\u2069"},
    {"line separator", L"a\u2028b", L"a\\u2028b"},
    {"byte that is not UTF-8, kept in a file name", L"caf\xdce9", L"caf\\xe9"},
    {"lone surrogate", L"x\xd800", L"x\\ud800"},
    {"beyond Unicode", std::wstring(1, static_cast<wchar_t>(0x110000)), L"\\U00110000"},
    {"ordinary text stays", L"R\u00e9sum\u00e9 \u2014 \u65e5\u672c \U0001F600 a\\b [x] 100%", L""},
};

TEST(VisibleTextTest, EachControlCharacterHasOneVisibleForm) {
  for (const Hostile& h : kHostile) {
    const std::wstring expected = h.shown.empty() ? h.text : h.shown;
    EXPECT_EQ(VisibleText(h.text), expected) << h.what;
    for (wchar_t c : VisibleText(h.text)) {
      EXPECT_FALSE(IsControlCharacter(c)) << h.what;
    }
  }
}

TEST(VisibleTextTest, UtfEightInputShowsItsInvalidBytesByNumber) {
  const struct {
    std::string utf8;
    std::string shown;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},  // U+009B, the C1 control
      {"\x9b"
       "2J",
       "\\x9b2J"},  // the same byte alone: not UTF-8
      {"\xe2\x80\xae"
       "txt",
       "\\u202etxt"},                              // U+202E
      {"bad \xff\xfe end", "bad \\xff\\xfe end"},  // bytes that are never UTF-8
      {"cut \xe2\x80", "cut \\xe2\\x80"},          // a character cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},         // an encoded surrogate
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleText(std::string_view(c.utf8)), c.shown) << c.shown;
  }
}

TEST(VisibleTextTest, DoubledBackslashesKeepTheFormsApartFromTheirLookAlikes) {
  // A name that holds the four characters "\x1b" and one that holds ESC must not look the same where a
  // name is typed back.
  EXPECT_EQ(VisibleText(L"a\\x1b", Backslash::kDoubled), L"a\\\\x1b");
  EXPECT_EQ(VisibleText(L"a\x1b", Backslash::kDoubled), L"a\\x1b");
  EXPECT_EQ(VisibleText(L"a\\b", Backslash::kAsItIs), L"a\\b");
}

// A field of a log record keeps its tabs, as the record does; everything else shows as in VisibleText.
TEST(VisibleTextTest, LogFieldsKeepTabsAndShowEveryOtherControlCharacter) {
  for (const Hostile& h : kHostile) {
    const std::wstring expected = h.shown.empty() || h.text == L"a\tb" ? h.text : h.shown;
    EXPECT_EQ(VisibleField(h.text), expected) << h.what;
  }
  EXPECT_EQ(VisibleField(L"\t\x1b\n\t"), L"\t\\x1b\\n\t");
}

TEST(VisibleTextTest, LinesKeepTheirBreaksAndIndentWhatFollows) {
  const struct {
    std::wstring text;
    std::wstring shown;
  } cases[] = {
      {L"Error\nThe name \"x\x1b[2Jy\" is not allowed.", L"Error\n  The name \"x\\x1b[2Jy\" is not allowed."},
      {L"one\r\ntwo", L"one\n  two"},
      {L"a\rb", L"a\\rb"},
      {L"end\n", L"end\n"},
      {L"\n\n", L"\n  \n"},
      {L"\u202e\ttab", L"\\u202e\\ttab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleLines(c.text, L"  "), c.shown);
  }
  EXPECT_EQ(VisibleLines(std::string_view("a\nb\x9b"), "> "), "a\n> b\\x9b");
}

}  // namespace
}  // namespace Common
