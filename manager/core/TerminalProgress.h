#pragma once
// The progress windows of the terminal interface. While a copy, move or upload job runs, one line of the
// terminal shows how far it has come ("Copying FROM -> TO: 45% of 10.2 MB", for the oldest job, with how
// many more run at once), changed in place every period (Common::ProgressLine); the line goes when the last
// job ends. Without a terminal nothing is shown and no thread runs.
//
// A line of its own that the interface writes meanwhile (a message) goes through WithLineCleared: the
// progress line is taken away first, and the next update puts it back below the message.
//
// Threads: windows are made, ended and dropped on any thread; one thread of its own, started with the
// first window on a terminal, updates the line until the object is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgressLine.h"
#include "manager/core/UserInterface.h"
#include "platform/Terminal.h"

namespace HVXUi {

class TerminalProgress final : public std::enable_shared_from_this<TerminalProgress> {
 public:
  // `terminalPath`: the terminal to show the line on; `period`: the time between two updates.
  TerminalProgress(std::string terminalPath, std::chrono::milliseconds period);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // A progress window whose operation's progress shows on the line from now until it closes.
  std::shared_ptr<ProgressWindow> CreateWindow(const std::wstring& operation, const std::wstring& from,
                                               const std::wstring& to, std::atomic<int>* runningCounter);

  // Runs `write`, which writes a line of its own to the terminal, with the progress line taken away.
  void WithLineCleared(const std::function<void()>& write);

 private:
  class Window;

  void Add(Window* window);
  void Remove(Window* window);
  void Run();

  const std::string m_terminalPath;
  const std::chrono::milliseconds m_period;

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::vector<Window*> m_open;                   // oldest first
  std::optional<Platform::Terminal> m_terminal;  // open while the line can show
  std::optional<Common::ProgressLine> m_line;    // with the terminal
  bool m_stop = false;
  std::thread m_thread;  // joinable once started
};

}  // namespace HVXUi
