#pragma once
// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), the stand-in for a console control
// handler: they call the program's stop on a thread of their own. The signal handler only wakes that
// thread, so nothing that is not safe in a signal handler ever runs in one.

#include <functional>
#include <thread>

#include "platform/UniqueFd.h"

namespace Platform {

class StopSignals {
 public:
  // From now on each of the signals calls `onStop` on the watcher's thread (a signal repeated while the
  // call runs is taken once more after it). `onWatcherStart`, when given, runs first on that thread (the
  // program's crash handler, say). Throws std::system_error when the thread or its pipe cannot be made.
  // One at a time in a process.
  explicit StopSignals(std::function<void()> onStop, std::function<void()> onWatcherStart = {});
  // Puts the signals' previous handling back, then ends the watcher.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch(const std::function<void()>& onWatcherStart);

  const std::function<void()> m_onStop;
  UniqueFd m_wakeRead;   // read by the watcher
  UniqueFd m_wakeWrite;  // written by the handler
  UniqueFd m_endRead;    // ends the watcher
  UniqueFd m_endWrite;
  std::thread m_watcher;
};

}  // namespace Platform
