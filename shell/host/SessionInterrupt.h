#pragma once
// The person's Ctrl-C during a browsing session (BrowseCommand.h): hvxshell raises it from the signals that
// ask a program to end (SIGINT, SIGTERM, SIGHUP: platform/StopSignals.h), and the session listens. The
// session then cancels what its command started, as the command's progress dialog's Cancel does, and ends.
//
// Threads: Raise from the signals' watcher, Listen from the session's thread; a listener runs on the
// raising thread, never after Listen has replaced it.

#include <functional>
#include <mutex>

namespace Host {

class SessionInterrupt {
 public:
  using Listener = std::function<void()>;

  // Tells the listener (each time). One raised before any listener listens is told to the next one.
  void Raise();
  // `listener` hears every later Raise, and at once one that came before any listener; an empty one stops
  // the listening. Returns once a listener that is running has returned.
  void Listen(Listener listener);

 private:
  std::mutex m_lock;
  Listener m_listener;  // guarded by m_lock, and held while it runs
  bool m_unheard = false;
};

}  // namespace Host
