#pragma once
// The change executor's queue of one change kind: the queued changes in arrival order, admitted once per
// change and once per path, handed out in running order (deepest deletions first, shallowest creations and
// renames first, transfers in arrival order and in bounded slices), removed and reported when finished,
// and asked whether anything is queued at or under a path.
//
// Paths are indexed by their key form: the path lower-cased (the service compares names without case).
// Keys are the exact key-form text, so two different paths never share an index entry.
//
// Every operation runs under the executor's queue lock, except GetCount and IsEmpty: the count is kept
// for readers without the lock (what a window shows must not wait for a pass that holds it across I/O).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "ipc/messages/LogEvent.h"
#include "sync/ChangeInterfaces.h"
#include "sync/FileInfo.h"

namespace HVXSync::Impl2 {

// One queued change.
class ChangeData {
 public:
  enum State : int {
    kFinished = 0,
    kPending = 1,
    kUploading = 2,
    kDownloading = 3,
    kRunning = 4,  // another operation
    kCancelled = 5,
  };

  ChangeData(int side, int flags, IChangeExecutor::IChange* change);
  virtual ~ChangeData() = default;

  // Appends a result event; the change is finished.
  void AddEvent(const CHVXReqLogEvent::Event& event);
  // The path the change is known by: its path, or its old path when it has none (a deletion).
  std::wstring GetPath() const;
  int GetKind() const { return copy->GetKind(flags); }
  // Whether the local file at the full path still needs the download: false when it has the change's size
  // and time; true otherwise and when it cannot be read.
  bool NeedsDownload(const std::wstring& localPath) const;
  // The same for the local file as read.
  bool NeedsDownloadOver(const LocalFileInfo& file) const;

  int flags;
  int state = kPending;
  int side;
  IChangeExecutor::IChange* change;                // the sync list's entry; not owned; identifies the change
  std::shared_ptr<IChangeExecutor::IChange> copy;  // what is read and reported
  bool deleteOldPathFirst = true;
  bool verifyBeforeUpload = true;
  bool inSmallFileSet = false;
  // The folders above the item were made again on the service once already (ExecutorRules.cpp).
  bool folderChainRemade = false;
  // Finished with nothing done, the item's change stays for a later pass to offer again.
  bool offeredAgain = false;
  std::vector<CHVXReqLogEvent::Event> events;
  Common::DateTime localModifyTime;
  Common::DateTime remoteModifyTime;
  // The key form of the path at admission: the indexes keep it while the change is renamed along.
  std::wstring admittedKey;
  // The local item the change made (a download's file, a folder made here, the item a rename here moved),
  // read by the executor before it stood at the change's path: what the change's record holds, whatever
  // the user put at the path since. None when the change made no such item.
  std::optional<LocalFileInfo> madeHere;
  // The local file's contents as the change read them (an upload's bytes, a download's, or a file found
  // the one synchronized): the file's state then (its id and change time) and their digest, told to the
  // notify handler after the change's results (OnContentsRead).
  struct ContentsRead {
    LocalFileInfo state;
    Common::ContentDigest::Value digest{};
  };
  std::optional<ContentsRead> contentsRead;
  // The local file's contents were found to differ from those synchronized, though its size (and time) may
  // not: no look at the service's side may take the two for one.
  bool contentsDiffer = false;
};

// Runs `action` under the lock of the sync list whose entries are the changes carried out on `side`:
// the executor touches those entries (never its own copies) only through it. Empty: the action runs as it
// is (changes that belong to no list).
using EntryAccess = std::function<void(int side, const std::function<void()>& action)>;

class ChangePriorityList {
 public:
  // `queued` is the executor's set of queued changes, shared by the lists of all kinds.
  ChangePriorityList(int kind, std::set<IChangeExecutor::IChange*>* queued);
  ChangePriorityList(const ChangePriorityList&) = delete;
  ChangePriorityList& operator=(const ChangePriorityList&) = delete;

  // Admits a change; false when the change is queued already (in any list) or its path is in this one.
  bool Add(int side, int flags, IChangeExecutor::IChange* change);
  // The pending records to run now, in running order (a slice of them for
  // transfers); returns the number of all records.
  int TakePending(std::vector<ChangeData*>& out);
  // Reports the finished and cancelled records to the handler and removes them; their entries are marked
  // unqueued through `access`.
  void RemoveFinished(IChangeExecutor::INotifyHandler& handler, const EntryAccess& access = {});
  // After an item was renamed: the pending records of the item itself (the other side's change of it, made
  // before it moved) and below its old path follow it; a pure rename that the move carried out already is
  // finished without an event.
  void AdjustForRename(const ChangeData& renamed);
  // The state of the record queued at the path; 1 when one lies beneath it, else 0. An empty path: 1 when
  // anything is queued.
  int PathState(const std::wstring& path) const;
  // Whether any path is queued, without the queue lock: false means PathState answers 0 for every path.
  // Path-state questions look here first, so that they do not meet at the lock while nothing is queued.
  bool HasQueuedPaths() const { return m_hasPaths.load(std::memory_order_acquire); }
  // Whether a record of `side` has been started (under way, or finished and not yet reported) for which
  // `matches` holds.
  bool AnyStarted(int side, const std::function<bool(const ChangeData&)>& matches) const;
  // Whether a record of `side` holds the path (pending, under way, or finished and not yet reported).
  bool HoldsPath(int side, const std::wstring& path) const;
  std::int64_t TotalSize() const;
  // Every pending record is cancelled.
  void CancelPending();

  int GetCount() const { return m_count.load(std::memory_order_acquire); }
  bool IsEmpty() const { return GetCount() == 0; }
  int GetKind() const { return m_kind; }
  bool IsSorted() const { return m_kind != kFileTransfer; }
  int GetStartEvent() const { return m_startEvent; }
  int GetEndEvent() const { return m_endEvent; }

  // A transfer slice ends, once it holds more than kSliceMinimum changes, at kSliceBytes or kSliceMaximum.
  static constexpr int kSliceMinimum = 20;
  static constexpr int kSliceMaximum = 250;
  static constexpr std::int64_t kSliceBytes = 1048576;

 private:
  // Shortest first for creations and renames, longest old path first for deletions.
  static bool RunsBefore(const ChangeData* a, const ChangeData* b);
  void Unindex(const ChangeData& record);

  const int m_kind;
  const int m_startEvent;
  const int m_endEvent;
  std::set<IChangeExecutor::IChange*>* const m_queued;
  std::list<ChangeData> m_records;              // arrival order; nodes never move
  std::atomic<int> m_count{0};                  // changed under the queue lock, read without it
  std::map<std::wstring, ChangeData*> m_paths;  // key form -> record
  // Folder key form -> key forms of the queued paths beneath it; entries stay once made.
  std::map<std::wstring, std::set<std::wstring>> m_folders;
  std::atomic<bool> m_hasPaths{false};  // !m_paths.empty(), for readers without the lock
};

// The key form of a path: lower-cased.
std::wstring ChangePathKey(const std::wstring& path);

}  // namespace HVXSync::Impl2
