#pragma once
// The live connection on which the manager pushes its notifications to a shell library: a thread that
// opens a notification connection (command 2) on the manager's pipe, reads one notification after the
// other and hands each to the derived client. When the connection fails (no manager, a manager that
// stopped, a message that cannot be read, a handler that throws) it pauses one second and connects again,
// for as long as it runs. It never starts the manager.
//
// The derived client calls Start once its own members exist, and Stop then WaitForEnd before they go
// (in its destructor). Stop ends the thread at once: a pause is cut short and a read in progress is
// aborted. The thread ends by returning and is joined; nothing is killed.
//
// Threads: Start, Stop and WaitForEnd from the owner's thread (Stop also from any other). OnNotification
// runs on the listener thread with no lock of the listener held.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/messages/RequestBase.h"

class CNamedPipeConnector;

class CHVXPipeClientNotifications {
 public:
  // The pause after a failed turn before the next connection attempt.
  static constexpr std::chrono::milliseconds kReconnectPause{1000};

  explicit CHVXPipeClientNotifications(std::wstring pipeName,
                                       std::chrono::milliseconds reconnectPause = kReconnectPause);
  // The derived destructor must have stopped and waited for the thread.
  virtual ~CHVXPipeClientNotifications();
  CHVXPipeClientNotifications(const CHVXPipeClientNotifications&) = delete;
  CHVXPipeClientNotifications& operator=(const CHVXPipeClientNotifications&) = delete;

  // Starts the listener thread. Never throws: a thread that cannot be created is reported on standard
  // error, and the library then goes without notifications.
  void Start();
  // Asks the listener to end: sets the stop flag and aborts a read on the current connection.
  void Stop();
  // Waits until the listener thread has returned (at once when none was started).
  void WaitForEnd();

 protected:
  // One notification; an exception that leaves it ends the connection like a failed read.
  virtual void OnNotification(const CHVXRequestBase& notification) = 0;

 private:
  void Listen();
  // Connects, reads the handshake and reads notifications until the connection fails.
  void Serve();
  // Waits the reconnect pause; false when Stop came meanwhile.
  bool PauseUnlessStopped();
  void DropConnection();

  const std::wstring m_pipeName;
  const std::chrono::milliseconds m_reconnectPause;

  std::mutex m_lock;
  std::condition_variable m_stopRequested;
  // Guarded by m_lock.
  std::shared_ptr<CNamedPipeConnector> m_connection;
  bool m_stop = false;

  std::thread m_thread;  // owner's thread only
};
