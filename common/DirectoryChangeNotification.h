#pragma once
// What a watched folder tree reports (DirectoryChanges.h): one change of an entry, or the loss of records,
// and the end of a watcher that failed. Apart from the watcher itself, so that the record processing
// (DirectoryChangeCollector.h) stands below it.

#include <cstdint>
#include <string>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "platform/Types.h"

namespace Common {

struct DirectoryChangeNotification {
  enum Action : std::uint32_t { Added = 0, Removed = 1, Modified = 2, Renamed = 3, Failure = 4 };

  std::uint32_t action = Added;
  std::wstring path;     // relative to the watched folder; for a rename the new path
  std::wstring oldPath;  // for a rename the old path, else empty
  DateTime time;         // UTC, when the batch that held the record was read
  // Failure only: Platform::kErrorWatchLimit when the watch limit left a folder unwatched, else
  // Platform::kErrorNotifyEnumDir (records lost).
  DWORD error = 0;

  // The time and the error do not take part.
  friend bool operator==(const DirectoryChangeNotification& a, const DirectoryChangeNotification& b) {
    return a.action == b.action && a.path == b.path && a.oldPath == b.oldPath;
  }
};

// Watching has failed and nothing is pending any more.
class ExChangesTrackingFailed final : public ExceptionImpl<ExChangesTrackingFailed, Exception> {
 public:
  const char* what() const noexcept override { return "ExChangesTrackingFailed"; }
};

}  // namespace Common
