#pragma once
// The sync lists: one per side of a mirror. A list holds one link entry per known item of its side, pairing
// the item's previous record (its state at the last synchronization, kept in db.dat) with its current
// record (its state as last observed). The difference is the entry's change state (ChangeFlag). The change
// detectors feed observations in, DetectChanges hands the changes kind by kind to the change executor (the
// entry itself is the IChange), and a finished change is committed into memory and into the database.
//
// Entries are known by the id of their records, never by path: local entries by the file id, remote ones
// by the service's entry id. An item that keeps its id under a new path was renamed or moved; an id
// without a previous record is new. Two path indexes (current and previous path) find entries by the
// exact text of a path.
//
// Threads: every operation takes the list lock; the private helpers check that it is held (debug builds).
// Lock order: the executor's queue lock, then the list lock, then the totals lock. The executor works on
// clones of the entries, so an entry may change while its change is carried out; TakeBack and Commit then
// leave the newer state alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/DateTime.h"
#include "common/LogText.h"
#include "platform/ThreadRules.h"
#include "sync/ChangeDetector.h"
#include "sync/ChangeInterfaces.h"
#include "sync/DatabaseHolder.h"
#include "sync/DirScanner.h"
#include "sync/FileInfo.h"
#include "sync/ListLinkEntry.h"
#include "sync/QuietTimes.h"
#include "sync/RecordKey.h"
#include "sync/RetrySchedule.h"

namespace HVXSync {

// What the change processor's batch scope hears before each change handed to the executor.
class IChangeQueueScope {
 public:
  virtual void NoticeQueuedChange() = 0;

 protected:
  ~IChangeQueueScope() = default;
};

// How the record a list commits (SyncList::Commit) came to be on the list's side.
enum class CommitOrigin {
  // The executor carried the other side's change out here (a download, a rename made here): it may have
  // moved the item here, and an observation made since stays.
  kCarriedOutHere,
  // An upload made the item on this side (the service): a current record observed before it is out of date,
  // and the record takes its place.
  kUploaded,
  // The change read the item here and carried it out on the other side (an upload or a rename on the
  // service): the list's current record is never older than the one read, so a current place other than the
  // record's is one the item went to since.
  kReadHere,
};

// What the change detectors call.
template <class FI>
class SyncListUpdater {
 public:
  // Merges a complete, id-sorted list of the side's current records, from a scan that began at scanTime.
  virtual void Update(const std::vector<FI>& records, const Common::DateTime& scanTime) = 0;
  // Merges an id-sorted list of the records a look at part of the side found, from a look that began at
  // scanTime: an item it did not find is gone only when `covered` holds for its current path (relative);
  // the others were not looked at.
  virtual void UpdatePart(const std::vector<FI>& records, const Common::DateTime& scanTime,
                          const std::function<bool(const std::wstring&)>& covered) = 0;
  // One changed item, its path relative. touchStale: a known file that shows an old modification time
  // gets the current time on disk. True when the list changed.
  virtual bool UpdateItem(const FI& record, bool touchStale) = 0;
  // The item at this current path, and everything below it, is gone.
  virtual void MarkDeleted(const std::wstring& path) = 0;
  // An item was renamed away from this path (relative), and `standing` is the id of another item that
  // stands there now: an entry still listed here under another id went with the rename to a place no
  // record showed it at (replaced or deleted there before the records were read), so it is gone; so is what
  // is listed below the path unless a folder stands there.
  virtual void MarkLeftBehind(const std::wstring& path, const typename RecordKey<FI>::Type& standing,
                              bool folderStands) = 0;
  // Whether the record (path relative) is an item of the last synchronization: its id has a previous
  // record, or a previous record stands at exactly its path.
  virtual bool IsKnown(const FI& record) = 0;
  // Where the item of this id stands as last observed (relative); none when it is not there (gone, or not
  // known). From memory alone.
  virtual std::optional<std::wstring> CurrentPathOf(const typename RecordKey<FI>::Type& id) = 0;

