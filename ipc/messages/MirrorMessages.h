#pragma once
// The messages of the server edition, in which a sync service of its own keeps the synchronized folders and
// the manager drives it over the service pipe, and three small requests that the extensions send to the
// manager. MessageTypes.cpp registers them after the web API messages; every field below is in wire order.
// The programs of this system send the service's requests and read its answers.

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "common/TransferInfo.h"
#include "ipc/PipeArchive.h"
#include "ipc/messages/DateTimeWire.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/RequestBase.h"
#include "ipc/messages/SyncStatisticsWire.h"
#include "ipc/messages/WebRecordWire.h"
#include "ipc/records/ApplicationInformation.h"
#include "ipc/records/SyncStatistics.h"

namespace PipeTag {

struct ClearLog {};
struct AbortOperation {};
struct CanCreateFilespace {};
struct CHVXReqServiceLog {};
struct HvxManagerRunning {};
struct CheckIsQuillonApplication {};
struct CreateServerId {};

// Web API method "getapplicationinformation".
struct GetApplicationInformationMethod {
  using Result = HVXClient::Records::ApplicationInformation;
};

}  // namespace PipeTag

// The service's description of one synchronized folder. A record, not a message: it only travels inside the
// answers below. Its class is registered with the messages, so every occurrence in a message carries an
// object number of its own.
class CHXVRequestMirrorInformation {
 public:
  CHXVRequestMirrorInformation() = default;
  CHXVRequestMirrorInformation(int status, std::wstring localPath, std::wstring remotePath,
                               Common::DateTime lastSyncTime, Common::DateTime lastSuccessfulSyncTime,
                               std::wstring filespaceId, std::wstring nameOrg, std::wstring nameFilespace,
                               std::wstring titleFilespace, bool isAutomaticSync, int syncMode,
                               HVXSync::MirrorProgressInfo progress, std::int64_t secondsToNextSync, bool flag1,
                               HVXSync::TransferStatistic statistic,
                               HVXSync::PeriodicTransferStatistic periodicStatistic, bool flag2, bool flag3)
      : m_status(status),
        m_localPath(std::move(localPath)),
        m_remotePath(std::move(remotePath)),
        m_lastSyncTime(lastSyncTime),
        m_lastSuccessfulSyncTime(lastSuccessfulSyncTime),
        m_filespaceId(std::move(filespaceId)),
        m_nameOrg(std::move(nameOrg)),
        m_nameFilespace(std::move(nameFilespace)),
        m_titleFilespace(std::move(titleFilespace)),
        m_isAutomaticSync(isAutomaticSync),
        m_syncMode(syncMode),
        m_progress(std::move(progress)),
        m_flag1(flag1),
        m_statistic(statistic),
        m_periodicStatistic(std::move(periodicStatistic)),
        m_flag2(flag2),
        m_flag3(flag3),
        m_secondsToNextSync(secondsToNextSync) {}

  // The seconds to the next synchronization go after the progress on the wire, wherever they lie here.
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_status& m_localPath& m_remotePath& m_lastSyncTime& m_lastSuccessfulSyncTime;
    ar& m_filespaceId& m_nameOrg& m_nameFilespace& m_titleFilespace& m_isAutomaticSync& m_syncMode;
    ar& m_progress& m_secondsToNextSync& m_flag1& m_statistic& m_periodicStatistic& m_flag2& m_flag3;
  }

  // The folder's state, as the sync engine numbers it.
  int m_status = 0;
  std::wstring m_localPath;
  std::wstring m_remotePath;
  Common::DateTime m_lastSyncTime;
  Common::DateTime m_lastSuccessfulSyncTime;
  std::wstring m_filespaceId;
  // The display names of the organization and the filespace, and the filespace's title.
  std::wstring m_nameOrg;
  std::wstring m_nameFilespace;
  std::wstring m_titleFilespace;
  bool m_isAutomaticSync = false;
  // 1 both ways, 2 from the service to the local folder only.
  int m_syncMode = 0;
  HVXSync::MirrorProgressInfo m_progress;
  // The answers of the folder's three further yes/no state queries, in the order of the folder interface
  // (synchronizing now, has canceled operations, first pass pending).
  bool m_flag1 = false;
  HVXSync::TransferStatistic m_statistic;
  HVXSync::PeriodicTransferStatistic m_periodicStatistic;
  bool m_flag2 = false;
  bool m_flag3 = false;
  // Until the next automatic synchronization; kNoSyncPlanned when none is planned.
  std::int64_t m_secondsToNextSync = 0;

  static constexpr std::int64_t kNoSyncPlanned = -1;
};

