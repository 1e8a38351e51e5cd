#include "common/LogText.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/FileUtils.h"
#include "common/LogIssuer.h"
#include "common/Text.h"
#include "common/VisibleText.h"

namespace Common {
namespace {

// Open flags of the files (see File::Flags). A log is the user's business, wherever it is kept: what a writer
// creates is the user's alone.
constexpr unsigned kWriterFlags =
    File::ReadAccess | File::WriteAccess | File::OpenAlways | File::ShareRead | File::OwnerOnly;  // 0x143, owner only
constexpr unsigned kViewerFlags = File::ReadAccess | File::OpenAlways | File::ShareRead | File::ShareWrite;  // 0x341
constexpr unsigned kIndexFlags = kWriterFlags;

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kTrimStep = 100;

std::wstring IndexPath(const std::wstring& logPath) { return logPath + L".idx"; }

// A record keeps its tabs as they were written; every other control character is shown.
bool ShownInRecord(wchar_t c) { return c != L'\t' && IsControlCharacter(c); }

void AppendToRecord(std::wstring& out, wchar_t c) {
  if (c == L'\t') {
    out += c;
  } else {
    AppendVisible(out, c);
  }
}

}  // namespace

LogText::LogText(const std::wstring& path, int flags, std::uint32_t maxLines)
    : m_path(path), m_maxLines(maxLines), m_flags(flags) {
  std::lock_guard fileLock(m_fileMutex);
  Open();
}

LogText::~LogText() = default;

std::wstring LogText::NormalizeLine(const std::wstring& line) {
  // Most records are one line that starts with its text: already in their normal form.
  if (line.empty() || (line.front() != L' ' && std::none_of(line.begin(), line.end(), ShownInRecord))) {
    return line;
  }
  enum { Start, InLine, AfterBreak } state = Start;
  std::wstring out;
  out.reserve(line.size() + 32);
  for (wchar_t c : line) {
    if (c == L'\r') {
      continue;
    }
    if (state == Start) {
      if (c == L' ') {
        continue;
      }
      state = InLine;
    }
    if (state == InLine) {
      if (c == L'\n') {
        out += L"\r\n";
        state = AfterBreak;
      } else {
        AppendToRecord(out, c);
      }
      continue;
    }
    // After a break every line must begin with a space, or a reader would take it for a new record.
    if (c == L'\n') {
      out += L" \r\n";
    } else {
      if (c != L' ') {
        out += L' ';
      }
      AppendToRecord(out, c);
      state = InLine;
    }
  }
  if (state == AfterBreak) {
    out += L' ';
  }
  return out;
}

void LogText::Write(const std::wstring& line) { WriteRecords(std::span<const std::wstring>(&line, 1)); }

void LogText::WriteRecords(std::span<const std::wstring> lines) {
  if (lines.empty()) {
    return;
  }
  // Normalized and converted outside the lock: a reader of the held lines waits only for the file's write.
  struct Record {
    std::wstring normalized;
    bool debug;
    std::int64_t length;  // its bytes in the file, CR LF included; 0 when it cannot be converted
  };
  std::vector<Record> records;
  records.reserve(lines.size());
  std::string bytes;
  for (const std::wstring& line : lines) {
    Record record{NormalizeLine(line), IsDebugLogLine(line), 0};
    try {
      const std::size_t before = bytes.size();
      bytes += ToUtf8(record.normalized);
      bytes += "\r\n";
      record.length = static_cast<std::int64_t>(bytes.size() - before);
    } catch (const std::exception&) {
      // Not written, as a record the file cannot take; it is still held in memory.
    }
    records.push_back(std::move(record));
  }

  std::lock_guard fileLock(m_fileMutex);
  bool open = Open();
  if (open) {
    // Append at the real end of the file, asked for before every write: a read may have moved the position,
    // and another process (a second writer, a shell's ">>") may have appended since our last record.
    try {
      m_writeOffset = static_cast<std::int64_t>(m_logFile->Seek(0, 2));
    } catch (const std::exception&) {
      m_logFile.reset();
      open = false;
    }
  }
  bool held = false;
  {
    std::lock_guard linesLock(m_linesMutex);
    std::int64_t offset = m_writeOffset;
    for (Record& record : records) {
      if (!record.debug) {
        AppendLine(std::move(record.normalized), offset);
        held = true;
      }
      offset += record.length;
    }
  }
  if (!open || bytes.empty()) {
    return;  // the records stay in memory only
  }
  try {
    m_logFile->Write(bytes.data(), bytes.size());
    m_writeOffset += static_cast<std::int64_t>(bytes.size());
    if (held) {
      WriteIndex();
    }
  } catch (const ExSystemError&) {
    m_logFile.reset();  // the next Write reopens
  } catch (const std::exception&) {
  }
}

void LogText::WriteIndex() {
  std::lock_guard lines(m_linesMutex);
  // Once memory is full, every record that goes into memory moves the index on.
  if (m_maxLines == 0 || m_lineOffsets.size() != m_maxLines || !OpenIndex()) {
    return;
  }
  const auto offset = static_cast<std::uint64_t>(m_lineOffsets.front());
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(offset >> (8 * i));
  }
  try {
    m_indexFile->WriteAt(bytes, sizeof bytes, 0);
  } catch (const std::exception&) {
    m_indexFile.reset();  // tried again on the next write
  }
}

