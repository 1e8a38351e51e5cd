#include "sync/SyncList.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/Exception.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/SQLite.h"
#include "common/Text.h"
#include "platform/ThreadName.h"
#include "sync/ConflictName.h"
#include "sync/FileStore.h"

namespace HVXSync {
namespace {

std::wstring IdText(const LocalFileInfo& record) { return record.localId.ToText(); }
std::wstring IdText(const RemoteFileInfo& record) { return record.remoteId; }

// A path as the service compares it: without case.
std::wstring CaselessKey(const std::wstring& path) {
  std::wstring key = path;
  Common::ToLower(key);
  return key;
}

bool HasId(const LocalFileInfo& record) { return record.HasId(); }
bool HasId(const RemoteFileInfo& record) { return record.HasId(); }

// Whole seconds from `earlier` to `later`; 0 when either cannot be placed on the calendar.
long long SecondsBetween(const Common::DateTime& earlier, const Common::DateTime& later) {
  try {
    return (Common::DateTimeToPtime(later) - Common::DateTimeToPtime(earlier)).total_seconds();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// --- list

template <class FI>
SyncList<FI>::SyncList(std::shared_ptr<DatabaseHolder> database, std::shared_ptr<Common::ILogText> changeLog,
                       int staleTouchWindow, std::wstring root, std::function<Common::DateTime()> clock)
    : m_database(std::move(database)),
      m_changeLog(std::move(changeLog)),
      m_staleTouchWindow(staleTouchWindow),
      m_root(std::move(root)),
      m_clock(std::move(clock)),
      m_lastChange(m_clock()) {}

template <class FI>
SyncList<FI>::~SyncList() {
  m_scanner.reset();
  m_changeDetector.reset();
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::Find(const FI& record) {
  HVX_LOCK_HELD(m_listLock);
  const auto found = m_entries.find(RecordKey<FI>::Of(record));
  return found == m_entries.end() ? nullptr : &Mutable(*found);
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::FindByPath(const std::wstring& path) const {
  HVX_LOCK_HELD(m_listLock);
  if (Entry* entry = m_indexes.current.Find(path)) return entry;
  return m_indexes.previous.Find(path);
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::FindByPreviousPath(const std::wstring& path) const {
  HVX_LOCK_HELD(m_listLock);
  if (Entry* entry = m_indexes.previous.Find(path)) return entry;
  // A previous record that follows the current one is indexed by the current path alone.
  Entry* entry = m_indexes.current.Find(path);
  return entry != nullptr && entry->PreviousFollowsCurrent() ? entry : nullptr;
}

template <class FI>
bool SyncList<FI>::IsExcluded(const std::wstring& path) const {
  return std::any_of(m_excludedPrefixes.begin(), m_excludedPrefixes.end(), [&](const std::wstring& prefix) {
    return path.size() >= prefix.size() && Common::PathEqual()(path.substr(0, prefix.size()), prefix);
  });
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::Insert(Entry&& entry, typename Set::iterator hint) {
  HVX_LOCK_HELD(m_listLock);
  if (!HasId(entry.Current())) return nullptr;
  const Key& key = RecordKey<FI>::Of(entry.Current());
  if (m_entries.find(key) != m_entries.end()) return nullptr;
  Entry& inserted = Mutable(*m_entries.emplace_hint(hint, std::move(entry)));
  inserted.Attach(&m_indexes);
  return &inserted;
}

template <class FI>
bool SyncList<FI>::IsReplacedBy(const Entry& old, const FI& record) {
  // A file cannot take the place of a folder: a folder never synchronized whose path a file now holds was
  // moved away (aside, by a clash with the service). Its records stay until its move is seen, so that its
  // children, all of them new as well, follow it then.
  return !(old.Current().isDirectory && !record.isDirectory && !old.Previous().IsValid());
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::InsertCurrent(const FI& record, typename Set::iterator hint) {
  HVX_LOCK_HELD(m_listLock);
  // A record without an id can never enter the set; it must not cost the entry at its path either.
  if (!HasId(record)) return nullptr;
  if (Entry* old = FindByPath(record.path); old != nullptr && IsReplacedBy(*old, record)) {
    // A synchronized file at the path is no item of its own any more: its history goes to the new file
    // (TakeOverReplaced below), or stays with it while its own change is carried out.
    const FI& history = old->Previous();
    const bool fileHistoryHere =
        !record.isDirectory && history.IsValid() && !history.isDirectory && history.path == record.path;
    if (!fileHistoryHere) {
      TraceEntry(L"Old Erased during Insert!", *old);
      GiveWay(*old, record.path);
    }
  }
  Entry entry;
  entry.SetCurrent(record);
  entry.LinkIds();
  entry.SetChangeFlags(entry.ComputeState());
  TraceEntry(L"InsertCurrent", entry);
  Entry* inserted = Insert(std::move(entry), hint);
  if (inserted != nullptr) TakeOverReplaced(*inserted);
  return inserted;
}

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::FindReplaced(const std::wstring& path, const Entry* newcomer) const {
  HVX_LOCK_HELD(m_listLock);
  Entry* found = nullptr;
  const auto consider = [&](Entry* entry) {
    if (found != nullptr || entry == newcomer) return;
    const FI& history = entry->Previous();
    if (history.IsValid() && !history.isDirectory && history.path == path) found = entry;
  };
  m_indexes.current.ForEachAt(path, consider);
  m_indexes.previous.ForEachAt(path, consider);
  return found;
}

template <class FI>
bool SyncList<FI>::TakeOverReplaced(Entry& newcomer, bool* waits) {
  HVX_LOCK_HELD(m_listLock);
  const FI& current = newcomer.Current();
  if (!current.IsValid() || current.isDirectory || newcomer.Previous().IsValid() || newcomer.IsQueued()) return false;
  Entry* old = FindReplaced(current.path, &newcomer);
  if (old == nullptr) return false;
  if (old->IsQueued()) {
    // Its commit would bring the history back under the old file's id: taken over once it is done.
    if (waits != nullptr) *waits = true;
    return false;
  }
  TraceEntry(L"History taken over from", *old);
  FI history = old->Previous();
  DeleteFileRow(history);
  if (old->Current().IsValid() && old->Current().path != current.path) {
    // Moved away first (a backup the editor makes): an item of its own from now on.
    old->ErasePrevious();
  } else {
    old->EraseRecords();
  }
  old->SetChangeFlags(old->ComputeState());
  newcomer.SetPrevious(std::move(history));
  newcomer.LinkIds();
  newcomer.SetChangeFlags(newcomer.ComputeState());
  SaveFileRow(newcomer.Previous());
  TraceEntry(L"History taken over", newcomer);
  return true;
}

template <class FI>
void SyncList<FI>::GiveWay(Entry& old, const std::wstring& path) {
  HVX_LOCK_HELD(m_listLock);
  DeleteFileRow(old.Previous());
  if (old.Current().IsValid() && old.Current().path != path) {
    // Seen at another path already (moved aside for the new item, by a download or by its user): it stays
    // there, an item new to the records, so it still goes up. Whether the detector sees the new item or
    // the download's commit comes first, the moved item ends the same.
    old.ErasePrevious();
  } else {
    old.EraseRecords();
  }
}

template <class FI>
void SyncList<FI>::UpdateCurrent(Entry& entry, const FI& record, bool onlyIfChanged) {
  HVX_LOCK_HELD(m_listLock);
  const int state = CompareRecords(entry.Current(), record);
  if (onlyIfChanged && state == 0) return;
  const bool moved = entry.Current().path != record.path;
  entry.SetCurrent(record);
  entry.LinkIds();
  entry.SetChangeFlags(state);
  TraceEntry(L"UpdateCurrent", entry);
  // A new file renamed to its final name (an editor's temporary file renamed over the file it saves).
  if (moved) TakeOverReplaced(entry);
}

template <class FI>
void SyncList<FI>::MarkDeletedIfOlder(Entry& entry, const Common::DateTime& scanTime) {
  HVX_LOCK_HELD(m_listLock);
  // A change seen after the scan began is newer than what the scan could show.
  if (entry.GetChangeTime() < scanTime && entry.Current().IsValid()) {
    entry.MarkDeleted();
    NoteEntryChange(entry);
  }
}

template <class FI>
void SyncList<FI>::Update(const std::vector<FI>& records, const Common::DateTime& scanTime) {
  const std::lock_guard lock(m_listLock);
  NoteChange();
  const typename RecordKey<FI>::Less less;
  auto entry = m_entries.begin();
  auto record = records.begin();
  while (entry != m_entries.end() || record != records.end()) {
    if (record == records.end()) {
      TracePath(L"No more items at the newList = all remaining items at m_list are deleted", entry->GetPath(),
                entry->GetChangeFlags());
      MarkDeletedIfOlder(Mutable(*entry), scanTime);
      ++entry;
    } else if (entry == m_entries.end()) {
      if (const Entry* added = InsertCurrent(*record, m_entries.end())) NoteEntryChange(*added);
      ++record;
    } else if (EntryOrder::KeyOf(*entry) == RecordKey<FI>::Of(*record)) {
      if (CompareRecords(entry->Current(), *record) != 0) NoteEntryChange(*entry);
      UpdateCurrent(Mutable(*entry), *record, true);
      ++entry;
      ++record;
    } else if (less(EntryOrder::KeyOf(*entry), RecordKey<FI>::Of(*record))) {
      TracePath(L"Item does not exist at storage = deleted", entry->GetPath(), entry->GetChangeFlags());
      MarkDeletedIfOlder(Mutable(*entry), scanTime);
      ++entry;
    } else {
      if (const Entry* added = InsertCurrent(*record, entry)) NoteEntryChange(*added);
      ++record;
    }
  }
}

template <class FI>
bool SyncList<FI>::UpdateItem(const FI& record, bool touchStale) {
  const std::lock_guard lock(m_listLock);
  return UpdateItemLocked(record, touchStale);
}

template <class FI>
bool SyncList<FI>::UpdateItemLocked(const FI& record, bool touchStale) {
  HVX_LOCK_HELD(m_listLock);
  if (IsExcluded(record.path)) return true;
  Entry* entry = Find(record);
  bool rebased = false;
  if (entry != nullptr) {
    if (touchStale) TouchIfStale(*entry, record);
    rebased = RebaseQueuedChildren(*entry, record);
    UpdateCurrent(*entry, record, true);
  } else {
    entry = InsertCurrent(record, m_entries.lower_bound(RecordKey<FI>::Of(record)));
    if (entry == nullptr) return false;
  }
  if (!rebased && entry->GetChangeFlags() == 0) return false;
  NoteChange();
  NoteEntryChange(*entry);
  return true;
}

template <class FI>
void SyncList<FI>::TouchIfStale(const Entry& entry, const FI& record) {
  HVX_LOCK_HELD(m_listLock);
  // A file written in place with an old time (an unpacked or copied file) would look unchanged to a side
  // that compares times; a new time on disk makes the change visible. Only a file that still exists is
  // opened: the item may have been deleted since it was observed.
  if (record.isDirectory || record.mtime == entry.Current().mtime) return;
  // Only an edit of a synchronized file is made visible. The synchronized state itself (a download that
  // has just set the service's time, reported before or after its commit) is no edit.
  const FI& synced = entry.Previous();
  if (!synced.IsValid() || (record.size == synced.size && record.mtime == synced.mtime)) return;
  const long long age = SecondsBetween(record.mtime, Common::DateTime::UniversalNow());
  if (age <= m_staleTouchWindow / 1000) return;
  try {
    Common::File file(FullLocalPath(m_root, record.path), Common::File::WriteAccess | Common::File::ShareRead);
    file.SetModificationTime(Common::DateTime::UniversalNow());
  } catch (const std::exception&) {
    // A locked, read-only or vanished file keeps its time.
  }
}

template <class FI>
bool SyncList<FI>::RebaseQueuedChildren(const Entry& entry, const FI& record) {
  HVX_LOCK_HELD(m_listLock);
  // A folder never synchronized is no rename to carry out, so nothing moves its children after it: they
  // follow here, queued or not, and a change of theirs that found nothing at the old path (its state
  // cleared) is offered again at the new one.
  const bool synchronized = entry.Previous().IsValid();
  if (!record.isDirectory || (synchronized && entry.IsQueued())) return false;
  const std::wstring oldPath = entry.Current().path;
  if (oldPath.empty() || oldPath == record.path) return false;
  bool rebased = false;
  for (const Entry& listed : m_entries) {
    Entry& child = Mutable(listed);
    const int state = child.GetChangeFlags();
    if (state == kChangeDeleted || (synchronized && (child.IsQueued() || state == 0))) continue;
    if (!child.ReplacePathPrefix(record.path, oldPath)) continue;
    rebased = true;
    if (!synchronized) child.SetChangeFlags(child.ComputeState());
  }
  return rebased;
}

template <class FI>
void SyncList<FI>::MarkDeleted(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  if (IsExcluded(path)) return;
  Entry* entry = m_indexes.current.Find(path);
  if (entry == nullptr) return;
  TracePath(L"Marked deleted", path, entry->GetChangeFlags());
  const bool wasFolder = entry->Current().isDirectory;
  entry->MarkDeleted();
  NoteChange();
  NoteEntryChange(*entry);
  if (!wasFolder) return;
  for (const Entry& listed : m_entries) {
    Entry& child = Mutable(listed);
    if (!Common::FileUtils::IsSameOrSubPath(path, child.Current().path, Common::kLocalSeparator)) continue;
    TracePath(L"Marked deleted as child", child.GetPath(), child.GetChangeFlags());
    child.MarkDeleted();
    NoteEntryChange(child);
  }
}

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
void SyncList<FI>::Commit(const FI& record, bool madeByThisSide) {
  const std::lock_guard lock(m_listLock);
  FI committed = record;
  committed.SetSynced(true);
  if (Entry* entry = Find(record)) {
    UpdatePrevious(*entry, committed);
  } else {
    InsertPrevious(committed, m_entries.lower_bound(RecordKey<FI>::Of(record)));
  }
  SaveFileRow(record);
  if (Entry* entry = Find(record)) {
    m_retries.Forget(entry);
    // When the item changed again meanwhile, its newer current record stays. On the side that carried the
    // change out, the item is what was made: a record observed before (the service's file the upload
    // replaced) would show as a change of its own and bring the upload back down.
    const int state = madeByThisSide ? 0 : CompareRecords(entry->Current(), record);
    if (state == 0 || state == kChangeRenamed) {
      entry->SetCurrent(record);
      entry->LinkIds();
      entry->SetChangeFlags(state);
      TraceEntry(L"UpdateCurrent", *entry);
    }
    entry->CommitIfSame();
  }
}

template <class FI>
bool SyncList<FI>::DetectChanges(bool checkAll, bool process, bool& incomplete, IChangeExecutor& executor,
                                 IChangeQueueScope* scope, std::chrono::milliseconds quiet) {
  TraceShort(L"DetectChanges, checkAll=" + Common::ToWString(checkAll ? 1 : 0) + L", process=" +
             Common::ToWString(process ? 1 : 0));
  // The entries that show a change: the walks by kind and the pending size look at these alone, so a
  // pass over a large unchanged list walks it once.
  std::vector<Entry*> changes;
  // Changes that wait: new files for the change of the file they replaced to be done (they then take its
  // history), failed changes for their next try, items not yet quiet.
  std::unordered_set<const Entry*> held;
  std::vector<std::wstring> overdue;  // sent for the quiet limit
  std::function<void(const std::wstring&)> onQuietLimit;
  bool retriesWait = false;
  {
    const std::lock_guard lock(m_listLock);
    onQuietLimit = m_quiet.GetOnLimit();
    const boost::posix_time::ptime now = Common::DateTimeToPtime(m_clock());
    const auto look = [&](Entry& entry) {
      entry.SetChangeFlags(entry.ComputeState());
      if (const auto left = m_leftAlone.find(&entry); left != m_leftAlone.end()) {
        // Left alone until it changes.
        if (entry.Current().IsSameAs(left->second)) {
          entry.SetChangeFlags(0);
          entry.SettleUnchanged();
          return;
        }
        m_leftAlone.erase(left);
      }
      if (entry.GetChangeFlags() == kChangeCreated) {
        bool waits = false;
        TakeOverReplaced(entry, &waits);
        if (waits) held.insert(&entry);
      }
      TraceEntry(L"DetectOneChange", entry);
      if (entry.GetChangeFlags() != 0) changes.push_back(&entry);
    };
    // Every entry that might show a change shows one already while none is unsettled: the changed ones
    // are all there is to compare, and a periodic pass over an unchanged list costs nothing either.
    if (checkAll && m_indexes.unsettled != 0) {
      for (const Entry& entry : m_entries) look(Mutable(entry));
    } else {
      // Only the entries that show a change, and the failed ones due again, in list order: an unchanged
      // list costs nothing here.
      std::vector<Entry*> changed(m_indexes.changed.begin(), m_indexes.changed.end());
      m_retries.ForEachDue(now, [&](const Entry* entry) {
        if (entry->GetChangeFlags() == 0) changed.push_back(&Mutable(*entry));
      });
      std::sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) { return EntryOrder()(*a, *b); });
      for (Entry* entry : changed) look(*entry);
    }
    // Failed changes: offered again once due; done with when nothing is left to do.
    retriesWait = m_retries.HoldWaiting(now, held);
    // A creation or deletion below a folder whose rename is not carried out yet waits for it: those kinds
    // run before renames (a folder made in the renamed one would make its new name first, and the rename
    // could never be done). Unless that rename failed: then each goes on its own.
    std::vector<std::wstring> renamedFolders;
    for (const Entry* entry : changes) {
      if ((entry->GetChangeFlags() & kChangeRenamed) != 0 && entry->IsDirectory() && entry->Current().IsValid() &&
          !m_retries.Waits(entry)) {
        renamedFolders.push_back(entry->Current().path);
      }
    }
    if (!renamedFolders.empty()) {
      for (Entry* entry : changes) {
        if (entry->GetKind(entry->GetChangeFlags()) >= kFolderRename) continue;
        const std::wstring& path = entry->Current().IsValid() ? entry->Current().path : entry->Previous().path;
        for (const std::wstring& folder : renamedFolders) {
          if (path.size() > folder.size() &&
              Common::FileUtils::IsSameOrSubPath(folder, path, Common::kLocalSeparator)) {
            held.insert(entry);
            break;
          }
        }
      }
    }
    // Items not quiet yet, and what lies below a folder that waits.
    m_quiet.Hold(changes, now, quiet, held, overdue);
  }
  if (onQuietLimit) {
    for (const std::wstring& path : overdue) onQuietLimit(path);
  }
  bool changed = false;
  for (int kind = kFileDeletion; kind <= kFileTransfer; ++kind) {
    const ScopedQueueLock queue(executor);
    const std::lock_guard lock(m_listLock);
    if (process) changed = WorkChanges(changes, held, executor, kind, incomplete, scope) || changed;
  }
  UpdatePendingSize(changes);
  return changed || retriesWait;
}

template <class FI>
bool SyncList<FI>::WorkChanges(const std::vector<Entry*>& changes, const std::unordered_set<const Entry*>& held,
                               IChangeExecutor& executor, int kind, bool& incomplete, IChangeQueueScope* scope) {
  HVX_LOCK_HELD(m_listLock);
  TraceShort(L"WorkChanges");
  bool found = false;
  for (Entry* entry : changes) {
    const int state = entry->GetChangeFlags();
    if (state == 0 || entry->IsQueued()) continue;
    found = true;
    if (held.count(entry) != 0) continue;
    if (entry->GetKind(state) != kind) continue;
    if (!executor.CanAccept(kind)) {
      incomplete = true;
      break;
    }
    if (scope != nullptr) scope->NoticeQueuedChange();
    TraceEntry(L"Executor change work", *entry);
    executor.Work(state, entry);
  }
  return found;
}

template <class FI>
void SyncList<FI>::UpdatePendingSize(const std::vector<Entry*>& changes) {
  const std::lock_guard lock(m_listLock);
  const std::lock_guard totals(m_totalsLock);
  m_pendingBytes = 0;
  for (const Entry* entry : changes) {
    if (entry->GetChangeFlags() != 0 && !entry->IsQueued()) m_pendingBytes += entry->GetSize();
  }
}

template <class FI>
void SyncList<FI>::NoteChange() {
  HVX_LOCK_HELD(m_listLock);
  m_lastChange = m_clock();
  if (m_changeListener) m_changeListener();
}

template <class FI>
void SyncList<FI>::NoteEntryChange(const Entry& entry) {
  HVX_LOCK_HELD(m_listLock);
  m_retries.Forget(&entry);
  if (!m_quiet.Keeps()) return;
  const boost::posix_time::ptime now = Common::DateTimeToPtime(m_clock());
  m_quiet.Note(&entry, now);
  // A new folder is not quiet while what it holds still arrives (a tree copied or unpacked in): it and
  // everything below it go together once all of it is quiet.
  const std::wstring& path = entry.Current().path;
  for (std::size_t slash = path.rfind(Common::kLocalSeparator); slash != std::wstring::npos && slash > 0;
       slash = path.rfind(Common::kLocalSeparator, slash - 1)) {
    const Entry* folder = m_indexes.current.Find(path.substr(0, slash));
    if (folder == nullptr || folder->Previous().IsValid()) break;
    m_quiet.Note(folder, now);
  }
}

template <class FI>
void SyncList<FI>::SetQuietLimit(std::chrono::milliseconds limit, std::function<void(const std::wstring&)> onLimit) {
  const std::lock_guard lock(m_listLock);
  m_quiet.Keep(limit, std::move(onLimit));
}

template <class FI>
void SyncList<FI>::SetRetryPolicy(const RetryPolicy& policy) {
  const std::lock_guard lock(m_listLock);
  m_retries.SetPolicy(policy);
}

template <class FI>
void SyncList<FI>::RetryUnreachableNow() {
  const std::lock_guard lock(m_listLock);
  m_retries.UnreachableDueNow(Common::DateTimeToPtime(m_clock()));
}

template <class FI>
bool SyncList<FI>::LeaveAlone(const Entry& change) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = Find(change.Current());
  if (entry == nullptr || !entry->Current().IsSameAs(change.Current())) return false;
  m_retries.Forget(entry);
  entry->SetChangeFlags(0);
  return m_leftAlone.insert_or_assign(entry, entry->Current()).second;
}

template <class FI>
Common::DateTime SyncList<FI>::GetLastChangeTime() {
  const std::lock_guard lock(m_listLock);
  return m_lastChange;
}

template <class FI>
std::int64_t SyncList<FI>::GetPendingBytes() {
  const std::lock_guard lock(m_totalsLock);
  return m_pendingBytes;
}

template <class FI>
bool SyncList<FI>::IsKnown(const FI& record) {
  const std::lock_guard lock(m_listLock);
  if (const Entry* entry = Find(record); entry != nullptr && entry->Previous().IsValid()) return true;
  const Entry* atPath = FindByPreviousPath(record.path);
  return atPath != nullptr && atPath->Previous().path == record.path;
}

template <class FI>
bool SyncList<FI>::HasChanges() {
  const std::lock_guard lock(m_listLock);
  return !m_indexes.changed.empty();
}

template <class FI>
bool SyncList<FI>::HasFailedChanges() {
  const std::lock_guard lock(m_listLock);
  return !m_retries.Empty();
}

template <class FI>
bool SyncList<FI>::LookUpRemoteId(FI& record) {
  const std::lock_guard lock(m_listLock);
  const Entry* entry = Find(record);
  if (entry == nullptr) return false;
  record.remoteId = entry->Current().remoteId;
  return true;
}

template <class FI>
std::optional<bool> SyncList<FI>::IsLinkedAtPath(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  const Entry* entry = m_indexes.current.Find(path);
  if (entry == nullptr) return std::nullopt;
  return !entry->Current().remoteId.empty();
}

template <class FI>
void SyncList<FI>::TakeBack(const Entry& change, const Common::DateTime& stateTime, bool unreachable) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = Find(change.Current());
  if (entry == nullptr) return;
  if (entry->GetChangeTime() == stateTime) entry->SetChangeFlags(0);
  // Tried again unless the item was observed changing since (the executor may have cleared the state
  // already): a newer change is offered as it comes.
  if (!entry->Current().IsSameAs(change.Current())) return;
  // Offered again when due by every pass: a full pass need not compare the whole list for it meanwhile.
  entry->SettleUnchanged();
  m_retries.Failed(entry, unreachable, Common::DateTimeToPtime(m_clock()));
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
void SyncList<FI>::DeletePrevious(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  Entry* entry = FindByPreviousPath(path);
  if (entry == nullptr) return;
  TracePath(L"Deleted previous", path, entry->GetChangeFlags());
  m_retries.Forget(entry);
  const FI previous = entry->Previous();
  if ((CompareRecords(entry->Current(), previous) & kChangeModified) != 0) {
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
void SyncList<FI>::AddExcludedPrefix(const std::wstring& prefix) {
  const std::lock_guard lock(m_listLock);
  m_excludedPrefixes.push_back(prefix);
}

template <class FI>
void SyncList<FI>::SetScanner(std::unique_ptr<DirScanner<FI>> scanner) {
  m_scanner = std::move(scanner);
}

template <class FI>
DirScanner<FI>* SyncList<FI>::GetScanner() {
  return m_scanner.get();
}

template <class FI>
void SyncList<FI>::SetChangeDetector(std::unique_ptr<ChangeDetector> detector) {
  m_changeDetector = std::move(detector);
}

template <class FI>
void SyncList<FI>::RunLocked(const std::function<void()>& action) {
  const std::lock_guard lock(m_listLock);
  action();
}

template <class FI>
std::unique_ptr<typename SyncList<FI>::Entry> SyncList<FI>::LookUpByPath(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  const Entry* entry = FindByPath(path);
  return entry == nullptr ? nullptr : std::unique_ptr<Entry>(entry->Clone());
}

// --- preparation

template <class FI>
void SyncList<FI>::PrepareSource(bool active, std::vector<FI>& stored, std::vector<FI>& scanned) {
  SQLiteDirScanner<FI>(m_database->Get()).Scan(stored);
  if (active && m_scanner != nullptr) m_scanner->KnowPrevious(stored);
  if (!active || m_scanner == nullptr || !m_scanner->Scan(scanned)) scanned = stored;
}

template <class FI>
std::optional<FI> SyncList<FI>::LinkFirstRun(FI& s, const typename OtherSide<FI>::Type& other) {
  if (s.isDirectory != other.isDirectory) return std::nullopt;
  const bool differ = s.ContentDiffers(other);
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    if (differ && !(s.mtime > other.mtime)) {
      // The service's file is newer: the local one moves aside and is uploaded as an item of its own.
      const std::wstring moved = MoveToConflictName(FullLocalPath(m_root, s.path));
      if (!moved.empty()) {
        s.path = moved.substr(m_root.size());
        return std::nullopt;
      }
    }
    return LocalFileInfo::Linked(s, other);
  } else {
    // The service's side never changes for a pair that differs: either the local file is newer and is
    // uploaded over it, or the local file was moved aside and this pair is not found.
    if (differ) return RemoteFileInfo::Linked(s, s);
    return RemoteFileInfo::Linked(s, other);
  }
}

template <class FI>
void SyncList<FI>::BuildInitialDatabase(const std::vector<typename OtherSide<FI>::Type>& otherScanned,
                                        std::vector<FI>& stored, std::vector<FI>& scanned) {
  if (otherScanned.empty() || scanned.empty()) return;
  stored.reserve(std::min(scanned.size(), otherScanned.size()));
  {
    // Paths ignoring case; of several scanned records under one key the last in list order is found. Gone
    // before the sort and the database's writes, the largest moments of a first synchronization.
    std::unordered_map<std::wstring, FI*> byPath;
    for (FI& record : scanned) byPath[CaselessKey(record.path)] = &record;
    for (const auto& other : otherScanned) {
      const auto found = byPath.find(CaselessKey(other.path));
      if (found == byPath.end()) continue;
      FI& own = *found->second;
      try {
        std::optional<FI> linked = LinkFirstRun(own, other);
        if (!linked) continue;
        own.LinkIds(*linked);
        stored.push_back(std::move(*linked));
      } catch (const Common::Exception&) {
        // A pair whose record cannot be made stays unlinked.
      }
    }
  }
  SortById(stored);
  FileStore<FI>(*m_database->Get()).SaveAllFileRows(stored);
}

template <class FI>
typename SyncList<FI>::IdSet SyncList<FI>::IdsOf(const std::vector<FI>& records) {
  IdSet ids;
  for (const FI& record : records) ids.insert(RecordKey<FI>::Of(record));
  return ids;
}

template <class FI>
void SyncList<FI>::LinkArrivedFiles(const OtherIdSet& otherKnown,
                                    const std::vector<typename OtherSide<FI>::Type>& otherScanned,
                                    std::vector<FI>& stored, std::vector<FI>& scanned) {
  if (stored.empty() || otherScanned.empty() || scanned.empty()) return;
  const IdSet known = IdsOf(stored);
  std::unordered_map<std::wstring, FI*> byPath;
  for (FI& record : scanned) {
    if (!record.isDirectory && known.count(RecordKey<FI>::Of(record)) == 0) byPath[CaselessKey(record.path)] = &record;
  }
  std::vector<FI> linked;
  for (const auto& other : otherScanned) {
    if (other.isDirectory || otherKnown.count(RecordKey<typename OtherSide<FI>::Type>::Of(other)) != 0) continue;
    const auto found = byPath.find(CaselessKey(other.path));
    if (found == byPath.end() || found->second->ContentDiffers(other)) continue;
    FI& own = *found->second;
    FI link = FI::Linked(own, other);
    // The service's side is linked once the local one carries the entry id; a record of another id is none.
    if (!(RecordKey<FI>::Of(link) == RecordKey<FI>::Of(own))) continue;
    own.LinkIds(link);
    linked.push_back(std::move(link));
  }
  if (linked.empty()) return;
  FileStore<FI>(*m_database->Get()).SaveAllFileRows(linked);
  stored.insert(stored.end(), std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()));
  SortById(stored);
}

namespace {

// Takes the last record of a list whose records are taken from its end, and gives the list's memory back
// as it shrinks: the records and the entries made of them are never both held whole.
template <class FI>
FI TakeLast(std::vector<FI>& records) {
  FI last = std::move(records.back());
  records.pop_back();
  constexpr std::size_t kSmallList = 1024;
  if (records.capacity() > kSmallList && records.size() < records.capacity() / 2) records.shrink_to_fit();
  return last;
}

}  // namespace

template <class FI>
void SyncList<FI>::FinishPreparation(std::vector<FI>& stored, std::vector<FI>& scanned) {
  const std::lock_guard lock(m_listLock);
  const typename RecordKey<FI>::Less less;
  // Merged in id order from the lists' ends (each reversed first), so every record leaves its list as its
  // entry is made.
  std::reverse(stored.begin(), stored.end());
  std::reverse(scanned.begin(), scanned.end());
  while (!stored.empty() || !scanned.empty()) {
    Entry entry;
    const bool takePrevious = scanned.empty() || (!stored.empty() && !less(RecordKey<FI>::Of(scanned.back()),
                                                                           RecordKey<FI>::Of(stored.back())));
    const bool takeCurrent = stored.empty() || (!scanned.empty() && !less(RecordKey<FI>::Of(stored.back()),
                                                                          RecordKey<FI>::Of(scanned.back())));
    if (takePrevious) entry.SetPrevious(TakeLast(stored));
    if (takeCurrent) entry.SetCurrent(TakeLast(scanned));
    entry.LinkIds();
    Insert(std::move(entry), m_entries.end());
  }
  std::vector<FI>().swap(stored);
  std::vector<FI>().swap(scanned);
  TraceAll(L"ConsolidatedAList");
  RepairReplacedItems();
  TraceAll(L"ConsolidatedBList");
}

template <class FI>
void SyncList<FI>::RepairReplacedItems() {
  std::vector<Key> gone;
  for (const Entry& entry : m_entries) {
    if (entry.Current().path.empty() && entry.Previous().IsValid()) gone.push_back(EntryOrder::KeyOf(entry));
  }
  for (const Key& goneKey : gone) {
    const auto x = m_entries.find(goneKey);
    if (x == m_entries.end()) continue;
    Entry* y = m_indexes.current.Find(x->Previous().path);
    if (y == nullptr) continue;
    // The new item takes the gone item's history.
    Entry replacement;
    replacement.SetPrevious(x->Previous());
    replacement.SetCurrent(y->Current());
    replacement.LinkIds();
    DeleteFileRow(y->Previous());
    DeleteFileRow(x->Previous());
    const Key newKey = RecordKey<FI>::Of(y->Current());
    y->EraseRecords();
    Mutable(*x).EraseRecords();
    const auto replaced = m_entries.find(newKey);
    Mutable(*replaced).Detach();
    Mutable(*x).Detach();
    m_entries.erase(replaced);
    m_entries.erase(x);
    Entry* inserted = Insert(std::move(replacement), m_entries.lower_bound(newKey));
    if (inserted != nullptr) SaveFileRow(inserted->Previous());
  }
}

template <class FI>
void SyncList<FI>::TraceAll(const std::wstring& label) {
  if (m_changeLog == nullptr) return;
  for (const Entry& entry : m_entries) TraceEntry(label, entry);
}

template <class FI>
void SyncList<FI>::DeleteFileRow(const FI& record) {
  FileStore<FI>(*m_database->Get()).DeleteFileRow(record);
}

template <class FI>
void SyncList<FI>::SaveFileRow(const FI& record) {
  FileStore<FI>(*m_database->Get()).SaveFileRow(record);
}

// --- trace

template <class FI>
void SyncList<FI>::TraceShort(const std::wstring& label) {
  if (m_changeLog == nullptr) return;
  wchar_t head[64];
  std::swprintf(head, 64, L"SyncList: %u m_list=%08x  ", Platform::GetCurrentThreadId(),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
  Common::LogLineNow(m_changeLog, head + label);
}

template <class FI>
void SyncList<FI>::TracePath(const std::wstring& label, const std::wstring& path, int state) {
  if (m_changeLog == nullptr) return;
  TraceShort(label + L"  path='" + path + L"'  state=" + Common::ToWString(state));
}

template <class FI>
void SyncList<FI>::TraceEntry(const std::wstring& label, const Entry& entry) {
  if (m_changeLog == nullptr) return;
  const auto describe = [](const wchar_t* name, const FI& record) {
    return std::wstring(name) + L"='" + record.path + L"' date='" + SQLite::FormatDateTime(record.mtime) + L"' ID='" +
           IdText(record) + L"'";
  };
  TraceShort(label + L"   state=" + Common::ToWString(entry.GetChangeFlags()) + L"   " +
             describe(L"currPath", entry.Current()) + L"   " + describe(L"prevPath", entry.Previous()));
}

// --- committing an executed change

namespace {

// The change deleted the item: both lists drop its previous records.
template <class FI>
void CommitDeletion(ListLinkEntry<FI>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const std::wstring path = change.GetOldPath();
  localList.DeletePrevious(path);
  remoteList.DeletePrevious(path);
  change.MarkDeleted();
}

}  // namespace

void CommitExecutedChange(ListLinkEntry<LocalFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const LocalFileInfo& current = change.Current();
  if (current.IsValid()) {
    const RemoteFileInfo remote = RemoteFileInfo::FromOtherSide(current.path, current);
    localList.Commit(current);
    remoteList.Commit(remote, true);
  } else {
    CommitDeletion(change, localList, remoteList);
  }
  change.SetChangeFlags(0);
}

void CommitExecutedChange(ListLinkEntry<RemoteFileInfo>& change, LocalSyncList& localList, RemoteSyncList& remoteList) {
  const RemoteFileInfo& current = change.Current();
  if (current.IsValid()) {
    const std::wstring& root = localList.GetRoot();
    LocalFileInfo local = LocalFileInfo::FromPath(FullLocalPath(root, current.path), current);
    local.MakeRelative(root);
    localList.Commit(local);
    remoteList.Commit(current);
  } else {
    CommitDeletion(change, localList, remoteList);
  }
  change.SetChangeFlags(0);
}

template class SyncList<LocalFileInfo>;
template class SyncList<RemoteFileInfo>;

}  // namespace HVXSync
