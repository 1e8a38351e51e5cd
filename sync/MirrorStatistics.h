#pragma once
// What one mirror's synchronization did, counted from the events that pass through the mirror: counters
// per kind of change since their last reset, and a window of the last hour's transfers and errors for the
// log window's hourly view.
//
// Paths of transfers are kept relative to the mirror's root without a leading "/", whichever form (full or
// relative) an event brings, so the start and the end of one transfer always meet.
//
// Threads: any thread may log events and read the statistics; one lock guards everything.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/messages/LogEvent.h"
#include "ipc/records/SyncStatistics.h"

namespace HVXSync {

class MirrorStatistics {
 public:
  // `window`: how far back the periodic statistic looks (an hour).
  explicit MirrorStatistics(std::chrono::milliseconds window);

  // The mirror's local path; event paths below it count relative to it.
  void SetRoot(const std::wstring& root);
  void OnEvent(const CHVXReqLogEvent::Event& event);

  // The counters, and `active` as the synchronizing flag. When the mirror is not active, reset sets the
  // counters to 0 after they were read (while it is active they keep counting the running pass).
  TransferStatistic GetTransferStatistic(bool reset, bool active);
  // Drops what lies before the window, then counts what remains.
  PeriodicTransferStatistic GetPeriodicTransferStatistic();
  bool HasCanceledOperations() const;
  void ResetCounters();

 private:
  struct TransferRecord {
    std::wstring path;  // empty once finished, so a new transfer of the same file starts a record of its own
    std::int64_t bytes = 0;
    boost::posix_time::ptime start;
    boost::posix_time::ptime end;  // not_a_date_time while it runs
  };

  std::wstring Relative(const std::wstring& path) const;
  void StartTransfer(const std::wstring& path);
  void FinishTransfer(const std::wstring& path, std::int64_t bytes);
  void RemoveTransfers(const std::wstring& path);
  void UpdateCanceledSinceReset();

  const boost::posix_time::time_duration m_window;

  mutable std::recursive_mutex m_mutex;
  // Guarded by m_mutex.
  std::wstring m_root;
  TransferStatistic m_counters;  // its synchronizing flag is not used
  boost::posix_time::ptime m_lastUpdate;
  std::vector<boost::posix_time::ptime> m_errorTimes;
  std::vector<TransferRecord> m_transfers;
  bool m_canceledSinceReset = false;
};

}  // namespace HVXSync