void LogText::AppendLine(std::wstring line, std::int64_t offset) {
  m_lines.push_back(std::move(line));
  m_lineOffsets.push_back(offset);
  if (m_lines.size() > m_maxLines) {
    const std::size_t keep = m_maxLines > kTrimStep ? m_maxLines - kTrimStep : 0;
    TrimLines(keep);
  }
  if (m_lineOffsets.size() > m_maxLines) {
    m_lineOffsets.erase(m_lineOffsets.begin(), m_lineOffsets.end() - static_cast<std::ptrdiff_t>(m_maxLines));
  }
}

void LogText::TrimLines(std::size_t keep) {
  // The newest lines stay, but room for up to half the memory is held for the errors and warnings among
  // the older ones: a few thousand information lines would otherwise push out the errors that the tray
  // tells the person to look for in the log window.
  const std::size_t errorRoom = m_maxLines / 2;
  std::size_t olderErrors =
      static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), IsErrorOrWarningLogLine));
  std::size_t errors = 0;
  std::deque<std::wstring> kept;
  for (auto line = m_lines.rbegin(); line != m_lines.rend() && kept.size() < keep; ++line) {
    if (IsErrorOrWarningLogLine(*line)) {
      --olderErrors;
      ++errors;
      kept.push_front(std::move(*line));
      continue;
    }
    const std::size_t reserved = std::min(errors < errorRoom ? errorRoom - errors : 0, olderErrors);
    if (keep - kept.size() > reserved) kept.push_front(std::move(*line));
  }
  m_lines = std::move(kept);
}

std::size_t LogText::GetTextLength() const {
  std::lock_guard lines(m_linesMutex);
  std::size_t length = 0;
  for (const std::wstring& line : m_lines) {
    length += line.size() + 2;
  }
  return length;
}

void LogText::GetText(std::wstring& text) const {
  std::lock_guard lines(m_linesMutex);
  for (const std::wstring& line : m_lines) {
    text += line;
    text += L"\r\n";
  }
}

void LogText::ClearLines() {
  std::lock_guard lines(m_linesMutex);
  m_lines.clear();
}

