#pragma once
// The record processing of a directory watcher, apart from the system's change source: it decides whether a
// read lets watching go on, turns a batch of the system's records into notifications (rename halves joined,
// repeated modifications collapsed, lost records reported as a Failure), holds them until the owner fetches
// them, and writes the trace lines.
//
// Threads: AddBatch and MarkFailed on the watcher thread; TakeChanges and HasFailed on any thread. All state
// is guarded by one mutex.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/DirectoryChangeNotification.h"
#include "platform/DirectoryWatch.h"

namespace Common {

// The text of one trace line (without its time stamp), e.g. "     3 Renamed   'a/new.txt'  <<-- 'a/old.txt'".
std::wstring DirectoryChangeTraceText(std::uint32_t batchNumber, const DirectoryChangeNotification& notification);

class DirectoryChangeCollector {
 public:
  using Notification = DirectoryChangeNotification;
  // Receives each trace line: the notification's time and the text.
  using TraceSink = std::function<void(const DateTime& time, const std::wstring& text)>;

  explicit DirectoryChangeCollector(bool reportOverflow) : m_reportOverflow(reportOverflow) {}

  // Whether a read that ended with `error` and `recordCount` records lets watching go on: without overflow
  // reporting only a read with records does; with it, also an empty one or one that lost records (for the
  // watch limit too).
  bool IsReadUsable(DWORD error, std::size_t recordCount) const;

  // Adds one batch, read now. A lost batch (kErrorNotifyEnumDir or kErrorWatchLimit, or no records) becomes
  // one Failure notification that keeps the reason (kErrorNotifyEnumDir when there is none). Otherwise: Added, Removed,
  // Modified as they come; a RenamedOldName record followed by its RenamedNewName becomes one Renamed notification; a
  // half without its partner becomes Removed (old name) or Added (new name). A Modified equal to one still pending only
  // updates that one's time, unless the path was added, removed or renamed since.
  void AddBatch(DWORD error, const std::vector<Platform::DirectoryChangeRecord>& records);

  // Watching has ended with a failure.
  void MarkFailed();
  bool HasFailed() const;

  // Moves the pending notifications into `changes` (cleared when none are pending) and counts the call in the
  // batch number of the trace; with none pending after a failure, throws ExChangesTrackingFailed instead.
  void TakeChanges(std::vector<Notification>& changes);

  // Sends trace lines to `sink` from now on (null: none).
  void SetTraceSink(TraceSink sink);

 private:
  // The caller holds m_mutex for all of these.
  void Append(Notification notification);
  void JoinRename(const std::wstring& newPath, const DateTime& time);
  void SettleOpenRename();
  void Trace(const Notification& notification);

  const bool m_reportOverflow;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::vector<Notification> m_pending;
  std::unordered_map<std::wstring, std::size_t> m_modifiedIndex;  // path -> its collapsible Modified in m_pending
  bool m_openRename = false;                                      // m_pending ends with the old-name half of a rename
  std::uint32_t m_batchNumber = 0;
  bool m_failed = false;
  TraceSink m_trace;
};

}  // namespace Common
