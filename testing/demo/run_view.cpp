// hvx_run_view: turns the output of `tail -F SERVICE_LOG SYNC_LOG` into the terminal stream of scripts/run:
// one short, labelled line per service request and per sync event. The log files keep every detail; here
// the operations' trace lines (C++ type names), events without a text of their own and blank lines are
// left out.
//
//   hvx_run_view SERVICE_LOG
//
// The logs quote names and texts of the service, which may hold anything: every control character and
// every byte that is not UTF-8 shows in its visible form (common/VisibleText.h), so each line the view
// prints is one line that acts on nothing, whatever a log holds.

#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/VisibleText.h"

namespace {

enum class Source { kService, kSync };

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether "hh:mm:ss" starts at `at`.
bool IsTime(std::string_view text, std::size_t at) {
  if (at + 8 > text.size()) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 2 || i == 5 ? text[at + i] != ':' : !IsDigit(text[at + i])) return false;
  }
  return true;
}

// "12:00:01.250  getfile /Team/a.txt -> 200": the time without its fraction, and what follows the blanks.
std::optional<std::pair<std::string, std::string>> ServiceLine(std::string_view line) {
  if (!IsTime(line, 0) || line.size() < 10 || line[8] != '.' || !IsDigit(line[9])) return std::nullopt;
  std::size_t at = 9;
  while (at < line.size() && IsDigit(line[at])) ++at;
  const std::size_t blanks = at;
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
  if (at == blanks) return std::nullopt;
  return std::pair{std::string(line.substr(0, 8)), std::string(line.substr(at))};
}

struct SyncRecord {
  std::string time;
  std::string level;
  std::string text;
};

// "[2026-12-14 12:00:01] [INFORMATION] [issuer] [detail] text": the time of the first field, the level and
// the text after the four fields. Each field runs from its "[" to the next "] " (the last one may end the
// line), as the log window reads them.
std::optional<SyncRecord> SyncLine(std::string_view line) {
  std::string_view fields[4];
  std::size_t at = 0;
  for (std::string_view& field : fields) {
    if (at >= line.size() || line[at] != '[') return std::nullopt;
    std::size_t end = line.find("] ", at + 1);
    if (end == std::string_view::npos) {
      if (&field != &fields[3] || line.back() != ']') return std::nullopt;
      end = line.size() - 1;
    }
    field = line.substr(at + 1, end - at - 1);
    at = end + 2;
  }
  SyncRecord record;
  for (std::size_t i = 0; i < fields[0].size() && record.time.empty(); ++i) {
    if (IsTime(fields[0], i)) record.time = std::string(fields[0].substr(i, 8));
  }
  if (record.time.empty() || fields[1].empty()) return std::nullopt;
  for (const char c : fields[1]) {
    if (!IsWordCharacter(c)) return std::nullopt;
  }
  record.level = std::string(fields[1]);
  record.text = at < line.size() ? std::string(line.substr(at)) : std::string();
  return record;
}

// The line to print for one line of the logs, or nothing.
std::optional<std::string> ViewLine(const std::string& line, Source source) {
  if (source == Source::kService) {
    if (const auto request = ServiceLine(line)) {
      return request->first + " service  " + request->second;
    }
    return "         service  " + line;
  }
  std::optional<SyncRecord> record = SyncLine(line);
  if (!record) {
    // The further lines of a multi-line event.
    return "                  " + line;
  }
  std::string& text = record->text;
  if (text.find("<hvxsync unknown event>") != std::string::npos ||
      text.find("<hvxsync unknown detail>") != std::string::npos) {
    return std::nullopt;
  }
  // Operation traces: the request itself shows as a service line; only how a failed one ended says more.
  for (const char* trace : {"OperationBegin:", "OperationEnd:", "OperationSuccess:", "AbortRequested:"}) {
    if (text.rfind(trace, 0) == 0) return std::nullopt;
  }
  for (const auto& [trace, said] : {std::pair{"OperationFailure: ", "failed: "}, {"OperationAbort: ", "cancelled: "}}) {
    const std::size_t arrow =
        text.rfind(trace, 0) == 0 ? text.find("-->", std::string(trace).size()) : std::string::npos;
    if (arrow != std::string::npos) {
      const std::size_t rest = arrow + 3 < text.size() && text[arrow + 3] == ' ' ? arrow + 4 : arrow + 3;
      text = said + text.substr(rest);
      break;
    }
  }
  const std::string label = record->level == "ERROR" ? "error: " : record->level == "WARNING" ? "warning: " : "";
  return record->time + " sync     " + label + text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string serviceLog = argc > 1 ? argv[1] : "";
  Source source = Source::kSync;
  for (std::string read; std::getline(std::cin, read);) {
    while (!read.empty() && (read.back() == '\r' || read.back() == '\n')) {
      read.pop_back();
    }
    if (read.size() >= 8 && read.rfind("==> ", 0) == 0 && read.compare(read.size() - 4, 4, " <==") == 0) {
      source = read.substr(4, read.size() - 8) == serviceLog ? Source::kService : Source::kSync;
      continue;
    }
    if (read.find_first_not_of(" \t\v\f\r") == std::string::npos) {
      continue;
    }
    if (const std::optional<std::string> shown = ViewLine(Common::VisibleText(read), source)) {
      // Flushed line by line: the stream is watched as it happens.
      std::cout << *shown << std::endl;
    }
  }
  return 0;
}
