/*
 * Checks log issuers, which give a name and an instance text, and log levels, which convert
 * between numbers and words. An issuer may override either of two pairs of getters, and the other
 * pair then gives the same answers. LogIssuerInformation is built from another issuer or from two
 * texts, and compares equal when these match.
 */
#include "common/LogIssuer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Common {
namespace {

class PipeServer final : public LogIssuer {
 public:
  std::wstring GetName() const override { return L"PipeServer"; }
  std::wstring GetInformation() const override { return L"main"; }
};

TEST(LogIssuerTest, InformationCopiesAnIssuerAndAnswersUnderBothNames) {
  const PipeServer server;
  const LogIssuerInformation copy(server);
  EXPECT_EQ(copy, LogIssuerInformation(L"PipeServer", L"main"));
  const LogIssuer& issuer = copy;
  EXPECT_EQ(issuer.GetLogIssuerName(), L"PipeServer");
  EXPECT_EQ(issuer.GetLogIssuerInstance(), L"main");
  EXPECT_EQ(server.GetLogIssuerName(), server.GetName());
}

// The engines write their issuers with the other pair of names; each issuer answers under both.
class Mirror final : public LogIssuer {
 public:
  std::wstring GetLogIssuerName() const override { return L"Mirror"; }
  std::wstring GetLogIssuerInstance() const override { return L"/home/u/Sync"; }
};

TEST(LogIssuerTest, AnIssuerWrittenWithEitherPairAnswersUnderBoth) {
  const Mirror mirror;
  const LogIssuer& issuer = mirror;
  EXPECT_EQ(issuer.GetName(), L"Mirror");
  EXPECT_EQ(issuer.GetInformation(), L"/home/u/Sync");
  EXPECT_EQ(LogIssuerInformation(mirror), LogIssuerInformation(L"Mirror", L"/home/u/Sync"));
}

TEST(LogLevelTest, TextsConvertBothWaysAndUnknownValuesGiveTheDefaults) {
  const std::vector<std::wstring> names = {L"ERROR", L"WARNING", L"INFORMATION", L"DEBUG"};
  // The position in names is the level number, so ERROR is 0 and DEBUG is 3.
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(LogLevelToText(level), names[static_cast<std::size_t>(level)]);
    EXPECT_EQ(LogLevelFromText(names[static_cast<std::size_t>(level)]), level);
  }
  EXPECT_EQ(LogLevelToText(4), L"");
  EXPECT_EQ(LogLevelToText(-1), L"");
  // Matching is exact, down to case and a trailing blank. An unknown text gives 0, which is also
  // the level of ERROR, so the result alone does not tell the two apart.
  for (const wchar_t* other : {L"Error", L"INFO", L"debug", L"", L"DEBUG "}) {
    EXPECT_EQ(LogLevelFromText(other), 0) << std::wstring(other).size();
  }
}

TEST(LogLevelTest, DebugLineIsRecognisedByItsLevelFieldAnywhere) {
  struct Case {
    const wchar_t* line;
    bool debug;
  };
  // The level field counts with its surroundings: "[t] [DEBUG]" is refused for want of a blank
  // after it, while an INFORMATION line whose message contains "] [DEBUG] " is taken as a debug
  // line.
  for (const Case& c :
       {Case{L"[2024-01-02 03:04:05] [DEBUG] [PipeServer] [main] text", true}, Case{L"x] [DEBUG] ", true},
        Case{L"[t] [INFORMATION] [a] [b] ] [DEBUG] inside the text", true}, Case{L"[t] [DEBUG]", false},
        Case{L"[t] [debug] [a] [b] x", false}, Case{L"[t] [INFORMATION] [a] [b] DEBUG", false}}) {
    EXPECT_EQ(IsDebugLogLine(c.line), c.debug) << std::wstring(c.line).size();
  }
}

}  // namespace
}  // namespace Common
