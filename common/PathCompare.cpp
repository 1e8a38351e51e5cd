/*
 * Compares, matches and rewrites strings without keeping any state between calls; the wide
 * comparisons and the lower-casing fold case through Platform, while the narrow comparison relies
 * on the C runtime.
 */
#include "common/PathCompare.h"

#include <cctype>

#include "platform/CaseFold.h"

namespace Common {

bool PathEqual::operator()(const std::wstring& a, const std::wstring& b) const {
  if (a.size() != b.size()) return false;
  // Paths that differ mostly differ near the end (same folder, other file): look there first.
  if (a.size() > 8) {
    // For 12 characters tail is 4, so characters 4 to 11 are compared first; a match there still
    // needs the full comparison below.
    const std::size_t tail = a.size() - 8;
    if (Platform::CompareNoCase(a.data() + tail, 8, b.data() + tail, 8) != 0) return false;
  }
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool PathLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) < 0;
}

bool NarrowEqualNoCase::operator()(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower accepts only EOF and unsigned char values, so a negative char must be cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool MatchDigitPattern(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#') {
      // A # in the text fails too, so no pattern can demand one.
      if (text[i] < '0' || text[i] > '9') return false;
    } else if (pattern[i] != text[i]) {
      return false;
    }
  }
  return true;
}

void ToLower(std::wstring& text) {
  for (wchar_t& c : text) c = Platform::LowerCase(c);
}

std::wstring EscapeSqlString(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size() + 8);
  for (const wchar_t c : text) {
    escaped += c;
    // it's becomes it''s; the enclosing quotes are left to the caller.
    if (c == L'\'') escaped += L'\'';
  }
  return escaped;
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace Common
