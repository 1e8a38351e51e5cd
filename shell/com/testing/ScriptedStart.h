#pragma once
// A manager start and the pauses around it, played by a test for a shell client: starts are counted,
// pauses are recorded and take no time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace ShellTesting {

class ScriptedStart {
 public:
  using Pauses = std::vector<std::chrono::milliseconds>;

  // The client's start of the manager: counts the call and answers what `start` answers.
  std::function<bool()> Start(std::function<bool()> start) {
    return [this, start = std::move(start)] {
      ++m_starts;
      return start();
    };
  }
  // The client's pause: recorded, and `onPause` runs with the number of pauses so far; never cut short.
  std::function<bool(std::chrono::milliseconds)> Pause(std::function<void(std::size_t)> onPause = {}) {
    return [this, onPause = std::move(onPause)](std::chrono::milliseconds pause) {
      std::size_t count = 0;
      {
        std::lock_guard lock(m_lock);
        m_pauses.push_back(pause);
        count = m_pauses.size();
      }
      if (onPause) {
        onPause(count);
      }
      return true;
    };
  }

  int Starts() const { return m_starts; }
  void ResetStarts() { m_starts = 0; }
  Pauses RecordedPauses() const {
    std::lock_guard lock(m_lock);
    return m_pauses;
  }
  void ClearPauses() {
    std::lock_guard lock(m_lock);
    m_pauses.clear();
  }

 private:
  std::atomic<int> m_starts{0};
  mutable std::mutex m_lock;
  Pauses m_pauses;  // guarded by m_lock
};

}  // namespace ShellTesting
