#include "sync/SyncList.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "common/FileUtils.h"

namespace HVXSync {

// The records of the last synchronization: what a finished change makes of them, and the records that go
// (a deletion on the other side, items forgotten or unlinked).

template <class FI>
void SyncList<FI>::UpdatePrevious(Entry& entry, const FI& record) {
  HVX_LOCK_HELD(m_listLock);
  entry.SetPrevious(record);
  entry.LinkIds();
  entry.StampStateTime();
  TraceEntry(L"UpdatePrevious", entry);
}

template <class FI>
void SyncList<FI>::InsertPrevious(const FI& record, typename Set::iterator hint) {
  HVX_LOCK_HELD(m_listLock);
  TracePath(L"InsertPreviousBegin", record.path, 0);
  // An item that came to the path by a move not yet synchronized and now gives way to the committed one
  // (moved aside by a download) keeps its records: its move is synchronized once it is seen.
  const auto movedHere = [&](const Entry& old) {
    return old.Previous().IsValid() && old.Previous().path != record.path && old.Current().path == record.path;
  };
  if (Entry* old = FindByPath(record.path); old != nullptr && IsReplacedBy(*old, record) && !movedHere(*old)) {
    TraceEntry(L"Old Erased!", *old);
    GiveWay(*old, record.path);
  }
  Entry entry;
  entry.SetCurrent(record);
  UpdatePrevious(entry, record);
  TraceEntry(L"InsertPreviousEnd", entry);
  Insert(std::move(entry), hint);
}

template <class FI>
void SyncList<FI>::Commit(const FI& record, CommitOrigin origin) {
  const std::lock_guard lock(m_listLock);
  const bool madeByThisSide = origin == CommitOrigin::kUploaded;
  const bool readHere = origin == CommitOrigin::kReadHere;
  FI committed = record;
  committed.SetSynced(true);
  // Observed where it was synchronized, and the change moved it (the executor moved it on this side).
  bool observedAtOldPlace = false;
  // Observed at a third place: moved on this side again after the change was taken (another member
  // renamed a folder twice while the first rename was carried out here), or, for an item never synchronized
  // before, anywhere but where the change took it (a new file's folder moved here while the file went up).
  // For a change read here, any place but the one read is newer: the executor moved nothing here, so a
  // synchronized file's folder moved here while its edit went up took both its records to where it went.
  bool observedMovedOn = false;
  if (Entry* entry = Find(record)) {
    observedAtOldPlace = !madeByThisSide && !readHere && entry->Current().IsValid() && entry->Previous().IsValid() &&
                         entry->Current().path == entry->Previous().path && entry->Current().path != record.path;
    observedMovedOn = !madeByThisSide && entry->Current().IsValid() && entry->Current().path != record.path &&
                      (readHere || !entry->Previous().IsValid() || entry->Current().path != entry->Previous().path);
    // What the upload made, never synchronized before, observed elsewhere with just what went up: another
    // member moved it there once it landed, and the listing that told of it came before the upload's result.
    // That place is newer than the record's; taken for the record's, the move would be lost with that
    // listing.
    observedMovedOn =
        observedMovedOn || (madeByThisSide && !entry->Previous().IsValid() && entry->Current().IsValid() &&
                            CompareRecords(entry->Current(), record) == kChangeRenamed);
    UpdatePrevious(*entry, committed);
  } else {
    InsertPrevious(committed, m_entries.lower_bound(RecordKey<FI>::Of(record)));
    ForgetGoneLinkedTo(committed);
  }
  SaveFileRow(record);
  if (Entry* entry = Find(record)) {
    m_retries.Forget(entry);
    // When the item changed again meanwhile, its newer current record stays. On the side that carried the
    // change out, the item is what was made: a record observed before (the service's file the upload
    // replaced) would show as a change of its own and bring the upload back down.
    const int state = madeByThisSide && !observedMovedOn ? 0 : CompareRecords(entry->Current(), record);
    if (state == kChangeRenamed && observedMovedOn) {
      // The newer place stays the item's current one: taken for the committed one, it would be lost, and
      // the item would rest where the change left it while this side holds it elsewhere.
      entry->SetChangeFlags(entry->ComputeState());
      TraceEntry(L"Moved on since", *entry);
    } else if (state == 0 || state == kChangeRenamed) {
      entry->SetCurrent(record);
      entry->LinkIds();
      entry->SetChangeFlags(state);
      TraceEntry(L"UpdateCurrent", *entry);
    } else if (observedAtOldPlace) {
      // An edit observed before the move is an edit of the item where it went: neither a rename back nor,
      // once its old place is seen empty, a deletion.
      FI moved = entry->Current();
      moved.path = record.path;
      entry->SetCurrent(std::move(moved));
      entry->SetChangeFlags(entry->ComputeState());
      TraceEntry(L"Followed its move", *entry);
    }
    entry->CommitIfSame();
    if constexpr (std::is_same_v<FI, LocalFileInfo>) {
      // Recorded with the change time it was synchronized at while its inode shows another (a rename moves
      // it, and nothing read its contents): they are looked at next.
      const FI& current = entry->Current();
      const FI& previous = entry->Previous();
      if (entry->GetChangeFlags() == 0 && current.IsValid() && previous.IsValid() && current.path == previous.path &&
          current.size == previous.size && current.mtime == previous.mtime && current.MayDifferFrom(previous)) {
        entry->SetChangeFlags(kChangeModified);
        TraceEntry(L"Contents to be looked at", *entry);
      }
    }
  }
}

template <class FI>
void SyncList<FI>::SettleReplacedBy(const FI& committed, const FI& standing) {
  const std::lock_guard lock(m_listLock);
  Entry* ours = Find(committed);
  Entry* theirs = Find(standing);
  if (ours == nullptr || theirs == nullptr || ours == theirs) return;
  const std::wstring& path = committed.path;
  if (!ours->Current().IsValid() || ours->Current().path != path) return;
  if (!theirs->Current().IsValid() || theirs->Current().path != path) return;
  // Seen before the commit, the newcomer found nothing at the path to replace: both items stood there in
  // the records, and the committed one, gone from the disk, met the newcomer on the other side for good.
  if (!theirs->Previous().IsValid() && theirs->Current().isDirectory == ours->Current().isDirectory &&
      TakeOverReplaced(*theirs)) {
    NoteEntryChange(*theirs);
    return;
  }
  TraceEntry(L"Replaced after its commit", *ours);
  ours->MarkDeleted();
  NoteEntryChange(*ours);
}

template <class FI>
void SyncList<FI>::ForgetGoneLinkedTo(const FI& committed) {
  HVX_LOCK_HELD(m_listLock);
  const std::wstring remoteId = committed.remoteId.Text();
  if (remoteId.empty()) return;
  // An item gone from this side shows as a deletion until it is carried out: among the changed entries, which
  // are few, where every download's commit can afford to look.
  std::vector<Entry*> gone;
  for (Entry* entry : m_indexes.changed) {
    const FI& previous = entry->Previous();
    if (entry->Current().IsValid() || entry->IsQueued() || !previous.IsValid()) continue;
    if (previous.remoteId.Text() == remoteId) gone.push_back(entry);
  }
  for (Entry* entry : gone) {
    TraceEntry(L"Gone, superseded by the item committed", *entry);
    DeleteFileRow(entry->Previous());
    m_retries.Forget(entry);
    m_quiet.Forget(entry);
    entry->EraseRecords();
    entry->SetChangeFlags(entry->ComputeState());
  }
}

template <class FI>
void SyncList<FI>::RenameChildren(const std::wstring& newPath, const std::wstring& oldPath) {
  const std::lock_guard lock(m_listLock);
  for (const Entry& listed : m_entries) {
    Entry& entry = Mutable(listed);
    if (entry.ReplacePathPrefix(newPath, oldPath) && entry.Previous().IsValid()) SaveFileRow(entry.Previous());
  }
}

template <class FI>
void SyncList<FI>::DeletePrevious(const std::wstring& path, const std::optional<FI>& standing) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = FindByPreviousPath(path);
  if (entry == nullptr) return;
  TracePath(L"Deleted previous", path, entry->GetChangeFlags());
  m_retries.Forget(entry);
  const FI previous = entry->Previous();
  const bool stillThere =
      standing && entry->Current().IsValid() && RecordKey<FI>::Of(*standing) == RecordKey<FI>::Of(entry->Current());
  if (stillThere || (CompareRecords(entry->Current(), previous) & (kChangeModified | kChangeRenamed)) != 0) {
    entry->ErasePrevious();
    entry->SetChangeFlags(entry->ComputeState());
  } else {
    entry->EraseRecords();
  }
  DeleteFileRow(previous);
}

