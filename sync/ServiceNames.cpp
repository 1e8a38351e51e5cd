#include "sync/ServiceNames.h"

#include <algorithm>

#include "common/PathCompare.h"

namespace HVXSync {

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
