/*
 * Builds a copy's name by trying candidates until a predicate reports one as free. One overload
 * holds the naming rule; the other fetches the folder's listing once, puts the names into a set
 * ordered by Common::PathLess and passes a lookup in that set.
 */
#include "shell/explorer/UniqueCopyName.h"

#include <set>

#include "common/PathCompare.h"
#include "ipc/AppStrings.h"
#include "shell/explorer/ClientManager.h"

namespace {

constexpr unsigned kStrCopyName = 2097;          // "%s - copy"
constexpr unsigned kStrNumberedCopyName = 2098;  // "%s - copy (%d)"

}  // namespace

std::wstring MakeUniqueCopyName(const std::function<bool(const std::wstring&)>& taken, const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  // Only the last dot splits: "a.tar.gz" becomes "a.tar" and ".gz", giving "a.tar - copy.gz".
  const bool hasExtension = dot != std::wstring::npos && dot > 0;
  const std::wstring base = hasExtension ? name.substr(0, dot) : name;
  const std::wstring extension = hasExtension ? name.substr(dot) : std::wstring();
  std::wstring candidate = FormatAppString(kStrCopyName, {base}) + extension;
  // Ends only when the predicate returns false, so it must not hold for every name.
  for (int number = 2; taken(candidate); ++number) {
    candidate = FormatAppString(kStrNumberedCopyName, {base, std::to_wstring(number)}) + extension;
  }
  return candidate;
}

std::wstring MakeUniqueCopyName(CHVXClientManager& client, const EntryLocation& folder, const std::wstring& name) {
  const auto listing = client.Dir(folder.filespaceId, folder.GetChildFolderPath(), 0);
  std::set<std::wstring, Common::PathLess> names;
  for (const auto& entry : listing->m_result.entries) {
    names.insert(entry.entryName);
  }
  return MakeUniqueCopyName([&](const std::wstring& candidate) { return names.contains(candidate); }, name);
}
