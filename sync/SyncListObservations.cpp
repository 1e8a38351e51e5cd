#include "sync/SyncList.h"

#include <string>
#include <type_traits>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/File.h"
#include "common/FileUtils.h"
#include "platform/NoLinksBelow.h"

namespace HVXSync {

namespace {

// Whole seconds from `earlier` to `later`; 0 when either cannot be placed on the calendar.
long long SecondsBetween(const Common::DateTime& earlier, const Common::DateTime& later) {
  try {
    return (Common::DateTimeToPtime(later) - Common::DateTimeToPtime(earlier)).total_seconds();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// What the change detectors feed in: the items observed, changed and gone, and new items that take the
// history of the synchronized ones they replaced.

template <class FI>
typename SyncList<FI>::Entry* SyncList<FI>::InsertCurrent(const FI& record, typename Set::iterator hint) {
  HVX_LOCK_HELD(m_listLock);
  // A record without an id can never enter the set; it must not cost the entry at its path either.
  if (!record.HasId()) return nullptr;
  if (Entry* old = FindByPath(record.path); old != nullptr && IsReplacedBy(*old, record)) {
    // A synchronized file at the path is no item of its own any more: its history goes to the new file
    // (TakeOverReplaced below), or stays with it while its own change is carried out.
    const FI& history = old->Previous();
    const bool fileHistoryHere =
        !record.isDirectory && history.IsValid() && !history.isDirectory && history.path == record.path;
    // So does a deleted synchronized folder here for a folder standing at its path again (a download into
    // it made it again, after the user turned it into a file that then moved aside for the download). Given
    // way, its link to the service's folder went with it: the new folder was paired with that folder as a
    // new item, and once the user turned it into a file again nothing here stood for the service's folder,
    // which stayed there for good while the file met it at every try. (A folder of the service made again
    // is another entry there: what is linked to it here knows it by its own entry id.)
    const bool folderHistoryHere = std::is_same_v<FI, LocalFileInfo> && record.isDirectory && history.IsValid() &&
                                   history.isDirectory && history.path == record.path && !old->Current().IsValid();
    // A synchronized item of the other kind at the path (a folder where a file now is, or the reverse) is
    // another item: it keeps its records as a deletion, which still goes to the other side. Given up, the
    // other side would keep it for good, and the new item would meet it there for ever.
    const bool otherKindHere =
        history.IsValid() && history.isDirectory != record.isDirectory && history.path == record.path;
    // A synchronized item seen moved to the path and not moved on the other side yet, where another item
    // stands now: the path is no longer its, so it is gone, unless this look shows it elsewhere. Its
    // deletion still goes to the other side, at the name it has there; dropped, the item would stay there.
    const FI& current = old->Current();
    const bool movedHere =
        history.IsValid() && current.IsValid() && history.path != record.path && current.path == record.path;
    // One that moved away from the path meanwhile (renamed, or its other name took its place) is no item
    // here any more: its move still goes to the other side, and the newcomer only takes the path it left.
    if (otherKindHere) {
      if (old->Current().IsValid() && old->Current().path == record.path) {
        TraceEntry(L"Other kind deleted during Insert", *old);
        old->MarkDeleted();
        NoteEntryChange(*old);
      }
    } else if (movedHere) {
      TraceEntry(L"Item moved here deleted during Insert", *old);
      old->MarkDeleted();
      NoteEntryChange(*old);
    } else if (!fileHistoryHere && !folderHistoryHere) {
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
  const bool folder = newcomer->Current().isDirectory;
  const auto consider = [&](Entry* entry) {
    if (found != nullptr || entry == newcomer) return;
    const FI& history = entry->Previous();
    if (!history.IsValid() || history.isDirectory != folder || history.path != path) return;
    // A folder moved away is still that folder (its items went with it); only one deleted gives way.
    if (folder && entry->Current().IsValid()) return;
    found = entry;
  };
  m_indexes.current.ForEachAt(path, consider);
  m_indexes.previous.ForEachAt(path, consider);
  return found;
}

template <class FI>
bool SyncList<FI>::TakeOverReplaced(Entry& newcomer, bool* waits) {
  HVX_LOCK_HELD(m_listLock);
  const FI& current = newcomer.Current();
  if (!current.IsValid() || newcomer.Previous().IsValid() || newcomer.IsQueued()) return false;
  Entry* old = FindReplaced(current.path, &newcomer);
  if (old == nullptr) return false;
  if (old->IsQueued()) {
    // Its commit would bring the history back under the old file's id: taken over once it is done.
    if (waits != nullptr) *waits = true;
    return false;
  }
  TraceEntry(L"History taken over from", *old);
  FI history = old->Previous();
  // The newcomer is another inode: whatever its size and time, it may hold other contents than the file
  // synchronized, which its own contents decide against the digest of those synchronized.
  const std::optional<Common::ContentDigest::Value> synchronizedDigest = DigestOf(history);
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    if (!current.isDirectory) history.changeTime = LocalFileInfo::kChangeTimeUnverified;
  }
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
  if (synchronizedDigest) SealContents(newcomer.Previous(), *synchronizedDigest);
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
  if (!moved) return;
  MarkReplacedByMove(entry);
  // A new file renamed to its final name (an editor's temporary file renamed over the file it saves).
  TakeOverReplaced(entry);
}

template <class FI>
void SyncList<FI>::MarkReplacedByMove(const Entry& mover) {
  HVX_LOCK_HELD(m_listLock);
  // The service never replaces an item by a move: there, another item at the path moved away or went, and
  // the same listing tells which.
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    const std::wstring& path = mover.Current().path;
    std::vector<Entry*> replaced;
    m_indexes.current.ForEachAt(path, [&](Entry* entry) {
      if (entry != &mover && entry->Current().IsValid() && entry->Current().path == path) replaced.push_back(entry);
    });
    // Left at the path, a synchronized file replaced by the user's move of another one (mv z.txt x.txt) kept
    // its records: its deletion never went out, the moved item met it on the service at every try, and the
    // sides never met.
    for (Entry* entry : replaced) {
      TraceEntry(L"Replaced by a move", *entry);
      entry->MarkDeleted();
      NoteEntryChange(*entry);
    }
  }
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
  Merge(records, scanTime, nullptr);
}

template <class FI>
void SyncList<FI>::UpdatePart(const std::vector<FI>& records, const Common::DateTime& scanTime,
                              const std::function<bool(const std::wstring&)>& covered) {
  Merge(records, scanTime, &covered);
}

template <class FI>
void SyncList<FI>::Merge(const std::vector<FI>& records, const Common::DateTime& scanTime,
                         const std::function<bool(const std::wstring&)>* covered) {
  const std::lock_guard lock(m_listLock);
  NoteChange();
  const typename RecordKey<FI>::Less less;
  auto entry = m_entries.begin();
  auto record = records.begin();
  // An entry the records lack is gone where the look covered its place; elsewhere it was not looked at.
  const auto missing = [&](const Entry& missed) {
    if (covered != nullptr && !(*covered)(missed.GetPath())) return;
    MarkDeletedIfOlder(Mutable(missed), scanTime);
  };
  while (entry != m_entries.end() || record != records.end()) {
    if (record == records.end()) {
      TracePath(L"No more items at the newList = all remaining items at m_list are deleted", entry->GetPath(),
                entry->GetChangeFlags());
      missing(*entry);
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
      missing(*entry);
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
    // The file is reached through no link below the mirror's folder: a time is never set outside it.
    const Platform::ScopedNoLinksBelow noLinks(m_root);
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
    // A child synchronized below the folder (its upload made the folder on the service, the folder's own
    // record still new) stays where the service holds it: moved with the folder, it would count as
    // synchronized at a path the service never had, and never go up there.
    const bool moved = !synchronized && child.Previous().IsValid()
                           ? child.ReplaceCurrentPathPrefix(record.path, oldPath)
                           : child.ReplacePathPrefix(record.path, oldPath);
    if (!moved) continue;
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
void SyncList<FI>::MarkLeftBehind(const std::wstring& path, const typename RecordKey<FI>::Type& standing,
                                  bool folderStands) {
  const std::lock_guard lock(m_listLock);
  if (IsExcluded(path)) return;
  std::vector<Entry*> left;
  m_indexes.current.ForEachAt(path, [&](Entry* entry) {
    if (!(RecordKey<FI>::Of(entry->Current()) == standing)) left.push_back(entry);
  });
  if (left.empty()) return;
  // Left listed here, it would be offered again in every pass while the service refuses it (a folder made
  // where a file now stands), and nothing would ever tell of it again.
  for (Entry* entry : left) {
    TracePath(L"Left behind by a rename", path, entry->GetChangeFlags());
    entry->MarkDeleted();
    NoteEntryChange(*entry);
  }
  NoteChange();
  if (folderStands) return;
  for (const Entry& listed : m_entries) {
    Entry& child = Mutable(listed);
    if (child.Current().path == path ||
        !Common::FileUtils::IsSameOrSubPath(path, child.Current().path, Common::kLocalSeparator)) {
      continue;
    }
    TracePath(L"Left behind below a rename", child.GetPath(), child.GetChangeFlags());
    child.MarkDeleted();
    NoteEntryChange(child);
  }
}

template <class FI>
void SyncList<FI>::NoteEntryChange(const Entry& entry) {
  HVX_LOCK_HELD(m_listLock);
  m_retries.Forget(&entry);
  if (!m_quiet.Keeps()) return;
  const boost::posix_time::ptime now = Common::DateTimeToPtime(m_clock());
  m_quiet.Note(&entry, now);
  if (!entry.Current().IsValid()) m_quiet.NoteDeletion(now);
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
bool SyncList<FI>::IsKnown(const FI& record) {
  const std::lock_guard lock(m_listLock);
  if (const Entry* entry = Find(record); entry != nullptr && entry->Previous().IsValid()) return true;
  const Entry* atPath = FindByPreviousPath(record.path);
  return atPath != nullptr && atPath->Previous().path == record.path;
}

template <class FI>
std::optional<std::wstring> SyncList<FI>::CurrentPathOf(const typename RecordKey<FI>::Type& id) {
  const std::lock_guard lock(m_listLock);
  const auto found = m_entries.find(id);
  if (found == m_entries.end() || !found->Current().IsValid()) return std::nullopt;
  return found->Current().path;
}

// Both sides' lists instantiate their members where they are defined.
template SyncList<LocalFileInfo>::Entry* SyncList<LocalFileInfo>::InsertCurrent(const LocalFileInfo&,
                                                                                typename Set::iterator);
template SyncList<LocalFileInfo>::Entry* SyncList<LocalFileInfo>::FindReplaced(const std::wstring&, const Entry*) const;
template bool SyncList<LocalFileInfo>::TakeOverReplaced(Entry&, bool*);
template void SyncList<LocalFileInfo>::GiveWay(Entry&, const std::wstring&);
template void SyncList<LocalFileInfo>::UpdateCurrent(Entry&, const LocalFileInfo&, bool);
template void SyncList<LocalFileInfo>::MarkDeletedIfOlder(Entry&, const Common::DateTime&);
template void SyncList<LocalFileInfo>::Update(const std::vector<LocalFileInfo>&, const Common::DateTime&);
template void SyncList<LocalFileInfo>::UpdatePart(const std::vector<LocalFileInfo>&, const Common::DateTime&,
                                                  const std::function<bool(const std::wstring&)>&);
template bool SyncList<LocalFileInfo>::UpdateItem(const LocalFileInfo&, bool);
template bool SyncList<LocalFileInfo>::UpdateItemLocked(const LocalFileInfo&, bool);
template void SyncList<LocalFileInfo>::TouchIfStale(const Entry&, const LocalFileInfo&);
template bool SyncList<LocalFileInfo>::RebaseQueuedChildren(const Entry&, const LocalFileInfo&);
template void SyncList<LocalFileInfo>::MarkDeleted(const std::wstring&);
template void SyncList<LocalFileInfo>::MarkLeftBehind(const std::wstring&, const Common::NtfsId&, bool);
template void SyncList<LocalFileInfo>::NoteEntryChange(const Entry&);
template bool SyncList<LocalFileInfo>::IsKnown(const LocalFileInfo&);
template SyncList<RemoteFileInfo>::Entry* SyncList<RemoteFileInfo>::InsertCurrent(const RemoteFileInfo&,
                                                                                  typename Set::iterator);
template SyncList<RemoteFileInfo>::Entry* SyncList<RemoteFileInfo>::FindReplaced(const std::wstring&,
                                                                                 const Entry*) const;
template bool SyncList<RemoteFileInfo>::TakeOverReplaced(Entry&, bool*);
template void SyncList<RemoteFileInfo>::GiveWay(Entry&, const std::wstring&);
template void SyncList<RemoteFileInfo>::UpdateCurrent(Entry&, const RemoteFileInfo&, bool);
template void SyncList<RemoteFileInfo>::MarkDeletedIfOlder(Entry&, const Common::DateTime&);
template void SyncList<RemoteFileInfo>::Update(const std::vector<RemoteFileInfo>&, const Common::DateTime&);
template void SyncList<RemoteFileInfo>::UpdatePart(const std::vector<RemoteFileInfo>&, const Common::DateTime&,
                                                   const std::function<bool(const std::wstring&)>&);
template bool SyncList<RemoteFileInfo>::UpdateItem(const RemoteFileInfo&, bool);
template bool SyncList<RemoteFileInfo>::UpdateItemLocked(const RemoteFileInfo&, bool);
template void SyncList<RemoteFileInfo>::TouchIfStale(const Entry&, const RemoteFileInfo&);
template bool SyncList<RemoteFileInfo>::RebaseQueuedChildren(const Entry&, const RemoteFileInfo&);
template void SyncList<RemoteFileInfo>::MarkDeleted(const std::wstring&);
template void SyncList<RemoteFileInfo>::MarkLeftBehind(const std::wstring&, const std::wstring&, bool);
template void SyncList<RemoteFileInfo>::NoteEntryChange(const Entry&);
template bool SyncList<RemoteFileInfo>::IsKnown(const RemoteFileInfo&);

template std::optional<std::wstring> SyncList<LocalFileInfo>::CurrentPathOf(const Common::NtfsId&);
template std::optional<std::wstring> SyncList<RemoteFileInfo>::CurrentPathOf(const std::wstring&);

}  // namespace HVXSync
