/*
 * Hands the manager's events to the sync service and watches the log file for news. Enqueue fills
 * m_pending under m_queueLock; WritePending, on the writer thread, empties it, sends the events
 * and then refreshes the viewer. The viewer m_mainLog is opened, refreshed and released under
 * m_textLock, so Clear and the writer thread take turns.
 */
#include "manager/core/QuillonSvcLog.h"

#include <utility>

#include "ipc/RegistryAccessor.h"
#include "manager/core/QuillonSvcClientManager.h"

namespace {

constexpr wchar_t kCapacityValueName[] = L"EventsStoreCount";
constexpr DWORD kDefaultCapacity = 5000;

}  // namespace

QuillonSvcLog::QuillonSvcLog(std::wstring mainLogPath, std::shared_ptr<CQuillonSvcClientManager> service,
                             EnsureServiceRunning ensureRunning, std::chrono::milliseconds refreshInterval)
    : LogManager(std::move(mainLogPath)),
      m_service(std::move(service)),
      m_ensureRunning(std::move(ensureRunning)),
      m_refreshInterval(refreshInterval) {
  // Comes after the member initializers because the thread calls this class's overrides, which use
  // those members.
  Start();
}

// The thread still needs WritePending and m_pending, which are gone once this destructor ends.
QuillonSvcLog::~QuillonSvcLog() { StopWriter(); }

void QuillonSvcLog::Enqueue(LogQueueRecord record) {
  {
    std::lock_guard lock(m_queueLock);
    m_pending.push_back(std::move(record));
  }
  m_queueCondition.notify_one();
}

void QuillonSvcLog::Open() {
  std::lock_guard lock(m_textLock);
  OpenLocked();
}

void QuillonSvcLog::OpenLocked() {
  const DWORD capacity = CRegistryAccessor::instance()->ReadUserDword(kCapacityValueName, kDefaultCapacity);
  m_mainLog = std::make_shared<Common::LogText>(m_mainLogPath, Common::LogText::KeepLines | Common::LogText::ReadOnly,
                                                capacity);
  SetChanged();
}

void QuillonSvcLog::WritePending() {
  std::deque<LogQueueRecord> entries;
  {
    std::unique_lock lock(m_queueLock);
    m_queueCondition.wait_for(lock, m_refreshInterval, [this] { return m_stop || !m_pending.empty(); });
    // Taking the whole queue at once lets the pipe calls below run without the lock that Enqueue
    // needs. After a time-out the queue is empty and only the refresh remains.
    entries.swap(m_pending);
  }
  for (const LogQueueRecord& entry : entries) {
    // Hides its failures: a service that is not running loses the event, as it would lose it anyway.
    m_service->LogEvent(entry.event, entry.issuerName, entry.issuerInformation);
  }
  bool appended = false;
  {
    std::lock_guard lock(m_textLock);
    try {
      appended = m_mainLog && m_mainLog->Refresh();
    } catch (const std::exception&) {
      // The file cannot be read now; the next round tries again.
    }
  }
  if (appended) {
    SetChanged();
  }
}

void QuillonSvcLog::Clear() {
  std::lock_guard lock(m_textLock);
  m_mainLog.reset();
  try {
    if (m_ensureRunning) {
      m_ensureRunning();
    }
    m_service->ClearLog();
  } catch (const std::exception&) {
    // Without this a failed clear would leave m_mainLog null, and WritePending would skip its
    // refresh.
    OpenLocked();
    throw;
  }
  OpenLocked();
}
