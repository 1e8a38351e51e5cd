#pragma once
// A user-interface thread: a thread with a message queue of its own, on which the windows of one user
// interface run. Messages are handled one at a time, in the order posted, by the interface's handler; a
// modal dialog shown on the thread keeps handling them in a nested loop. kQuit ends the innermost loop and
// every loop around it, and then the thread.
//
// LoginDialogRunner is the part of the login dialog that every interface shares: it answers kShowLogin
// and kShowLoginWhileWaiting, runs one login dialog at a time on a thread of its own, and ends it when the
// user-interface thread ends.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/Threadable.h"
#include "manager/core/UserInterface.h"

namespace HVXUi {

class UiThread final : public IMainThread, private Common::Threadable {
 public:
  class Handler {
   public:
    // One posted message (kQuit never reaches it). On the thread.
    virtual void OnMessage(const ThreadMessage& message) = 0;
    // The last call on the thread, after kQuit: end what the thread started.
    virtual void OnExit() {}
    virtual ~Handler() = default;
  };

  // The handler must outlive the thread.
  UiThread(std::shared_ptr<IMainForm> form, Handler& handler);
  // Posts kQuit and waits for the thread.
  ~UiThread() override;

  // Starts the thread. Throws ExInternalError (reason 1) when it cannot.
  void Start();

  bool Post(const ThreadMessage& message) override;
  bool WaitForEnd(std::chrono::milliseconds timeout) override;
  std::shared_ptr<IMainForm> GetMainForm() override { return m_form; }

  // The user-interface thread the caller runs on, or null.
  static UiThread* Current();
  // On this thread: handles its messages until done() holds (true) or kQuit comes (false; the quit stays
  // in force, so every outer loop ends as well). done() is tested before each message and after Wake.
  bool RunModalLoop(const std::function<bool()>& done);
  // Makes the running modal loop test its condition again. Any thread.
  void Wake();

 private:
  void Run() override;

  const std::shared_ptr<IMainForm> m_form;
  Handler& m_handler;

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::deque<ThreadMessage> m_queue;
  bool m_quit = false;   // kQuit was taken from the queue
  bool m_ended = false;  // the thread has ended: posts fail
  bool m_woken = false;
};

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
