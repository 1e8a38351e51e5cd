/*
 * Turns calls on the manager's sync interfaces into requests to the sync service. ServerSideSync
 * fetches or adds folders and wraps each description in a ServerSideMirror, which answers most
 * getters from that copy and sends operations through the set's service client. Requests name a
 * folder by its local path. Each proxy holds a shared pointer to its set, so the set and its
 * client live as long as any proxy does.
 */
#include "manager/core/ServerSideSync.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

ServerSideSync::ServerSideSync(HVXSync::ISync::NotifyHandler* notifyHandler,
                               std::shared_ptr<CQuillonSvcClientManager> service)
    : m_notifyHandler(notifyHandler), m_service(std::move(service)) {}

std::shared_ptr<HVXSync::IMirror> ServerSideSync::AddMirror(const std::wstring& localPath,
                                                            const std::wstring& filespaceId,
                                                            const std::wstring& remotePath,
                                                            const HVXSync::IMirror::Info& info, int syncMode,
                                                            bool isAutomaticSync, bool /*batchDeletion*/) {
  try {
    // The six strings have the same type, so a swapped pair would compile unnoticed; keep them in
    // the order MirrorAdd declares.
    CHXVRequestMirrorInformation added =
        m_service->MirrorAdd(localPath, filespaceId, remotePath, info.nameOrg, info.nameFilespace, info.titleFilespace,
                             syncMode, isAutomaticSync);
    return CreateServerSideMirror(shared_from_this(), std::move(added));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<std::shared_ptr<HVXSync::IMirror>> ServerSideSync::GetMirrors() {
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  // The returned vector lives until the loop ends and belongs to nobody else, so its elements can
  // be moved into the proxies.
  for (CHXVRequestMirrorInformation& information : m_service->MirrorGetList()) {
    mirrors.push_back(CreateServerSideMirror(shared_from_this(), std::move(information)));
  }
  return mirrors;
}

std::shared_ptr<HVXSync::ISync> CreateServerSideSync(HVXSync::ISync::NotifyHandler* notifyHandler,
                                                     std::shared_ptr<CQuillonSvcClientManager> service) {
  // The set must be owned by a shared_ptr: AddMirror and GetMirrors call shared_from_this, which
  // throws std::bad_weak_ptr otherwise.
  return std::make_shared<ServerSideSync>(notifyHandler, std::move(service));
}

ServerSideMirror::ServerSideMirror(std::shared_ptr<ServerSideSync> sync, CHXVRequestMirrorInformation information)
    : m_sync(std::move(sync)), m_information(std::move(information)) {}

HVXSync::IMirror::Status ServerSideMirror::GetStatus() const {
  Status status;
  status.state = m_information.m_status;
  return status;
}

HVXSync::IMirror::Info ServerSideMirror::GetInfo() const {
  Info info;
  info.nameOrg = m_information.m_nameOrg;
  info.nameFilespace = m_information.m_nameFilespace;
  info.titleFilespace = m_information.m_titleFilespace;
  return info;
}

void ServerSideMirror::SyncNow() { m_sync->GetService().SyncNow(m_information.m_localPath); }

void ServerSideMirror::CancelSync() { m_sync->GetService().CancelSync(m_information.m_localPath); }

void ServerSideMirror::Restart(const std::shared_ptr<IMirror>& /*self*/) {
  m_sync->GetService().RestartMirror(m_information.m_localPath);
}

void ServerSideMirror::Remove(const std::shared_ptr<IMirror>& /*self*/) {
  m_sync->GetService().RemoveMirror(m_information.m_localPath);
  // SyncNow, Stop and the other requests leave the handler untold; only this one reports. The
  // handler gets a plain pointer, so it must not keep it beyond the proxy's life.
  m_sync->GetNotifyHandler()->OnMirrorRemoved(this);
}

void ServerSideMirror::Stop() { m_sync->GetService().StopMirror(m_information.m_localPath); }

void ServerSideMirror::OnLogEvent(const CHVXReqLogEvent::Event& event) {
  m_sync->GetNotifyHandler()->OnEvent(this, event);
}

int ServerSideMirror::GetPathState(const std::wstring& path) {
  // Asked afresh on each call, unlike the folder's own state in GetStatus. A failed request gives
  // 0.
  return m_sync->GetService().GetMirrorPathState(m_information.m_localPath, path);
}

void ServerSideMirror::SetAutomaticSync(bool on) {
  m_sync->GetService().SetAutomaticSync(m_information.m_localPath, on);
}

std::chrono::milliseconds ServerSideMirror::GetTimeToNextSync() {
  // Tested before the clamp, so that the marker is compared unaltered.
  if (m_information.m_secondsToNextSync == CHXVRequestMirrorInformation::kNoSyncPlanned) {
    return std::chrono::milliseconds::zero();
  }
  // The service's number, kept to what a duration in milliseconds can hold.
  constexpr std::int64_t kMost = std::chrono::milliseconds::max().count() / 1000;
  const std::int64_t seconds = std::clamp(m_information.m_secondsToNextSync, -kMost, kMost);
  // Split into units that add up to the same span: 3725 seconds give 1 hour, 2 minutes and 5
  // seconds, or 3725000 ms. Division and remainder both round toward zero, so a negative number
  // works too: -90 gives 0 hours, -1 minute and -30 seconds.
  return std::chrono::hours(seconds / 3600) + std::chrono::minutes(seconds % 3600 / 60) +
         std::chrono::seconds(seconds % 60);
}

HVXSync::TransferStatistic ServerSideMirror::GetTransferStatistic(bool reset) {
  if (reset) {
    // The result does not go into m_information, which is const. A later call without reset
    // therefore still returns the numbers from when the proxy was made, not the ones since the
    // reset.
    if (const auto statistic = m_sync->GetService().ExtractSyncStatistic(m_information.m_localPath, true)) {
      return *statistic;
    }
  }
  return m_information.m_statistic;
}

std::shared_ptr<HVXSync::IMirror> CreateServerSideMirror(std::shared_ptr<ServerSideSync> sync,
                                                         CHXVRequestMirrorInformation information) {
  return std::make_shared<ServerSideMirror>(std::move(sync), std::move(information));
}
