#pragma once
// The sync engine of one logged-in member: the set of its synchronized folders (mirrors). The manager
// creates it at login (CreateSync) and drops it at logoff; dropping it stops every mirror. The desktop
// edition's implementation is SyncImpl (SyncSet.h); the server edition's forwards to the sync service.

#include <memory>
#include <string>
#include <vector>

#include "ipc/messages/LogEvent.h"
#include "sync/IMirror.h"
#include "sync/SyncSettings.h"

namespace Common {
class Observer;
}

namespace HVXSync {

class IServiceCalls;

class ISync {
 public:
  // The manager's side: hears what the mirrors report. Called on the thread where it happened (request,
  // user-interface and mirror threads), never under the set's own lock except for the state changes of
  // the stop sequence.
  class NotifyHandler {
   public:
    // A mirror joined the set.
    virtual void OnMirrorStatus(IMirror* mirror) = 0;
    virtual void OnMirrorStateChanged(IMirror* mirror) = 0;
    virtual void OnMirrorRemoved(IMirror* mirror) = 0;
    // An event of a mirror for the log and the notifications.
    virtual void OnEvent(IMirror* mirror, const CHVXReqLogEvent::Event& event) = 0;
    virtual ~NotifyHandler() = default;
  };

  // Makes a mirror with a new configuration folder, opens it and lists it. `info` holds the names to show;
  // `batchDeletion` tells whether the service offers batched deletion. Returns the mirror in whatever
  // state it reached (a failure to write its files or to start shows as its state and an event); folder
  // limits, duplicates and rights are the caller's concern.
  virtual std::shared_ptr<IMirror> AddMirror(const std::wstring& localPath, const std::wstring& filespaceId,
                                             const std::wstring& remotePath, const IMirror::Info& info, int syncMode,
                                             bool isAutomaticSync, bool batchDeletion) = 0;
  // A copy of the list, in order of addition.
  virtual std::vector<std::shared_ptr<IMirror>> GetMirrors() = 0;
  virtual ~ISync() = default;
};

// Makes the sync set of a login and loads the mirrors found in `configurationFolder` (each in a folder of
// its own holding "mirror_conf"; a damaged one is listed in state 5). `notifyHandler` and `client` are not
// owned and must outlive the set. A configuration folder that cannot be listed throws Common::ExFileList.
std::shared_ptr<ISync> CreateSync(ISync::NotifyHandler* notifyHandler, IServiceCalls* client,
                                  std::shared_ptr<Common::Observer> observer, const std::wstring& configurationFolder,
                                  const SyncSettings& settings);

}  // namespace HVXSync
