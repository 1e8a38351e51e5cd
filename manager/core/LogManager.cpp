#include "manager/core/LogManager.h"

#include <stdexcept>
#include <utility>

namespace {

constexpr char kWriterThreadName[] = "log-writer";

// The time of an event as the log shows it: local time, or UTC for an instant local time cannot hold,
// so that Write never throws for the clock's sake.
Common::DateTime EventTime() {
  try {
    return Common::DateTime::LocalNow();
  } catch (const std::out_of_range&) {
    return Common::DateTime::UniversalNow();
  }
}

}  // namespace

LogManager::LogManager(std::wstring mainLogPath) : m_mainLogPath(std::move(mainLogPath)) {}

// The subclass has stopped the writer already: its thread calls the subclass's operations.
LogManager::~LogManager() = default;

void LogManager::Write(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  Enqueue(LogQueueRecord{EventTime(), event, issuer.GetName(), issuer.GetInformation()});
}

void LogManager::GetText(std::wstring& text) {
  std::lock_guard lock(m_textLock);
  if (!m_mainLog) {
    return;
  }
  text.clear();
  text.reserve(m_mainLog->GetTextLength());
  m_mainLog->GetText(text);
}

void LogManager::ClearLines() {
  std::lock_guard lock(m_textLock);
  if (m_mainLog) {
    m_mainLog->ClearLines();
  }
}

void LogManager::Clear() {
  std::lock_guard lock(m_textLock);
  if (m_mainLog) {
    m_mainLog->Clear();
  }
}

bool LogManager::HasChanged() { return m_changed.exchange(0) != 0; }

void LogManager::Start() { Common::Threadable::Start(kWriterThreadName); }

void LogManager::StopWriter() {
  {
    std::lock_guard lock(m_queueLock);
    m_stop = true;
  }
  m_queueCondition.notify_all();
  // Not bounded: the thread uses this object until it ends, and it only ever waits for the queue or
  // for a file write.
  JoinThread();
}

void LogManager::Run() {
  Open();
  for (;;) {
    bool stopping;
    {
      std::lock_guard lock(m_queueLock);
      stopping = m_stop;
    }
    // The round after the stop request was seen takes everything queued before it.
    WritePending();
    if (stopping) {
      return;
    }
  }
}
