#pragma once
// What the operations of one change (ChangeOperations.h) need of the executor that runs them, and no more:
// the slots of the running-operation limit, the paths of a change, the service client, the events of a
// change, making a change pending again, and the running and finished operations. The change executor is
// the one host; the operations never see the rest of it.
//
// Threads: everything but Park, CompletionDelay and OnCompleted runs on the executor's worker under its queue
// lock; those three are called from the completion of an operation, on whichever thread ended it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/ContentDigest.h"
#include "common/Exception.h"
#include "common/Operation.h"
#include "sync/RenameBatchTracker.h"
#include "sync/ServiceCalls.h"

namespace HVXSync {
class LocalFileInfo;
}

namespace HVXSync::Impl2 {

class ChangeData;
class ChangeExecOperation;
class ChangeOperation;

class IOperationHost {
 public:
  virtual ~IOperationHost() = default;

  // --- slots: a transfer runs only with a slot of the running-operation limit.
  virtual bool HasFreeSlot() const = 0;
  // Takes a slot for the operation; false when none is free.
  virtual bool Reserve(const std::shared_ptr<ChangeExecOperation>& operation) = 0;
  // Gives the operation's slot back (nothing when it holds none).
  virtual void Unregister(const ChangeExecOperation& operation) = 0;

  // --- paths: full paths of a change's relative path ("/a/b"), and back.
  virtual std::wstring LocalPath(const std::wstring& relativePath) const = 0;
  virtual std::wstring RemotePath(const std::wstring& relativePath) const = 0;
  // A full path as the events name it: below the root without the leading "/", the root itself "/".
  virtual std::wstring LocalRelative(const std::wstring& localPath) const = 0;
  virtual std::wstring RemoteRelative(const std::wstring& remotePath) const = 0;
  // A new file name in the work folder (made when missing).
  virtual std::wstring NewTemporaryPath() = 0;
  // The share flags an upload opens the file with: others may go on writing a file they keep open.
  virtual unsigned GetUploadShareFlags(const std::wstring& localPath) const = 0;

  // --- the service.
  virtual IServiceCalls& GetClient() const = 0;
  virtual const std::wstring& GetFilespaceId() const = 0;
  // Whether the service has answered an access check: a file is looked at by "validateaccess".
  virtual bool IsAccessValidationAvailable() const = 0;
  // Runs a service call to its end, aborted once the executor stops; raises its failure.
  virtual void RunStoppable(Common::Operation& operation) = 0;
  // Where a rename on the service through a temporary name is marked while under way; null: nowhere.
  virtual RenameBatchTracker* GetRenameBatches() const { return nullptr; }

  // --- our own uploads: whether the file new to the records that `download` is to bring down may be one of
  // them: an upload under way, or done and not yet recorded, of the same size and time (or whose result named
  // its entry), or one recorded since the change was taken (the entry is synchronized now).
  virtual bool MayBeOwnUpload(ChangeData& /*download*/) { return false; }

  // --- the local records: what the records hold of a local file as last synchronized (see
  // IChangeExecutor::INotifyHandler), for the looks before a local file is read, replaced or deleted.
  virtual bool FindSynchronizedLocalFile(const std::wstring& /*path*/, const std::wstring& /*entryId*/,
                                         LocalFileInfo& /*synchronized*/,
                                         std::optional<Common::ContentDigest::Value>& /*digest*/) {
    return false;
  }
  virtual std::optional<Common::ContentDigest::Value> FindSynchronizedDigest(const LocalFileInfo& /*record*/) {
    return std::nullopt;
  }
  // How long a local file must have been left alone before it is replaced or moved aside: one changed more
  // lately may still be written by a program.
  virtual std::chrono::milliseconds LocalQuiet() const { return std::chrono::milliseconds(0); }

  // --- pending: the change is taken again by a later pass.
  virtual void MakePending(ChangeData& change) = 0;
  // The change's copy becomes a fresh copy of its sync list entry (the item as last observed).
  virtual void RefreshChange(ChangeData& change) = 0;

  // --- running and finished operations.
  virtual void AddRunning(const std::shared_ptr<ChangeExecOperation>& operation) = 0;
  // Keeps an inner operation that completed elsewhere until the worker destroys it.
  virtual void Park(std::shared_ptr<Common::Operation> operation) = 0;
  // How long a completion waits before it is reported (a slowed-down executor).
  virtual std::chrono::milliseconds CompletionDelay() = 0;
  // An operation has completed (called under its own lock): a host that waits between its passes takes the
  // outcome without waiting out its pause.
  virtual void OnCompleted() {}
  // The outcome of a change's operation, on the worker: `failure` is null when it succeeded.
  virtual void OnFinished(ChangeOperation& operation, const Common::Exception* failure) = 0;
};

}  // namespace HVXSync::Impl2
