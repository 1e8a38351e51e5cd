#pragma once
// How the engines, the error display and the operation observer report to the manager.
//
// The handlers keep no state: on every call they look up the manager (the locator gives the running
// manager, or nothing while it is being built or torn down, in which case the report is dropped) and
// hand it the event or the notification. They only queue and post, so none of them waits for a pipe, a
// file or a window, whatever thread the engines call them on.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/LogIssuer.h"
#include "common/Observer.h"
#include "ipc/Display.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/RequestBase.h"
#include "manager/core/UserInterface.h"
#include "sync/ISync.h"

// What the handlers need of the manager. The manager interface extends it.
class IManagerEvents {
 public:
  // Writes the event to the log and passes it on (status window, folder-change notices). Any thread.
  virtual void LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) = 0;
  // Queues a notification for every notification client. Any thread; never waits for a pipe.
  virtual void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) = 0;
  // The main form, or the placeholder form while no user-interface thread runs. Never null.
  virtual std::shared_ptr<HVXUi::IMainForm> GetMainForm() = 0;
  virtual ~IManagerEvents() = default;
};

// Gives the running manager, or null.
using ManagerLocator = std::function<std::shared_ptr<IManagerEvents>()>;

// Hands an event to the located manager's log.
void ForwardEventToManager(const ManagerLocator& locator, const Common::LogIssuer& issuer,
                           const CHVXReqLogEvent::Event& event);

// The sync set's handler: mirrors that join or leave become notices for the shell clients and refresh
// the Synchronized Folders window; every event goes to the log.
class CHVXSynMirrorNotifyHandler final : public HVXSync::ISync::NotifyHandler {
 public:
  explicit CHVXSynMirrorNotifyHandler(ManagerLocator locator) : m_locator(std::move(locator)) {}

  // A mirror that joined loaded (state 0) or new (state 1) is announced; one that failed is not.
  void OnMirrorStatus(HVXSync::IMirror* mirror) override;
  void OnMirrorStateChanged(HVXSync::IMirror*) override {}
  // A mirror that left is always announced.
  void OnMirrorRemoved(HVXSync::IMirror* mirror) override;
  void OnEvent(HVXSync::IMirror* mirror, const CHVXReqLogEvent::Event& event) override;

 private:
  const ManagerLocator m_locator;
};

// The error display's handler: every error box shown is also logged.
class CHVXDisplayNotifyHandler final : public HVXDisplay::NotifyHandler {
 public:
  explicit CHVXDisplayNotifyHandler(ManagerLocator locator) : m_locator(std::move(locator)) {}

  void OnEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override;

 private:
  const ManagerLocator m_locator;
};

// Watches the observed operations (downloads, uploads, copies): keeps the running ones with their ids so
// that one can be aborted by id and the logoff can tell whether any runs, and logs a trace line for each
// begin, end and abort request. The trace lines of one operation are logged in that order.
class CHVXMainEventHandler final : public Common::Observer::EventsHandler, public Common::LogIssuer {
 public:
  explicit CHVXMainEventHandler(ManagerLocator locator) : m_locator(std::move(locator)) {}

  std::wstring GetName() const override { return L"MainEventHandler"; }
  std::wstring GetInformation() const override { return {}; }

  void OnBegin(Common::Operation* operation, const boost::any& information) override;
  void OnSuccess(Common::Operation* operation, const boost::any& information) override;
  void OnEnd(Common::Operation* operation, const boost::any& information, const Common::Exception& failure) override;

  // Asks the running operation with this id to abort; an unknown id changes nothing and logs nothing.
  // The operation stays listed until it reports its end.
  void AbortOperation(int id);
  // No observed operation runs.
  bool IsIdle() const;

  // Logs the event with this handler as the issuer.
  void LogEvent(const CHVXReqLogEvent::Event& event);

 private:
  void Trace(const Common::Operation& operation, int kind);

  const ManagerLocator m_locator;
  mutable std::mutex m_lock;
  std::map<Common::Operation*, int> m_operations;  // guarded by m_lock
};
