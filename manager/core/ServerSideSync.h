#pragma once
// The server edition's sync engine as the manager sees it: the sync service keeps the synchronized folders,
// and these proxies stand for its set and its folders behind HVXSync::ISync and HVXSync::IMirror, so that the
// manager's shared code and its windows work unchanged in both editions.
//
// A folder proxy is a snapshot: its getters report the service's description as it was when GetMirrors or
// AddMirror made the proxy, and its operations are sent to the service and their answers dropped (a failure
// too: an operation the service could not run does nothing). Whoever wants the current state asks GetMirrors
// again, which asks the service each time.
//
// Threads: any thread. The proxies hold no locks: nothing in them changes after construction.

#include <memory>
#include <string>
#include <vector>

#include "ipc/messages/MirrorMessages.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "sync/IMirror.h"
#include "sync/ISync.h"

class ServerSideSync final : public HVXSync::ISync, public std::enable_shared_from_this<ServerSideSync> {
 public:
  // Use CreateServerSideSync.
  ServerSideSync(HVXSync::ISync::NotifyHandler* notifyHandler, std::shared_ptr<CQuillonSvcClientManager> service);

  // Asks the service to synchronize the folder (batchDeletion is the service's own business). Any failure,
  // the service's refusal among them, gives an empty pointer and nothing else.
  std::shared_ptr<HVXSync::IMirror> AddMirror(const std::wstring& localPath, const std::wstring& filespaceId,
                                              const std::wstring& remotePath, const HVXSync::IMirror::Info& info,
                                              int syncMode, bool isAutomaticSync, bool batchDeletion) override;
  // One new proxy per folder of the service, in its order; empty when the service cannot be asked.
  std::vector<std::shared_ptr<HVXSync::IMirror>> GetMirrors() override;

  HVXSync::ISync::NotifyHandler* GetNotifyHandler() const { return m_notifyHandler; }
  CQuillonSvcClientManager& GetService() const { return *m_service; }

 private:
  HVXSync::ISync::NotifyHandler* const m_notifyHandler;  // not owned
  const std::shared_ptr<CQuillonSvcClientManager> m_service;
};

// Makes the set of the service's folders; `notifyHandler` (not owned) hears removals and events of its
// proxies and must outlive them. `service` defaults to the process-wide client of the service pipe.
std::shared_ptr<HVXSync::ISync> CreateServerSideSync(
    HVXSync::ISync::NotifyHandler* notifyHandler,
    std::shared_ptr<CQuillonSvcClientManager> service = CQuillonSvcClientManager::Instance());

class ServerSideMirror final : public HVXSync::IMirror {
 public:
  // Use CreateServerSideMirror.
  ServerSideMirror(std::shared_ptr<ServerSideSync> sync, CHXVRequestMirrorInformation information);

  std::wstring GetLogIssuerName() const override { return L"ServerSideMirror"; }
  std::wstring GetLogIssuerInstance() const override { return {}; }

  // The service's state, with no errors.
  Status GetStatus() const override;
  std::wstring GetLocalPath() const override { return m_information.m_localPath; }
  std::wstring GetFilespaceId() const override { return m_information.m_filespaceId; }
  std::wstring GetRemotePath() const override { return m_information.m_remotePath; }
  int GetSyncMode() const override { return m_information.m_syncMode; }
  Common::DateTime GetLastSyncTime() override { return m_information.m_lastSyncTime; }
  Common::DateTime GetLastSuccessfulSyncTime() override { return m_information.m_lastSuccessfulSyncTime; }
  bool IsSyncing() override { return m_information.m_flag1; }
  // The names; the sync times stay unset.
  Info GetInfo() const override;

  void SyncNow() override;
  void CancelSync() override;
  void Restart(const std::shared_ptr<IMirror>& self) override;
  // Asks the service to remove the folder, then tells the notify handler, whatever the service said.
  void Remove(const std::shared_ptr<IMirror>& self) override;
  void Stop() override;
  // The service's folders are not moved from here: does nothing.
  void Relocate(const std::shared_ptr<IMirror>& self, const std::wstring& newLocalPath) override {}
  // Forwards to the notify handler.
  void OnLogEvent(const CHVXReqLogEvent::Event& event) override;
  int GetPathState(const std::wstring& path) override;
  bool IsAutomaticSync() const override { return m_information.m_isAutomaticSync; }
  // Sent to the service; this proxy keeps reporting the old value.
  void SetAutomaticSync(bool on) override;
  ProgressInfo GetProgressInfo() override { return m_information.m_progress; }
  // Zero when the service plans none.
  std::chrono::milliseconds GetTimeToNextSync() override;
  // With `reset`, the service's statistic (which it resets); else, or when it gave none, the snapshot's.
  HVXSync::TransferStatistic GetTransferStatistic(bool reset) override;
  HVXSync::PeriodicTransferStatistic GetPeriodicTransferStatistic() override {
    return m_information.m_periodicStatistic;
  }
  bool HasCanceledOperations() const override { return m_information.m_flag2; }
  bool IsFirstPassPending() override { return m_information.m_flag3; }
  // The service keeps the folder's files: nothing to save, nothing to load.
  void SaveRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) override {}
  bool LoadRecord(const std::wstring& name, Common::ClassSerializatorBase& serializer) override { return false; }

 private:
  const std::shared_ptr<ServerSideSync> m_sync;
  const CHXVRequestMirrorInformation m_information;
};

std::shared_ptr<HVXSync::IMirror> CreateServerSideMirror(std::shared_ptr<ServerSideSync> sync,
                                                         CHXVRequestMirrorInformation information);
