/*
 * Deletes a remote folder only as a current listing of its parent shows it.
 * RemoteFolderDeletion::Run asks a new RecordedFolderLook for the folder's time and passes that
 * time to the DeleteEntry call; without a time it ends quietly. FolderTime searches the parent's
 * entries, which Listing fetches through m_run and keeps in m_listings for as long as the look
 * lives.
 */
#include "sync/RemoteFolderDeletion.h"

#include <algorithm>
#include <utility>

#include "common/FileUtils.h"
#include "common/PathCompare.h"

namespace HVXSync::Impl2 {
namespace {

using HVXClient::Records::DirEntry;

// The service's paths: the parent of "/a" is "/".
std::wstring ParentOf(const std::wstring& path) {
  const std::wstring parent = Common::FileUtils::GetParentPath(path, L'/');
  return parent.empty() ? std::wstring(L"/") : parent;
}

}  // namespace

RecordedFolderLook::RecordedFolderLook(IServiceCalls& calls, std::wstring filespaceId,
                                       std::function<void(Common::Operation&)> run)
    : m_calls(calls), m_filespaceId(std::move(filespaceId)), m_run(std::move(run)) {}

std::optional<Common::DateTime> RecordedFolderLook::FolderTime(const std::wstring& path, const std::wstring& entryId) {
  const std::vector<DirEntry>& entries = Listing(ParentOf(path));
  const std::wstring name = Common::FileUtils::GetFileName(path, L'/');
  // The service takes names that differ in case alone for one name, and so would its deletion.
  const auto standing = std::find_if(entries.begin(), entries.end(), [&](const DirEntry& entry) {
    return Common::PathEqual()(entry.WithFileNameOnly().entryName, name);
  });
  // The type is tested after the name search, so a file at the name gives no time, just as an
  // absent entry does.
  if (standing == entries.end() || standing->type != DirEntry::kFolder) return std::nullopt;
  if (!entryId.empty() && standing->entryId != entryId) return std::nullopt;
  return standing->modifyTime;
}

// The reference stays valid while the look lives: std::map doesn't move its elements when later
// listings are added.
const std::vector<DirEntry>& RecordedFolderLook::Listing(const std::wstring& folder) {
  const auto known = m_listings.find(folder);
  if (known != m_listings.end()) return known->second;
  std::vector<DirEntry> entries;
  try {
    const auto call = m_calls.ListEntry(m_filespaceId, folder);
    m_run(*call);
    entries = call->GetResult().entries;
  } catch (const Common::Exception& failure) {
    // A parent that is gone holds nothing; any other failure leaves the question open.
    const ServiceFailure kind = ServiceFailure::Of(failure);
    // A missing parent falls through with no entries and is remembered as empty. A rethrown
    // failure stores nothing, so the next question about this folder lists it again.
    if (!kind.Is(ServiceFailureKind::kFolderMissing) && !kind.Is(ServiceFailureKind::kWrongPath)) throw;
  }
  return m_listings.emplace(folder, std::move(entries)).first->second;
}

RemoteFolderDeletion::RemoteFolderDeletion(IServiceCalls& calls, std::wstring filespaceId, std::wstring path,
                                           std::wstring entryId, std::function<void(Common::Operation&)> run)
    : m_calls(calls),
      m_filespaceId(std::move(filespaceId)),
      m_path(std::move(path)),
      m_entryId(std::move(entryId)),
      m_run(std::move(run)) {}

void RemoteFolderDeletion::Run() {
  for (int look = 1;; ++look) {
    // The look is a temporary, made anew on each pass: a kept one would answer from its stored
    // listing and give the refused time again.
    const std::optional<Common::DateTime> time =
        RecordedFolderLook(m_calls, m_filespaceId, m_run).FolderTime(m_path, m_entryId);
    if (!time) return;
    try {
      // Not recursive: the service keeps a folder that still holds anything.
      const auto call = m_calls.DeleteEntry(m_filespaceId, m_path, *time);
      m_run(*call);
      return;
    } catch (const Common::Exception& failure) {
      // At most two deletions are tried: a first refusal with kChangedThere goes round to a second
      // look, and a second refusal of any kind is thrown.
      if (look > 1 || !ServiceFailure::Of(failure).Is(ServiceFailureKind::kChangedThere)) throw;
    }
  }
}

}  // namespace HVXSync::Impl2
