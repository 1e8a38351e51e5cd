#pragma once
// The manager's user interface on the desktop: its windows (ui/kit and manager/ui) shown by the GTK
// presenter, its tray icon on the panel, the remembered passwords (the login's and the proxy's) in the
// desktop's keyring, and the desktop's clipboard behind the log window's Copy Log.
//
// Start opens the display; without one the program keeps to its terminal interface. The interface must
// outlive the manager it serves: the manager ends the user-interface thread and the list windows' threads
// in its Stop, and the desktop they live on goes with the interface.
//
// The manager's modal questions run on the asking thread as the kit's dialogs of the same id, shown over
// their owner (ManagerQuestions.h); its progress windows are the kit's progress dialogs on threads of their
// own (KitProgressWindow.h); its error boxes and the shared helpers' questions are the desktop's message
// boxes while the interface lives (KitDesktopServices.h). The main window checks for a newer version at
// start and the tray's About opens the About box (UpgradeOffer.h).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/SecretStore.h"
#include "manager/core/UserInterface.h"
#include "ui/kit/Launcher.h"
#include "ui/kit/Resources.h"

namespace UiGtk {
class DesktopClipboard;
class GtkPresenter;
class TrayPresenter;
}  // namespace UiGtk

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class CListWindowThreads;
class ManagerQuestions;
class UpgradeOffer;

class WindowUserInterface final : public IUserInterface {
 public:
  // Opens the display and starts the presenter; null when no display can be opened. `serverEdition`
  // chooses the form of the edition (no login dialog, no recent files).
  static std::shared_ptr<WindowUserInterface> Start(bool serverEdition);
  // Ends the list windows' threads, then the presenter. After the manager's Stop.
  ~WindowUserInterface() override;
  WindowUserInterface(const WindowUserInterface&) = delete;
  WindowUserInterface& operator=(const WindowUserInterface&) = delete;

  std::shared_ptr<IMainThread> StartMainThread(ILoginHost& loginHost) override;
  std::shared_ptr<ModalDialog> CreateDialog(int id, std::vector<std::wstring> texts) override;
  int MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption, unsigned style) override;
  std::shared_ptr<ProgressWindow> CreateProgressWindow(const std::wstring& operation, const std::wstring& from,
                                                       const std::wstring& to,
                                                       std::atomic<int>* runningCounter) override;
  IRecentList& GetRecentList() override;
  void EnableWindow(WindowHandle window, bool enabled) override;
  void RunCreateFilespace(const std::wstring& url) override;
  void CloseMessageBoxes() override;
  std::shared_ptr<IListWindowThread> CreateDeletedFilesThread(
      const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, ListThreadExit onExit) override;
  std::shared_ptr<IListWindowThread> CreateFileVersionsThread(const CHVXReqShowFileVersions& request,
                                                              ListThreadExit onExit) override;

  UiKit::Desktop& GetDesktop() { return *m_desktop; }

 private:
  class RecentFiles;

  WindowUserInterface(std::unique_ptr<UiGtk::GtkPresenter> presenter, bool serverEdition);

  const bool m_serverEdition;
  // Declared in the order they are needed; the destructor ends them in the order it says.
  std::unique_ptr<UiGtk::GtkPresenter> m_presenter;
  UiKit::Resources m_resources;
  std::unique_ptr<UiKit::Desktop> m_desktop;
  std::unique_ptr<UiGtk::DesktopClipboard> m_clipboard;
  std::unique_ptr<UiGtk::TrayPresenter> m_tray;
  std::shared_ptr<Common::SecretStore> m_secrets;
  UiKit::DesktopLauncher m_launcher;
  std::unique_ptr<RecentFiles> m_recent;
  std::unique_ptr<ManagerQuestions> m_questions;
  std::unique_ptr<UpgradeOffer> m_upgrade;
  std::shared_ptr<IDesktopServices> m_previousServices;  // given back at the end

  std::mutex m_lock;
  std::unique_ptr<CListWindowThreads> m_listThreads;  // guarded by m_lock; made with the main thread
};

}  // namespace HVXUi
