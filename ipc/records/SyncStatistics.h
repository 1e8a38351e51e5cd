#pragma once
// What a synchronized folder reports of its running synchronization and of what it did: its progress, its
// counters since the last reset, and the last hour's transfers. The sync engine makes them; the manager shows
// them, and in the server edition they come from the sync service inside the mirror-information record of
// the service pipe, hence this header-only layer.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <vector>

#include "common/Operation.h"

namespace HVXSync {

// The progress of a folder's synchronization: done and total bytes (total -1 when not known), the transfer
// rate and the phase of the running pass.
struct MirrorProgressInfo : Common::Progress {
  enum Phase : int {
    kIdle = 0,          // nothing runs
    kComparing = 1,     // active, no bytes to transfer
    kTransferring = 2,  // active, the executor has bytes to transfer
    kCanceling = 3,     // a cancellation was asked for; stays until the folder is idle
  };

  std::int64_t rate = -1;  // bytes per second; -1 when not known
  int phase = kIdle;
};

// The counters of one folder since their last reset, and whether the folder is synchronizing now.
struct TransferStatistic {
  int filesChangedLocally = 0;
  int localFoldersCreated = 0;
  int filesChangedRemotely = 0;
  int remoteFoldersCreated = 0;
  int filesDeleted = 0;
  int foldersDeleted = 0;
  int errors = 0;
  int canceledOperations = 0;
  bool synchronizing = false;

  friend bool operator==(const TransferStatistic&, const TransferStatistic&) = default;
};

// The transfers and errors of one folder in the last hour.
struct PeriodicTransferStatistic {
  int transfers = 0;       // finished transfers that moved bytes
  std::int64_t bytes = 0;  // their bytes
  int errors = 0;
  // One per transfer of the hour, in start order: how long it took; not_a_date_time while it runs.
  std::vector<boost::posix_time::time_duration> durations;

  // The time the hour's finished transfers took together (running ones count nothing yet): the span
  // over which the bytes went, and the one duration the service pipe carries.
  boost::posix_time::time_duration TransferTime() const {
    boost::posix_time::time_duration total(0, 0, 0);
    for (const boost::posix_time::time_duration& duration : durations) {
      if (!duration.is_special()) total += duration;
    }
    return total;
  }

  friend bool operator==(const PeriodicTransferStatistic&, const PeriodicTransferStatistic&) = default;
};

}  // namespace HVXSync
