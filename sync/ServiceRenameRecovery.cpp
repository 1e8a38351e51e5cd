#include "sync/ServiceRenameRecovery.h"

#include <set>

#include "common/Exception.h"
#include "common/PathCompare.h"
#include "common/Text.h"

namespace HVXSync::Impl2 {
namespace {

// The service compares names without case: places are kept in one case.
std::wstring Key(const std::wstring& path) {
  std::wstring key = path;
  Common::ToLower(key);
  return key;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == 0 || slash == std::wstring::npos ? std::wstring(L"/") : path.substr(0, slash);
}

}  // namespace

ServiceRenameRecovery::ServiceRenameRecovery(IServiceCalls& calls, std::wstring filespaceId,
                                             std::function<void(Common::Operation&)> run)
    : m_calls(calls), m_filespaceId(std::move(filespaceId)), m_run(std::move(run)) {}

ServiceRenameRecovery::Places ServiceRenameRecovery::PlacesAfter(const Pairs& pairs,
                                                                 const std::map<std::wstring, std::wstring>& entryIds,
                                                                 std::size_t done) {
  // Which entry holds each name, as the pairs move them.
  std::map<std::wstring, std::wstring> holders;
  for (const auto& [path, id] : entryIds) holders[Key(path)] = id;
  for (std::size_t index = 0; index < done; ++index) {
    const auto holder = holders.find(Key(pairs[index].first));
    if (holder == holders.end()) continue;
    const std::wstring id = holder->second;
    holders.erase(holder);
    holders[Key(pairs[index].second)] = id;
  }
  Places places;
  for (const auto& [name, id] : holders) places[id] = name;
  return places;
}

ServiceRenameRecovery::Places ServiceRenameRecovery::PlacesNow(const Pairs& pairs, const Places& entries) {
  std::set<std::wstring> folders;
  for (const auto& [from, to] : pairs) {
    folders.insert(FolderOf(from));
    folders.insert(FolderOf(to));
  }
  Places places;
  for (const std::wstring& folder : folders) {
    const auto call = m_calls.ListEntry(m_filespaceId, folder);
    m_run(*call);
    for (const HVXClient::Records::DirEntry& entry : call->GetResult().entries) {
      if (entries.count(entry.entryId) == 0) continue;
      const std::wstring name = entry.WithFileNameOnly().entryName;
      places[entry.entryId] = Key(folder == L"/" ? L"/" + name : folder + L"/" + name);
    }
  }
  return places;
}

std::optional<std::size_t> ServiceRenameRecovery::CarriedOut(const Pairs& pairs,
                                                             const std::map<std::wstring, std::wstring>& entryIds) {
  const Places now = PlacesNow(pairs, PlacesAfter(pairs, entryIds, 0));
  for (std::size_t done = 0; done <= pairs.size(); ++done) {
    if (PlacesAfter(pairs, entryIds, done) == now) return done;
  }
  return std::nullopt;
}

bool ServiceRenameRecovery::Rename(const Pairs& pairs) {
  if (pairs.empty()) return true;
  try {
    const auto call = m_calls.RenameEntries(m_filespaceId, pairs);
    m_run(*call);
    return true;
  } catch (const Common::Exception&) {
    return false;
  }
}

bool ServiceRenameRecovery::Recover(const Pairs& pairs, const std::map<std::wstring, std::wstring>& entryIds) {
  for (const auto& [path, id] : entryIds) {
    if (id.empty()) return false;
  }
  try {
    std::optional<std::size_t> done = CarriedOut(pairs, entryIds);
    if (!done) return false;
    if (*done == pairs.size()) return true;
    // What stopped the batch may have passed (an answer lost, say).
    if (Rename(Pairs(pairs.begin() + static_cast<std::ptrdiff_t>(*done), pairs.end()))) return true;
    done = CarriedOut(pairs, entryIds);
    if (!done) return false;
    if (*done == pairs.size()) return true;
    // Undone last first: each step gives back a name the step after it took.
    Pairs undo;
    for (std::size_t index = *done; index > 0; --index)
      undo.emplace_back(pairs[index - 1].second, pairs[index - 1].first);
    Rename(undo);
  } catch (const Common::Exception&) {
    // The service could not be listed: the entries are left as they stand.
  }
  return false;
}

void RenameOnService(IServiceCalls& calls, const std::wstring& filespaceId, const ServiceRenameRecovery::Pairs& pairs,
                     const std::map<std::wstring, std::wstring>& entryIds, RenameBatchTracker* batches,
                     const std::function<void(Common::Operation&)>& run) {
  const RenameBatchTracker::Batch underWay(batches);
  try {
    const auto call = calls.RenameEntries(filespaceId, pairs);
    run(*call);
  } catch (const Common::Exception&) {
    // The service may have stopped part way, an entry under a temporary name of the pairs: what is left is
    // carried out, or what was done is undone.
    if (!ServiceRenameRecovery(calls, filespaceId, run).Recover(pairs, entryIds)) throw;
  }
}

}  // namespace HVXSync::Impl2
