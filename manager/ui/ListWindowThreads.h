#pragma once
// The keeper of the list windows' threads (ListWindowThread.h): it makes the thread of each Deleted Files and
// File Versions window the manager asks for, holds every thread as well as the manager does, and joins and
// releases the ended ones later, so that the last reference never goes on the thread it would wait for.

#include <memory>
#include <mutex>
#include <vector>

#include "manager/core/HVXManager.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/ListWindowThread.h"
#include "ui/kit/Launcher.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

// Makes the list windows' threads for the user interface and keeps them until they have ended.
class CListWindowThreads {
 public:
  // The desktop and the manager must outlive the keeper.
  CListWindowThreads(UiKit::Desktop& desktop, IHVXManager& manager);
  // The same with the launcher the versions windows open their copies with (null: the desktop's opener);
  // it must outlive the keeper.
  CListWindowThreads(UiKit::Desktop& desktop, IHVXManager& manager, UiKit::Launcher* launcher);
  // Quits every thread still running and waits for it.
  ~CListWindowThreads();
  CListWindowThreads(const CListWindowThreads&) = delete;
  CListWindowThreads& operator=(const CListWindowThreads&) = delete;

  // The threads for a request, made suspended. Any thread.
  std::shared_ptr<IListWindowThread> CreateDeletedFilesThread(
      const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, IUserInterface::ListThreadExit onExit);
  std::shared_ptr<IListWindowThread> CreateFileVersionsThread(const CHVXReqShowFileVersions& request,
                                                              IUserInterface::ListThreadExit onExit);
  // Joins and releases the threads that have ended and that the manager let go of (this also happens at
  // each Create); returns how many are left.
  std::size_t Release();

 private:
  std::shared_ptr<IListWindowThread> Keep(std::shared_ptr<CThreadDlgBaseList> thread);

  UiKit::Desktop& m_desktop;
  IHVXManager& m_manager;
  UiKit::DesktopLauncher m_desktopLauncher;
  UiKit::Launcher& m_launcher;
  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<CThreadDlgBaseList>> m_threads;  // guarded by m_lock
};

}  // namespace HVXUi
