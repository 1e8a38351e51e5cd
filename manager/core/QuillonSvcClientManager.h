#pragma once
// The server edition's client of its sync service: one operation per request of the service pipe. The
// service keeps the synchronized folders, the login and the log; the manager is its front end and asks
// it for everything it cannot answer itself.
//
// Each operation sends its request on a pooled connection (CHVXPipeClientManager), tests the answer's class
// and copies out what it needs. What a failure does depends on the operation, as each says below:
// - "raises": ExPipe (the service is not running: reason 2, error 2; it ended the connection; it did not
//   answer within the response time-out: reason 7), ExErrorResponse (the service's error answer), or any
//   other failure of the exchange, passed on to the caller;
// - "hides": every failure gives the listed default (or is dropped).
// An answer of another class than the one expected gives the listed default; for MirrorOperation and
// MirrorAdd it raises ExErrorResponse.
//
// Safety: the service pipe is the machine's, and its requests carry an administrator's password
// (CreateServerId). The pipe endpoints send nothing, not even the handshake, to a server that runs neither as
// root nor as the service's account; that refusal is ExPipe reason 2, error 5. A hung service costs a call
// at most the response time-out, never the caller's thread. A request is never sent twice once it was
// written whole (a folder added twice would be synchronized twice).
//
// Threads: every operation may be called from any thread, several at once; each blocks its thread until the
// answer arrived.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "common/Singleton.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/records/ApplicationInformation.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/Filespace.h"
#include "ipc/records/LoginError.h"
#include "ipc/records/Member.h"
#include "ipc/records/Organization.h"
#include "ipc/records/SyncStatistics.h"

class CQuillonSvcClientManager : public CHVXPipeClientManager {
 public:
  // The longest a call waits for each part of the service's answer. The service runs web API calls for
  // some requests (a login takes up to 15 s, a folder listing as long as the service takes), so it is
  // generous; its job is that a service that stopped answering cannot hold a manager thread for ever.
  static constexpr std::chrono::milliseconds kResponseTimeout{std::chrono::minutes(2)};

  // The client of the service pipe (GetQuillonPipeName), as SingletonAutoCreate makes it.
  CQuillonSvcClientManager();
  // A client of `pipeName` whose calls wait at most `responseTimeout` for each read of an answer.
  CQuillonSvcClientManager(std::wstring pipeName, std::chrono::milliseconds responseTimeout);

  // The process-wide client of the service pipe, made on first use.
  static std::shared_ptr<CQuillonSvcClientManager> Instance() {
    return SingletonAutoCreate<CQuillonSvcClientManager>::instance();
  }

  // Whether the service is logged in; when it is, its member id and organization short name. Hides
  // failures (false).
  bool GetLoginState(std::wstring& memberId, std::wstring& organizationShortname);
  bool IsLogged();
  // Asks the service to log in with its stored server id. Its login error is copied out. Hides failures
  // (false, `error` unchanged).
  bool Login(HVXClient::LoginError& error);
  // Raises.
  void Logoff();

  // Runs `code` (CHVXReqMirrorOperation::Operation) on the folder `path` and returns its description after
  // the operation. Raises.
  CHXVRequestMirrorInformation MirrorOperation(const std::wstring& path, int code);
  // Has the service synchronize a new folder; returns its description. Raises.
  CHXVRequestMirrorInformation MirrorAdd(const std::wstring& localPath, const std::wstring& filespaceId,
                                         const std::wstring& remotePath, const std::wstring& organizationName,
                                         const std::wstring& filespaceName, const std::wstring& filespaceTitle,
                                         int syncMode, bool isAutomaticSync);
  // The service's folders, in its order. Hides failures (empty).
  std::vector<CHXVRequestMirrorInformation> MirrorGetList();
  // A copy of the folder's transfer statistic, reset in the service with `reset`. Hides failures (empty).
  std::shared_ptr<HVXSync::TransferStatistic> ExtractSyncStatistic(const std::wstring& path, bool reset);
  // The state of `path` in the folder `mirrorPath`. Hides failures (0).
  int GetMirrorPathState(const std::wstring& mirrorPath, const std::wstring& path);

  // Hands an event to the service's log; an event's exception does not travel, so its text for the user
  // goes in the event's text. Hides failures.
  void LogEvent(const CHVXReqLogEvent::Event& event, const std::wstring& issuerName,
                const std::wstring& issuerInformation);
  // Raises.
  void ClearLog();
  // Replaces `events` with the service's log. Hides failures (`events` unchanged).
  void GetServiceLogEvents(std::list<LogEventData>& events);
  // Appends one entry per operation the service runs (an HVXClient::TransferInfo as its information, as
  // Common::Observer's entries hold). Hides failures.
  void GetObserverStats(std::vector<Common::Observer::Stat>& stats);
  // Hides failures.
  void AbortOperation(std::uint32_t id);

  // The web API calls the service runs for the manager. Each raises; an answer of another class gives the
  // empty result.
  void GetFileSpaces(std::vector<HVXClient::Records::Filespace>& filespaces, bool flag);
  // The ordinary listing of one folder.
  void Dir(std::vector<HVXClient::Records::DirEntry>& entries, const std::wstring& filespaceId,
           const std::wstring& path);
  void MkDir(const std::wstring& filespaceId, const std::wstring& path);
  void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath);
  HVXClient::Records::MemberResult GetMember();
  HVXClient::Records::OrganizationInfo GetOrganization(const std::wstring& organizationId);
  std::vector<std::wstring> GetFeatures();
  HVXClient::Records::ApplicationInformation GetApplicationInformation();

  // Has the service create its server id on an administrator's authority. Raises.
  void CreateServerId(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                      const std::wstring& serverId, bool force);
  // The manager's keep-alive. Hides failures.
  void HvxManagerRunning();

  // Runs `code` on the folder `path`; the answer is dropped and every failure hidden.
  void PerformMirrorOperation(const std::wstring& path, int code);
  void SyncNow(const std::wstring& path) { PerformMirrorOperation(path, CHVXReqMirrorOperation::kSyncNow); }
  void CancelSync(const std::wstring& path) { PerformMirrorOperation(path, CHVXReqMirrorOperation::kCancelSync); }
  void RestartMirror(const std::wstring& path) { PerformMirrorOperation(path, CHVXReqMirrorOperation::kRestart); }
  void RemoveMirror(const std::wstring& path) { PerformMirrorOperation(path, CHVXReqMirrorOperation::kRemove); }
  void StopMirror(const std::wstring& path) { PerformMirrorOperation(path, CHVXReqMirrorOperation::kStop); }
  void SetAutomaticSync(const std::wstring& path, bool on) {
    PerformMirrorOperation(path,
                           on ? CHVXReqMirrorOperation::kAutomaticSyncOn : CHVXReqMirrorOperation::kAutomaticSyncOff);
  }
};
