#pragma once
// The batch steps of the change executor. Before the executor runs the pending changes of a list one by
// one, a batch step carries out as many of them as it can in single calls of the service: one call makes
// many remote folders, one deletes many remote entries, one renames many remote entries (with the local
// renames of the same list done as one batch of the local renamer). Whatever a step leaves pending runs one
// by one in the same pass, so a failed or refused batch call costs time, never a change.
//
// Batch steps run on the executor's worker thread under its queue lock; each lives for one Run.

#include <memory>
#include <string>
#include <vector>

#include "common/Operation.h"
#include "common/SQLite.h"
#include "ipc/messages/LogEvent.h"
#include "sync/ChangePriorityList.h"
#include "sync/RenameBatchTracker.h"
#include "sync/ServiceCalls.h"

namespace HVXSync::Impl2 {

// What a batch step needs of the executor that runs it; called on the executor's worker thread.
class IBatchHost {
 public:
  virtual ~IBatchHost() = default;
  // The executor is being stopped or its work cancelled.
  virtual bool IsCancelled() = 0;
  // Runs a service call to its end; it is aborted when the executor is cancelled. Throws the call's
  // failure.
  virtual void RunCancelable(Common::Operation& call) = 0;
  // An event bound to no change (the notify handler's OnEvent).
  virtual void SendEvent(const CHVXReqLogEvent::Event& event) = 0;
  // Carries the change out on its own, at once, as the executor does with every change it runs.
  virtual void ExecuteChange(ChangeData& change) = 0;
  // Finishes the completed operations and reports the list's finished changes.
  virtual void CollectFinished(ChangePriorityList& list) = 0;
};

// The mirror the batch steps work for.
struct BatchSettings {
  std::wstring filespaceId;
  std::wstring localRoot;   // the local folder, without a trailing "/"
  std::wstring remoteRoot;  // the remote folder ("/" for the filespace's root)
  IServiceCalls* calls = nullptr;
  // The mirror database, which holds the local renamer's journal.
  std::shared_ptr<SQLite::Connection> database;
  // Remote deletions may be batched.
  bool batchedDeletesEnabled = true;
  // Told of each remote rename batch, for the remote detector; null: no one listens.
  RenameBatchTracker* renameBatches = nullptr;
};

class TemplateBatchOperation {
 public:
  TemplateBatchOperation(IBatchHost& host, const BatchSettings& settings, int startEvent, int endEvent)
      : m_host(host), m_settings(settings), m_startEvent(startEvent), m_endEvent(endEvent) {}
  virtual ~TemplateBatchOperation() = default;

  // Takes the list's pending changes. With more than one: sends the start event, carries out what it can
  // in batch calls, reports what finished, and sends the end event. A single change is left to run on its
  // own.
  virtual void Run(ChangePriorityList& list);

 protected:
  // Carries out what it can of the taken changes; true when every change it took on was answered.
  virtual bool Execute(const std::vector<ChangeData*>& changes) = 0;

  // Full paths of a change's path (or old path) below the mirror's roots, and the relative forms events
  // carry.
  std::wstring LocalPath(const std::wstring& path) const;
  std::wstring RemotePath(const std::wstring& path) const;
  std::wstring LocalRelative(const std::wstring& fullPath) const;
  std::wstring RemoteRelative(const std::wstring& fullPath) const;
  // Sends an event about a failed batch call, naming the first item the call was for (as a relative
  // path): its changes are carried out one by one after it, each told of on its own.
  void SendFailure(int code, const Common::Exception& failure, const std::wstring& firstPath);

  IBatchHost& m_host;
  const BatchSettings& m_settings;

 private:
  const int m_startEvent;
  const int m_endEvent;
};

// Remote deletions (file and folder lists), in "del" calls of at most 1000 paths that are not recursive
// and go in running order (files before folders, deeper folders first). A call carries one date, which the
// service checks for each of its paths, so nothing another member changed since the last sync is deleted:
// files go in calls of their own per last synchronized modify time (a file changed since fails its path);
// folders go a level at a time, deepest first, each only while a look at the service, made once the levels
// below went, shows it as the records know it, in calls per the time that look showed (an item put at its
// name since fails its path), and only once it is empty (one to which another member added an entry fails
// its path). A failed path, a file without a known time, a file call that would hold one path only and a
// folder the look did not find are left to the single delete with its own check. Local deletions are left
// to run on their own.
class BatchDeleteOperation final : public TemplateBatchOperation {
 public:
  BatchDeleteOperation(IBatchHost& host, const BatchSettings& settings);
  void Run(ChangePriorityList& list) override;

 protected:
  bool Execute(const std::vector<ChangeData*>& changes) override;

 private:
  struct DeleteGroup {
    Common::DateTime modifyTime;  // the date sent (null: none, where the service shows a folder without one)
    std::vector<ChangeData*> changes;
  };
  // The folders, a level at a time; false when a look or a call failed (what is left runs on its own), and
  // `answered` false when a folder was left out.
  bool DeleteFolders(std::vector<ChangeData*> folders, bool& answered);
  // The group's "del" calls; false (and `answered` false) when one failed or left a path unanswered.
  bool SendGroup(const DeleteGroup& group, bool& answered);
  // One "del" call; false when it failed or left a path unanswered.
  bool Send(const std::vector<ChangeData*>& changes, const Common::DateTime& modifyTime);
};

// Folder creations: the remote ones in "mkdir" calls of at most 1000 paths, each change taking the entry
// id of the folder made for it; the local ones carried out on their own at once.
class BatchMkDirOperation final : public TemplateBatchOperation {
 public:
  BatchMkDirOperation(IBatchHost& host, const BatchSettings& settings);

 protected:
  bool Execute(const std::vector<ChangeData*>& changes) override;
};

// File renames: the local ones as one batch of the local renamer (swaps and chains included), the remote
// ones in one "ren" call that never replaces an entry: a new path that is taken fails the call, and the
// remote renames are left to run on their own, with their check of the service first.
class BatchRenameOperation final : public TemplateBatchOperation {
 public:
  BatchRenameOperation(IBatchHost& host, const BatchSettings& settings);

 protected:
  bool Execute(const std::vector<ChangeData*>& changes) override;
};

// Runs the batch step of the list's kind, if it has one: the deletion lists, the folder creations and the
// file renames.
void RunBatchStep(IBatchHost& host, const BatchSettings& settings, ChangePriorityList& list);

}  // namespace HVXSync::Impl2
