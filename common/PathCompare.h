#pragma once
// The comparers of paths and names and a few small string functions. Local paths and the service's names
// are compared without regard to case, so every path-keyed set and map uses PathLess, and every path
// comparison PathEqual; the two agree (PathLess is a strict weak order whose equivalence is PathEqual).
// Case is folded the same way on every machine, whatever the process locale (Platform::FoldCase).

#include <string>

namespace Common {

// Case-insensitive equality of two paths; strings of different lengths are never equal.
struct PathEqual {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The case-insensitive order of paths.
struct PathLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Narrow strings of equal length whose bytes agree after the C runtime's tolower in the current locale.
struct NarrowEqualNoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Same length, and each pattern character is "#" with a digit 0-9 at that place or equals the text's.
bool MatchDigitPattern(const std::string& text, const std::string& pattern);

// Lower-cases in place, by the same fold as PathEqual and PathLess, whatever the process locale: two
// texts are equal after ToLower exactly when PathEqual finds them equal, so a path keyed by its lower-cased
// text finds every spelling that PathEqual accepts.
void ToLower(std::wstring& text);

// Every apostrophe doubled, for SQL string literals.
std::wstring EscapeSqlString(const std::wstring& text);

bool IsAsciiLetter(wchar_t c);
bool IsAsciiDigit(wchar_t c);

}  // namespace Common
