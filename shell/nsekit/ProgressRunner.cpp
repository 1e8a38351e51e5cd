/*
 * Runs work on a thread of its own while a modal dialog shows its progress. The worker queues
 * commands under a lock, and each timer tick takes the whole queue and runs it on the dialog's
 * thread. Two atomic flags carry the rest: m_cancelled from the dialog to the worker, m_done from
 * the worker to the dialog. The destructor joins before the members go, because the thread uses
 * them through `this`.
 */
#include "shell/nsekit/ProgressRunner.h"

#include <utility>

#include "shell/com/ModuleLock.h"

namespace NSEKit {

void ProgressWorker::Post(Command command) {
  std::lock_guard lock(m_lock);
  m_posted.push_back(std::move(command));
}

void ProgressWorker::PostStatus(const std::wstring& status) {
  // The text is captured by value, as the command runs after this call may have returned.
  Post([status](Com::ProgressWindow& window) { window.SetStatus(status); });
}

void ProgressWorker::PostRange(std::int64_t low, std::int64_t high) {
  Post([low, high](Com::ProgressWindow& window) { window.SetRange(low, high); });
}

void ProgressWorker::PostPosition(std::int64_t position) {
  Post([position](Com::ProgressWindow& window) { window.SetPosition(position); });
}

std::vector<ProgressWorker::Command> ProgressWorker::Take() {
  std::lock_guard lock(m_lock);
  // Swapping the queue out lets OnTimer run the commands with the lock free, so the worker can go
  // on posting meanwhile.
  return std::exchange(m_posted, {});
}

ProgressRunner::ProgressRunner(std::wstring title, Work work, std::chrono::milliseconds period)
    : m_title(std::move(title)), m_work(std::move(work)), m_period(period) {}

ProgressRunner::~ProgressRunner() { Join(); }

int ProgressRunner::Run() {
  const int result = Com::RunProgressDialog(*this);
  Join();  // a dialog that ended another way still waits for its worker
  return m_worker.Cancelled() ? Com::IDCANCEL : result;
}

void ProgressRunner::OnInitDialog(Com::ProgressWindow&) {
  if (m_thread.joinable()) {
    return;
  }
  Com::LockModule();  // the library stays while its worker runs
  m_thread = std::thread([this] {
    try {
      m_work(m_worker);
    } catch (...) {
      // The work reports its own failures; the dialog only ends.
    }
    m_done.store(true, std::memory_order_release);
    Com::UnlockModule();
  });
}

void ProgressRunner::OnTimer(Com::ProgressWindow& window) {
  // Read after Take, the flag could already cover a command posted in between, which would then be
  // lost with the dialog.
  const bool done = m_done.load(std::memory_order_acquire);  // before the commands: they are all posted then
  for (const ProgressWorker::Command& command : m_worker.Take()) {
    command(window);
  }
  if (done) {
    window.EndDialog(m_worker.Cancelled() ? Com::IDCANCEL : Com::IDOK);
  }
}

void ProgressRunner::OnCancel(Com::ProgressWindow& window) {
  // This only asks: the dialog stays until the work returns by itself. A Cancel pressed after the
  // work's last step still makes Run give IDCANCEL.
  m_worker.m_cancelled.store(true, std::memory_order_release);
  window.EnableCancel(false);
}

void ProgressRunner::Join() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

}  // namespace NSEKit
