/*
 * Writes a list's diagnostic lines to the change log. A dump of the whole list goes entry by entry
 * through TraceEntry, and TraceEntry and TracePath both build their text and hand it to
 * TraceShort, which puts the thread and the list's address in front and writes the line. With no
 * change log set, nothing is formatted or written.
 */
#include "sync/SyncList.h"

#include <cstdint>
#include <cwchar>
#include <string>

#include "common/SQLite.h"
#include "common/Text.h"
#include "platform/ThreadName.h"

namespace HVXSync {

namespace {

// The two overloads let the one template print either side's id: the record type picks the local
// id turned into text or the remote id as it is.
std::wstring IdText(const LocalFileInfo& record) { return record.localId.ToText(); }
std::wstring IdText(const RemoteFileInfo& record) { return record.remoteId; }

}  // namespace

// The list's trace in the change log (when there is one): each line names the thread and the list.

template <class FI>
void SyncList<FI>::TraceAll(const std::wstring& label) {
  if (m_changeLog == nullptr) return;
  for (const Entry& entry : m_entries) TraceEntry(label, entry);
}

template <class FI>
void SyncList<FI>::TraceShort(const std::wstring& label) {
  if (m_changeLog == nullptr) return;
  wchar_t head[64];
  // The address is cut to its low 32 bits, enough to tell lists apart in a log. The longest head,
  // with a ten-digit thread id, takes 38 characters and fits.
  std::swprintf(head, 64, L"SyncList: %u m_list=%08x  ", Platform::GetCurrentThreadId(),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
  Common::LogLineNow(m_changeLog, head + label);
}

template <class FI>
void SyncList<FI>::TracePath(const std::wstring& label, const std::wstring& path, int state) {
  if (m_changeLog == nullptr) return;
  TraceShort(label + L"  path='" + path + L"'  state=" + Common::ToWString(state));
}

template <class FI>
void SyncList<FI>::TraceEntry(const std::wstring& label, const Entry& entry) {
  // Tested here too, though TraceShort tests it again, to spare formatting two dates and joining
  // the strings for nothing.
  if (m_changeLog == nullptr) return;
  const auto describe = [](const wchar_t* name, const FI& record) {
    return std::wstring(name) + L"='" + record.path + L"' date='" + SQLite::FormatDateTime(record.mtime) + L"' ID='" +
           IdText(record) + L"'";
  };
  TraceShort(label + L"   state=" + Common::ToWString(entry.GetChangeFlags()) + L"   " +
             describe(L"currPath", entry.Current()) + L"   " + describe(L"prevPath", entry.Previous()));
}

// Both sides' lists instantiate their members where they are defined.
template void SyncList<LocalFileInfo>::TraceAll(const std::wstring&);
template void SyncList<LocalFileInfo>::TraceShort(const std::wstring&);
template void SyncList<LocalFileInfo>::TracePath(const std::wstring&, const std::wstring&, int);
template void SyncList<LocalFileInfo>::TraceEntry(const std::wstring&, const Entry&);
template void SyncList<RemoteFileInfo>::TraceAll(const std::wstring&);
template void SyncList<RemoteFileInfo>::TraceShort(const std::wstring&);
template void SyncList<RemoteFileInfo>::TracePath(const std::wstring&, const std::wstring&, int);
template void SyncList<RemoteFileInfo>::TraceEntry(const std::wstring&, const Entry&);

}  // namespace HVXSync
