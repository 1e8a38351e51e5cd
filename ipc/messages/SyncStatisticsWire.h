#pragma once
// How a synchronized folder's progress and statistics travel in the server edition's messages.
// - The progress is its done and total counts (a progress record of their own), then the rate and the phase.
// - The transfer counters are the eight counts in their order, then the synchronizing flag.
// - The last hour's statistic is its transfers, bytes and errors, then one duration: the time its transfers
//   took together. A received statistic holds that span as its one duration.
// - A duration is one 64-bit number, its whole seconds (fractions dropped, towards zero), read back as that
//   many seconds. A number of seconds beyond any duration is refused.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <limits>

#include "ipc/PipeArchive.h"
#include "ipc/messages/RecordWire.h"
#include "ipc/records/SyncStatistics.h"

namespace PipeArchive {

template <>
struct RecordIO<boost::posix_time::time_duration> {
  // A duration that is not set, or an infinite one, has no seconds to tell.
  static void Save(OutArchive& ar, const boost::posix_time::time_duration& duration) {
    ar& static_cast<std::int64_t>(duration.is_special() ? 0 : duration.total_seconds());
  }
  static void Load(InArchive& ar, boost::posix_time::time_duration& duration) {
    std::int64_t seconds = 0;
    ar& seconds;
    // Seconds count in ticks of a 64-bit number, whose highest values mark the special durations.
    const std::int64_t most =
        std::numeric_limits<std::int64_t>::max() / boost::posix_time::time_duration::ticks_per_second() - 1;
    if (seconds > most || seconds < -most) throw ArchiveError(ArchiveError::InputStreamError);
    duration = boost::posix_time::seconds(seconds);
  }
};

template <>
struct RecordIO<HVXSync::MirrorProgressInfo>
    : ListedFields<RecordIO<HVXSync::MirrorProgressInfo>, HVXSync::MirrorProgressInfo> {
  static void Fields(auto& ar, auto& progress) {
    ar& BaseObject<Common::Progress>(progress) & progress.rate& progress.phase;
  }
};

template <>
struct RecordIO<HVXSync::TransferStatistic>
    : ListedFields<RecordIO<HVXSync::TransferStatistic>, HVXSync::TransferStatistic> {
  static void Fields(auto& ar, auto& s) {
    ar& s.filesChangedLocally& s.localFoldersCreated& s.filesChangedRemotely& s.remoteFoldersCreated;
    ar& s.filesDeleted& s.foldersDeleted& s.errors& s.canceledOperations;
    ar& s.synchronizing;
  }
};

template <>
struct RecordIO<HVXSync::PeriodicTransferStatistic> {
  static void Save(OutArchive& ar, const HVXSync::PeriodicTransferStatistic& s) {
    ar& s.transfers& s.bytes& s.errors& s.TransferTime();
  }
  static void Load(InArchive& ar, HVXSync::PeriodicTransferStatistic& s) {
    boost::posix_time::time_duration span;
    ar& s.transfers& s.bytes& s.errors& span;
    s.durations = {span};
  }
};

}  // namespace PipeArchive
