#pragma once
// What the open-file cache keeps about the items it works on: the state of one cached file with its running
// actions and waiting requests, and the pending listing of one folder.
//
// Everything here belongs to the cache's worker thread: it is created, read and changed only there.

#include <memory>
#include <vector>

#include "common/DateTime.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class SimpleSync;
class Queue;
class MirrorFileReq;
class DirReq;

// An action of the cache (a check, a download, an upload, a listing): one piece of work that runs on the
// worker thread through the completions of its calls. While an action object exists it counts as live, and
// a stopping cache ends its worker only once no action is live, so every completion of an aborted call
// still reaches its action. An action object may be destroyed on any thread.
class Action {
 public:
  virtual ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // Marks the action aborted and aborts its running call; the call still completes, and the action then
  // does nothing more. Worker thread.
  virtual void Abort() = 0;

 protected:
  // `liveActions` is the engine's queue (SimpleSync::GetQueue()), which counts the action while it exists.
  Action(SimpleSync& engine, Queue& liveActions);

  SimpleSync& m_engine;

 private:
  Queue& m_liveActions;
};

// One cached file the cache is working on.
struct FileState {
  explicit FileState(FileKey key_) : key(std::move(key_)) {}

  // No action runs and no upload is pending: the state may be forgotten.
  bool IsIdle() const { return !check && !download && !upload && !pending; }

  const FileKey key;
  // The modification time the cache last read from the cached file or gave to it.
  Common::DateTime localTime;
  // The service refused the upload for lack of rights; kept for the next start.
  bool pending = false;
  // At most one of each kind.
  std::shared_ptr<Action> check;
  std::shared_ptr<Action> download;
  std::shared_ptr<Action> upload;
  // Requests waiting for the file to be made current, and requests asking whether it is.
  std::vector<std::shared_ptr<MirrorFileReq>> makeCurrentWaiters;
  std::vector<std::shared_ptr<MirrorFileReq>> isCurrentWaiters;
};

// The listing of one folder that requests wait for: its newest running listing and its waiters.
struct PendingListing {
  std::shared_ptr<Action> action;
  std::vector<std::shared_ptr<DirReq>> waiters;
};

}  // namespace SimpleSync