 protected:
  ~SyncListUpdater() = default;
};

template <class FI>
class SyncList final : public SyncListUpdater<FI> {
 public:
  using Entry = ListLinkEntry<FI>;

  // staleTouchWindow in ms (0: never touch); root: the local folder for the local list, empty for the
  // remote one. changeLog may be null (no trace). `clock` (UTC) stamps the list's last change, which the
  // change processor measures its quiet time against with the same clock.
  SyncList(std::shared_ptr<DatabaseHolder> database, std::shared_ptr<Common::ILogText> changeLog, int staleTouchWindow,
           std::wstring root, std::function<Common::DateTime()> clock = &Common::DateTime::UniversalNow);
  SyncList(const SyncList&) = delete;
  SyncList& operator=(const SyncList&) = delete;
  ~SyncList();

  void Update(const std::vector<FI>& records, const Common::DateTime& scanTime) override;
  void UpdatePart(const std::vector<FI>& records, const Common::DateTime& scanTime,
                  const std::function<bool(const std::wstring&)>& covered) override;
  bool UpdateItem(const FI& record, bool touchStale) override;
  void MarkDeleted(const std::wstring& path) override;
  void MarkLeftBehind(const std::wstring& path, const typename RecordKey<FI>::Type& standing,
                      bool folderStands) override;
  bool IsKnown(const FI& record) override;
  std::optional<std::wstring> CurrentPathOf(const typename RecordKey<FI>::Type& id) override;

