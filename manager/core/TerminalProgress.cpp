/*
 * Keeps a list of open progress windows and redraws one terminal line from the front one on a
 * background thread. Each window enters the list when constructed and leaves it when closed or
 * destroyed. The list, the terminal and the line share one mutex, which the thread gives up only
 * while it waits, so a listed window cannot go away while it is being read.
 */
#include "manager/core/TerminalProgress.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace HVXUi {

class TerminalProgress::Window final : public ProgressWindow {
 public:
  Window(std::shared_ptr<TerminalProgress> owner, const std::wstring& operation, const std::wstring& from,
         const std::wstring& to, std::atomic<int>* runningCounter)
      : ProgressWindow(operation, from, to, runningCounter), m_owner(std::move(owner)) {
    m_owner->Add(this);
  }
  // Finds nothing if OnClosed already took the window out; otherwise it waits here until Run has
  // stopped reading it.
  ~Window() override { m_owner->Remove(this); }

 protected:
  void OnClosed() override { m_owner->Remove(this); }

 private:
  const std::shared_ptr<TerminalProgress> m_owner;
};

TerminalProgress::TerminalProgress(std::string terminalPath, std::chrono::milliseconds period)
    : m_terminalPath(std::move(terminalPath)), m_period(period) {}

TerminalProgress::~TerminalProgress() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock so that Run cannot miss the wake-up between testing its condition and
    // sleeping.
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) {
    m_thread.join();
  }
  if (m_line) {
    m_line->Clear();
  }
}

std::shared_ptr<ProgressWindow> TerminalProgress::CreateWindow(const std::wstring& operation, const std::wstring& from,
                                                               const std::wstring& to,
                                                               std::atomic<int>* runningCounter) {
  return std::make_shared<Window>(shared_from_this(), operation, from, to, runningCounter);
}

// `write` runs with m_lock held, so it must not open or close a progress window or call this
// again: that would deadlock.
void TerminalProgress::WithLineCleared(const std::function<void()>& write) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_line) {
    m_line->Clear();
  }
  write();
}

void TerminalProgress::Add(Window* window) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_open.push_back(window);
  if (!m_thread.joinable() && !m_stop) {
    // Only a terminal shows progress: a file or a pipe would keep every step of it.
    m_terminal.emplace(m_terminalPath);
    // The window stays listed and no thread starts, so the next window added tries the terminal
    // again.
    if (!m_terminal->IsOpen()) {
      m_terminal.reset();
      return;
    }
    m_line.emplace([this](const std::string& bytes) { m_terminal->Write(bytes); }, m_terminal->Columns());
    m_thread = std::thread([this] { Run(); });
  }
  m_changed.notify_all();
}

void TerminalProgress::Remove(Window* window) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = std::find(m_open.begin(), m_open.end(), window);
  if (found == m_open.end()) {
    return;
  }
  m_open.erase(found);
  if (m_open.empty() && m_line) {
    m_line->Clear();
  }
}

void TerminalProgress::Run() {
  Platform::SetCurrentThreadName("progress");
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stop) {
    if (m_open.empty()) {
      m_changed.wait(lock, [this] { return m_stop || !m_open.empty(); });
      continue;
    }
    const Window& first = *m_open.front();
    const Common::Progress progress = first.GetProgress();
    std::wstring amount = Common::ProgressAmount(progress.done, progress.total);
    // With three windows open, "45% of 10.2 MB" becomes "45% of 10.2 MB (and 2 more jobs)".
    if (m_open.size() > 1) {
      amount += (amount.empty() ? L"" : L" ") + std::wstring(L"(and ") + std::to_wstring(m_open.size() - 1) +
                (m_open.size() == 2 ? L" more job)" : L" more jobs)");
    }
    m_line->Show(first.GetOperation() + L" " + first.GetFrom() + L" -> " + first.GetTo(), amount);
    // Only a stop cuts this wait short; an added window shows at the next period.
    m_changed.wait_for(lock, m_period, [this] { return m_stop; });
  }
}

}  // namespace HVXUi
