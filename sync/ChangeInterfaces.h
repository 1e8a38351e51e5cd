#pragma once
// Where the sync lists, the change executor and the change processor meet: the vocabulary of a change
// (flags, kinds, sides) and the three interfaces. The sync lists find changes and hand them to an
// IChangeExecutor as IChange objects (their link entries); the executor carries them out and reports the
// results to its INotifyHandler (the change processor), which records them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ContentDigest.h"
#include "common/DateTime.h"
#include "common/Observer.h"
#include "ipc/messages/LogEvent.h"

namespace HVXSync {

class LocalFileInfo;

// What changed about an item since the last synchronization; a change carries a combination.
enum ChangeFlag : int {
  kChangeDeleted = 1,
  kChangeCreated = 2,
  kChangeModified = 4,
  kChangeRenamed = 8,  // moved or renamed
};

// What the executor does for a change.
enum ChangeKind : int {
  kFileDeletion = 1,
  kFolderDeletion = 2,
  kFolderCreation = 3,
  kFolderRename = 4,
  kFileRename = 5,
  kFileTransfer = 6,  // created, modified, or renamed and modified
};

// Where a change is carried out.
enum ChangeSide : int {
  kLocalSide = 0,   // on the local disk: the change was found on the service
  kRemoteSide = 1,  // on the service: the change was found on the local disk
};

// The kind of a change with these flags on a folder or a file. A created folder is created even when it is
// also marked deleted; a pure rename moves; everything else that is not a deletion transfers.
int ChangeKindOf(int flags, bool isDirectory);

class IChangeExecutor {
 public:
  // One change as a sync list presents it. Paths are relative to the side's root and begin with "/".
  class IChange {
   public:
    virtual std::wstring GetPath() const = 0;
    virtual std::wstring GetOldPath() const = 0;
    // The service's id of the current item (the same as GetEntryId).
    virtual std::wstring GetRemoteId() const = 0;
    // Of the current item, or of the previous one when there is no current item.
    virtual bool IsDirectory() const = 0;
    virtual std::int64_t GetSize() const = 0;
    virtual Common::DateTime GetModifyTime() const = 0;
    // As of the last synchronization.
    virtual Common::DateTime GetOldModifyTime() const = 0;
    virtual std::int64_t GetOldSize() const = 0;
    // The old modify time exactly as the service keeps it (its milliseconds included, when the time came
    // from the service): what a deletion on the service must name.
    virtual Common::DateTime GetOldServiceTime() const = 0;
    virtual int GetKind(int flags) const = 0;
    virtual void SetEntryId(const std::wstring& id) = 0;
    virtual std::wstring GetEntryId() const = 0;
    // The service's id of the item as of the last synchronization (that of a deleted item, say).
    virtual std::wstring GetOldEntryId() const = 0;
    // Moves the previous path from below the folder oldPrefix (compared without case) to below newPrefix;
    // when that succeeded or there is no previous item, the current path the same way, and so too a current
    // path below the folder whose previous one lies outside it (the item was moved into the folder). True
    // in those cases.
    virtual bool ReplacePathPrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix) = 0;
    // The item was moved from exactly oldPath to newPath: its records follow when both stand at oldPath (the
    // current one alone when there is no previous one). True when they did.
    virtual bool FollowMove(const std::wstring& newPath, const std::wstring& oldPath) = 0;
    virtual Common::DateTime GetChangeTime() const = 0;
    // Records the current time as the change time when the flags change.
    virtual void SetChangeFlags(int flags) = 0;
    virtual int GetChangeFlags() const = 0;
    virtual void SetQueued(bool queued) = 0;
    virtual bool IsQueued() const = 0;
    // A copy that belongs to the caller and is tied to no list.
    virtual IChange* Clone() const = 0;
    virtual ~IChange() = default;
  };