  // An executed change made the item on this side equal to record: it becomes the previous state, in
  // memory and in the database. SQL failures throw SQLite::Exception. `origin` tells which current record
  // stays: one observed before an upload gives way to the record; otherwise a newer observation stays.
  void Commit(const FI& record, CommitOrigin origin = CommitOrigin::kCarriedOutHere);
  // After a commit of what this side's own act made (`committed`): `standing`, another item, stands at its
  // path now, and this side saw it there before the commit. An item new to the records of the same kind is
  // a save over the committed one and takes its history (an edit); anything else (a synchronized item moved
  // there, an item of the other kind) replaced it, and the committed item is gone.
  void SettleReplacedBy(const FI& committed, const FI& standing);
  // Recomputes the states (every entry that might show a change when checkAll, else the changed ones and
  // the failed ones due again) and, when process is set, hands the changes not yet queued to the executor,
  // kind by kind. Sets incomplete when the executor refused some. True when any change waits for the
  // executor, or a failed one for its next try. scope may be null.
  //
  // With a `quiet` time (the local side of an automatic mirror), a change of an item observed changing
  // less than that long ago waits (a file being written is not sent half done), and so do the changes
  // below a folder that waits; each item on its own, so one busy file holds back no other. An item that
  // never goes quiet is sent at the latest the quiet limit (SetQuietLimit) after its changes began, with a
  // notice.
  bool DetectChanges(bool checkAll, bool process, bool& incomplete, IChangeExecutor& executor, IChangeQueueScope* scope,
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(0));
  // Keeps the times at which each item was observed changing (the local list), for the quiet time of
  // DetectChanges, and sets its limit; `onLimit` (called without the list's lock) hears of each item sent
  // for the limit, with its path.
  void SetQuietLimit(std::chrono::milliseconds limit, std::function<void(const std::wstring& path)> onLimit);
  void SetRetryPolicy(const RetryPolicy& policy);
  // The changes that failed for want of the service are due again now (the service answered again).
  void RetryUnreachableNow();
  // A change that cannot be carried out as the item is now (a name or a date the other side cannot store):
  // the item is left alone, its state 0, until it changes on this side. False when it was left alone
  // already (or changed since the change was taken).
  bool LeaveAlone(const Entry& change);
  Common::DateTime GetLastChangeTime();
  // Called (under the list's lock, so it must not call the list) whenever the list records a change, as
  // its last change time moves; the change processor wakes for it. Set before the detectors start.
  void SetChangeListener(std::function<void()> listener) {
    const std::lock_guard lock(m_listLock);
    m_changeListener = std::move(listener);
  }
  // Whether any entry shows a change not yet carried out and recorded.
  bool HasChanges();
  // Whether a failed change waits for its next try.
  bool HasFailedChanges();
  std::int64_t GetPendingBytes();
  // Sets record.remoteId from the entry with the record's id; false when there is none.
  bool LookUpRemoteId(FI& record);
  // Whether the entry whose current record lies at `path` is linked to a remote item (has a remote id);
  // nothing when no entry's current record does. From memory alone.
  std::optional<bool> IsLinkedAtPath(const std::wstring& path);
  // Whether the item that stood at `path` (relative; or at a path that differs from it in letter case
  // alone, when none stood at `path` itself) at the last synchronization, linked to the other side's item
  // `remoteId`, stands at another path now: a rename observed on this side, not carried out on the other
  // side yet, takes it away from there. `queued`, when given, tells whether that change is with the executor
  // now. From memory alone.
  bool IsRenamedAwayFrom(const std::wstring& path, const std::wstring& remoteId, bool* queued = nullptr);
  // The record, as last synchronized, of the item that stood at `path` (relative) linked to the other side's
  // item `remoteId`; none when the records know no such item. From memory alone.
  std::optional<FI> SynchronizedAt(const std::wstring& path, const std::wstring& remoteId);
  // Where the item synchronized at `path` (relative) stands now when a folder above it was moved on this side
  // and the move is not carried out yet: the folder's synchronized items stay listed at their old paths until
  // then. The path below the nearest such folder's place now; none when no folder above was moved. From
  // memory alone.
  std::optional<std::wstring> PathInMovedFolder(const std::wstring& path);
  // Whether the folder listed at `path` (relative) was moved there on this side from where it was
  // synchronized, the move not carried out yet. From memory alone.
  bool IsFolderMovedTo(const std::wstring& path);
  // A failed change: the entry's state returns to 0 unless it changed since the executor took its clone
  // (stateTime is the clone's change time), and the change is offered again after the retry policy's pause
  // (`unreachable`: the service could not be reached).
  void TakeBack(const Entry& change, const Common::DateTime& stateTime, bool unreachable = false);
  // A folder was moved from oldPath to newPath: every entry below it follows, in memory and in the
  // database (run inside the results' transaction). Both sides use "/" between components, so no separator
  // is converted.
  void RenameChildren(const std::wstring& newPath, const std::wstring& oldPath);
  // The entry whose previous path this is loses both records, and its row leaves the database. A current
  // record whose contents changed since the last synchronization stays, as a created item: the other side
  // deleted what was synchronized, not this edit. So does one that moved since (the member renamed the item
  // on the service while it was deleted here): the deletion went to the old path and found nothing there,
  // and the item where it went, forgotten, was never seen again while it stood. So does the current record
  // of the item `standing` at the path after the deletion (same id): a local folder the deletion kept for
  // what it holds.
  void DeletePrevious(const std::wstring& path, const std::optional<FI>& standing = std::nullopt);

