#pragma once
// The signals that ask the manager to end (SIGTERM, SIGINT, SIGHUP) take the same path as a stop command on
// its pipe. The signal handler only wakes a thread of its own, which calls the stop; so nothing that is not
// safe in a signal handler ever runs in one.

#include <functional>
#include <thread>

class StopSignals {
 public:
  // From now on each of the signals calls `onStop` on the watcher's thread (a signal repeated while the
  // call runs is taken once more after it). Throws std::system_error when the thread or its pipe cannot
  // be made.
  explicit StopSignals(std::function<void()> onStop);
  // Puts the signals' previous handling back, then ends the watcher.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch();

  const std::function<void()> m_onStop;
  int m_wake[2] = {-1, -1};  // written by the handler, read by the watcher
  int m_end[2] = {-1, -1};   // ends the watcher
  std::thread m_watcher;
};
