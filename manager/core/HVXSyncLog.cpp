#include "manager/core/HVXSyncLog.h"

#include <utility>
#include <vector>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"

namespace {

constexpr wchar_t kCapacityValueName[] = L"EventsStoreCount";
constexpr DWORD kDefaultCapacity = 5000;

std::wstring ExceptionClassText(const Common::Exception& exception) { return Common::FromUtf8(exception.what()); }

}  // namespace

HVXSyncLog::HVXSyncLog(std::wstring mainLogPath, std::wstring debugLogPath)
    : HVXSyncLog(std::move(mainLogPath), std::move(debugLogPath), ExceptionClassText) {}

HVXSyncLog::HVXSyncLog(std::wstring mainLogPath, std::wstring debugLogPath, ExceptionTextFunction exceptionText)
    : LogManager(std::move(mainLogPath)),
      m_debugLogPath(std::move(debugLogPath)),
      m_exceptionText(std::move(exceptionText)) {
  GetEventTable();
  Start();
}

HVXSyncLog::~HVXSyncLog() { StopWriter(); }

void HVXSyncLog::Enqueue(LogQueueRecord record) {
  {
    std::lock_guard lock(m_queueLock);
    m_pending.push_back(std::move(record));
  }
  m_queueCondition.notify_one();
}

void HVXSyncLog::Open() {
  const DWORD capacity = CRegistryAccessor::instance()->ReadUserDword(kCapacityValueName, kDefaultCapacity);
  {
    std::lock_guard lock(m_textLock);
    m_mainLog = std::make_shared<Common::LogText>(m_mainLogPath, Common::LogText::KeepLines, capacity);
  }
  m_debugLog = std::make_shared<Common::LogText>(m_debugLogPath, 0, capacity);
  SetChanged();
}

void HVXSyncLog::WritePending() {
  std::deque<LogQueueRecord> entries;
  {
    std::unique_lock lock(m_queueLock);
    m_queueCondition.wait(lock, [this] { return m_stop || !m_pending.empty(); });
    entries.swap(m_pending);
  }
  if (entries.empty()) {
    return;
  }
  // Formatted outside every lock: the log window's reads wait only for the file writes.
  std::vector<std::wstring> mainLines;
  std::vector<std::wstring> debugLines;
  for (const LogQueueRecord& entry : entries) {
    std::wstring line = FormatLine(entry);
    (entry.event.m_level == CHVXReqLogEvent::Event::Debug ? debugLines : mainLines).push_back(std::move(line));
  }
  // All that was queued goes to each file in one write: a record's own write, seek and index write cost
  // more than its formatting when thousands of files are transferred.
  if (!mainLines.empty()) {
    {
      std::lock_guard lock(m_textLock);
      m_mainLog->WriteRecords(mainLines);
    }
    SetChanged();
  }
  m_debugLog->WriteRecords(debugLines);
}
