#pragma once
// What the change executor does once the operation of a change has ended: one named rule for each result
// code (the success event's code, ChangeOperations.h) and outcome. A rule ends the change with its result
// events, makes it pending again (a later pass carries the rest out), or finishes it without events (a
// conflict name took the local item aside; the next detection queues what follows).
//
// The rules reach the executor through IRuleHost alone, so they can be run against a host of a test's own.
// Threads: on the executor's worker, under its queue lock.

#include <cstdint>
#include <span>
#include <string>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "sync/ChangeOperations.h"
#include "sync/ConflictName.h"
#include "sync/OperationHost.h"

namespace HVXSync::Impl2 {

class IRuleHost : public IOperationHost {
 public:
  // Counts a transfer's bytes as done.
  virtual void AddDoneBytes(std::int64_t bytes) = 0;
  // After a rename: the queued changes of the item (the other side's, not yet carried out) and below its
  // old path follow it.
  virtual void FollowRename(const ChangeData& renamed) = 0;
  // Moves the local item `seen` looked at aside to a free conflict name of its path (MoveToConflictName),
  // while a look right before the move still finds that item unchanged (LocalItemLook); the new full path,
  // or an empty text when it was not moved.
  virtual std::wstring MoveAside(const LocalItemLook& seen);
  // Whether an edit whose service entry is not at its path waits for the service's next listing
  // (IChangeExecutor::INotifyHandler::WaitsForServiceListing).
  virtual bool WaitsForServiceListing(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
  // Whether a change whose folder the service lacks waits for the listing that tells a move from a deletion
  // (IChangeExecutor::INotifyHandler::WaitsForMovedFolder).
  virtual bool WaitsForMovedFolder(const std::wstring& /*path*/) { return false; }
  // Whether the service entry holding the name of a rename or a new folder is our own item that a rename
  // made here takes away from it (IChangeExecutor::INotifyHandler::LeavesByOwnRename).
  virtual bool LeavesByOwnRename(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
  // The same, with that rename queued here now (IChangeExecutor::INotifyHandler::OwnRenameUnderWay).
  virtual bool OwnRenameUnderWay(const std::wstring& /*entryId*/, const std::wstring& /*path*/) { return false; }
  // Moves a downloaded temporary file to the local path, with its time and the entry's id (a local file
  // that is not the one synchronized moves to a conflict name first; one a program may still be writing
  // fails the move with ExLocalFileBusy). The file put there, as read before it stood at the path (its path
  // the temporary one; its change time the one it has at the path where that is known), and the digest of
  // its contents.
  virtual PlacedDownload FinishDownload(const std::wstring& localPath, const std::wstring& temporaryPath,
                                        const Common::DateTime& modifyTime, const std::wstring& remoteId,
                                        const DownloadCheck& check) = 0;
};

// One ended operation as its rule sees it.
struct RuleContext {
  IRuleHost& host;
  ChangeOperation& operation;
  ChangeData& change;
  const Common::Exception* failure;  // null: the operation succeeded
};

struct OutcomeRule {
  int resultCode;
  bool failed;       // the rule of a failure, or of a success
  const char* name;  // what the rule decides, for the reader and the change log
  void (*apply)(RuleContext& context);
};

// Every rule, one row for each result code and outcome the executor tells apart.
std::span<const OutcomeRule> OutcomeRules();
// The rule of an outcome: the table's row, else the plain one (a success reported as it is, a failure with
// the operation's error event).
const OutcomeRule& FindOutcomeRule(int resultCode, bool failed);
// Applies the rule of the operation's outcome.
void ApplyOutcomeRule(IRuleHost& host, ChangeOperation& operation, const Common::Exception* failure);

}  // namespace HVXSync::Impl2
