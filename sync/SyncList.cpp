#include "sync/SyncList.h"

#include <type_traits>

#include <algorithm>

#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "sync/FileStore.h"
#include "sync/SyncedContents.h"

namespace HVXSync {

// The list itself: its entries, how they are found, and what it answers. What the detectors feed in, the
// records of the last synchronization, the changes handed to the executor, the preparation and the trace
// are in files of their own (SyncList*.cpp).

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
  if (!entry.Current().HasId()) return nullptr;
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
void SyncList<FI>::NoteChange() {
  HVX_LOCK_HELD(m_listLock);
  m_lastChange = m_clock();
  if (m_changeListener) m_changeListener();
}

template <class FI>
Common::DateTime SyncList<FI>::GetLastChangeTime() {
  const std::lock_guard lock(m_listLock);
  return m_lastChange;
}

template <class FI>
bool SyncList<FI>::HasChanges() {
  return m_indexes.anyChanged.load(std::memory_order_acquire);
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
bool SyncList<FI>::IsRenamedAwayFrom(const std::wstring& path, const std::wstring& remoteId, bool* queued) {
  const std::lock_guard lock(m_listLock);
  if (remoteId.empty()) return false;
  const auto renamedAway = [&](const Entry& entry) {
    if (!(entry.Previous().remoteId == remoteId) || !entry.Current().IsValid() ||
        Common::PathEqual()(entry.Current().path, path)) {
      return false;
    }
    if (queued != nullptr) *queued = entry.IsQueued();
    return true;
  };
  if (const Entry* entry = FindByPreviousPath(path)) return renamedAway(*entry);
  // The service takes names that differ in letter case alone for one name: the item it has at `path` may
  // be ours, last synchronized under another spelling of it. Asked only when the service refused a call,
  // so the whole list is looked through.
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.Previous().IsValid() && Common::PathEqual()(entry.Previous().path, path) && renamedAway(entry);
  });
}

template <class FI>
std::optional<FI> SyncList<FI>::SynchronizedAt(const std::wstring& path, const std::wstring& remoteId) {
  const std::lock_guard lock(m_listLock);
  const Entry* entry = FindByPreviousPath(path);
  if (entry == nullptr || remoteId.empty() || !(entry->Previous().remoteId == remoteId)) return std::nullopt;
  return entry->Previous();
}

template <class FI>
bool SyncList<FI>::IsFolderMovedTo(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  const Entry* folder = m_indexes.current.Find(path);
  return folder != nullptr && folder->Current().isDirectory && folder->Previous().IsValid() &&
         folder->Previous().path != path;
}

template <class FI>
std::optional<std::wstring> SyncList<FI>::PathInMovedFolder(const std::wstring& path) {
  const std::lock_guard lock(m_listLock);
  for (std::size_t slash = path.rfind(Common::kLocalSeparator); slash != std::wstring::npos && slash > 0;
       slash = path.rfind(Common::kLocalSeparator, slash - 1)) {
    const std::wstring above = path.substr(0, slash);
    const Entry* folder = FindByPreviousPath(above);
    if (folder == nullptr || !folder->Current().IsValid() || !folder->Current().isDirectory ||
        folder->Previous().path != above) {
      continue;
    }
    if (folder->Current().path != above) return folder->Current().path + path.substr(slash);
  }
  return std::nullopt;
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

template <class FI>
void SyncList<FI>::DeleteFileRow(const FI& record) {
  FileStore<FI>(*m_database->Get()).DeleteFileRow(record);
}

template <class FI>
void SyncList<FI>::SaveFileRow(const FI& record) {
  FileStore<FI>(*m_database->Get()).SaveFileRow(record);
}

template <class FI>
std::optional<Common::ContentDigest::Value> SyncList<FI>::DigestOf(const FI& synchronized) {
  if constexpr (std::is_same_v<FI, LocalFileInfo>) {
    const std::optional<SyncedContents::Row> row = SyncedContents(*m_database->Get()).Find(synchronized);
    if (row && row->changeTime == synchronized.changeTime) return row->digest;
  }
  return std::nullopt;
}

template <class FI>
void SyncList<FI>::SealContents(const FI& synchronized, const Common::ContentDigest::Value& digest) {
  if constexpr (std::is_same_v<FI, LocalFileInfo>) SyncedContents(*m_database->Get()).Seal(synchronized, digest);
}

// The members defined in the other files are instantiated there.
template class SyncList<LocalFileInfo>;
template class SyncList<RemoteFileInfo>;

}  // namespace HVXSync
