#pragma once
// The threads of the list windows: each list window runs on a user-interface thread of its own, made
// suspended for the manager (which registers it and then resumes it) and ended by its window's close, a
// failed load, or the manager's quit.
//
// Ownership: the manager's registry holds a thread until its exit handler runs, on the thread itself; so
// that the last reference never goes on the thread it would have to wait for, the list windows keeper
// (CListWindowThreads, ListWindowThreads.h) holds every thread as well and joins and releases the ended
// ones later (at the next window, and at its own end). The handler runs only once the window is destroyed
// and its loads have stopped: when the manager's stop sees its registry empty, nothing of a list window
// uses the manager any more.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "manager/core/HVXManager.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/DlgBaseList.h"
#include "ui/kit/UiThread.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class CThreadDlgBaseList : public IListWindowThread, private UiKit::UiThread::Handler {
 public:
  // The desktop and the manager must outlive the thread.
  CThreadDlgBaseList(UiKit::Desktop& desktop, IHVXManager& manager, IUserInterface::ListThreadExit onExit);
  ~CThreadDlgBaseList() override;

  // Starts the thread, which shows the window. Throws ExInternalError (reason 1) when it cannot.
  void Resume() override;
  bool Post(const ThreadMessage& message) override;
  // Waits at most `timeout` for the thread to end; true when it has ended (or never started).
  bool WaitForEnd(std::chrono::milliseconds timeout);
  // The window while it exists. Any thread; the window itself belongs to the thread.
  std::shared_ptr<CHVXDlgBaseList> GetDialog() const;

 protected:
  UiKit::Desktop& GetDesktop() const { return m_desktop; }
  IHVXManager& GetManager() const { return m_manager; }
  // Builds the window object from the stored request. On the thread.
  virtual std::shared_ptr<CHVXDlgBaseList> CreateListDialog() = 0;
  // Quits and joins the thread: derived classes call it in their destructors, before their members go.
  void EndThread();

 private:
  void OnStart() override;
  void OnMessage(const ThreadMessage& /*message*/) override {}
  void OnExit() override;

  UiKit::Desktop& m_desktop;
  IHVXManager& m_manager;
  const IUserInterface::ListThreadExit m_onExit;
  std::atomic<bool> m_started{false};
  mutable std::mutex m_lock;
  std::shared_ptr<CHVXDlgBaseList> m_dialog;  // guarded by m_lock; set and cleared on the thread
  UiKit::UiThread m_thread;                   // last: ends before the members it uses
};

}  // namespace HVXUi