template <class FI>
std::optional<std::wstring> SyncList<FI>::ForgetSynchronized(const FI& record) {
  const std::lock_guard lock(m_listLock);
  Entry* found = Find(record);
  if (found == nullptr || !found->Previous().IsValid()) return std::nullopt;
  const std::wstring path = found->Current().IsValid() ? found->Current().path : found->Previous().path;
  const bool folder = found->IsDirectory();
  const auto forget = [&](Entry& entry) {
    TraceEntry(L"Forgotten", entry);
    if (entry.Previous().IsValid()) DeleteFileRow(entry.Previous());
    m_retries.Forget(&entry);
    m_quiet.Forget(&entry);
    entry.EraseRecords();
    entry.SetChangeFlags(entry.ComputeState());
  };
  forget(*found);
  if (folder) {
    for (const Entry& listed : m_entries) {
      Entry& entry = Mutable(listed);
      const std::wstring& below = entry.Current().IsValid() ? entry.Current().path : entry.Previous().path;
      if (!below.empty() && Common::FileUtils::IsSameOrSubPath(path, below, Common::kLocalSeparator)) forget(entry);
    }
  }
  return path;
}

template <class FI>
std::vector<FI> SyncList<FI>::Forget(const std::vector<typename RecordKey<FI>::Type>& ids) {
  const std::lock_guard lock(m_listLock);
  std::vector<FI> forgotten;
  for (const auto& id : ids) {
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) continue;
    Entry& entry = Mutable(*found);
    const FI previous = entry.Previous();
    if (!previous.IsValid() && !entry.Current().IsValid()) continue;
    TraceEntry(L"Forgotten", entry);
    if (previous.IsValid()) {
      DeleteFileRow(previous);
      forgotten.push_back(previous);
    }
    entry.EraseRecords();
    entry.SetChangeFlags(entry.ComputeState());
  }
  if (!forgotten.empty()) NoteChange();
  return forgotten;
}

