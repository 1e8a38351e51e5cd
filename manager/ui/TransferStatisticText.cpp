/*
 * Turns synchronization counters into log text. FormatTransferStatistic builds up to four phrases
 * from one folder's counters and joins those that are not empty. For the periodic statistics,
 * PeriodicTotals::Add sums up the counters folder by folder, and FormatPeriodicStatistics prints
 * the sums with the transfer rate.
 */
#include "manager/ui/TransferStatisticText.h"

#include <boost/format.hpp>

#include "common/DisplayText.h"
#include "ipc/AppStrings.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrFilesAborted = 5,
  kStrFilesWithError = 6,
  kStrFoldersAndFilesUpdated = 1263,
  kStrFilesUpdated = 1264,
  kStrFoldersAndFilesDeleted = 1265,
  kStrFilesDeleted = 1266,
};

std::wstring Number(std::int64_t value) { return std::to_wstring(value); }

}  // namespace

std::wstring FormatTransferStatistic(const HVXSync::TransferStatistic& counters) {
  // Both directions count together as updated. The first operand is widened so that the sum is
  // made in 64 bits.
  const std::int64_t files = static_cast<std::int64_t>(counters.filesChangedLocally) + counters.filesChangedRemotely;
  const std::int64_t folders = static_cast<std::int64_t>(counters.localFoldersCreated) + counters.remoteFoldersCreated;
  std::wstring parts[4];
  // The folder phrase names the files too, even when there are none: 2 folders and 0 files give
  // both numbers. The file phrase is for files alone.
  if (folders != 0) {
    parts[0] = FormatAppString(kStrFoldersAndFilesUpdated, {Number(folders), Number(files)});
  } else if (files != 0) {
    parts[0] = FormatAppString(kStrFilesUpdated, {Number(files)});
  }
  if (counters.foldersDeleted > 0) {
    parts[1] =
        FormatAppString(kStrFoldersAndFilesDeleted, {Number(counters.foldersDeleted), Number(counters.filesDeleted)});
  } else if (counters.filesDeleted > 0) {
    parts[1] = FormatAppString(kStrFilesDeleted, {Number(counters.filesDeleted)});
  }
  if (counters.canceledOperations > 0) {
    parts[2] = FormatAppString(kStrFilesAborted, {Number(counters.canceledOperations)});
  }
  if (counters.errors > 0) {
    parts[3] = FormatAppString(kStrFilesWithError, {Number(counters.errors)});
  }
  std::wstring text;
  // With 3 files updated and 1 error, only the first and last parts are filled, and one ", "
  // stands between them.
  for (const std::wstring& part : parts) {
    if (part.empty()) {
      continue;
    }
    if (!text.empty()) {
      text += L", ";
    }
    text += part;
  }
  return text;
}

void PeriodicTotals::Add(const HVXSync::TransferStatistic& counters) {
  // Leaves bytesPerSecond alone; whoever fills the totals adds the rates separately.
  downloadedFiles += static_cast<std::uint32_t>(counters.filesChangedLocally);
  downloadedFolders += static_cast<std::uint32_t>(counters.localFoldersCreated);
  uploadedFiles += static_cast<std::uint32_t>(counters.filesChangedRemotely);
  uploadedFolders += static_cast<std::uint32_t>(counters.remoteFoldersCreated);
  deletedFiles += static_cast<std::uint32_t>(counters.filesDeleted);
  deletedFolders += static_cast<std::uint32_t>(counters.foldersDeleted);
  errors += static_cast<std::uint32_t>(counters.errors);
}

std::wstring FormatPeriodicStatistics(const PeriodicTotals& totals) {
  // Whole KB, the remainder dropped: 1023 bytes a second count as 0, and 2,098,176 give 2049.
  long long rate = totals.bytesPerSecond / 1024;
  const wchar_t* unit = SelectSizeUnit(rate);
  // Nine placeholders take nine arguments in the order of the text; Boost.Format throws when the
  // numbers differ.
  return (boost::wformat(L"Periodical statistics:\r\n"
                         L"1. Downloaded Files - %u;\r\n"
                         L"2. Uploaded Files - %u;\r\n"
                         L"3. Deleted Files - %u;\r\n"
                         L"4. Downloaded Folders - %u;\r\n"
                         L"5. Uploaded Folders - %u;\r\n"
                         L"6. Deleted Folders - %u;\r\n"
                         L"7. Average transfer rate - %lld %s/sec;\r\n"
                         L"8. Total errors: %u;\r\n") %
          totals.downloadedFiles % totals.uploadedFiles % totals.deletedFiles % totals.downloadedFolders %
          totals.uploadedFolders % totals.deletedFolders % rate % unit % totals.errors)
      .str();
}

}  // namespace HVXUi