  // The synchronized item of the record's id (and, for a folder, everything below it) leaves the records,
  // in memory and in the database, and no change of it is carried out: it was renamed to a name the other
  // side cannot hold, which keeps its copy. The item's last path here when it was synchronized; none when
  // it was not.
  std::optional<std::wstring> ForgetSynchronized(const FI& record);
  // The entries of these ids leave the records, in memory and in the database: their items are this side's
  // no more. Hands back the previous records of those that had one (the items last synchronized).
  std::vector<FI> Forget(const std::vector<typename RecordKey<FI>::Type>& ids);
  // The ids of the entries last synchronized strictly below `folder` (relative) that were not seen outside
  // it since: gone, or still below it. An item seen moved out keeps its records, and its rename follows.
  // From memory alone.
  std::vector<typename RecordKey<FI>::Type> SynchronizedBelow(const std::wstring& folder);
  // The entries linked to these service entries, not queued, lose the link, in memory and in the database:
  // their items count as new. Hands back the current paths of the items unlinked (their previous ones when
  // gone), by the service's entry id.
  std::map<std::wstring, std::wstring> Unlink(const std::set<std::wstring>& remoteIds);
  // The other side's folder at `folder` (relative) went while changes of items below it were under way
  // here: what those changes make there goes with it. Each entry queued whose current record lies strictly
  // below the folder is marked so until its change's result comes (UnlinkIfItsFolderWent, TakeBack).
  // From memory alone.
  void MarkUnderWayBelowGoneFolder(const std::wstring& folder);
  // The change of the record's id succeeded. When its entry was marked by MarkUnderWayBelowGoneFolder, the
  // entry loses its link as Unlink takes it, in memory and in the database, though it is queued: its item
  // counts as new. Hands back the other side's ids it was linked to (none when it was not marked). The mark
  // goes either way.
  std::optional<std::set<std::wstring>> UnlinkIfItsFolderWent(const FI& record);

  void AddExcludedPrefix(const std::wstring& prefix);
  void SetScanner(std::unique_ptr<DirScanner<FI>> scanner);
  DirScanner<FI>* GetScanner();
  void SetChangeDetector(std::unique_ptr<ChangeDetector> detector);
  const std::wstring& GetRoot() const { return m_root; }

  // Preparation rebuilds the list from the stored previous state and a fresh scan, before the detectors
  // and the executor exist. For one preparation: PrepareSource of the local, then of the remote list;
  // BuildInitialDatabase of each list whose stored list came out empty (local first); FinishPreparation of
  // the local, then of the remote list.
  //
  // Fills the empty lists: stored from db.dat, scanned from the scanner when the side is active and its
  // source changed, else a copy of stored (an inactive side shows no changes).
  void PrepareSource(bool active, std::vector<FI>& stored, std::vector<FI>& scanned);
  // The ids of records, and those of the other side's.
  using IdSet = std::set<typename RecordKey<FI>::Type, typename RecordKey<FI>::Less>;
  using OtherIdSet = std::set<typename RecordKey<typename OtherSide<FI>::Type>::Type,
                              typename RecordKey<typename OtherSide<FI>::Type>::Less>;
  static IdSet IdsOf(const std::vector<FI>& records);
  // A later run (the stored list is not empty) after one that was cut short, by a kill for instance: a file
  // that stands at one path on both sides, new to both stored lists (`otherKnown`: the other side's stored
  // ids, taken before either side linked), with one size and time, arrived whole; it is linked and the link
  // stored, so it is not transferred again.
  void LinkArrivedFiles(const OtherIdSet& otherKnown, const std::vector<typename OtherSide<FI>::Type>& otherScanned,
                        std::vector<FI>& stored, std::vector<FI>& scanned);
  // The first run: items at the same path on both sides (ignoring case) are linked and the links stored.
  // Equal contents need no transfer. Different file contents: the newer side wins and the older survives,
  // as a service version when the local file is the newer one (it is uploaded), as a local conflict copy
  // otherwise (the local file is moved aside before the service's file is downloaded). Should the move
  // fail, the local file is uploaded. Pairs of a folder and a file are not linked.
  void BuildInitialDatabase(const std::vector<typename OtherSide<FI>::Type>& otherScanned, std::vector<FI>& stored,
                            std::vector<FI>& scanned);
  // Pairs stored and scanned records by id into entries, and repairs replaced items: an item gone whose
  // path now holds a new item (saved by writing a new file and renaming it over, or deleted and made
  // again) keeps its history and shows as modified, not as a deletion and a creation. The records move
  // into the list: both vectors come back empty.
  void FinishPreparation(std::vector<FI>& stored, std::vector<FI>& scanned);

  // Runs `action` under the list lock: the executor touches the list's entries only so. The action must not
  // call the list.
  void RunLocked(const std::function<void()>& action);

