#include "sync/SyncList.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/HashString.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/Heap.h"
#include "platform/NoLinksBelow.h"
#include "sync/ConflictName.h"
#include "sync/FileStore.h"
#include "sync/LocalItemLook.h"

namespace HVXSync {

namespace {

// A path as the service compares it: without case.
std::wstring CaselessKey(const std::wstring& path) {
  std::wstring key = path;
  Common::ToLower(key);
  return key;
}

// Records found by their paths ignoring case. Holds a hash of each lowered path, not the lowered text: a
// first synchronization makes this index beside every record of both sides, where a second copy of each
// path would be the largest single holder.
template <class FI>
class CaselessPaths {
 public:
  // The records of the list for which `include` holds; the list outlives the index and keeps its place.
  template <class Include>
  CaselessPaths(std::vector<FI>& records, Include include) {
    for (FI& record : records) {
      if (include(record)) m_byHash.emplace_back(record.GetPathHash(), &record);
    }
    // Stable: records under one hash keep their list order.
    std::stable_sort(m_byHash.begin(), m_byHash.end(), [](const Slot& a, const Slot& b) { return a.first < b.first; });
  }

  // The record whose path is `path` ignoring case; of several, the last in list order. Null when none.
  FI* Find(const std::wstring& path) const {
    const std::wstring key = CaselessKey(path);
    const std::uint32_t hash = Common::HashString(key);
    const auto first = std::lower_bound(m_byHash.begin(), m_byHash.end(), hash,
                                        [](const Slot& slot, std::uint32_t value) { return slot.first < value; });
    FI* found = nullptr;
    for (auto slot = first; slot != m_byHash.end() && slot->first == hash; ++slot) {
      if (Common::PathEqual()(slot->second->path, path)) found = slot->second;
    }
    return found;
  }

