#include "sync/MirrorChangeProcessor.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "sync/ConflictName.h"
#include "sync/FileStore.h"

namespace HVXSync::Impl2 {

// The state of a path below the mirror's folder, as the shell shows it: from the transfers and the lists
// once they are prepared, from the stored records before.

namespace {

// The path of `path` below `folder`, which holds it, in the lists' form: one leading separator and no
// trailing one; empty for the folder itself.
std::wstring PathBelowFolder(const std::wstring& path, const std::wstring& folder) {
  std::size_t begin = folder.size();
  while (begin > 0 && folder[begin - 1] == Common::kLocalSeparator) --begin;
  std::size_t end = path.size();
  while (begin < end && path[begin] == Common::kLocalSeparator) ++begin;
  while (end > begin && path[end - 1] == Common::kLocalSeparator) --end;
  std::wstring below;
  if (begin == end) return below;
  below.reserve(end - begin + 1);
  below.push_back(Common::kLocalSeparator);
  below.append(path, begin, end - begin);
  return below;
}

}  // namespace

int ChangeProcessor::GetPathState(const std::wstring& path) {
  // Asked for every file a file manager shows: the folder's path is compared where it is kept, and the
  // path below it is the only text made.
  std::wstring relative;
  {
    const std::lock_guard lock(m_configurationLock);
    if (!Common::FileUtils::IsSameOrSubPath(m_configuration.localPath, path, Common::kLocalSeparator)) {
      return IMirror::kPathUnknown;
    }
    relative = PathBelowFolder(path, m_configuration.localPath);
  }
  if (relative.empty()) return IMirror::kPathSynchronized;  // the folder itself
  static const std::wstring workFolder = kWorkFolderName;
  if (Common::PathEqual()(relative, workFolder)) return IMirror::kPathUnknown;
  // A copy the engine moved aside for a conflict waits for the user, synchronized or not.
  if (IsConflictName(Common::FileUtils::GetFileName(relative, Common::kLocalSeparator))) {
    return IMirror::kPathNeedsAttention;
  }
  {
    const ProcessorGate::Shared gate(m_gate);
    if (m_state != kOpened && IsValid()) {
      switch (m_executor->GetTransferState(relative)) {
        case ChangeData::kPending: return PathStates::kTransferWaiting;
        case ChangeData::kUploading: return PathStates::kUploading;
        case ChangeData::kDownloading: return PathStates::kDownloading;
        default: break;
      }
      // What the mirror knows of the path answers at once; the disk is asked only about a path it does not
      // know (an item not scanned yet, or one known by another name).
      if (const std::optional<bool> linked = m_localList->IsLinkedAtPath(relative)) {
        return *linked ? IMirror::kPathSynchronized : IMirror::kPathNeedsAttention;
      }
      try {
        LocalFileInfo record = LocalFileInfo::FromPath(path);
        if (!m_localList->LookUpRemoteId(record)) return IMirror::kPathUnknown;
        return record.remoteId.empty() ? IMirror::kPathNeedsAttention : IMirror::kPathSynchronized;
      } catch (const std::exception&) {
        return IMirror::kPathUnknown;
      }
    }
  }
  // Not prepared yet (the first synchronization after a start waits): the records of the last one know the
  // items, so the shell marks them from the start, as they were then.
  return StoredPathState(path);
}

int ChangeProcessor::StoredPathState(const std::wstring& path) {
  try {
    std::wstring databasePath;
    {
      const std::lock_guard lock(m_configurationLock);
      databasePath = m_configuration.databasePath;
    }
    const std::optional<LocalFileInfo> item = LocalFileInfo::TryFromPath(path);
    if (!item || databasePath.empty()) return IMirror::kPathUnknown;
    const std::lock_guard lock(m_storedLock);
    if (!m_storedRecords) {
      // Never made here: a mirror that has no records yet knows no item.
      if (!Common::FileUtils::Exists(databasePath, false)) return IMirror::kPathUnknown;
      m_storedRecords = std::make_unique<SQLite::Connection>(databasePath);
    }
    std::vector<LocalFileInfo> stored;
    LocalFileStore(*m_storedRecords).LoadFileRowsWithId(*item, stored);
    if (stored.empty()) return IMirror::kPathUnknown;
    return stored.front().remoteId.empty() ? IMirror::kPathNeedsAttention : IMirror::kPathSynchronized;
  } catch (const std::exception&) {
    return IMirror::kPathUnknown;
  }
}

}  // namespace HVXSync::Impl2
