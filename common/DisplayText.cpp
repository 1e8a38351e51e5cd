/*
 * Shortens long texts, scales kilobyte counts and assembles query addresses. The functions share
 * no state; the size functions change the caller's number in place.
 */
#include "common/DisplayText.h"

#include "common/Text.h"

std::wstring ShortenMiddle(const std::wstring& text, unsigned maximum) {
  if (text.size() < maximum) {
    return text;
  }
  // Below a maximum of 10 the ends would be a negative length; keep none rather than wrap around.
  const size_t keep = maximum / 2 >= 5 ? maximum / 2 - 5 : 0;
  // The ends cannot overlap, since 2 * keep never exceeds the text's length here. A maximum of 30
  // keeps 10 + 10 characters and yields 23.
  return text.substr(0, keep) + L"..." + text.substr(text.size() - keep);
}

namespace {

template <typename Size>
const wchar_t* SelectUnit(Size& size) {
  // 2048 stays "KB"; 2049 becomes 2 and "MB".
  if (size > 2048) {
    size /= 1024;
    return L"MB";
  }
  return L"KB";
}

}  // namespace

const wchar_t* SelectSizeUnit(long& size) { return SelectUnit(size); }

const wchar_t* SelectSizeUnit(long long& size) { return SelectUnit(size); }

std::wstring BuildQueryUrl(const std::wstring& base, const std::wstring& path,
                           const std::map<std::wstring, std::wstring>& parameters) {
  std::wstring url = base + path;
  bool first = true;
  for (const auto& [name, value] : parameters) {
    // Only the first parameter gets "?".
    url += first ? L"?" : L"&";
    first = false;
    url += name + L"=" + Common::FromUtf8(Common::UrlEncode(value));
  }
  return url;
}

std::wstring BuildQueryUrl(const std::wstring& base, const std::map<std::wstring, std::wstring>& parameters) {
  return BuildQueryUrl(base, std::wstring(), parameters);
}