 private:
  using Slot = std::pair<std::uint32_t, FI*>;
  std::vector<Slot> m_byHash;
};

// Takes the last record of a list whose records are taken from its end, and gives the list's room behind
// its end back to the system as it shrinks, without moving the rest: the records and the entries made of
// them are never both held whole, and no second copy of what is left is made on the way.
template <class FI>
FI TakeLast(std::vector<FI>& records) {
  FI last = std::move(records.back());
  records.pop_back();
  constexpr std::size_t kRecordsPerDiscard = std::max<std::size_t>(1, (std::size_t{1} << 20) / sizeof(FI));
  if (records.size() % kRecordsPerDiscard == 0) {
    // The records behind the end are destroyed: nothing reads their room until the list grows again.
    Platform::DiscardPages(records.data() + records.size(), records.data() + records.capacity());
  }
  return last;
}

}  // namespace

// The preparation: the list rebuilt from the stored records and a fresh scan, linking the items a first run
// or an interrupted one finds on both sides, and repairing items replaced while the mirror was not running.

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
      // The service's file is newer: the local one moves aside and is uploaded as an item of its own. The
      // scan looked at the path a while ago: a folder on it may be a link by now, and what the link shows is
      // not the mirror's to rename, so the move passes through no link below the mirror's folder.
      const Platform::ScopedNoLinksBelow noLinks(m_root);
      // Only while it is still the file the scan read, unchanged: one saved since is the newer one, and is
      // linked (it goes up, and the service keeps its file among the versions).
      const std::wstring full = FullLocalPath(m_root, s.path);
      const std::optional<LocalItemLook> now = LocalItemLook::Take(full);
      LocalFileInfo scanned = s;
      scanned.path = full;
      const std::wstring moved =
          now && now->Shows(scanned) && scanned.changeTime != 0 ? MoveToConflictName(full) : std::wstring();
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
    // before the sort and the database's writes.
    const CaselessPaths<FI> byPath(scanned, [](const FI&) { return true; });
    for (const auto& other : otherScanned) {
      FI* const found = byPath.Find(other.path);
      if (found == nullptr) continue;
      FI& own = *found;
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
  const CaselessPaths<FI> byPath(scanned, [&known](const FI& record) {
    return !record.isDirectory && known.count(RecordKey<FI>::Of(record)) == 0;
  });
  std::vector<FI> linked;
  for (const auto& other : otherScanned) {
    if (other.isDirectory || otherKnown.count(RecordKey<typename OtherSide<FI>::Type>::Of(other)) != 0) continue;
    FI* const found = byPath.Find(other.path);
    if (found == nullptr || found->ContentDiffers(other)) continue;
    FI& own = *found;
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
    // A file where a folder was (or the reverse) is another item: with the history of the other kind its
    // change would read as none, and the new item would never be carried out.
    if (y == nullptr || y->Current().isDirectory != x->Previous().isDirectory) continue;
    // The new item takes the gone item's history. Another inode, it may hold other contents than the file
    // synchronized, whatever its size and time: its own contents decide, against the digest of those.
    FI history = x->Previous();
    const std::optional<Common::ContentDigest::Value> synchronizedDigest = DigestOf(history);
    if constexpr (std::is_same_v<FI, LocalFileInfo>) {
      if (!history.isDirectory) history.changeTime = LocalFileInfo::kChangeTimeUnverified;
    }
    Entry replacement;
    replacement.SetPrevious(std::move(history));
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
    if (inserted == nullptr) continue;
    SaveFileRow(inserted->Previous());
    if (synchronizedDigest) SealContents(inserted->Previous(), *synchronizedDigest);
  }
}

// Both sides' lists instantiate their members where they are defined.
template void SyncList<LocalFileInfo>::PrepareSource(bool, std::vector<LocalFileInfo>&, std::vector<LocalFileInfo>&);
template std::optional<LocalFileInfo> SyncList<LocalFileInfo>::LinkFirstRun(
    LocalFileInfo&, const typename OtherSide<LocalFileInfo>::Type&);
template void SyncList<LocalFileInfo>::BuildInitialDatabase(const std::vector<typename OtherSide<LocalFileInfo>::Type>&,
                                                            std::vector<LocalFileInfo>&, std::vector<LocalFileInfo>&);
template SyncList<LocalFileInfo>::IdSet SyncList<LocalFileInfo>::IdsOf(const std::vector<LocalFileInfo>&);
template void SyncList<LocalFileInfo>::LinkArrivedFiles(const OtherIdSet&,
                                                        const std::vector<typename OtherSide<LocalFileInfo>::Type>&,
                                                        std::vector<LocalFileInfo>&, std::vector<LocalFileInfo>&);
template void SyncList<LocalFileInfo>::FinishPreparation(std::vector<LocalFileInfo>&, std::vector<LocalFileInfo>&);
template void SyncList<LocalFileInfo>::RepairReplacedItems();
template void SyncList<RemoteFileInfo>::PrepareSource(bool, std::vector<RemoteFileInfo>&, std::vector<RemoteFileInfo>&);
template std::optional<RemoteFileInfo> SyncList<RemoteFileInfo>::LinkFirstRun(
    RemoteFileInfo&, const typename OtherSide<RemoteFileInfo>::Type&);
template void SyncList<RemoteFileInfo>::BuildInitialDatabase(
    const std::vector<typename OtherSide<RemoteFileInfo>::Type>&, std::vector<RemoteFileInfo>&,
    std::vector<RemoteFileInfo>&);
template SyncList<RemoteFileInfo>::IdSet SyncList<RemoteFileInfo>::IdsOf(const std::vector<RemoteFileInfo>&);
template void SyncList<RemoteFileInfo>::LinkArrivedFiles(const OtherIdSet&,
                                                         const std::vector<typename OtherSide<RemoteFileInfo>::Type>&,
                                                         std::vector<RemoteFileInfo>&, std::vector<RemoteFileInfo>&);
template void SyncList<RemoteFileInfo>::FinishPreparation(std::vector<RemoteFileInfo>&, std::vector<RemoteFileInfo>&);
template void SyncList<RemoteFileInfo>::RepairReplacedItems();

}  // namespace HVXSync
