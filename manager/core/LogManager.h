#pragma once
// The manager's log. Every event of the manager, the sync engine and the other deliverables ends here.
//
// Producers (the sync engine's threads, the pipe connection threads) hand events to Write, which only
// queues them: a caller never waits for a file, a string table lookup or formatting. One writer thread
// per log formats and writes. The log window reads the newest lines kept in memory (GetText), polls for
// news (HasChanged) and can clear the lines or the whole log.
//
// LogManager is the part that every edition shares; an edition's subclass decides what queuing, opening
// and writing mean (Enqueue, Open, WritePending): the desktop edition writes its own files, the server
// edition hands events to the service program and views the log that program writes.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/DateTime.h"
#include "common/LogIssuer.h"
#include "common/LogText.h"
#include "common/Threadable.h"
#include "ipc/messages/LogEvent.h"

// What the log window uses. Calls come from the window's thread.
class ILogManagerReader {
 public:
  // Replaces `text` by the newest lines held in memory, each followed by CR LF. Before the log is open
  // `text` is left as it is.
  virtual void GetText(std::wstring& text) = 0;
  // Empties the lines held in memory; the file keeps them.
  virtual void ClearLines() = 0;
  // Whether a line reached the log since the last call (or the log was opened); the call resets it.
  virtual bool HasChanged() = 0;
  virtual ~ILogManagerReader() = default;
};

// What producers and the log window's "Clear log" use.
class ILogManagerWriter {
 public:
  // Queues the event with the issuer's name and information; any thread; never waits for a file.
  virtual void Write(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) = 0;
  // Deletes the log file and its index and empties the memory. Throws Common::ExLogError when the file
  // cannot be deleted (the log stays usable).
  virtual void Clear() = 0;
  virtual ~ILogManagerWriter() = default;
};

class ILogManager : public ILogManagerReader, public ILogManagerWriter {};

// One event waiting for the writer thread, with what Write knew when it was called.
struct LogQueueRecord {
  Common::DateTime time;  // local time of the Write
  CHVXReqLogEvent::Event event;
  std::wstring issuerName;
  std::wstring issuerInformation;
};

class LogManager : public ILogManager, protected Common::Threadable {
 public:
  ~LogManager() override;

  void GetText(std::wstring& text) override;
  void ClearLines() override;
  bool HasChanged() override;

  void Write(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) override;
  void Clear() override;

 protected:
  explicit LogManager(std::wstring mainLogPath);

  // Takes one record from Write, on the caller's thread; must not wait for a file.
  virtual void Enqueue(LogQueueRecord record) = 0;
  // Opens the logs; first thing on the writer thread. Sets mainLog (under textLock) and changed.
  virtual void Open() = 0;
  // One round of the writer thread: waits for work or for the stop request, then writes. Called again
  // and again while no stop is requested, and once more after the request, so that what was queued
  // before it still reaches the file.
  virtual void WritePending() = 0;

  // Starts the writer thread. The subclass calls it last in its constructor.
  void Start();
  // Asks the writer thread to stop, wakes it, and waits until it has written what was queued and ended.
  // The subclass calls it first in its destructor, while the thread may still call the subclass's
  // operations. Idempotent. Events written after it are not written anymore.
  void StopWriter();

  // Tells the log window that lines arrived. Any thread.
  void SetChanged() { m_changed.exchange(1); }

  // Constant after construction.
  const std::wstring m_mainLogPath;

  std::mutex m_queueLock;
  // Signalled when work is queued and when the stop is requested; bound to m_queueLock.
  std::condition_variable m_queueCondition;
  // Guarded by m_queueLock.
  bool m_stop = false;

  // Orders the writer's main-log writes against the log window's GetText, ClearLines and Clear.
  std::mutex m_textLock;
  // Guarded by m_textLock; empty until opened.
  std::shared_ptr<Common::LogText> m_mainLog;

 private:
  // The writer thread.
  void Run() override;

  // Set by the writer, read and reset by the log window.
  std::atomic<int> m_changed{0};
};
