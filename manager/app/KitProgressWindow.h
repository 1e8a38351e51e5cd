#pragma once
// The progress window of a copy, move or upload job as the kit's progress dialog (1011), on a
// user-interface thread of its own: its title says the operation, its lines from where to where, its bar
// follows the job's operation (ProgressWindow::SetOperation), and its Cancel cancels the job. The dialog
// closes when the job's operation ends or the person cancels.
//
// The dialog watches a stand-in operation instead of the job's own, which the job begins and ends
// itself: the stand-in completes when the window closes, aborts by cancelling the job, and reads the
// job's progress. The job shows its own failures, so the stand-in never fails (a cancel ends it as an
// abort, which the dialog does not report).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "manager/core/UserInterface.h"
#include "ui/kit/UiThread.h"

namespace UiKit {
class Desktop;
class Dialog;
}  // namespace UiKit

namespace HVXUi {

class KitProgressWindow final : public ProgressWindow, private UiKit::UiThread::Handler {
 public:
  // Shows the window and returns once it is there (GetWindow names it). The desktop must outlive the
  // window. Throws ExInternalError (reason 1) when the thread cannot start.
  static std::shared_ptr<KitProgressWindow> Show(UiKit::Desktop& desktop, const std::wstring& operation,
                                                 const std::wstring& from, const std::wstring& to,
                                                 std::atomic<int>* runningCounter);
  // Closes the window and ends its thread.
  ~KitProgressWindow() override;

  KitProgressWindow(UiKit::Desktop& desktop, const std::wstring& operation, const std::wstring& from,
                    const std::wstring& to, std::atomic<int>* runningCounter);

 protected:
  void OnClosed() override;

 private:
  class Watch;

  void OnStart() override;
  void OnMessage(const UiKit::Message& /*message*/) override {}
  void OnExit() override;

  UiKit::Desktop& m_desktop;
  const std::shared_ptr<Watch> m_watch;
  std::mutex m_lock;
  std::condition_variable m_shown;
  bool m_started = false;                   // guarded by m_lock: the thread made (or failed to make) the dialog
  std::shared_ptr<UiKit::Dialog> m_dialog;  // the thread's
  UiKit::UiThread m_thread;                 // last: ends before the members it uses
};

}  // namespace HVXUi
