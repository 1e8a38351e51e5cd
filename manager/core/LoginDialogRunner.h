#pragma once
// LoginDialogRunner is the part of the login dialog that every interface shares: it answers kShowLogin
// and kShowLoginWhileWaiting, runs one login dialog at a time on a thread of its own, and ends it when the
// user-interface thread ends.

#include <functional>
#include <mutex>
#include <thread>

#include "manager/core/UserInterface.h"

namespace HVXUi {

class LoginDialogRunner {
 public:
  // Runs one login dialog to its end: asks the user and reports to the host.
  using Dialog = std::function<void(ILoginHost& host)>;

  LoginDialogRunner(ILoginHost& host, Dialog dialog) : m_host(host), m_dialog(std::move(dialog)) {}
  // Joins the dialog's thread.
  ~LoginDialogRunner();
  LoginDialogRunner(const LoginDialogRunner&) = delete;
  LoginDialogRunner& operator=(const LoginDialogRunner&) = delete;

  // kShowLogin and kShowLoginWhileWaiting: while a login dialog is open, only releases the login's
  // waiters; otherwise opens one. Other messages are not its business: false.
  bool OnMessage(const ThreadMessage& message);
  // Waits for the open dialog to end (the dialog must be told to stop first).
  void Join();
  bool IsOpen() const;
  ILoginHost& Host() const { return m_host; }

 private:
  ILoginHost& m_host;
  const Dialog m_dialog;
  mutable std::mutex m_lock;
  bool m_open = false;   // guarded by m_lock
  std::thread m_thread;  // the user-interface thread's only
};

}  // namespace HVXUi
