#pragma once
// Shell change notices for paths, collected and sent from a thread of their own once a second: a burst of
// changes becomes at most one notice per path and second, and whoever queues (the notification listener)
// never waits for the shell.
//
// Per path the latest event wins. A flush sends the pending notices in ascending order of the path text,
// as SHCNF_PATHW | SHCNF_FLUSHNOWAIT. Paths are exact texts: two spellings are two notices. What is queued
// after the last flush when the updater is destroyed is dropped.
//
// Threads: Queue and Flush from any thread; the lock is never held while the shell is notified.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/com/ChangeNotify.h"

class CSHChangeNotifyUpdater {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval{1000};

  // Starts the thread, which flushes every `interval`.
  explicit CSHChangeNotifyUpdater(std::chrono::milliseconds interval = kFlushInterval);
  // Stops and joins the thread; a pause in progress is cut short.
  ~CSHChangeNotifyUpdater();
  CSHChangeNotifyUpdater(const CSHChangeNotifyUpdater&) = delete;
  CSHChangeNotifyUpdater& operator=(const CSHChangeNotifyUpdater&) = delete;

  // Sets the pending event of `path`, replacing an earlier one. Returns at once.
  void Queue(Com::LONG event, const std::wstring& path);
  // Sends what is pending now (the thread's step).
  void Flush();

 private:
  void Run();

  const std::chrono::milliseconds m_interval;

  std::mutex m_lock;
  std::condition_variable m_stopRequested;
  // Guarded by m_lock.
  std::map<std::wstring, Com::LONG> m_pending;
  bool m_stop = false;

  std::thread m_thread;  // last: starts once the members above exist
};
