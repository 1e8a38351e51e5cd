#pragma once
// The manager's notifications to its notification clients, and the list of its open modal dialogs.
//
// CPipeNotificator owns the notification connections (the namespace and shell extensions keep one each)
// and a queue of notifications. Any thread queues without waiting; the notificator's thread takes one
// notification per pause (10 ms) and writes it to every connection, each write limited to one second, and
// sleeps while none is queued. A
// connection whose write fails or does not finish in time is dropped; the others still get the
// notification. Clients reconnect on their own.
//
// The queue coalesces: a notification equal to the newest one waiting is not queued again, and once
// kCoalesceThreshold notifications wait, the waiting item changes of a synchronized folder fold into one
// change of the whole folder. So a sync of thousands of files queues a few dozen notices, not thousands
// that take minutes to drain.
//
// COpenDialogsHolder lists the modal dialogs the manager shows, so that a logoff can close them all.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "common/Threadable.h"
#include "ipc/NamedPipe.h"
#include "ipc/messages/RequestBase.h"
#include "manager/core/UserInterface.h"
#include "platform/ThreadRules.h"

class CPipeNotificator final : private Common::Threadable {
 public:
  struct Timing {
    std::chrono::milliseconds pause{10};           // between two notifications
    std::chrono::milliseconds writeTimeout{1000};  // of each write to one connection
  };

  // From this many waiting notifications on, item changes of one folder fold into one folder change.
  static constexpr std::size_t kCoalesceThreshold = 64;

  // Starts the thread.
  explicit CPipeNotificator(Timing timing);
  CPipeNotificator() : CPipeNotificator(Timing{}) {}
  // Stops the thread once the notifications still waiting are sent.
  ~CPipeNotificator() override;

  // Adds a client's connection, and drops those invalidated meanwhile; waits while a notification is being
  // written. Any thread.
  void AddPipe(std::shared_ptr<CNamedPipeRW> pipe);
  // Queues a notification for every client; never waits for a pipe. Any thread.
  void Queue(std::shared_ptr<CHVXRequestBase> notification);
  // Ends the thread and waits for it (at most one write time-out per connection), then closes the
  // connections. Idempotent. Never from the notificator's own thread.
  void Stop();

  // How many notifications wait, and how many connections there are.
  std::size_t QueuedCount() const;
  std::size_t PipeCount() const;

 private:
  void Run() override;
  // The notificator's thread only.
  void Broadcast(const CHVXRequestBase& notification);
  void SendWhatIsWaiting();

  const Timing m_timing;
  const Platform::ThreadRole m_sender{};  // played by the thread in Run

  mutable std::mutex m_pipesLock;
  std::list<std::shared_ptr<CNamedPipeRW>> m_pipes;  // guarded by m_pipesLock

  mutable std::mutex m_queueLock;
  std::deque<std::shared_ptr<CHVXRequestBase>> m_queue;  // guarded by m_queueLock, oldest first

  std::mutex m_stopLock;
  std::condition_variable m_stopChanged;  // the stop, or a notification queued
  bool m_stop = false;                    // guarded by m_stopLock
  bool m_queuedSinceWait = false;         // guarded by m_stopLock
};

class COpenDialogsHolder final {
 public:
  COpenDialogsHolder() = default;
  ~COpenDialogsHolder();
  COpenDialogsHolder(const COpenDialogsHolder&) = delete;
  COpenDialogsHolder& operator=(const COpenDialogsHolder&) = delete;

  void Add(std::shared_ptr<HVXUi::ModalDialog> dialog);
  // Removes every entry of the dialog.
  void Remove(const std::shared_ptr<HVXUi::ModalDialog>& dialog);
  // Ends every listed dialog that has a window with kIdCancel.
  void CloseAll();

 private:
  std::mutex m_lock;
  std::list<std::shared_ptr<HVXUi::ModalDialog>> m_dialogs;  // guarded by m_lock
};

namespace HVXUi {

// Shows a dialog the manager's way: listed in `holder` while it runs. Returns its result.
int RunRegisteredModal(COpenDialogsHolder& holder, const std::shared_ptr<ModalDialog>& dialog);

}  // namespace HVXUi