// Run an operation on a synchronized folder. The service answers with CHVXResMirrorOperation.
class CHVXReqMirrorOperation : public CHVXRequestBase {
 public:
  // The folder's operations in the order of the folder interface, and the automatic-sync switch.
  enum Operation : int {
    kSyncNow = 1,
    kCancelSync = 2,
    kRestart = 3,
    kRemove = 4,
    kStop = 5,
    kAutomaticSyncOn = 7,
    kAutomaticSyncOff = 8,
  };

  CHVXReqMirrorOperation() = default;
  CHVXReqMirrorOperation(std::wstring path, int operation) : m_path(std::move(path)), m_operation(operation) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path& m_operation;
  }

  // The folder's local path.
  std::wstring m_path;
  // One of Operation (any value travels).
  int m_operation = 0;
};

// The folder's description after an operation, or the new folder's after CHVXReqMirrorAdd.
class CHVXResMirrorOperation : public CHVXRequestBase {
 public:
  CHVXResMirrorOperation() = default;
  explicit CHVXResMirrorOperation(CHXVRequestMirrorInformation info) : m_info(std::move(info)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_info;
  }

  CHXVRequestMirrorInformation m_info;
};

// Synchronize a new folder.
class CHVXReqMirrorAdd : public CHVXRequestBase {
 public:
  CHVXReqMirrorAdd() = default;
  CHVXReqMirrorAdd(std::wstring localPath, std::wstring filespaceId, std::wstring remotePath, std::wstring nameOrg,
                   std::wstring nameFilespace, std::wstring titleFilespace, int syncMode, bool isAutomaticSync)
      : m_localPath(std::move(localPath)),
        m_filespaceId(std::move(filespaceId)),
        m_remotePath(std::move(remotePath)),
        m_nameOrg(std::move(nameOrg)),
        m_nameFilespace(std::move(nameFilespace)),
        m_titleFilespace(std::move(titleFilespace)),
        m_syncMode(syncMode),
        m_isAutomaticSync(isAutomaticSync) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) &
        m_localPath& m_filespaceId& m_remotePath& m_nameOrg& m_nameFilespace& m_titleFilespace& m_syncMode&
            m_isAutomaticSync;
  }

  std::wstring m_localPath;
  std::wstring m_filespaceId;
  std::wstring m_remotePath;
  std::wstring m_nameOrg;
  std::wstring m_nameFilespace;
  std::wstring m_titleFilespace;
  // 1 both ways, 2 from the service to the local folder only.
  int m_syncMode = 0;
  bool m_isAutomaticSync = false;
};

// The service's synchronized folders.
class CHVXReqMirrorGetList : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

class CHVXResMirrorGetList : public CHVXRequestBase {
 public:
  CHVXResMirrorGetList() = default;
  explicit CHVXResMirrorGetList(std::vector<CHXVRequestMirrorInformation> mirrors) : m_mirrors(std::move(mirrors)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_mirrors;
  }

  std::vector<CHXVRequestMirrorInformation> m_mirrors;
};

// Take a folder's transfer statistic (the manager always asks to reset it).
class CHVXReqExtractSyncStatistic : public CHVXRequestBase {
 public:
  CHVXReqExtractSyncStatistic() = default;
  CHVXReqExtractSyncStatistic(std::wstring path, bool flag) : m_path(std::move(path)), m_flag(flag) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path& m_flag;
  }

  // The folder's local path.
  std::wstring m_path;
  // Reset the counters.
  bool m_flag = false;
};