bool LogText::OpenIndex() {
  try {
    if (!m_indexFile) {
      // A viewer only reads the index and lets its writer keep it up to date.
      m_indexFile = std::make_shared<File>(IndexPath(m_path), (m_flags & ReadOnly) ? kViewerFlags : kIndexFlags);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LogText::Open() {
  if (m_logFile) {
    return true;
  }
  try {
    m_logFile = std::make_shared<File>(m_path, (m_flags & ReadOnly) ? kViewerFlags : kWriterFlags);
  } catch (const std::exception&) {
    return false;
  }
  bool load;
  {
    std::lock_guard lines(m_linesMutex);
    m_lineOffsets.clear();
    load = (m_flags & KeepLines) && m_lines.empty();
  }
  std::int64_t size = 0;
  try {
    size = static_cast<std::int64_t>(m_logFile->GetSize());
  } catch (const std::exception&) {
    m_logFile.reset();
    return false;
  }
  if (load && size > 0) {
    std::int64_t offset = 0;
    try {
      unsigned char bytes[8];
      if (OpenIndex() && (m_indexFile->Seek(0), m_indexFile->ReadFull(bytes, sizeof bytes))) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) {
          value = (value << 8) | bytes[i];
        }
        offset = static_cast<std::int64_t>(value);
      }
    } catch (const std::exception&) {
      offset = 0;  // a short or unreadable index
      m_indexFile.reset();
    }
    if (offset > size) {
      offset = 0;  // a damaged index, or a file cut short: the file system may not even seek there
    }
    try {
      // Held across the load: the records read append lines (the mutex is recursive).
      std::lock_guard lines(m_linesMutex);
      if (offset > 0 && ReadFrom(offset)) {
        if (m_lines.size() < m_maxLines) {
          // The index was stale or the file shorter than it said.
          m_lines.clear();
          m_lineOffsets.clear();
          ReadFrom(0);
        }
      } else {
        ReadFrom(0);
      }
      return EndCutRecord();
    } catch (const ExFile&) {
      m_logFile.reset();
      return false;
    } catch (const std::exception&) {
      // Go on at the end of the file.
    }
  }
  try {
    const std::uint64_t size = m_logFile->GetSize();
    m_logFile->Seek(size);
    m_writeOffset = static_cast<std::int64_t>(size);
  } catch (const std::exception&) {
    m_logFile.reset();
    return false;
  }
  return EndCutRecord();
}

bool LogText::EndCutRecord() {
  if ((m_flags & ReadOnly) || m_writeOffset == 0) {
    return true;
  }
  try {
    char last = 0;
    m_logFile->Seek(static_cast<std::uint64_t>(m_writeOffset - 1));
    if (m_logFile->ReadUpTo(&last, 1) == 1 && last != '\n') {
      const std::string_view ending = last == '\r' ? "\n" : "\r\n";
      m_logFile->Write(ending.data(), ending.size());
      m_writeOffset += static_cast<std::int64_t>(ending.size());
    }
    m_logFile->Seek(static_cast<std::uint64_t>(m_writeOffset));
    return true;
  } catch (const std::exception&) {
    m_logFile.reset();
    return false;
  }
}

bool LogText::ReadFrom(std::int64_t offset, bool insideRecord) {
  // A record starts at 0 or behind a CR LF.
  if (offset < 0 || (!insideRecord && (offset == 1 || offset == 2))) {
    return false;
  }
  const std::int64_t remembered = m_writeOffset;
  m_writeOffset = std::max<std::int64_t>(offset - 2, 0);
  m_logFile->Seek(static_cast<std::uint64_t>(m_writeOffset));

  // A viewer leaves a record that is not yet ended by its CR LF for the next read: its writer may be
  // half-way through it.
  const bool completeOnly = (m_flags & ReadOnly) != 0;
  std::vector<char> buffer(kReadChunk);
  std::string text;         // the current record so far, line breaks included
  std::size_t breakAt = 0;  // where the record's text ends if the current line break ends it
  int state = 0;            // 0 in text, 1 after CR, 2 after LF, 3 after CR LF or LF CR
  std::int64_t recordStart = offset;
  bool firstChunk = !insideRecord;
  // The bytes before the first record boundary belong to a record that began before the offset.
  bool skipRecord = insideRecord && offset > 0;
  auto takeRecord = [this, &skipRecord](const std::string& record, std::int64_t start) {
    if (skipRecord) {
      skipRecord = false;
      m_lastRecordStart = -1;
      return;
    }
    m_lastRecordHeld = AddLine(record, start);
    m_lastRecordStart = start;
  };

  for (;;) {
    const std::size_t count = m_logFile->ReadUpTo(buffer.data(), buffer.size());
    if (count == 0) {
      break;
    }
    std::size_t i = 0;
    if (firstChunk && offset > 0) {
      if (count < 2 || buffer[0] != '\r' || buffer[1] != '\n' || (count > 2 && buffer[2] == ' ')) {
        m_writeOffset = remembered;
        return false;
      }
      i = 2;
      m_writeOffset += 2;
    }
    firstChunk = false;
    for (; i < count; ++i, ++m_writeOffset) {
      const char c = buffer[i];
      if (state != 0) {
        const bool continues = c == ' ' || (state == 1 && c == '\n') || (state == 2 && c == '\r');
        if (continues) {
          text += c;
          state = c == ' ' ? 0 : 3;
          continue;
        }
        // A line break followed by anything but a space ends the record; this byte starts the next.
        takeRecord(text.substr(0, breakAt), recordStart);
        text.clear();
        recordStart = m_writeOffset;
        state = 0;
      }
      if (c == '\r' || c == '\n') {
        breakAt = text.size();
        state = c == '\r' ? 1 : 2;
      }
      text += c;
    }
  }

  if (completeOnly && state != 3) {
    m_writeOffset = recordStart;  // read it again once it is complete
  } else {
    const std::string last = state == 0 ? text : text.substr(0, breakAt);
    if (!last.empty()) {
      takeRecord(last, recordStart);
    }
  }
  return true;
}

std::wstring LogText::VisibleRecord(const std::string& utf8) {
  const std::wstring read = FromFileNameBytes(utf8);
  std::wstring record;
  record.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const wchar_t c = read[i];
    if (c == L'\r' || c == L'\n') {
      // A continuation line's break, in whichever order an older writer put its two bytes.
      const wchar_t other = c == L'\r' ? L'\n' : L'\r';
      if (i + 1 < read.size() && read[i + 1] == other) {
        ++i;
      }
      record += L"\r\n";
    } else {
      AppendToRecord(record, c);
    }
  }
  return record;
}

