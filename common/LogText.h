#pragma once
// Log text files: every log of the system (the synchronization and debug logs, the read-only view of the
// service's log, the web API request log, the change logs of the sync engine) appends its records through
// a LogText, which also keeps the newest records in memory for the log windows.
//
// File format, shared by writers and readers, also across processes:
// - UTF-8 without a byte-order mark or header; records are only ever appended.
// - A record is the normalized text of one Write followed by CR LF. Inside a record every line break is
//   CR LF and every further line begins with one space, so a record boundary is a line break followed by a
//   byte that is not a space. An empty record is a bare CR LF.
// - A record holds no other control character but the tab, which it keeps as it was written: each is
//   written in its visible form (common/VisibleText.h), so the text of a record never acts on the terminal
//   or viewer that shows it. Records of files written before held them as they were; reading turns them
//   into the same visible forms.
// - The index file (the log's path followed by ".idx") holds exactly 8 bytes at offset 0: the signed 64-bit
//   little-endian offset at which the newest maxLines records begin. It is rewritten in place; an empty or
//   missing index means no offset is known.
//
// Lines that carry the debug level field (IsDebugLogLine) go to the file but never into memory. When the
// memory is full, errors and warnings outlast information lines (up to half of the memory).
//
// Threads: one or more threads write; user-interface threads call GetText, GetTextLength, ClearLines,
// Clear and Refresh. Write, Clear and Refresh are serialized among themselves, so records of several
// threads never interleave in the file.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "common/File.h"

namespace Common {

// Failure of a log file operation.
class ExLogError final : public ExceptionImpl<ExLogError, Exception> {
 public:
  enum Code {
    ClearReadOnly = 0,  // Clear was called on a read-only log
    DeleteFailed = 1,   // the log file could not be deleted
  };

  explicit ExLogError(int code) : m_code(code) {}
  int GetCode() const { return m_code; }
  const char* what() const noexcept override { return "ExLogError"; }

 private:
  int m_code;
};

// What producers write lines through.
class ILogText {
 public:
  virtual void Write(const std::wstring& line) = 0;
  virtual ~ILogText() = default;
};

class LogText final : public ILogText {
 public:
  enum Flags : int {
    // Load the newest records when the file is opened, and keep the index file.
    KeepLines = 1,
    // A viewer of a log that someone else writes: the file is opened for reading only, Clear is refused,
    // and only complete records (ended by CR LF) are taken, so a record caught half-written is read again
    // once it is complete.
    ReadOnly = 2,
  };

  // Opens the log; a failure to open is not reported (the next Write or Refresh tries again).
  // maxLines: how many of the newest records stay in memory (0: none, and no index is written).
  LogText(const std::wstring& path, int flags, std::uint32_t maxLines);
  ~LogText() override;
  LogText(const LogText&) = delete;
  LogText& operator=(const LogText&) = delete;

  // Appends one record; failures are not reported (the record then stays in memory only).
  void Write(const std::wstring& line) override;
  // Appends the records in their order, with the same bytes in the file and the index as a Write of each
  // would leave, but with one write of the file and at most one of the index for all of them: a writer
  // that has several records at hand pays the system calls once.
  void WriteRecords(std::span<const std::wstring> lines);

  // The sum over the held records of their length plus 2.
  std::size_t GetTextLength() const;
  // Appends each held record followed by CR LF.
  void GetText(std::wstring& text) const;
  // Empties the held records (not the offsets behind the index).
  void ClearLines();
  // Empties the log, file and index included. Throws ExLogError: ClearReadOnly for a read-only log,
  // DeleteFailed when the file cannot be deleted (the log is reopened and stays usable).
  void Clear();
  // Reads the records that another writer appended since the last read. Returns whether records were read
  // into memory since the last call (loading at open counts), and clears that flag. A failure to read
  // (ExFile) propagates.
  bool Refresh();

  // The record as it goes to the file, without its final CR LF: CRs dropped, leading spaces dropped, every
  // LF turned into CR LF followed by one space (an empty line becomes a line of one space), a tab kept, and
  // every other control character in its visible form (common/VisibleText.h).
  static std::wstring NormalizeLine(const std::wstring& line);
  // A record read from a file, as it is held in memory: its line breaks as CR LF, its tabs as they are,
  // every other control character, and every byte that is not UTF-8, in its visible form. So a record that
  // an older writer left with control characters in it reads as the writers write it now.
  static std::wstring VisibleRecord(const std::string& utf8);

 private:
  // All of these need m_fileMutex held.
  bool Open();
  bool OpenIndex();
  // A writer ended in the middle of a record (killed, or the system went down) left it without its CR LF,
  // and the next record would run on in the same line: a writer ends such a record before it appends.
  bool EndCutRecord();
  // Reads the records from `offset` to the end of the file; false when the offset is no record start.
  // insideRecord: the offset may lie inside a record, which is passed over; reading begins at the next.
  bool ReadFrom(std::int64_t offset, bool insideRecord = false);
  // Takes one record that was read; true when it went into memory.
  bool AddLine(const std::string& utf8, std::int64_t offset);
  // A viewer that finds a continuation line where it expected a new record took the record before it while
  // its writer was still writing it: drops that record and reads again from its start.
  bool ReadAgainFromLastRecord();
  void WriteIndex();

  // Need m_linesMutex held.
  void AppendLine(std::wstring line, std::int64_t offset);
  // Keeps `keep` held lines: the newest, and the newest of the older errors and warnings
  // (IsErrorOrWarningLogLine) in room of up to half of maxLines.
  void TrimLines(std::size_t keep);

  // Constant after construction.
  const std::wstring m_path;
  const std::uint32_t m_maxLines;
  const int m_flags;

  // Serializes Write, Clear, Refresh and opening; taken before the two mutexes below.
  std::mutex m_fileMutex;
  // Guarded by m_fileMutex.
  std::shared_ptr<File> m_logFile;      // null while closed
  std::shared_ptr<File> m_indexFile;    // null while closed
  std::int64_t m_writeOffset = 0;       // where the next record starts; for a writer, the file's length
  std::int64_t m_lastRecordStart = -1;  // the start of the last record read, -1 when none
  bool m_lastRecordHeld = false;        // whether that record went into memory

  std::mutex m_stateMutex;
  // Guarded by m_stateMutex.
  bool m_hasNewLines = false;

  mutable std::recursive_mutex m_linesMutex;
  // Guarded by m_linesMutex; oldest first. The offsets always describe exactly the newest maxLines
  // records; the lines are trimmed in steps of 100, and may keep older errors and warnings (TrimLines).
  std::deque<std::wstring> m_lines;
  std::deque<std::int64_t> m_lineOffsets;
};

// Writes "[" + the current local time ("%04d-%02d-%02d %02d:%02d:%02d") + "] " + text, when a log is set.
void LogLineNow(const std::shared_ptr<ILogText>& log, const std::wstring& text);
// The same with a given UTC time, shown in local time; a time that local time cannot hold (before 1970) is
// shown in UTC.
void LogLineAt(const std::shared_ptr<ILogText>& log, const DateTime& utcTime, const std::wstring& text);

}  // namespace Common
