#pragma once
// The texts the main form logs about synchronizations: the summary of a finished one, and the periodic
// statistics of the running ones.

#include <cstdint>
#include <string>

#include "ipc/records/SyncStatistics.h"

namespace HVXUi {

// What a folder's counters say: the updated or added folders and files, the deleted ones, the aborted
// files and the files with errors, each part only when it counts something, joined by ", ". "" when
// every counter is 0.
std::wstring FormatTransferStatistic(const HVXSync::TransferStatistic& counters);

// The running totals of the folders that synchronize now.
struct PeriodicTotals {
  std::uint32_t downloadedFiles = 0;
  std::uint32_t uploadedFiles = 0;
  std::uint32_t deletedFiles = 0;
  std::uint32_t downloadedFolders = 0;
  std::uint32_t uploadedFolders = 0;
  std::uint32_t deletedFolders = 0;
  std::uint32_t errors = 0;
  std::int64_t bytesPerSecond = 0;  // the folders' transfer rates added up

  // Adds a folder's counters (not its aborted files, which the statistics do not count).
  void Add(const HVXSync::TransferStatistic& counters);
};

// "Periodical statistics:" and its eight numbered lines, each ending in ";\r\n"; the rate in KB, or in MB
// from 2049 KB/sec on.
std::wstring FormatPeriodicStatistics(const PeriodicTotals& totals);

}  // namespace HVXUi
