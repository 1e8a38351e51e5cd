#include "manager/ui/SyncLogLine.h"

#include "common/LogIssuer.h"

namespace HVXUi {

namespace {

constexpr std::size_t kFieldCount = 4;
constexpr std::size_t kTimeLength = 19;

}  // namespace

std::optional<SyncLogRecord> ParseSyncLogLine(const std::wstring& line) {
  // A record starts with its time field; a line that starts otherwise (a continuation line starts with a
  // blank) belongs to the record before it, whatever it looks like further on.
  if (line.empty() || line.front() != L'[') {
    return std::nullopt;
  }
  std::wstring fields[kFieldCount];
  std::size_t position = 0;
  for (std::wstring& field : fields) {
    const std::size_t open = line.find(L'[', position);
    if (open == std::wstring::npos) {
      return std::nullopt;
    }
    const std::size_t close = line.find(L"] ", open + 1);
    if (close == std::wstring::npos) {
      return std::nullopt;
    }
    field = line.substr(open + 1, close - open - 1);
    position = close + 2;
  }
  if (fields[0].size() != kTimeLength) {
    return std::nullopt;
  }
  SyncLogRecord record;
  record.time = fields[0];
  record.level = Common::LogLevelFromText(fields[1]);
  record.issuerName = fields[2];
  record.issuerInformation = fields[3];
  record.textLines.push_back(line.substr(position));
  return record;
}

std::vector<std::wstring> SplitSyncLogLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace HVXUi
