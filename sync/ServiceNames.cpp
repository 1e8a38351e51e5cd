#include "sync/ServiceNames.h"

#include <algorithm>
#include <cstdint>

#include "common/PathCompare.h"

namespace HVXSync {

NameFault FindNameFault(std::wstring_view name) {
  NameFault found = NameFault::kNone;
  for (const wchar_t c : name) {
    const auto code = static_cast<std::uint32_t>(c);
    // The program's wide strings hold code points: a surrogate can only stand for a byte that was not UTF-8.
    if (code >= 0xD800 && code <= 0xDFFF) return NameFault::kNotUtf8;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) found = NameFault::kControlCharacter;
  }
  return found;
}

std::wstring NameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::kNotUtf8: return L"its name is not valid UTF-8 text";
    case NameFault::kControlCharacter: return L"its name holds a control character (a line break, a tab or the like)";
    case NameFault::kUnreadable: return L"its entry in the service's listing cannot be read";
    case NameFault::kNone: break;
  }
  return std::wstring();
}

std::vector<std::pair<std::wstring, std::wstring>> ServiceRenamePairs(const std::wstring& from,
                                                                      const std::wstring& to) {
  if (from == to || !Common::PathEqual()(from, to)) return {{from, to}};
  const std::wstring temporary = to + L".hvxe-rename";
  return {{from, temporary}, {temporary, to}};
}

std::vector<std::pair<std::wstring, std::wstring>> OrderedServiceRenames(
    std::vector<std::pair<std::wstring, std::wstring>> renames) {
  const Common::PathEqual same;
  std::vector<std::pair<std::wstring, std::wstring>> ordered;
  const auto emit = [&](const std::wstring& from, const std::wstring& to) {
    for (auto& pair : ServiceRenamePairs(from, to)) ordered.push_back(std::move(pair));
  };
  // Whether the rename at `index` must wait: another rename still to be made leaves its new name.
  const auto waits = [&](std::size_t index) {
    for (std::size_t other = 0; other < renames.size(); ++other) {
      if (other != index && same(renames[other].first, renames[index].second)) return true;
    }
    return false;
  };
  while (!renames.empty()) {
    bool madeAny = false;
    for (std::size_t index = 0; index < renames.size();) {
      if (waits(index)) {
        ++index;
        continue;
      }
      emit(renames[index].first, renames[index].second);
      renames.erase(renames.begin() + static_cast<std::ptrdiff_t>(index));
      madeAny = true;
    }
    if (madeAny) continue;
    // Every rename left waits for another: they form rings. The first one's entry steps aside, which frees
    // its name for the rename that waits for it; it goes on to its new name once that is free.
    auto& first = renames.front();
    const std::wstring aside = first.first + L".hvxe-rotate";
    emit(first.first, aside);
    first.first = aside;
  }
  return ordered;
}

}  // namespace HVXSync