template <class FI>
std::vector<typename RecordKey<FI>::Type> SyncList<FI>::SynchronizedBelow(const std::wstring& folder) {
  const std::lock_guard lock(m_listLock);
  std::vector<typename RecordKey<FI>::Type> ids;
  for (const Entry& entry : m_entries) {
    if (!entry.Previous().IsValid() || !entry.Previous().LiesBelow(folder)) continue;
    if (entry.Current().IsValid() && !entry.Current().LiesBelow(folder)) continue;
    ids.push_back(EntryOrder::KeyOf(entry));
  }
  return ids;
}

template <class FI>
std::map<std::wstring, std::wstring> SyncList<FI>::Unlink(const std::set<std::wstring>& remoteIds) {
  const std::lock_guard lock(m_listLock);
  std::map<std::wstring, std::wstring> unlinked;
  if (remoteIds.empty()) return unlinked;
  for (const Entry& listed : m_entries) {
    Entry& entry = Mutable(listed);
    const FI& previous = entry.Previous();
    const std::wstring id = previous.IsValid() ? previous.remoteId.Text() : entry.Current().remoteId.Text();
    if (id.empty() || remoteIds.count(id) == 0 || entry.IsQueued()) continue;
    TraceEntry(L"Unlinked", entry);
    unlinked[id] = entry.Current().IsValid() ? entry.Current().path : previous.path;
    if (previous.IsValid()) DeleteFileRow(previous);
    entry.Unlink();
    entry.SetChangeFlags(entry.ComputeState());
  }
  if (!unlinked.empty()) NoteChange();
  return unlinked;
}

