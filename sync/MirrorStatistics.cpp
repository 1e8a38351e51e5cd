/*
 * Turns the events of a mirror into running counters and into timed records of transfers and
 * errors. OnEvent is the way in: the event's code picks the counter, opens a transfer record on a
 * start, closes it on a finish and drops it on a failure. The periodic statistic prunes those
 * records as it reads them, while the plain counters last until a reset.
 */
#include "sync/MirrorStatistics.h"

#include <algorithm>

#include "common/DateTime.h"
#include "common/FileUtils.h"

namespace HVXSync {
namespace {

namespace pt = boost::posix_time;

pt::ptime Now() { return Common::DateTimeToPtime(Common::DateTime::UniversalNow()); }

// A failure that carries no exception is not a cancellation, so it counts as an error.
bool IsCancellation(const CHVXReqLogEvent::Event& event) {
  return event.GetException() && Common::IsAbort(*event.GetException());
}

}  // namespace

MirrorStatistics::MirrorStatistics(std::chrono::milliseconds window) : m_window(pt::milliseconds(window.count())) {}

void MirrorStatistics::SetRoot(const std::wstring& root) {
  const std::lock_guard lock(m_mutex);
  m_root = root;
}

std::wstring MirrorStatistics::Relative(const std::wstring& path) const {
  std::wstring relative = Common::FileUtils::MakeRelativePath(path, m_root, Common::kLocalSeparator);
  // When nothing but separators is left, the search gives npos and the erase empties the text;
  // "/a/b" becomes "a/b".
  relative.erase(0, relative.find_first_not_of(Common::kLocalSeparator));
  return relative;
}

void MirrorStatistics::OnEvent(const CHVXReqLogEvent::Event& event) {
  const pt::ptime now = Now();
  const std::lock_guard lock(m_mutex);
  switch (event.m_code) {
    case 3:
      // Without a matching start this closes nothing, but the change is still counted.
      FinishTransfer(event.m_path, event.m_size);
      ++m_counters.filesChangedLocally;
      break;
    case 4: ++m_counters.localFoldersCreated; break;
    case 5:
    case 10: ++m_counters.foldersDeleted; break;
    case 6:
    case 11: ++m_counters.filesDeleted; break;
    case 7: ++m_counters.filesChangedLocally; break;
    case 8:
      FinishTransfer(event.m_path, event.m_size);
      ++m_counters.filesChangedRemotely;
      break;
    case 9: ++m_counters.remoteFoldersCreated; break;
    case 12: ++m_counters.filesChangedRemotely; break;
    case 15:
    case 17:
      // A start raises no counter; the change counts once it finishes.
      StartTransfer(event.m_path);
      UpdateCanceledSinceReset();
      break;
    case 46: UpdateCanceledSinceReset(); break;
    case 51:
    case 53:
      if (IsCancellation(event)) {
        ++m_counters.canceledOperations;
      } else {
        ++m_counters.errors;
        m_errorTimes.push_back(now);
      }
      UpdateCanceledSinceReset();
      // A failed or canceled transfer loses its record, so the periodic statistic never sees it.
      // Finished records of the same file stay, since their path is empty.
      RemoveTransfers(event.m_path);
      break;
    default: break;
  }
  m_lastUpdate = now;
}

void MirrorStatistics::StartTransfer(const std::wstring& path) {
  const std::wstring relative = Relative(path);
  // A repeated start keeps the running record and its first start time.
  if (std::none_of(m_transfers.begin(), m_transfers.end(),
                   [&relative](const TransferRecord& t) { return t.path == relative; })) {
    m_transfers.push_back(TransferRecord{relative, 0, Now(), pt::ptime(pt::not_a_date_time)});
  }
}

void MirrorStatistics::FinishTransfer(const std::wstring& path, std::int64_t bytes) {
  const std::wstring relative = Relative(path);
  const auto transfer = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [&relative](const TransferRecord& t) { return t.path == relative; });
  if (transfer == m_transfers.end()) return;
  transfer->end = Now();
  transfer->bytes = bytes;
  transfer->path.clear();
}

void MirrorStatistics::RemoveTransfers(const std::wstring& path) {
  const std::wstring relative = Relative(path);
  std::erase_if(m_transfers, [&relative](const TransferRecord& t) { return t.path == relative; });
}

// Resetting the counters leaves this flag as it is. After one cancellation and a reset it stays
// true until the next start, failure or code 46 event recomputes it from the counter, now 0.
void MirrorStatistics::UpdateCanceledSinceReset() { m_canceledSinceReset = m_counters.canceledOperations > 0; }

TransferStatistic MirrorStatistics::GetTransferStatistic(bool reset, bool active) {
  const std::lock_guard lock(m_mutex);
  TransferStatistic result = m_counters;
  result.synchronizing = active;
  if (!active && reset) m_counters = TransferStatistic();
  return result;
}

PeriodicTransferStatistic MirrorStatistics::GetPeriodicTransferStatistic() {
  const std::lock_guard lock(m_mutex);
  const pt::ptime windowStart = Now() - m_window;
  // A running transfer has no end and is kept however old it is. With a window of one hour, at
  // 12:00 a transfer that ended at 10:59 goes and one that ended at 11:00 stays.
  std::erase_if(m_transfers,
                [&windowStart](const TransferRecord& t) { return !t.end.is_not_a_date_time() && t.end < windowStart; });
  std::erase_if(m_errorTimes, [&windowStart](const pt::ptime& time) { return time < windowStart; });

  PeriodicTransferStatistic result;
  for (const TransferRecord& transfer : m_transfers) {
    // Durations get an entry for every record, transfers only for those with bytes: one finished
    // with 100 bytes and one still running give 1 transfer, 100 bytes and 2 durations, the second
    // not_a_date_time.
    if (transfer.bytes > 0) ++result.transfers;
    result.bytes += transfer.bytes;
    result.durations.push_back(transfer.end.is_not_a_date_time() ? pt::time_duration(pt::not_a_date_time)
                                                                 : transfer.end - transfer.start);
  }
  result.errors = static_cast<int>(m_errorTimes.size());
  return result;
}

bool MirrorStatistics::HasCanceledOperations() const {
  const std::lock_guard lock(m_mutex);
  return m_canceledSinceReset;
}

void MirrorStatistics::ResetCounters() {
  const std::lock_guard lock(m_mutex);
  m_counters = TransferStatistic();
}

}  // namespace HVXSync
