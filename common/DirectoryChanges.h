#pragma once
// Watching a folder tree for changes.
//
// A DirectoryChanges watches a folder and its whole subtree on a watcher thread of its own, turns the
// system's change records into notifications with paths relative to the folder ("/" between components),
// and collects them until the owner fetches them with GetChanges. After each batch the watcher calls the
// owner's NotifyHandler, which only signals; the owner then fetches on its own thread.
//
// The system's change queue is bounded. When it overflows (or a folder of the tree cannot be watched because
// the system's watch limit was reached) records are lost: with reportOverflow a Failure notification (empty
// paths) tells the owner to rescan the tree and watching goes on; without it watching fails. The Failure
// says which: after the watch limit, a folder stays unwatched until the tree is watched anew.
//
// Watching ends with a failure when the watched folder itself is deleted or moved away. The owner then
// receives the notifications still pending once, and GetChanges throws ExChangesTrackingFailed from then on;
// a failed watcher is not restarted here. (The system cannot keep the watched folder from being deleted, so
// denyDelete is accepted for the callers' sake and changes nothing: this failure path covers it.)

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/DirectoryChangeNotification.h"
#include "common/Exception.h"
#include "platform/Types.h"

namespace Common {

class DirectoryChangesImpl;
class ILogText;

// The watcher could not start. Reasons: 0 watching the folder failed, 1 creating an event failed, 2 raising
// the thread's priority failed (not raised any more: a refused priority is ignored), 3 waiting for the watcher
// to start failed, 4 the watcher failed before it started watching. The Win32 error is that of the failed
// call (for 4, of the failed read).
class ExDirectoryChanges final : public ExceptionImpl<ExDirectoryChanges, ExSystemError> {
 public:
  enum Reason { OpenFailed = 0, EventFailed = 1, PriorityFailed = 2, StartWaitFailed = 3, FailedBeforeStart = 4 };
  ExDirectoryChanges(int reason, DWORD error) : ExceptionImpl(error), m_reason(reason) {}
  int GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExDirectoryChanges"; }

 private:
  int m_reason;
};

class DirectoryChanges {
 public:
  // Implemented by the owner.
  class NotifyHandler {
   public:
    // Changes are waiting, or watching has ended. Called on the watcher thread after each batch and once
    // when the watcher ends, and on the owner's thread inside GetChanges of a failed watcher. Only signal
    // here (set a flag or an event): never call back into the watcher.
    virtual void OnChanges() = 0;
    virtual ~NotifyHandler() = default;
  };

  using Notification = DirectoryChangeNotification;

  // Starts watching `folder` and its subtree; returns once watching has begun. `handler` must outlive this
  // object. `filter` holds the notify filter bits (file name 0x1, folder name 0x2, attributes 0x4, size 0x8,
  // last write 0x10, last access 0x20, creation 0x40; others are ignored). Entries of `folder` itself by one
  // of `unwatchedNames` are left out with all they hold: never watched, never reported (a folder of the
  // owner's own files, whose writes would cost a record each; see Platform::OpenDirectoryWatch). Throws
  // ExDirectoryChanges.
  DirectoryChanges(const std::wstring& folder, NotifyHandler* handler, bool reportOverflow, DWORD filter,
                   bool denyDelete, std::vector<std::wstring> unwatchedNames = {});
  // Stops the watcher and waits until its thread has ended.
  ~DirectoryChanges();
  DirectoryChanges(const DirectoryChanges&) = delete;
  DirectoryChanges& operator=(const DirectoryChanges&) = delete;

  // Hands over the notifications collected since the last call, oldest first (empty when there are none).
  // Once watching has failed, it calls the handler's OnChanges first, hands over what is still pending, and
  // then throws ExChangesTrackingFailed. Any thread; the owner's as a rule.
  void GetChanges(std::vector<Notification>& changes);

  // Sends a debug trace of every notification to `log` (null: none): one line per notification as it is
  // collected, such as "[2014-03-29 10:15:02]      3 Renamed   'a/new.txt'  <<-- 'a/old.txt'", where the
  // number counts the GetChanges calls. A rename is traced twice, its old-name half when it arrives and then
  // the joined notification; a collapsed modification is not traced again. Set it once, before changes are
  // expected.
  void SetLog(std::shared_ptr<ILogText> log);

 private:
  std::shared_ptr<DirectoryChangesImpl> m_impl;
};

}  // namespace Common
