// The texts of a finished synchronization's counters and of the periodic statistics.

#include "manager/ui/TransferStatisticText.h"

#include <gtest/gtest.h>

namespace {

using HVXSync::TransferStatistic;
using HVXUi::FormatPeriodicStatistics;
using HVXUi::FormatTransferStatistic;
using HVXUi::PeriodicTotals;

// Counters in their order: downloaded files, downloaded folders, uploaded files, uploaded folders,
// deleted files, deleted folders, files with errors, aborted files.
TransferStatistic Counters(int downloadedFiles, int downloadedFolders, int uploadedFiles, int uploadedFolders,
                           int deletedFiles, int deletedFolders, int errors, int aborted) {
  // The field names tell where a change landed: a download changes local files and an upload
  // remote ones, so the first argument goes to the local counter and the third to the remote one.
  TransferStatistic counters;
  counters.filesChangedLocally = downloadedFiles;
  counters.localFoldersCreated = downloadedFolders;
  counters.filesChangedRemotely = uploadedFiles;
  counters.remoteFoldersCreated = uploadedFolders;
  counters.filesDeleted = deletedFiles;
  counters.foldersDeleted = deletedFolders;
  counters.errors = errors;
  counters.canceledOperations = aborted;
  return counters;
}

// Downloads and uploads are added up before they are shown: (4, 1, 1, 0, ...) gives 1 + 0 folders
// and 4 + 1 files. A part with folders names its files even when there are 0 of them, while files
// alone leave the folders out. Aborted files come before files with errors, the reverse of the
// argument order.
TEST(TransferStatisticTextTest, EachPartAppearsOnlyWhenItCountsSomethingJoinedByCommas) {
  const struct {
    TransferStatistic counters;
    std::wstring text;
  } cases[] = {
      {Counters(0, 0, 0, 0, 0, 0, 0, 0), L""},
      {Counters(2, 0, 3, 0, 0, 0, 0, 0), L"5 files were updated or added"},
      {Counters(0, 1, 0, 2, 0, 0, 0, 0), L"3 folders and 0 files were updated or added"},
      {Counters(4, 1, 1, 0, 0, 0, 0, 0), L"1 folders and 5 files were updated or added"},
      {Counters(0, 0, 0, 0, 7, 0, 0, 0), L"7 files were deleted"},
      {Counters(0, 0, 0, 0, 7, 2, 0, 0), L"2 folders and 7 files were deleted"},
      {Counters(0, 0, 0, 0, 0, 2, 0, 0), L"2 folders and 0 files were deleted"},
      {Counters(0, 0, 0, 0, 0, 0, 0, 3), L"3 files were aborted"},
      {Counters(0, 0, 0, 0, 0, 0, 1, 0), L"1 files with error"},
      {Counters(1, 0, 0, 0, 0, 0, 1, 0), L"1 files were updated or added, 1 files with error"},
      {Counters(0, 0, 0, 0, 4, 0, 0, 2), L"4 files were deleted, 2 files were aborted"},
      {Counters(1, 1, 1, 1, 1, 1, 1, 1),
       L"2 folders and 2 files were updated or added, 1 folders and 1 files were deleted, 1 files were aborted, "
       L"1 files with error"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(FormatTransferStatistic(item.counters), item.text);
  }
}

TEST(TransferStatisticTextTest, PeriodicStatisticsNumberTheTotalsAndGiveTheRateInKilobytesOrMegabytes) {
  PeriodicTotals totals;
  totals.Add(Counters(1, 2, 3, 4, 5, 6, 7, 99));
  // The second Add must add to the first and not replace it: downloaded files become 1 + 10 = 11
  // and errors 7 + 1 = 8. The 99 aborted files must not turn up in any line, nor in the errors.
  totals.Add(Counters(10, 0, 20, 0, 30, 0, 1, 0));
  // 512000 / 1024 is exactly 500.
  totals.bytesPerSecond = 512000;
  EXPECT_EQ(FormatPeriodicStatistics(totals),
            L"Periodical statistics:\r\n"
            L"1. Downloaded Files - 11;\r\n"
            L"2. Uploaded Files - 23;\r\n"
            L"3. Deleted Files - 35;\r\n"
            L"4. Downloaded Folders - 2;\r\n"
            L"5. Uploaded Folders - 4;\r\n"
            L"6. Deleted Folders - 6;\r\n"
            L"7. Average transfer rate - 500 KB/sec;\r\n"
            L"8. Total errors: 8;\r\n");

  // The unit changes above 2048 KB: 2048 * 1024 still reads in kilobytes, and one kilobyte more
  // reads 2 MB because the fraction is cut off, not rounded.
  const struct {
    std::int64_t bytesPerSecond;
    std::wstring rate;
  } rates[] = {
      {0, L"0 KB/sec"},
      {2048 * 1024, L"2048 KB/sec"},
      {2049 * 1024, L"2 MB/sec"},
      {3 * 1024 * 1024 + 1023, L"3 MB/sec"},
  };
  for (const auto& item : rates) {
    PeriodicTotals rate;
    rate.bytesPerSecond = item.bytesPerSecond;
    // The search text runs from the line's number to its line end, so a rate cannot match as a
    // piece of a longer number.
    EXPECT_NE(FormatPeriodicStatistics(rate).find(L"7. Average transfer rate - " + item.rate + L";\r\n"),
              std::wstring::npos)
        << item.bytesPerSecond;
  }
}

}  // namespace