  // Receives the results of the executor's work.
  class INotifyHandler {
   public:
    // Before a run of results (the processor opens a database transaction).
    virtual void BeginResults() = 0;
    // One finished change and one of its result events. `madeHere`: the local item the change made, as the
    // executor read it before it stood at the change's path (ChangeData::madeHere); null when it made none.
    virtual void OnChangeDone(IChange* change, const CHVXReqLogEvent::Event& event, const LocalFileInfo* madeHere) = 0;
    // After the run (the processor commits).
    virtual void EndResults() = 0;
    // An event bound to no change.
    virtual void OnEvent(const CHVXReqLogEvent::Event& event) = 0;
    // True: every completion of an operation waits a second before it is reported.
    virtual bool IsCompletionDelayed() = 0;
    // The executor moved a local item aside under a conflict name (`movedTo`, its full path now). The change
    // it worked on may show its item at the old path until the local side has seen the move.
    virtual void OnLocalItemMovedAside(const std::wstring& /*movedTo*/) {}
    // The service holds no file where the records put the service entry of an edit made here (`path`,
    // relative): another member moved or deleted it since the service was last listed. True when the edit
    // is to wait for the listing that tells which (the next pass looks at the service first), false when
    // it goes up at its path now.
    virtual bool WaitsForServiceListing(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
    // The service lacks a folder above `path` (relative), where a change made here goes: another member
    // deleted or moved it. True when the change is to wait for the listing that tells which and for a move's
    // being carried out here (the change then goes where the folder went), false when the folders above are
    // to be made again now.
    virtual bool WaitsForMovedFolder(const std::wstring& /*path*/) { return false; }
    // The service refused a rename or a new folder made here, as its entry `entryId` holds the name (`path`,
    // relative, or a spelling of it in another letter case). True when that entry is this mirror's own
    // item, which a rename made here and not carried out yet takes away from the name: the names changed
    // hands here, and nobody else's item stands in the way.
    virtual bool LeavesByOwnRename(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
    // The same, and that rename is with the executor now: what waits for the name is carried out after it.
    virtual bool OwnRenameUnderWay(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
    // The local file the records hold as synchronized at `path` (relative) with the service's entry
    // `entryId`: its record as of the last synchronization (`synchronized`, path relative) and the digest
    // of its contents then, when the records keep one. False when they hold no such file. For the look
    // before a local file is replaced or deleted.
    virtual bool FindSynchronizedLocalFile(const std::wstring& /*path*/, const std::wstring& /*entryId*/,
                                           LocalFileInfo& /*synchronized*/,
                                           std::optional<Common::ContentDigest::Value>& /*digest*/) {
      return false;
    }
    // The digest of the contents the local item of this record's id had when it was last synchronized,
    // when the records keep one for the change time it was synchronized at; none otherwise.
    virtual std::optional<Common::ContentDigest::Value> FindSynchronizedDigest(const LocalFileInfo& /*record*/) {
      return std::nullopt;
    }
    // After a finished change's results: the contents of its local file were read (sent, downloaded, or
    // found the synchronized ones) while the file showed `record` (its id and change time), with this digest.
    // The records keep the digest where they hold that very state as synchronized.
    virtual void OnContentsRead(const LocalFileInfo& /*record*/, const Common::ContentDigest::Value& /*digest*/) {}
    virtual ~INotifyHandler() = default;
  };

  explicit IChangeExecutor(INotifyHandler* notifyHandler) : m_notifyHandler(notifyHandler) {}
  virtual ~IChangeExecutor() = default;

  // Takes the queue lock (recursive); the caller queues a run of changes under it.
  virtual void LockQueue() = 0;
  // Queues one change (the executor keeps a clone and marks the change queued). False when it is not
  // taken.
  virtual bool Work(int flags, IChange* change) = 0;
  // Recomputes the transfer totals and releases the queue lock.
  virtual void UnlockQueue() = 0;
  // Appends the running transfers of this mirror; returns how many `out` holds.
  virtual int GetTransfers(std::vector<Common::Observer::Stat>& out) = 0;
  // Whether more changes of this kind may be queued now.
  virtual bool CanAccept(int kind) = 0;

 protected:
  INotifyHandler* m_notifyHandler;
};

// Holds a queue lock (an IChangeExecutor's or a mirror executor's) for one scope: taken at once or by Lock,
// released by Unlock or when the scope ends, also on an exception, so no path of the holder leaves it taken.
template <class Queue>
class ScopedQueueLock {
 public:
  explicit ScopedQueueLock(Queue& queue, bool lockNow = true) : m_queue(queue) {
    if (lockNow) Lock();
  }
  ~ScopedQueueLock() { Unlock(); }
  ScopedQueueLock(const ScopedQueueLock&) = delete;
  ScopedQueueLock& operator=(const ScopedQueueLock&) = delete;

  void Lock() {
    if (m_locked) return;
    m_queue.LockQueue();
    m_locked = true;
  }
  void Unlock() {
    if (!m_locked) return;
    m_locked = false;
    m_queue.UnlockQueue();
  }

 private:
  Queue& m_queue;
  bool m_locked = false;
};

}  // namespace HVXSync
