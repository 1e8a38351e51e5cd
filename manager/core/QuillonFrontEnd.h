#pragma once
// What the server edition's main form does besides showing windows, laid over a user interface that knows
// nothing of the server edition: its login goes through the sync service instead of a credential dialog,
// and it tells the service every 10 s that the manager runs.
//
// On the user-interface thread's login requests (kShowLogin, kShowLoginWhileWaiting) and once at start,
// the front end makes sure the service runs and logs in through it (IQuillonExtension::Login). A refused
// login is shown with the service's message and code (through the display, so the log records it too), an
// unexpected failure with its text; either way the login's waiters are released. A request that comes
// while a login runs only releases the waiters, as a login dialog that is already open does. The
// keep-alive runs from start to the end of the user-interface thread, logged in or not.
//
// Everything else passes to the inner interface unchanged. The front end's own thread does the logins and
// the keep-alives, so the user-interface thread never waits for the service.

#include <chrono>
#include <functional>
#include <memory>

#include "manager/core/QuillonExtension.h"
#include "manager/core/ServiceController.h"
#include "manager/core/UserInterface.h"

class QuillonFrontEnd final : public HVXUi::IUserInterface {
 public:
  struct Timing {
    std::chrono::milliseconds keepAlive{10000};
  };
  // The server edition's operations; null while the manager is not built yet (nothing is done then).
  using ExtensionLocator = std::function<std::shared_ptr<IQuillonExtension>()>;

  QuillonFrontEnd(std::shared_ptr<HVXUi::IUserInterface> inner, ExtensionLocator extension,
                  std::shared_ptr<QuillonServiceStarter> starter, Timing timing);

  // Starts the inner interface's thread and the front end's own, which logs in at once.
  std::shared_ptr<HVXUi::IMainThread> StartMainThread(HVXUi::ILoginHost& loginHost) override;
  std::shared_ptr<HVXUi::ModalDialog> CreateDialog(int id, std::vector<std::wstring> texts) override {
    return m_inner->CreateDialog(id, std::move(texts));
  }
  int MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption, unsigned style) override {
    return m_inner->MessageBox(owner, text, caption, style);
  }
  std::shared_ptr<HVXUi::ProgressWindow> CreateProgressWindow(const std::wstring& operation, const std::wstring& from,
                                                              const std::wstring& to,
                                                              std::atomic<int>* runningCounter) override {
    return m_inner->CreateProgressWindow(operation, from, to, runningCounter);
  }
  HVXUi::IRecentList& GetRecentList() override { return m_inner->GetRecentList(); }
  void RunCreateFilespace(const std::wstring& url) override { m_inner->RunCreateFilespace(url); }

  // The text a refused login is shown with: the service's message (or the general login failure text when
  // it gave none) and its code.
  static std::wstring LoginFailureText(const std::wstring& message, int code);

 private:
  class MainThread;

  const std::shared_ptr<HVXUi::IUserInterface> m_inner;
  const ExtensionLocator m_extension;
  const std::shared_ptr<QuillonServiceStarter> m_starter;
  const Timing m_timing;
};
