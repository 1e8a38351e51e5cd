// Names printed by hvxshell and typed back: a printed name is one line that acts on nothing on the
// terminal, and typing it back names the same item.
#include "shell/host/CommandWords.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "testing/support/HostileText.h"

namespace Host {
namespace {

TEST(PrintableNames, EveryNameIsOneHarmlessLineThatTypesBackToItself) {
  std::vector<std::wstring> names = {
      L"a\\b.txt",                             // a backslash is a name's character
      L"a\\x1b",                               // the four characters, not ESC
      L"blanks and ' quote",                   //
      std::wstring(L"caf") + wchar_t(0xDCE9),  // a byte that is not UTF-8, as the disk keeps it
      L"smile \U0001F600",                     //
      L"\x1b]0;owned\x07\u009b2J\u202e\u2066x\u2069\u2028",
  };
  for (const TestSupport::HostileText& hostile : TestSupport::HostileTexts()) {
    names.push_back(Platform::FileNameFromBytes(hostile.text));
  }
  for (const std::wstring& name : names) {
    const std::string printed = PrintableName(name);
    SCOPED_TRACE(printed);
    EXPECT_EQ(TestSupport::ActiveByte(printed, ""), std::nullopt);
    const auto words = SplitCommandWords("ls \"" + printed + "\"");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, (std::vector<std::wstring>{L"ls", name}));
  }
  EXPECT_EQ(PrintableName(L"a\\b\x1b\u009b\xdcff\u202e"), "a\\\\b\\x1b\\u009b\\xff\\u202e");
}

TEST(CommandWords, EscapesOfCharactersNeedTheirHexDigits) {
  EXPECT_EQ(SplitCommandWords("\\u00e9\\U0001f600 x"), (std::vector<std::wstring>{L"\u00e9\U0001F600", L"x"}));
  for (const char* line : {"\\u12", "\\u12g4", "\\U0001f60", "\\x1"}) {
    EXPECT_EQ(SplitCommandWords(line), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace Host