  // A copy of the entry found by current path, then by previous path; null when none.
  std::unique_ptr<Entry> LookUpByPath(const std::wstring& path);

 private:
  using Key = typename RecordKey<FI>::Type;
  // Entries in the order of their current record's id, read from the entry: the set keeps no copy of it.
  // Every change of an entry in the set keeps that id (a record of another id is another entry), so an
  // entry may change in place (Mutable) without moving in the order.
  struct EntryOrder {
    using is_transparent = void;
    static const Key& KeyOf(const Entry& entry) { return RecordKey<FI>::Of(entry.Current()); }
    static const Key& KeyOf(const Key& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return typename RecordKey<FI>::Less()(KeyOf(a), KeyOf(b));
    }
  };
  using Set = std::set<Entry, EntryOrder>;
  static Entry& Mutable(const Entry& entry) { return const_cast<Entry&>(entry); }

  bool UpdateItemLocked(const FI& record, bool touchStale);
  // Under the list lock: the last change is now; the listener hears of it.
  void NoteChange();
  // Under the list lock: the item of the entry was observed changing now (for the quiet time), so a
  // failed change of it is offered afresh.
  void NoteEntryChange(const Entry& entry);
  Entry* Find(const FI& record);
  Entry* FindByPath(const std::wstring& path) const;
  Entry* FindByPreviousPath(const std::wstring& path) const;
  bool IsExcluded(const std::wstring& path) const;
  // A new entry for a record of a newly seen id; an entry holding the same path gives way first. Null
  // when the record has no id.
  Entry* InsertCurrent(const FI& record, typename Set::iterator hint);
  // Whether the entry standing at record's path goes when record takes the path.
  static bool IsReplacedBy(const Entry& old, const FI& record);
  // The entry, other than `newcomer`, whose synchronized item of the newcomer's kind stood at exactly `path`,
  // and whose item is no longer there (a new one stands there now): a file moved away, deleted, or replaced
  // with no sign of its end; a folder deleted.
  Entry* FindReplaced(const std::wstring& path, const Entry* newcomer) const;
  // A file never synchronized that now stands where a synchronized file stood (an editor's save writes a new
  // file and renames it over the old one, or renames the old one away first, or deletes it and writes it
  // again): it is that file edited and takes its history, so it goes up as an edit of that file, not as a new
  // file beside it. A folder never synchronized where a deleted synchronized folder stood (made again here,
  // by the user or by a download into it) is that folder: its deletion, not carried out yet, would take the
  // service's folder the new one is paired with, or be refused for good while another member's items are in
  // it. False when it is no such item. While the old item's own change is carried out (queued), the history
  // stays where it is and `waits` is set: the newcomer waits for it.
  bool TakeOverReplaced(Entry& newcomer, bool* waits = nullptr);
  // The entry found at `path` gives way to a new item there: its stored row goes, and so does the entry,
  // unless its item was seen at another path already.
  void GiveWay(Entry& old, const std::wstring& path);
  Entry* Insert(Entry&& entry, typename Set::iterator hint);
  void UpdateCurrent(Entry& entry, const FI& record, bool onlyIfChanged);
  // Here, an item moved onto a path replaces what stood there (a move replaces its target): any other item
  // still seen at the path is gone.
  void MarkReplacedByMove(const Entry& mover);
  void MarkDeletedIfOlder(Entry& entry, const Common::DateTime& scanTime);
  // Update and UpdatePart: `covered` null for a look at the whole side.
  void Merge(const std::vector<FI>& records, const Common::DateTime& scanTime,
             const std::function<bool(const std::wstring&)>* covered);
  void UpdatePrevious(Entry& entry, const FI& record);
  void InsertPrevious(const FI& record, typename Set::iterator hint);
  // A committed record made a new item of this side the one linked to the other side's item (a download
  // made the file again here, under an id of its own): an entry whose item is gone from this side and was
  // synchronized with that same item of the other side is no longer it. Its records go, and with them its
  // deletion not carried out yet: that deletion was of the old item, and would take the other side's item
  // the new one is paired with (another member moved it meanwhile, and it came down at its new place).
  void ForgetGoneLinkedTo(const FI& committed);
  bool RebaseQueuedChildren(const Entry& entry, const FI& record);
  void TouchIfStale(const Entry& entry, const FI& record);
  // Of `changes`, the renames onto a name whose synchronized item leaves it by a rename of its own, or by its
  // deletion, that is `held` join `held` too.
  void HoldRenamesOntoLeavingNames(const std::vector<Entry*>& changes, std::unordered_set<const Entry*>& held) const;
  // Of `changes`, the folder creations at a name whose synchronized item leaves it by a rename not carried
  // out yet join `held`, and so does what lies below them.
  void HoldFoldersMadeAtLeavingNames(const std::vector<Entry*>& changes, std::unordered_set<const Entry*>& held) const;
  // Hands the changes of one kind among `changes` (entries in list order) to the executor.
  bool WorkChanges(const std::vector<Entry*>& changes, const std::unordered_set<const Entry*>& held,
                   IChangeExecutor& executor, int kind, bool& incomplete, IChangeQueueScope* scope);
  // The bytes of the changes not yet queued.
  void UpdatePendingSize(const std::vector<Entry*>& changes);

