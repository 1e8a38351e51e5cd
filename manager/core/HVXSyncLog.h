#pragma once
// The desktop edition's log: the files "sync.log" (levels ERROR, WARNING and INFORMATION; its newest
// lines kept in memory for the log window, with an index file beside it) and "debug.log" (level DEBUG,
// written only), and the text of every event.
//
// A line is four bracketed fields and the event's text:
//   "[2014-03-29 19:13:30] [INFORMATION] [Mirror] [/home/ann/Sync] File "/a.txt" downloaded successfully."
// time (local), level, issuer name, issuer information, then the text of the event's code from the event
// table, then, for an event that carries an exception, the exception's user text (after a space, except
// after the codes that want none). The paths and the issuer's texts are names: every control character in
// them but the tab, line breaks included, is written in its visible form (common/VisibleText.h), so no name
// can put a line of its own under the record. A line break of a free text or of an exception's text becomes
// a continuation line, and LogText shows their other control characters; a tab stays a tab everywhere.
//
// Texts that come from outside (paths, a server's message, free text) are only ever filled in as
// arguments of a string-table text: a "%s" or "%n" inside them is written as it stands.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/Exception.h"
#include "manager/core/LogManager.h"

class HVXSyncLog final : public LogManager {
 public:
  // The text a user reads for an exception attached to an event.
  using ExceptionTextFunction = std::function<std::wstring(const Common::Exception&)>;

  // Starts the writer thread, which opens both logs. The capacity of the memory (and of the index) is
  // the per-user registry value "EventsStoreCount", 5000 when it is missing or unreadable.
  // The two-argument form shows an exception by its class text.
  HVXSyncLog(std::wstring mainLogPath, std::wstring debugLogPath);
  HVXSyncLog(std::wstring mainLogPath, std::wstring debugLogPath, ExceptionTextFunction exceptionText);
  // Writes what was queued before, then ends the writer thread.
  ~HVXSyncLog() override;

 private:
  // One entry of the event table: how the text of an event code is made.
  struct EventText {
    // A part of the event that fills a "%s": its path, its second path or its text; null for none.
    using Argument = std::wstring CHVXReqLogEvent::Event::*;

    bool enabled = true;
    int stringId = 0;  // 0: none
    Argument first = nullptr;
    Argument second = nullptr;

    // Appends the text of an enabled entry for the event.
    void Format(const CHVXReqLogEvent::Event& event, std::wstring& line) const;
  };
  using EventTable = std::map<int, EventText>;

  void Enqueue(LogQueueRecord record) override;
  void Open() override;
  void WritePending() override;

  // The whole line of one record.
  std::wstring FormatLine(const LogQueueRecord& entry) const;
  // The four bracketed fields, each followed by a space.
  static std::wstring FormatHeader(const LogQueueRecord& entry);
  // Appends the text of the event's code; returns whether an exception text that follows wants a space
  // before it.
  static bool AppendEventText(const CHVXReqLogEvent::Event& event, std::wstring& line);

  // The process-wide table, built on first use.
  static const EventTable& GetEventTable();
  static EventTable BuildEventTable();

  // Constant after construction.
  const std::wstring m_debugLogPath;
  const ExceptionTextFunction m_exceptionText;

  // Guarded by m_queueLock; oldest first.
  std::deque<LogQueueRecord> m_pending;

  // Only the writer thread uses it, outside m_textLock: the log window never reads the debug log.
  std::shared_ptr<Common::LogText> m_debugLog;
};
