/*
 * Turns batches of raw change records into a pending list that TakeChanges hands over whole.
 * AddBatch sends each notification through Append, which folds repeated modifications with the
 * help of an index into that list. A rename's old half waits as the last pending entry until
 * JoinRename completes it or SettleOpenRename turns it into a removal. Since AddBatch settles
 * before it releases the mutex, TakeChanges never sees an open half.
 */
#include "common/DirectoryChangeCollector.h"

#include <cstdio>

namespace Common {
namespace {

const wchar_t* ActionName(std::uint32_t action) {
  switch (action) {
    case DirectoryChangeNotification::Added: return L"Added    ";
    case DirectoryChangeNotification::Removed: return L"Removed  ";
    case DirectoryChangeNotification::Modified: return L"Modified ";
    case DirectoryChangeNotification::Renamed: return L"Renamed  ";
    case DirectoryChangeNotification::Failure: return L"Failure  ";
    default: return L"Unknown  ";
  }
}

}  // namespace

std::wstring DirectoryChangeTraceText(std::uint32_t batchNumber, const DirectoryChangeNotification& notification) {
  wchar_t number[16];
  std::swprintf(number, sizeof number / sizeof number[0], L"%6d", static_cast<int>(batchNumber));
  std::wstring suffix = notification.oldPath.empty() ? std::wstring() : L" <<-- '" + notification.oldPath + L"'";
  return std::wstring(number) + L" " + ActionName(notification.action) + L" '" + notification.path + L"' " + suffix;
}

bool DirectoryChangeCollector::IsReadUsable(DWORD error, std::size_t recordCount) const {
  if (!m_reportOverflow) {
    return error == 0 && recordCount > 0;
  }
  // With overflow reporting, a successful read without records is usable as well; AddBatch then
  // reports it as a Failure.
  return error == 0 || error == Platform::kErrorNotifyEnumDir || error == Platform::kErrorWatchLimit;
}

void DirectoryChangeCollector::AddBatch(DWORD error, const std::vector<Platform::DirectoryChangeRecord>& records) {
  // One time stamp serves the whole batch.
  const DateTime time = DateTime::UniversalNow();
  std::lock_guard lock(m_mutex);
  if (error != 0 || records.empty()) {
    SettleOpenRename();
    Append(Notification{Notification::Failure,
                        {},
                        {},
                        time,
                        error == Platform::kErrorWatchLimit ? error : Platform::kErrorNotifyEnumDir});
    return;
  }
  for (const Platform::DirectoryChangeRecord& record : records) {
    if (record.action == Platform::kFileActionRenamedNewName) {
      JoinRename(record.name, time);
      continue;
    }
    // A new half must directly follow its old half. Any other record closes the open rename first,
    // which also keeps the half at the end of m_pending, where the joining code expects it.
    SettleOpenRename();
    switch (record.action) {
      case Platform::kFileActionAdded: Append(Notification{Notification::Added, record.name, {}, time}); break;
      case Platform::kFileActionRemoved: Append(Notification{Notification::Removed, record.name, {}, time}); break;
      case Platform::kFileActionModified: Append(Notification{Notification::Modified, record.name, {}, time}); break;
      case Platform::kFileActionRenamedOldName:
        Append(Notification{Notification::Renamed, {}, record.name, time});
        m_openRename = true;
        break;
      default: break;  // not a change this watcher knows
    }
  }
  // Both halves of a rename come in one batch; an old half left open moved out of sight.
  SettleOpenRename();
}

void DirectoryChangeCollector::Append(Notification notification) {
  if (notification.action == Notification::Modified) {
    auto it = m_modifiedIndex.find(notification.path);
    if (it != m_modifiedIndex.end()) {
      // The earlier entry keeps its place and takes the newer time, so times in the list need not
      // ascend. No trace line is written for the repeat.
      m_pending[it->second].time = notification.time;
      return;
    }
    m_modifiedIndex.emplace(notification.path, m_pending.size());
  } else {
    // A modification after the path changed hands must not be folded into one from before.
    m_modifiedIndex.erase(notification.path);
    if (!notification.oldPath.empty()) {
      m_modifiedIndex.erase(notification.oldPath);
    }
  }
  m_pending.push_back(std::move(notification));
  Trace(m_pending.back());
}

void DirectoryChangeCollector::JoinRename(const std::wstring& newPath, const DateTime& time) {
  if (!m_openRename) {
    // The old half went elsewhere (or never came): the name is new here.
    Append(Notification{Notification::Added, newPath, {}, time});
    return;
  }
  m_openRename = false;
  // Taking the last entry out leaves the indexed positions valid, because a rename half is never
  // in the index. Appending it again also drops the index entry of the new name: after "Modified
  // b" and a rename from a to b, another "Modified b" gets its own entry.
  Notification joined = std::move(m_pending.back());
  m_pending.pop_back();
  joined.path = newPath;
  Append(std::move(joined));
}

void DirectoryChangeCollector::SettleOpenRename() {
  if (!m_openRename) {
    return;
  }
  m_openRename = false;
  Notification removed = std::move(m_pending.back());
  m_pending.pop_back();
  // The removal keeps the time at which the old half was read.
  Append(Notification{Notification::Removed, removed.oldPath, {}, removed.time});
}

void DirectoryChangeCollector::MarkFailed() {
  std::lock_guard lock(m_mutex);
  m_failed = true;
}

bool DirectoryChangeCollector::HasFailed() const {
  std::lock_guard lock(m_mutex);
  return m_failed;
}

void DirectoryChangeCollector::TakeChanges(std::vector<Notification>& changes) {
  std::lock_guard lock(m_mutex);
  // Pending notifications go out before a failure is raised, so the exception comes on the first
  // call that finds nothing left.
  if (!m_pending.empty()) {
    changes.clear();
    changes.swap(m_pending);
    // The index holds positions in the list just handed over; kept, it would point into the next
    // one.
    m_modifiedIndex.clear();
  } else if (m_failed) {
    throw ExChangesTrackingFailed();
  } else {
    changes.clear();
  }
  ++m_batchNumber;
}

void DirectoryChangeCollector::SetTraceSink(TraceSink sink) {
  std::lock_guard lock(m_mutex);
  m_trace = std::move(sink);
}

void DirectoryChangeCollector::Trace(const Notification& notification) {
  if (m_trace) {
    // The sink runs with m_mutex held, so it must not call back into the collector. A joined
    // rename is traced twice, first as the old half and then complete.
    m_trace(notification.time, DirectoryChangeTraceText(m_batchNumber, notification));
  }
}

}  // namespace Common
