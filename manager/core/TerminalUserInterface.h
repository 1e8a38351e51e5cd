#pragma once
// The user interface for running the manager without windows: the login dialog asks for the member id,
// the organization and the password on the controlling terminal (the password is not echoed), at start
// when there is a terminal (as the main window logs in at its start) and whenever a login is asked for;
// while it asks, other login requests are answered with the state as it is. The folder chooser and the
// confirmation of a synchronization's removal ask there too (TerminalFolderChooser.h,
// TerminalConfirmation.h). Every other dialog and message box prints its text there and takes its default
// answer. A running copy, move or upload shows its progress there on one line that changes in place
// (TerminalProgress.h). Without a terminal a login
// request ends aborted, so the requests waiting for it are released instead of waiting for ever.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "manager/core/FolderChooserService.h"
#include "manager/core/TerminalProgress.h"
#include "manager/core/UserInterface.h"

namespace HVXUi {

class TerminalUserInterface final : public IUserInterface {
 public:
  // What the folder chooser lists and checks with; none: the chooser takes its default answer.
  using ChooserService = std::function<std::shared_ptr<IFolderChooserService>()>;

  // How often the line of a running job's progress changes.
  static constexpr std::chrono::milliseconds kProgressPeriod{250};

  // `terminalPath` is the terminal to talk to (the controlling terminal by default).
  explicit TerminalUserInterface(std::string terminalPath = "/dev/tty", ChooserService chooserService = {},
                                 std::chrono::milliseconds progressPeriod = kProgressPeriod);
  ~TerminalUserInterface() override;

  // The answer a dialog gets when nobody can be asked: the default button of each dialog.
  static int DefaultAnswer(int dialogId);

  std::shared_ptr<IMainThread> StartMainThread(ILoginHost& loginHost) override;
  std::shared_ptr<ModalDialog> CreateDialog(int id, std::vector<std::wstring> texts) override;
  int MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption, unsigned style) override;
  std::shared_ptr<ProgressWindow> CreateProgressWindow(const std::wstring& operation, const std::wstring& from,
                                                       const std::wstring& to,
                                                       std::atomic<int>* runningCounter) override;
  IRecentList& GetRecentList() override;
  // Whether the terminal can be opened: without one nobody can be asked for a login.
  bool CanAskForLogin() override;
  void RunCreateFilespace(const std::wstring& url) override;

 private:
  class Dialog;
  class MainThread;
  class NoRecentList;

  // Writes a line to the terminal, or to standard error when there is none.
  void Say(const std::wstring& text) const;

  const std::string m_terminalPath;
  const ChooserService m_chooserService;
  const std::unique_ptr<NoRecentList> m_recent;
  // The progress of running jobs, one line on the terminal (TerminalProgress.h).
  const std::shared_ptr<TerminalProgress> m_progress;
};

}  // namespace HVXUi