class CHVXResExtractSyncStatistic : public CHVXRequestBase {
 public:
  CHVXResExtractSyncStatistic() = default;
  explicit CHVXResExtractSyncStatistic(HVXSync::TransferStatistic statistic) : m_statistic(statistic) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_statistic;
  }

  HVXSync::TransferStatistic m_statistic;
};

// Clear the service's log.
class CHVXReqClearLog : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// The operations the service is running.
class CHVXReqGetObserverStats : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

class CHVXResGetObserverStats : public CHVXRequestBase {
 public:
  // One running operation: its id, what it transfers and how far it got.
  struct Stat {
    Stat() = default;
    Stat(std::uint32_t id, HVXClient::TransferInfo transfer, Common::Progress progress)
        : m_id(id), m_transfer(std::move(transfer)), m_progress(progress) {}

    // The kind goes after the size; the progress's stamp stays behind, so a received progress carries the
    // time at which the receiver made it.
    template <class Archive>
    void Serialize(Archive& ar) {
      ar& m_id& m_transfer.path& m_transfer.path2& m_transfer.size& m_transfer.kind& m_progress.done& m_progress.total;
    }

    std::uint32_t m_id = 0;
    HVXClient::TransferInfo m_transfer;
    Common::Progress m_progress;
  };

  CHVXResGetObserverStats() = default;
  explicit CHVXResGetObserverStats(std::list<Stat> stats) : m_stats(std::move(stats)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_stats;
  }

  std::list<Stat> m_stats;
};

// Abort one of the operations the service is running.
class CHVXReqAbortOperation : public CHVXRequestBase {
 public:
  CHVXReqAbortOperation() = default;
  explicit CHVXReqAbortOperation(std::uint32_t id) : m_id(id) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_id;
  }

  // The id of a Stat.
  std::uint32_t m_id = 0;
};

// May the member create filespaces? The namespace extension asks the manager.
class CHVXReqCanCreateFilespace : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// The state of a path inside a synchronized folder.
class CHVXReqMirrorGetPathState : public CHVXRequestBase {
 public:
  CHVXReqMirrorGetPathState() = default;
  CHVXReqMirrorGetPathState(std::wstring path, std::wstring path2)
      : m_path(std::move(path)), m_path2(std::move(path2)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path& m_path2;
  }

  // The folder's local path.
  std::wstring m_path;
  // The path asked about.
  std::wstring m_path2;
};

class CHVXResMirrorGetPathState : public CHVXRequestBase {
 public:
  CHVXResMirrorGetPathState() = default;
  explicit CHVXResMirrorGetPathState(int state) : m_state(state) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_state;
  }

  // The path state the sync engine reports; 0 when the folder does not hold the path.
  int m_state = 0;
};

// The service's log, the answer to CHVXReqNoParams<PipeTag::CHVXReqServiceLog>.
class CHVXResServiceLogEvents : public CHVXRequestBase {
 public:
  CHVXResServiceLogEvents() = default;
  explicit CHVXResServiceLogEvents(std::list<LogEventData> events) : m_events(std::move(events)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_events;
  }

  std::list<LogEventData> m_events;
};

// The manager's keep-alive (always true).
class CHVXReqHvxManagerRunning : public CHVXRequestBase {
 public:
  CHVXReqHvxManagerRunning() = default;
  explicit CHVXReqHvxManagerRunning(bool running) : m_running(running) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_running;
  }

  bool m_running = false;
};

// Create the server id and associate it with this server, on the authority of an administrator of the
// organization.
class CHVXReqCreateServerId : public CHVXRequestBase {
 public:
  CHVXReqCreateServerId() = default;
  CHVXReqCreateServerId(std::wstring memberId, std::wstring organization, std::wstring password, std::wstring serverId,
                        bool force)
      : m_memberId(std::move(memberId)),
        m_organization(std::move(organization)),
        m_password(std::move(password)),
        m_serverId(std::move(serverId)),
        m_force(force) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_memberId& m_organization& m_password& m_serverId& m_force;
  }

  // The administrator's member id and password.
  std::wstring m_memberId;
  std::wstring m_organization;
  std::wstring m_password;
  std::wstring m_serverId;
  // Log in even when the organization's logins are used up.
  bool m_force = false;
};
