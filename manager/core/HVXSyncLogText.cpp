// The event table of the sync log and the form of its lines.

#include <initializer_list>

#include "common/LogIssuer.h"
#include "common/VisibleText.h"
#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "manager/core/HVXSyncLog.h"

namespace {

using Event = CHVXReqLogEvent::Event;

constexpr wchar_t kUnknownEvent[] = L"<hvxsync unknown event>";
constexpr wchar_t kUnknownDetail[] = L"<hvxsync unknown detail>";

// Appends the string-table text `format` with each "%s" replaced by the next argument (an empty text once
// they run out) and "%%" by "%". The arguments are never read as formats, and nothing else in `format`
// is interpreted.
void AppendFormatted(const std::wstring& format, std::initializer_list<const std::wstring*> arguments,
                     std::wstring& line) {
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      if (format[i + 1] == L's') {
        if (next != arguments.end()) {
          line += **next++;
        }
        ++i;
        continue;
      }
      if (format[i + 1] == L'%') {
        line += L'%';
        ++i;
        continue;
      }
    }
    line += format[i];
  }
}

// A part of an event as it goes into the line. A path is a name from the disk or the service and stays on
// its line: a line break in it is shown, never made a continuation line, so no name can put a line of its
// own under the record. A free text may have lines of its own; LogText shows its other control characters.
std::wstring FieldText(const Event& event, std::wstring Event::*argument) {
  const std::wstring& text = event.*argument;
  return argument == &Event::m_text ? text : Common::VisibleField(text);
}

}  // namespace

void HVXSyncLog::EventText::Format(const Event& event, std::wstring& line) const {
  if (first && second) {
    const std::wstring one = FieldText(event, first);
    const std::wstring two = FieldText(event, second);
    AppendFormatted(LoadAppString(stringId), {&one, &two}, line);
  } else if (first) {
    const std::wstring one = FieldText(event, first);
    if (stringId < 1) {
      line += one;
    } else {
      AppendFormatted(LoadAppString(stringId), {&one}, line);
    }
  } else if (stringId > 0) {
    line += LoadAppString(stringId);
  }
}

std::wstring HVXSyncLog::FormatLine(const LogQueueRecord& entry) const {
  std::wstring line = FormatHeader(entry);
  const bool separate = AppendEventText(entry.event, line);
  // A failure without a text of its own adds nothing, not even the space before it.
  const std::wstring failure = entry.event.m_exception ? m_exceptionText(*entry.event.m_exception) : std::wstring();
  if (!failure.empty()) {
    if (separate) {
      line += L' ';
    }
    line += failure;
  }
  return line;
}

std::wstring HVXSyncLog::FormatHeader(const LogQueueRecord& entry) {
  // The issuer's texts hold names too (a mirror's folder, its organization and filespace).
  return L"[" + DateTimeToCString(entry.time) + L"] [" + Common::LogLevelToText(entry.event.m_level) + L"] [" +
         Common::VisibleField(entry.issuerName) + L"] [" + Common::VisibleField(entry.issuerInformation) + L"] ";
}

bool HVXSyncLog::AppendEventText(const Event& event, std::wstring& line) {
  const EventTable& table = GetEventTable();
  const auto found = table.find(event.m_code);
  if (found != table.end()) {
    if (!found->second.enabled) {
      return false;
    }
    found->second.Format(event, line);
    return true;
  }
  const int code = event.m_code;
  if (code >= 3 && code <= 37) {
    line += kUnknownEvent;
  } else if (code >= 40 && code <= 46) {
    line += kUnknownDetail;
  } else if (code >= 49 && code <= 76) {
    return false;  // an error without a text of its own: its exception says it all
  }
  return true;
}

const HVXSyncLog::EventTable& HVXSyncLog::GetEventTable() {
  static const EventTable table = BuildEventTable();
  return table;
}

HVXSyncLog::EventTable HVXSyncLog::BuildEventTable() {
  constexpr EventText::Argument kPath = &Event::m_path;
  constexpr EventText::Argument kPath2 = &Event::m_path2;
  constexpr EventText::Argument kText = &Event::m_text;
  const EventText disabled{false, 0, nullptr, nullptr};
  return EventTable{
      {1, {true, 0, kText, nullptr}},
      {3, {true, 1200, kPath, nullptr}},
      {4, {true, 1201, kPath, nullptr}},
      {5, {true, 1202, kPath, nullptr}},
      {6, {true, 1216, kPath, nullptr}},
      {7, {true, 1230, kPath2, kPath}},
      {8, {true, 1203, kPath, nullptr}},
      {9, {true, 1204, kPath, nullptr}},
      {10, {true, 1205, kPath, nullptr}},
      {11, {true, 1217, kPath, nullptr}},
      {12, {true, 1220, kPath, kPath2}},
      {13, {true, 1223, nullptr, nullptr}},
      {14, {true, 1224, nullptr, nullptr}},
      {15, {true, 1260, kPath, nullptr}},
      {16, {true, 1226, kPath, nullptr}},
      {17, {true, 1261, kPath, nullptr}},
      {18, {true, 1227, kPath, nullptr}},
      {19, {true, 0, kText, nullptr}},
      {20, {true, 20, nullptr, nullptr}},
      {21, {true, 21, nullptr, nullptr}},
      {22, {true, 1218, nullptr, nullptr}},
      {23, {true, 1270, nullptr, nullptr}},
      {25, {true, 1076, nullptr, nullptr}},
      {26, {true, 1077, nullptr, nullptr}},
      {27, {true, 1078, nullptr, nullptr}},
      {28, {true, 16, nullptr, nullptr}},
      {29, {true, 17, nullptr, nullptr}},
      {30, {true, 18, nullptr, nullptr}},
      {31, {true, 19, nullptr, nullptr}},
      {32, {true, 1077, nullptr, nullptr}},
      {33, {true, 1078, nullptr, nullptr}},
      {34, {true, 1276, nullptr, nullptr}},
      {35, {true, 1277, nullptr, nullptr}},
      {36, {true, 1317, nullptr, nullptr}},
      {37, {true, 1318, nullptr, nullptr}},
      {40, {true, 1272, nullptr, nullptr}},
      {41, {true, 1273, nullptr, nullptr}},
      {42, {true, 1222, nullptr, nullptr}},
      {43, {true, 1221, nullptr, nullptr}},
      {44, {true, 13, nullptr, nullptr}},
      {45, {true, 14, nullptr, nullptr}},
      {46, {true, 1314, kText, nullptr}},
      {50, disabled},
      {51, {true, 1207, kPath, nullptr}},
      {52, {true, 1208, kPath, nullptr}},
      {53, {true, 1209, kPath, nullptr}},
      {54, {true, 1210, nullptr, nullptr}},
      {55, disabled},
      {56, disabled},
      {57, {true, 1211, kPath, nullptr}},
      {58, {true, 1212, kPath, nullptr}},
      {59, {true, 1213, kPath, nullptr}},
      {60, {true, 1312, nullptr, nullptr}},
      {61, {true, 1214, nullptr, nullptr}},
      {63, disabled},
      {65, {true, 1219, kPath, nullptr}},
      {67, {true, 1231, kPath, kPath2}},
      {68, {true, 1229, kText, nullptr}},
      {69, {true, 1228, kText, nullptr}},
      {70, {true, 1003, nullptr, nullptr}},
      {72, {true, 1014, nullptr, nullptr}},
      {73, {true, 1015, nullptr, nullptr}},
      {74, {true, 1004, nullptr, nullptr}},
      {75, {true, 1071, nullptr, nullptr}},
      {76, {true, 1074, nullptr, nullptr}},
  };
}
