#include "sync/ServiceNames.h"

#include "common/PathCompare.h"

namespace HVXSync {

std::vector<std::pair<std::wstring, std::wstring>> ServiceRenamePairs(const std::wstring& from,
                                                                      const std::wstring& to) {
  if (from == to || !Common::PathEqual()(from, to)) return {{from, to}};
  const std::wstring temporary = to + L".hvxe-rename";
  return {{from, temporary}, {temporary, to}};
}

}  // namespace HVXSync