bool LogText::AddLine(const std::string& utf8, std::int64_t offset) {
  std::wstring line = VisibleRecord(utf8);
  if (IsDebugLogLine(line)) {
    return false;
  }
  {
    std::lock_guard lines(m_linesMutex);
    AppendLine(std::move(line), offset);
  }
  std::lock_guard state(m_stateMutex);
  m_hasNewLines = true;
  return true;
}

bool LogText::ReadAgainFromLastRecord() {
  if (m_lastRecordStart < 0) {
    return false;
  }
  {
    std::lock_guard lines(m_linesMutex);
    if (m_lastRecordHeld && !m_lineOffsets.empty() && m_lineOffsets.back() == m_lastRecordStart) {
      m_lineOffsets.pop_back();
      if (!m_lines.empty()) {
        m_lines.pop_back();
      }
    }
  }
  const std::int64_t start = m_lastRecordStart;
  m_lastRecordStart = -1;
  return ReadFrom(start);
}

void LogText::Clear() {
  if (m_flags & ReadOnly) {
    throw ExLogError(ExLogError::ClearReadOnly);
  }
  std::lock_guard fileLock(m_fileMutex);
  {
    // Never under m_stateMutex: loading records takes that one while it holds this.
    std::lock_guard lines(m_linesMutex);
    m_lines.clear();
  }
  bool deleted;
  {
    std::lock_guard state(m_stateMutex);
    m_logFile.reset();
    m_indexFile.reset();
    deleted = FileUtils::TryDeleteFile(m_path);
    if (deleted) {
      FileUtils::TryDeleteFile(IndexPath(m_path));
    }
  }
  // Reopened in every case, so the log stays usable.
  Open();
  if (!deleted) {
    throw ExLogError(ExLogError::DeleteFailed);
  }
}

bool LogText::Refresh() {
  {
    std::lock_guard fileLock(m_fileMutex);
    if (!Open()) {
      return false;
    }
    if (!ReadFrom(m_writeOffset) && (m_flags & ReadOnly) && !ReadAgainFromLastRecord()) {
      // The position is inside a record: the viewer was opened while its writer was in the middle of one.
      ReadFrom(m_writeOffset, true);
    }
  }
  std::lock_guard state(m_stateMutex);
  const bool hasNewLines = m_hasNewLines;
  m_hasNewLines = false;
  return hasNewLines;
}

void LogLineNow(const std::shared_ptr<ILogText>& log, const std::wstring& text) {
  if (log) {
    log->Write(L"[" + ToWString(DateTime::LocalNow()) + L"] " + text);
  }
}

void LogLineAt(const std::shared_ptr<ILogText>& log, const DateTime& utcTime, const std::wstring& text) {
  if (log) {
    using boost::posix_time::ptime;
    DateTime stamp = utcTime;
    try {
      stamp = DateTimeFromPtime(boost::date_time::c_local_adjustor<ptime>::utc_to_local(DateTimeToPtime(utcTime)));
    } catch (const std::out_of_range&) {
      // The system cannot put this instant (before 1970) into local time: the line is kept with the UTC
      // time rather than lost, and the caller's thread is not ended by a foreign exception.
    }
    log->Write(L"[" + ToWString(stamp) + L"] " + text);
  }
}

}  // namespace Common
