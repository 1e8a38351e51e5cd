#pragma once
// The libraries' progress dialogs: a worker thread does the long work while the dialog runs modally on the
// calling thread through the UI service (Com::RunProgressDialog), a loop with a timer. The worker never
// touches the dialog: it posts commands (a status, a position of the progress control) that the dialog's
// thread runs at its next tick, and it reads whether Cancel was pressed. The dialog ends when the worker
// has returned: with IDCANCEL when Cancel was pressed, IDOK otherwise. Run returns only once the worker
// has ended, whatever way the dialog ended.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/com/UiService.h"

namespace NSEKit {

class ProgressWorker {
 public:
  using Command = std::function<void(Com::ProgressWindow& window)>;

  // Whether Cancel was pressed: the work should stop at its next step.
  bool Cancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  // Runs `command` on the dialog's thread, at its next tick, in the order posted.
  void Post(Command command);
  void PostStatus(const std::wstring& status);
  void PostRange(std::int64_t low, std::int64_t high);
  void PostPosition(std::int64_t position);

 private:
  friend class ProgressRunner;
  std::vector<Command> Take();

  std::atomic<bool> m_cancelled{false};
  std::mutex m_lock;
  std::vector<Command> m_posted;  // guarded by m_lock
};

class ProgressRunner final : public Com::ProgressDialog {
 public:
  using Work = std::function<void(ProgressWorker& worker)>;

  ProgressRunner(std::wstring title, Work work, std::chrono::milliseconds period = std::chrono::milliseconds(100));
  ~ProgressRunner() override;
  ProgressRunner(const ProgressRunner&) = delete;
  ProgressRunner& operator=(const ProgressRunner&) = delete;

  // Shows the dialog until the worker has returned; IDOK, or IDCANCEL after Cancel. Once per runner.
  int Run();

  std::wstring Title() const override { return m_title; }
  void OnInitDialog(Com::ProgressWindow& window) override;
  void OnTimer(Com::ProgressWindow& window) override;
  void OnCancel(Com::ProgressWindow& window) override;
  std::chrono::milliseconds TimerPeriod() const override { return m_period; }

 private:
  void Join();

  const std::wstring m_title;
  const Work m_work;
  const std::chrono::milliseconds m_period;
  ProgressWorker m_worker;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace NSEKit
