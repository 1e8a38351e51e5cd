/*
 * Passes mirror changes, shown errors and operation traces on to the manager, which is looked up
 * anew for each report; when the locator gives none, the report is dropped. Mirror changes become
 * client notifications and a refresh of the sync list, the other reports go to the manager's
 * LogEvent. The operation observer also keeps a map of running operations under its lock: OnBegin
 * fills it, OnSuccess and OnEnd empty it, AbortOperation and IsIdle read it.
 */
#include "manager/core/NotifyHandlers.h"

#include "ipc/messages/ManagerMessages.h"

void ForwardEventToManager(const ManagerLocator& locator, const Common::LogIssuer& issuer,
                           const CHVXReqLogEvent::Event& event) {
  if (const std::shared_ptr<IManagerEvents> manager = locator()) {
    manager->LogEvent(issuer, event);
  }
}

void CHVXSynMirrorNotifyHandler::OnMirrorStatus(HVXSync::IMirror* mirror) {
  const int state = mirror->GetStatus().state;
  if (state != HVXSync::IMirror::kLoaded && state != HVXSync::IMirror::kNew) {
    return;
  }
  const std::shared_ptr<IManagerEvents> manager = m_locator();
  if (!manager) {
    return;
  }
  manager->NotifyClients(std::make_shared<CHVXReqNotifyAddRemoveMirrorOK>(mirror->GetLocalPath()));
  // The window may be null; then only the clients hear of the mirror.
  if (const std::shared_ptr<HVXUi::IWindow> window = manager->GetMainForm()->GetSyncListWindow()) {
    window->Post({HVXUi::kRefreshSyncList, 0, 0});
  }
}

void CHVXSynMirrorNotifyHandler::OnMirrorRemoved(HVXSync::IMirror* mirror) {
  const std::shared_ptr<IManagerEvents> manager = m_locator();
  if (!manager) {
    return;
  }
  manager->NotifyClients(std::make_shared<CHVXReqNotifyAddRemoveMirrorOK>(mirror->GetLocalPath()));
  manager->GetMainForm()->RefreshSyncList();
}

void CHVXSynMirrorNotifyHandler::OnEvent(HVXSync::IMirror* mirror, const CHVXReqLogEvent::Event& event) {
  ForwardEventToManager(m_locator, *mirror, event);
}

void CHVXDisplayNotifyHandler::OnEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  ForwardEventToManager(m_locator, issuer, event);
}

void CHVXMainEventHandler::OnBegin(Common::Operation* operation, const boost::any&) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_operations[operation] = static_cast<int>(operation->GetId());
  // Logged while m_lock is held, so the end or abort trace of another thread cannot overtake this
  // one.
  Trace(*operation, Common::kOperationBegin);
}

void CHVXMainEventHandler::OnSuccess(Common::Operation* operation, const boost::any&) {
  std::lock_guard<std::mutex> lock(m_lock);
  Trace(*operation, Common::kOperationSuccess);
  m_operations.erase(operation);
}

void CHVXMainEventHandler::OnEnd(Common::Operation* operation, const boost::any&, const Common::Exception& failure) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only the type of the exception tells an abort from a failure.
  const bool aborted = dynamic_cast<const Common::ExAbort*>(&failure) != nullptr;
  Trace(*operation, aborted ? Common::kOperationAbort : Common::kOperationFailure);
  m_operations.erase(operation);
}

void CHVXMainEventHandler::AbortOperation(int id) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [operation, operationId] : m_operations) {
    if (operationId == id) {
      // The lock keeps the entry listed while Abort runs. Abort must not report the end on this
      // same thread: OnEnd takes m_lock, which is not recursive.
      operation->Abort();
      Trace(*operation, Common::kAbortRequested);
      return;
    }
  }
}

bool CHVXMainEventHandler::IsIdle() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_operations.empty();
}

void CHVXMainEventHandler::LogEvent(const CHVXReqLogEvent::Event& event) {
  ForwardEventToManager(m_locator, *this, event);
}

void CHVXMainEventHandler::Trace(const Common::Operation& operation, int kind) {
  LogEvent(CHVXReqLogEvent::Event(operation, kind));
}
