#pragma once
// The manager's user-interface thread: it makes the transfer status window (CHVXMainForm) at its start,
// publishes it as the program's main window for other processes, hands the manager's thread messages
// (the login requests) to it, and destroys it when the thread ends.
//
// The manager starts the thread when it is built and ends it in its Stop: kQuit ends every modal loop on
// the thread (a login dialog or a message box of the start-up among them) and then the thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "manager/core/HVXManager.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/MainForm.h"
#include "manager/ui/MainFormParts.h"
#include "ui/kit/UiThread.h"
#include "ui/kit/WindowPublication.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class CHVXMainThread final : public IMainThread, private UiKit::UiThread::Handler {
 public:
  struct Options {
    MainFormParts parts;
    bool serverEdition = false;
    // The title other processes find the form by (GetMainWindowTitle in the program); "" publishes nothing.
    std::wstring publishedTitle;
  };

  // Starts the thread; the desktop, the manager and the login host must outlive it. Throws
  // ExInternalError (reason 1) when the thread cannot start.
  static std::shared_ptr<CHVXMainThread> Start(UiKit::Desktop& desktop, IHVXManager& manager, ILoginHost& loginHost,
                                               Options options);
  // Quits the thread and waits for it.
  ~CHVXMainThread() override;

  bool Post(const ThreadMessage& message) override;
  bool WaitForEnd(std::chrono::milliseconds timeout) override;
  // The form as the manager reaches it from any thread; it does nothing until the form exists and after
  // it is gone.
  std::shared_ptr<IMainForm> GetMainForm() override;
  // The form itself, once made (null before). For the form's thread.
  std::shared_ptr<CHVXMainForm> GetForm() const;

 private:
  class FormPort;

  CHVXMainThread(UiKit::Desktop& desktop, IHVXManager& manager, ILoginHost& loginHost, Options options);

  void OnStart() override;
  void OnMessage(const ThreadMessage& message) override;
  void OnExit() override;

  UiKit::Desktop& m_desktop;
  IHVXManager& m_manager;
  ILoginHost& m_loginHost;
  Options m_options;
  const std::shared_ptr<FormPort> m_port;

  mutable std::mutex m_lock;
  std::shared_ptr<CHVXMainForm> m_form;                     // guarded by m_lock; set and cleared on the thread
  std::unique_ptr<UiKit::WindowPublication> m_publication;  // the thread's only

  UiKit::UiThread m_thread;  // last: ends before the members it uses
};

}  // namespace HVXUi
