#pragma once
// One synchronized folder, as the manager, the pipe dispatcher and the user interface see it in both
// editions: a local folder kept in step with a folder of a filespace. The desktop edition's implementation
// is Impl2::Mirror (Mirror.h); the server edition's forwards to the sync service.
//
// Times are UTC Common::DateTime values, all zero when not set. Every operation may be called from any
// thread, except that Stop, Restart, Remove and Relocate must not be called from the mirror's own threads
// (they wait for them).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "common/JsonArchive.h"
#include "common/LogIssuer.h"
#include "common/PathCompare.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/OverlayStates.h"
#include "ipc/records/SyncStatistics.h"
#include "sync/SyncSettings.h"

namespace HVXSync {

class RunningOperationLimit;

class IMirror : public Common::LogIssuer {
 public:
  enum State : int {
    kLoaded = 0,           // made from an existing folder, or restarting; Open comes next
    kNew = 1,              // made by AddMirror
    kLoading = 2,          // Open is loading the configuration
    kRunning = 3,          // the change processor is prepared and running
    kOperationFailed = 4,  // an operation failed; the next completed preparation returns to 3
    kFailedToOpen = 5,     // the configuration could not be loaded, or the change processor not opened
    kRemoved = 7,
    kStopped = 8,
  };

  // The states of a path the mirror gives (the overlays' numbers, ipc/messages/OverlayStates.h); besides
  // these, PathStates::kUploading, kDownloading and kTransferWaiting for work pending in the change executor.
  enum PathState : int {
    kPathUnknown = PathStates::kNone,  // not a path of this mirror
    kPathSynchronized = PathStates::kSynchronized,
    kPathNeedsAttention = PathStates::kWarning,  // in error, or the remote folder is gone
  };

  enum SyncMode : int {
    kTwoWay = 1,
    kFromServiceOnly = 2,
    kFromLocalOnly = 3,
  };

  // What defines the synchronization: the record of "mirror_conf", followed by fields that are only kept
  // while the mirror runs.
  struct Conf {
    std::wstring localPath;
    std::wstring filespaceId;
    std::wstring remotePath;  // inside the filespace
    bool isAutomaticSync = true;
    int syncMode = kTwoWay;
    Common::DateTime lastDirChange;  // the remote root's last change seen by the engine

    // Not stored.
    SyncSettings settings;
    std::shared_ptr<RunningOperationLimit> runningOperationLimit;
    std::wstring databasePath;
  };

  // What is shown about the synchronization: the record of "UI_conf".
  struct Info {
    std::wstring nameOrg;
    std::wstring nameFilespace;
    std::wstring titleFilespace;
    Common::DateTime lastSyncTime;
    Common::DateTime lastSuccessfulSyncTime;

    friend bool operator==(const Info&, const Info&) = default;
  };

  struct Status {
    int state = kLoaded;
    // The failure that put the mirror into state 4 (the last one).
    std::vector<std::shared_ptr<const Common::Exception>> errors;
  };

  using ProgressInfo = MirrorProgressInfo;

  std::wstring GetLogIssuerName() const override = 0;
  std::wstring GetLogIssuerInstance() const override = 0;
  ~IMirror() override = default;

  virtual Status GetStatus() const = 0;
  virtual std::wstring GetLocalPath() const = 0;
  virtual std::wstring GetFilespaceId() const = 0;
  virtual std::wstring GetRemotePath() const = 0;
  virtual int GetSyncMode() const = 0;
  virtual Common::DateTime GetLastSyncTime() = 0;
  virtual Common::DateTime GetLastSuccessfulSyncTime() = 0;
  // The change executor has work.
  virtual bool IsSyncing() = 0;
  virtual Info GetInfo() const = 0;
  // Asks for a scan and a synchronization now.
  virtual void SyncNow() = 0;
  // Asks the change executor to cancel its work.
  virtual void CancelSync() = 0;
  // Stop, then open again; the first preparation waits the restart delay. Waits for the service on no call:
  // the state tells how the opening goes on (5 at once for a folder that is gone, or another folder in its
  // place, with that failure in the status). `self` is this mirror.
  virtual void Restart(const std::shared_ptr<IMirror>& self) = 0;
  // Stop, delete the configuration folder, state 7, leave the sync set.
  virtual void Remove(const std::shared_ptr<IMirror>& self) = 0;
  // Cancel, state 8, wait for the mirror's threads.
  virtual void Stop() = 0;
  // Stop, keep the new local path, open again.
  virtual void Relocate(const std::shared_ptr<IMirror>& self, const std::wstring& newLocalPath) = 0;
  // Every event of the mirror's engine arrives here.
  virtual void OnLogEvent(const CHVXReqLogEvent::Event& event) = 0;
  // A PathState (or a transfer's state) for a full local path.
  virtual int GetPathState(const std::wstring& path) = 0;
  virtual bool IsAutomaticSync() const = 0;
  // What a file manager's overlay needs of a path in one call: its state, and when it is a path of this
  // mirror, whether it is the mirror's folder itself and whether the mirror syncs by itself.
  struct PathAnswer {
    int state = kPathUnknown;
    bool isFolder = false;
    bool isAutomaticSync = false;
  };
  virtual PathAnswer AnswerPath(const std::wstring& path) {
    const int state = GetPathState(path);
    if (state == kPathUnknown) return PathAnswer{};
    return PathAnswer{state, Common::PathEqual()(GetLocalPath(), path), IsAutomaticSync()};
  }
  virtual void SetAutomaticSync(bool on) = 0;
  virtual ProgressInfo GetProgressInfo() = 0;
  // Until the next automatic synchronization; zero when none is planned.
  virtual std::chrono::milliseconds GetTimeToNextSync() = 0;
  virtual TransferStatistic GetTransferStatistic(bool reset) = 0;
  virtual PeriodicTransferStatistic GetPeriodicTransferStatistic() = 0;
  virtual bool HasCanceledOperations() const = 0;
  // The first pass after a preparation has not run yet.
  virtual bool IsFirstPassPending() = 0;
  // A JSON record file in the configuration folder (created when missing).
  virtual void SaveRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) = 0;
  // False when the file or the folder does not exist.
  virtual bool LoadRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) = 0;
};

}  // namespace HVXSync

// The keys and order of "mirror_conf" and "UI_conf".
template <>
class Common::ClassSerializator<HVXSync::IMirror::Conf> final : public Common::ClassSerializatorBase {
 public:
  explicit ClassSerializator(HVXSync::IMirror::Conf& record) : m_record(record) {}
  void Save(OutObjectScope& scope) override;
  void Load(InObjectScope& scope) override;

 private:
  HVXSync::IMirror::Conf& m_record;
};

template <>
class Common::ClassSerializator<HVXSync::IMirror::Info> final : public Common::ClassSerializatorBase {
 public:
  explicit ClassSerializator(HVXSync::IMirror::Info& record) : m_record(record) {}
  void Save(OutObjectScope& scope) override;
  void Load(InObjectScope& scope) override;

 private:
  HVXSync::IMirror::Info& m_record;
};