  // The linked previous record of a first run for the scanned record s and the other side's record at its
  // path; none when the two are not to be linked.
  std::optional<FI> LinkFirstRun(FI& s, const typename OtherSide<FI>::Type& other);
  void RepairReplacedItems();
  void TraceAll(const std::wstring& label);

  void DeleteFileRow(const FI& record);
  void SaveFileRow(const FI& record);
  // The local side: the digest kept beside the stored row of a synchronized record, for its change time
  // (none for the remote side, or where none is kept); and a digest kept for a stored row's change time.
  std::optional<Common::ContentDigest::Value> DigestOf(const FI& synchronized);
  void SealContents(const FI& synchronized, const Common::ContentDigest::Value& digest);

  void TraceShort(const std::wstring& label);
  void TracePath(const std::wstring& label, const std::wstring& path, int state);
  void TraceEntry(const std::wstring& label, const Entry& entry);

  const std::shared_ptr<DatabaseHolder> m_database;
  const std::shared_ptr<Common::ILogText> m_changeLog;
  const int m_staleTouchWindow;
  const std::wstring m_root;
  const std::function<Common::DateTime()> m_clock;

  Platform::CheckedMutex<> m_listLock;
  // Guarded by m_listLock. The set's nodes never move, so the indexes and the executor's ordering lists
  // point at entries; entries are never removed while the list lives.
  ListIndexes<FI> m_indexes;
  Set m_entries;
  std::vector<std::wstring> m_excludedPrefixes;
  Common::DateTime m_lastChange;
  std::function<void()> m_changeListener;

  // Items observed changing lately, for the quiet time (the local list), and failed changes waiting for
  // their next try. Guarded by m_listLock.
  QuietTimes<Entry> m_quiet;
  RetrySchedule<Entry> m_retries;
  // Items left alone, with the current record they were left alone at.
  std::unordered_map<const Entry*, FI> m_leftAlone;
  // Entries whose change was under way when the other side's folder above them went
  // (MarkUnderWayBelowGoneFolder), until that change's result.
  std::unordered_set<const Entry*> m_underWayBelowGoneFolder;

  std::mutex m_totalsLock;
  std::int64_t m_pendingBytes = 0;  // guarded by m_totalsLock

  // Released before the entries: the scanner first, then the detector.
  std::unique_ptr<ChangeDetector> m_changeDetector;
  std::unique_ptr<DirScanner<FI>> m_scanner;
};

using LocalSyncList = SyncList<LocalFileInfo>;
using RemoteSyncList = SyncList<RemoteFileInfo>;

}  // namespace HVXSync