template <class FI>
void SyncList<FI>::MarkUnderWayBelowGoneFolder(const std::wstring& folder) {
  const std::lock_guard lock(m_listLock);
  for (const Entry& entry : m_entries) {
    if (entry.IsQueued() && entry.Current().IsValid() && entry.Current().LiesBelow(folder)) {
      TraceEntry(L"Under way below a folder gone", entry);
      m_underWayBelowGoneFolder.insert(&entry);
    }
  }
}

template <class FI>
std::optional<std::set<std::wstring>> SyncList<FI>::UnlinkIfItsFolderWent(const FI& record) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = Find(record);
  if (entry == nullptr || m_underWayBelowGoneFolder.erase(entry) == 0) return std::nullopt;
  TraceEntry(L"Unlinked, its folder gone", *entry);
  std::set<std::wstring> linked;
  for (const FI* linkedRecord : {&entry->Previous(), &entry->Current()}) {
    if (!linkedRecord->remoteId.empty()) linked.insert(linkedRecord->remoteId.Text());
  }
  if (entry->Previous().IsValid()) DeleteFileRow(entry->Previous());
  entry->Unlink();
  entry->SetChangeFlags(entry->ComputeState());
  NoteChange();
  return linked;
}

// Both sides' lists instantiate their members where they are defined.
template void SyncList<LocalFileInfo>::UpdatePrevious(Entry&, const LocalFileInfo&);
template void SyncList<LocalFileInfo>::InsertPrevious(const LocalFileInfo&, typename Set::iterator);
template void SyncList<LocalFileInfo>::Commit(const LocalFileInfo&, CommitOrigin);
template void SyncList<LocalFileInfo>::SettleReplacedBy(const LocalFileInfo&, const LocalFileInfo&);
template void SyncList<LocalFileInfo>::RenameChildren(const std::wstring&, const std::wstring&);
template void SyncList<LocalFileInfo>::DeletePrevious(const std::wstring&, const std::optional<LocalFileInfo>&);
template std::optional<std::wstring> SyncList<LocalFileInfo>::ForgetSynchronized(const LocalFileInfo&);
template std::vector<LocalFileInfo> SyncList<LocalFileInfo>::Forget(
    const std::vector<typename RecordKey<LocalFileInfo>::Type>&);
template std::map<std::wstring, std::wstring> SyncList<LocalFileInfo>::Unlink(const std::set<std::wstring>&);
template void SyncList<LocalFileInfo>::MarkUnderWayBelowGoneFolder(const std::wstring&);
template std::optional<std::set<std::wstring>> SyncList<LocalFileInfo>::UnlinkIfItsFolderWent(const LocalFileInfo&);
template std::vector<typename RecordKey<LocalFileInfo>::Type> SyncList<LocalFileInfo>::SynchronizedBelow(
    const std::wstring&);
template void SyncList<RemoteFileInfo>::UpdatePrevious(Entry&, const RemoteFileInfo&);
template void SyncList<RemoteFileInfo>::InsertPrevious(const RemoteFileInfo&, typename Set::iterator);
template void SyncList<RemoteFileInfo>::Commit(const RemoteFileInfo&, CommitOrigin);
template void SyncList<RemoteFileInfo>::RenameChildren(const std::wstring&, const std::wstring&);
template void SyncList<RemoteFileInfo>::DeletePrevious(const std::wstring&, const std::optional<RemoteFileInfo>&);
template std::optional<std::wstring> SyncList<RemoteFileInfo>::ForgetSynchronized(const RemoteFileInfo&);
template std::vector<RemoteFileInfo> SyncList<RemoteFileInfo>::Forget(
    const std::vector<typename RecordKey<RemoteFileInfo>::Type>&);
template std::map<std::wstring, std::wstring> SyncList<RemoteFileInfo>::Unlink(const std::set<std::wstring>&);
template void SyncList<RemoteFileInfo>::MarkUnderWayBelowGoneFolder(const std::wstring&);
template std::optional<std::set<std::wstring>> SyncList<RemoteFileInfo>::UnlinkIfItsFolderWent(const RemoteFileInfo&);
template std::vector<typename RecordKey<RemoteFileInfo>::Type> SyncList<RemoteFileInfo>::SynchronizedBelow(
    const std::wstring&);

}  // namespace HVXSync
