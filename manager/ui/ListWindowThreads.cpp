/*
 * Makes the threads of the Deleted Files and File Versions windows and keeps a reference to each
 * beside the caller's. Both Create methods go through Keep, which first lets Release drop the
 * threads that are done and then adds the new one to m_threads. The destructor quits and waits for
 * those still in the list.
 */
#include "manager/ui/ListWindowThreads.h"

#include <utility>

#include "manager/ui/DlgDeletedFiles.h"
#include "manager/ui/DlgFileVersions.h"

namespace HVXUi {

CListWindowThreads::CListWindowThreads(UiKit::Desktop& desktop, IHVXManager& manager)
    : CListWindowThreads(desktop, manager, nullptr) {}

CListWindowThreads::CListWindowThreads(UiKit::Desktop& desktop, IHVXManager& manager, UiKit::Launcher* launcher)
    : m_desktop(desktop), m_manager(manager), m_launcher(launcher != nullptr ? *launcher : m_desktopLauncher) {}

CListWindowThreads::~CListWindowThreads() {
  std::vector<std::shared_ptr<CThreadDlgBaseList>> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    threads.swap(m_threads);
  }
  // Each thread gets its quit before the first wait, so they wind down side by side instead of one
  // after another.
  for (const auto& thread : threads) {
    thread->Post({UiKit::kQuitMessage, 0, 0});
  }
  // Released only once ended: the manager's reference goes on the thread itself, in its exit handler.
  for (const auto& thread : threads) {
    while (!thread->WaitForEnd(std::chrono::hours(1))) {
    }
  }
}

std::shared_ptr<IListWindowThread> CListWindowThreads::CreateDeletedFilesThread(
    const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, IUserInterface::ListThreadExit onExit) {
  return Keep(std::make_shared<CThreadDeletedFiles>(m_desktop, m_manager, request, std::move(onExit)));
}

std::shared_ptr<IListWindowThread> CListWindowThreads::CreateFileVersionsThread(const CHVXReqShowFileVersions& request,
                                                                                IUserInterface::ListThreadExit onExit) {
  return Keep(std::make_shared<CThreadFileVersions>(m_desktop, m_manager, m_launcher, request, std::move(onExit)));
}

std::shared_ptr<IListWindowThread> CListWindowThreads::Keep(std::shared_ptr<CThreadDlgBaseList> thread) {
  // Release takes m_lock itself, so it has to run before the lock below: std::mutex is not
  // recursive.
  Release();
  std::lock_guard<std::mutex> lock(m_lock);
  m_threads.push_back(thread);
  return thread;
}

std::size_t CListWindowThreads::Release() {
  // Declared outside the locked block: the ended threads' destructors, which join, run on return
  // with m_lock free.
  std::vector<std::shared_ptr<CThreadDlgBaseList>> ended;
  std::size_t left = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::shared_ptr<CThreadDlgBaseList>> running;
    // A use count of 1 is the list's own reference. While the manager holds one too the count is
    // 2, and the thread stays in the list even if it has ended.
    for (auto& thread : m_threads) {
      // A thread never resumed counts as ended only once the manager dropped it.
      const bool unused = thread.use_count() == 1;
      (thread->WaitForEnd(std::chrono::milliseconds(0)) && unused ? ended : running).push_back(std::move(thread));
    }
    m_threads.swap(running);
    left = m_threads.size();
  }
  return left;
}

}  // namespace HVXUi
