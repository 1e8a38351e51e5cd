#include "common/LogIssuer.h"

#include <array>

namespace Common {
namespace {

const std::array<const wchar_t*, 4> kLevelNames = {L"ERROR", L"WARNING", L"INFORMATION", L"DEBUG"};

}  // namespace

std::wstring LogLevelToText(int level) {
  if (level < 0 || level >= static_cast<int>(kLevelNames.size())) {
    return std::wstring();
  }
  return kLevelNames[static_cast<std::size_t>(level)];
}

int LogLevelFromText(const std::wstring& text) {
  for (int level : {kLogLevelError, kLogLevelWarning, kLogLevelDebug, kLogLevelInformation}) {
    if (text == kLevelNames[static_cast<std::size_t>(level)]) {
      return level;
    }
  }
  return kLogLevelError;
}

bool IsDebugLogLine(const std::wstring& line) {
  // Built once; a function-local static is also safe when several threads test their first line at once.
  // Never destroyed: a log writer's thread may still test a line while the process ends.
  static const std::wstring& pattern = *new std::wstring(L"] [" + LogLevelToText(kLogLevelDebug) + L"] ");
  return line.find(pattern) != std::wstring::npos;
}

bool IsErrorOrWarningLogLine(const std::wstring& line) {
  // Where the level field stands, not anywhere: a record's text may quote another record.
  constexpr std::size_t kTimeLength = 19;
  constexpr std::size_t kLevelAt = 1 + kTimeLength + 3;
  if (line.size() <= kLevelAt || line[0] != L'[' || line.compare(kLevelAt - 3, 3, L"] [") != 0) return false;
  const auto levelIs = [&](int level) {
    const std::wstring field = LogLevelToText(level) + L"] ";
    return line.compare(kLevelAt, field.size(), field) == 0;
  };
  return levelIs(kLogLevelError) || levelIs(kLogLevelWarning);
}

}  // namespace Common
