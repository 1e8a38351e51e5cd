#pragma once
// The lines of the manager's synchronization log as its window reads them back. The log writes one record
// per line, "[" time "] [" level "] [" issuer name "] [" issuer information "] " text, with a time of
// exactly 19 characters; the further lines of a multi-line record start with a blank. A line that is not a
// record line continues the record before it.

#include <optional>
#include <string>
#include <vector>

namespace HVXUi {

struct SyncLogRecord {
  int level = 0;  // Common::LogLevelFromText of the level field
  std::wstring time;
  std::wstring issuerName;
  std::wstring issuerInformation;
  std::vector<std::wstring> textLines;  // the first line's text, then each continuation line

  friend bool operator==(const SyncLogRecord&, const SyncLogRecord&) = default;
};

// The record a record line starts, with its first text line; nothing for a continuation line. A record
// line starts with the "[" of its time; each bracketed field runs from a "[" to the next "] " after it, the
// next field searched after that "] ".
std::optional<SyncLogRecord> ParseSyncLogLine(const std::wstring& line);

// The lines of a log text, each ended by CR LF; what follows the last CR LF is not a line yet.
std::vector<std::wstring> SplitSyncLogLines(const std::wstring& text);

}  // namespace HVXUi
