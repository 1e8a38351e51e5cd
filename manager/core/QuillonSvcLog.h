#pragma once
// The server edition's log. The sync service writes the log file ("sync.log" in the data folder it shares
// with the manager); the manager hands its own events to the service and views that file read-only.
//
// Write only queues: the writer thread hands the queued events to the service, so a producer never waits
// for the service's pipe, however slow or absent the service is. The same thread reads what the service
// appended to the file (every 500 ms) and tells the log window. "Clear log" has the service empty its log
// (starting the service first when it is stopped) and then views the file afresh.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "manager/core/LogManager.h"

class CQuillonSvcClientManager;

class QuillonSvcLog final : public LogManager {
 public:
  // Makes sure the service runs, before Clear asks it.
  using EnsureServiceRunning = std::function<void()>;

  // Starts the writer thread, which opens the viewer. The capacity of the memory is the registry value
  // "EventsStoreCount", 5000 when it is missing or unreadable. `refreshInterval` is how often the file is
  // read for news.
  QuillonSvcLog(std::wstring mainLogPath, std::shared_ptr<CQuillonSvcClientManager> service,
                EnsureServiceRunning ensureRunning,
                std::chrono::milliseconds refreshInterval = std::chrono::milliseconds(500));
  // Hands over what was queued before, then ends the writer thread.
  ~QuillonSvcLog() override;

  // Releases the viewer, makes sure the service runs, asks it to clear its log and opens the viewer again.
  // The service's failure (ExPipe, ExErrorResponse) passes on after the viewer was opened again.
  void Clear() override;

 private:
  void Enqueue(LogQueueRecord record) override;
  void Open() override;
  void WritePending() override;

  // Opens the viewer; m_textLock held.
  void OpenLocked();

  const std::shared_ptr<CQuillonSvcClientManager> m_service;
  const EnsureServiceRunning m_ensureRunning;
  const std::chrono::milliseconds m_refreshInterval;

  // Guarded by m_queueLock; oldest first.
  std::deque<LogQueueRecord> m_pending;
};
