/*
 * Lets go of the stored records of items that one side cannot name, so that their absence is not
 * carried over as a deletion, and warns of them in the log. While the processor is not yet valid,
 * the reports are parked under m_refusedLock. PrepareSources then has DropRenamedAway and
 * DropRefused, in that order, work them off against the record vectors before the lists are built
 * from these. Once it is valid, reports act at once on the live lists, inside the gate.
 */
#include "sync/MirrorChangeProcessor.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "sync/FileStore.h"
#include "sync/MirrorProcessorEvents.h"

namespace HVXSync::Impl2 {

// Names one side cannot take: items the service holds under a name this folder cannot, and local items
// left out for a name the service cannot hold.

using namespace ProcessorEvents;

void ChangeProcessor::OnRefused(const std::vector<RefusedEntry>& refused) {
  if (!IsValid()) {
    // A preparation's listing: its stored records are not in the lists yet.
    const std::lock_guard lock(m_refusedLock);
    // Replaces what an earlier listing parked, even with an empty list; this is why the check for
    // empty comes after this branch.
    m_refusedInPreparation = refused;
    return;
  }
  if (refused.empty()) return;
  std::map<std::wstring, std::wstring> before;
  std::map<std::wstring, std::wstring> local;
  {
    // Does not wait for a closed gate but gives up. Validity is asked again inside, because a
    // failed preparation clears it under the exclusive gate and may have done so since the first
    // check.
    const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
    if (!gate.Entered() || !IsValid()) return;
    std::vector<std::wstring> ids;
    ids.reserve(refused.size());
    for (const RefusedEntry& entry : refused) ids.push_back(entry.id);
    std::set<std::wstring> linked;
    try {
      // Ids without a record come back with nothing, so linked holds just the items that were
      // synchronized until now.
      for (const RemoteFileInfo& forgotten : m_remoteList->Forget(ids)) {
        before[forgotten.remoteId] = forgotten.path;
        linked.insert(forgotten.remoteId);
      }
      local = m_localList->Unlink(linked);
    } catch (const std::exception& e) {
      m_log.Receive(Event(kRecordingFailed, Event::Error, refused.front().path, std::wstring(),
                          L"Names the service holds and this folder cannot: " + Common::FromUtf8(e.what())));
    }
  }
  WarnRefused(refused, before, local);
}

// Does for a preparation's vectors what OnRefused does for the live lists: each record leaves both
// its vector and the database. It must run before PrepareSources takes the known ids, or the
// dropped items would still count as known.
void ChangeProcessor::DropRefused(std::vector<LocalFileInfo>& localStored, std::vector<RemoteFileInfo>& remoteStored) {
  std::vector<RefusedEntry> refused;
  {
    const std::lock_guard lock(m_refusedLock);
    refused.swap(m_refusedInPreparation);
  }
  if (refused.empty()) return;
  std::set<std::wstring> ids;
  for (const RefusedEntry& entry : refused) ids.insert(entry.id);
  std::map<std::wstring, std::wstring> before;
  const auto connection = m_database->Get();
  std::erase_if(remoteStored, [&](const RemoteFileInfo& record) {
    if (ids.count(record.remoteId) == 0) return false;
    before[record.remoteId] = record.path;
    RemoteFileStore(*connection).DeleteFileRow(record);
    return true;
  });
  std::map<std::wstring, std::wstring> local;
  // Needs the map filled by the pass above: a local record goes only if its remote record was just
  // dropped. Its file stays on disk and, without a record, counts as new.
  std::erase_if(localStored, [&](const LocalFileInfo& record) {
    if (record.remoteId.empty() || before.count(record.remoteId) == 0) return false;
    local[record.remoteId] = record.path;
    LocalFileStore(*connection).DeleteFileRow(record);
    return true;
  });
  WarnRefused(refused, before, local);
}

// Answers kLater when the item is parked for DropRenamedAway, kUnderOldName with the old full path
// when a synchronized record was let go, and an empty result otherwise.
LeftOutWarnings::Synchronized ChangeProcessor::CheckLeftOut(const LocalFolderReader::Left& left) {
  using Synchronized = LeftOutWarnings::Synchronized;
  if (!IsValid()) {
    // A preparation's scan: its stored records are not in the list yet.
    const std::lock_guard lock(m_refusedLock);
    m_leftAtPreparation.push_back(left);
    return {Synchronized::kLater, {}};
  }
  const GateUse gate(m_gate, m_gate.EnterUnlessClosed());
  if (!gate.Entered() || !IsValid()) return {};
  LocalFileInfo record;
  record.localId = left.id;
  try {
    const std::optional<std::wstring> synced = m_localList->ForgetSynchronized(record);
    if (!synced) return {};
    return {Synchronized::kUnderOldName, FullLocalPath(LocalPath(), *synced)};
  } catch (const std::exception&) {
    // Not let go of: it is told of as any name left out.
    return {};
  }
}

void ChangeProcessor::DropRenamedAway(std::vector<LocalFileInfo>& localStored) {
  std::vector<LocalFolderReader::Left> left;
  {
    const std::lock_guard lock(m_refusedLock);
    left.swap(m_leftAtPreparation);
  }
  const std::wstring root = LocalPath();
  const auto connection = m_database->Get();
  for (const LocalFolderReader::Left& one : left) {
    const auto stored = std::find_if(localStored.begin(), localStored.end(),
                                     [&](const LocalFileInfo& record) { return record.localId == one.id; });
    // Also met when the item lay in a folder handled earlier in this loop, whose records went
    // together.
    if (stored == localStored.end()) {
      m_leftOutWarnings.Warn(one, true);
      continue;
    }
    // The records of the item (and of what its folder holds) go: nothing of it is deleted on the service.
    const std::wstring path = stored->path;
    // Path and kind are copied before the erase, which shifts the elements and leaves the iterator
    // unusable.
    const bool folder = stored->isDirectory;
    std::erase_if(localStored, [&](const LocalFileInfo& record) {
      const bool drop = record.path == path ||
                        (folder && Common::FileUtils::IsSameOrSubPath(path, record.path, Common::kLocalSeparator));
      if (drop) LocalFileStore(*connection).DeleteFileRow(record);
      return drop;
    });
    m_leftOutWarnings.WarnRenamedAway(one, FullLocalPath(root, path));
  }
}

// An entry found in local gets the long warning, with old and new name; one that is not gets the
// short one.
void ChangeProcessor::WarnRefused(const std::vector<RefusedEntry>& refused,
                                  const std::map<std::wstring, std::wstring>& before,
                                  const std::map<std::wstring, std::wstring>& local) {
  const std::wstring localRoot = LocalPath();
  const std::wstring remoteRoot = RemotePath();
  for (const RefusedEntry& entry : refused) {
    // An item below a refused folder is told of with the folder.
    if (!entry.top) continue;
    const auto kept = local.find(entry.id);
    {
      const std::lock_guard lock(m_refusedLock);
      // One warning for each path: a repeated listing stays silent, while a rename to another
      // refused name is told again. The lock is released before logging.
      if (!m_refusedWarned.insert(entry.path).second) continue;
    }
    if (kept == local.end()) {
      m_log.Receive(Event(kTraceEvent, Event::Warning, entry.path, std::wstring(),
                          L"\"" + Common::VisibleText(entry.path) + L"\" on the service is not synchronized: " +
                              NameFaultText(entry.fault) + L"."));
      continue;
    }
    const auto was = before.find(entry.id);
    // No separator is added, so the stored path brings its own: root "/team" and record "/a.txt"
    // give "/team/a.txt".
    const std::wstring oldName = remoteRoot + (was == before.end() ? std::wstring() : was->second);
    const std::wstring localItem = FullLocalPath(localRoot, kept->second);
    m_log.Receive(Event(kTraceEvent, Event::Warning, localItem, entry.path,
                        L"\"" + Common::VisibleText(oldName) + L"\" became \"" + Common::VisibleText(entry.path) +
                            L"\" on the service, a name this folder cannot take (" + NameFaultText(entry.fault) +
                            L"): \"" + Common::VisibleText(localItem) +
                            L"\" is kept here, no longer linked to it, and goes to the "
                            L"service as a new item."));
  }
}

}  // namespace HVXSync::Impl2
