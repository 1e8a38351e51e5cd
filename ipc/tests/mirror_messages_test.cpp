// The byte forms of the server edition's messages: the tracked folder record, the progress and statistics
// records, durations as whole seconds, and the application information.

#include "ipc/messages/MirrorMessages.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ipc/tests/WireText.h"

namespace {

using namespace IpcTesting;
using namespace PipeTag;
namespace pt = boost::posix_time;

const Common::DateTime kSynced(Common::Date(2022, 5, 6), Common::Time(7, 8, 9, 10));

// A folder record with a value in the fields the tests look at, and the defaults elsewhere.
CHXVRequestMirrorInformation Folder(std::wstring localPath, std::int64_t secondsToNextSync,
                                    std::vector<pt::time_duration> durations) {
  CHXVRequestMirrorInformation info;
  info.m_status = 3;
  info.m_localPath = std::move(localPath);
  info.m_lastSyncTime = kSynced;
  info.m_isAutomaticSync = true;
  info.m_syncMode = 2;
  info.m_secondsToNextSync = secondsToNextSync;
  info.m_flag3 = true;
  info.m_periodicStatistic.durations = std::move(durations);
  return info;
}

// The fields of Folder(...) from its status on, with the last hour's transfers taking `span` seconds.
// `first` when it is the first folder of the message: its date-time, progress, statistics and duration
// records bring their preambles.
std::string FolderTokens(bool first, const std::wstring& localPath, const std::string& seconds,
                         const std::string& span) {
  const std::string preamble = first ? " 0 0" : "";
  return " 3" + W(localPath) + W(L"") +                                // status, paths
         preamble + preamble + " 2022 5 6" + preamble + " 7 8 9 10" +  // last sync
         " 0 0 0 0 0 0 0" +                                            // last successful sync
         W(L"") + W(L"") + W(L"") + W(L"") +                           // filespace and names
         " 1 2" +                                                      // automatic, mode
         preamble + preamble + " -1 -1 -1 0" +                         // progress
         " " + seconds + " 0" +                                        // seconds to next, flag 1
         preamble + " 0 0 0 0 0 0 0 0 0" +                             // transfer statistic
         preamble + " 0 0 0" + preamble + " " + span +                 // periodic statistic
         " 0 1";                                                       // flags 2 and 3
}

std::vector<WireRow> Rows() {
  HVXSync::MirrorProgressInfo progress;
  progress.done = 5;
  progress.total = 10;
  progress.rate = 2;
  progress.phase = HVXSync::MirrorProgressInfo::kTransferring;
  CHXVRequestMirrorInformation running;
  running.m_progress = progress;
  running.m_statistic = {1, 2, 3, 4, 5, 6, 7, 8, true};
  running.m_periodicStatistic = {9, 1ll << 40, 11, {pt::seconds(1)}};

  CHVXResGetObserverStats::Stat stat(7, HVXClient::TransferInfo(0, L"/p", L"/q", 5), Common::Progress{1, 5});

  LogEventData event(Common::LogIssuerInformation(L"Mirror", L"/m"), CHVXReqLogEvent::Event(3, 2, L"a.txt", L"", L"t"),
                     L"/m");
  event.m_event.SetSize(12);

  HVXClient::Records::ApplicationInformation application{{L"2.1", L"2024-01-02", L"https://r", L"https://i"},
                                                         {L"", L"", L"", L""}};

  return {
      {"Operation", Make<CHVXReqMirrorOperation>(L"/m", CHVXReqMirrorOperation::kAutomaticSyncOn),
       MessageText(98, W(L"/m") + " 7")},
      // The folder record is tracked: its preamble says so and an object number follows it.
      {"OperationAnswer", Make<CHVXResMirrorOperation>(Folder(L"/m", -1, {})),
       MessageText(99, " 1 0\n2" + FolderTokens(true, L"/m", "-1", "0"))},
      {"Add", Make<CHVXReqMirrorAdd>(L"/l", L"f", L"/r", L"o", L"n", L"t", 2, true),
       MessageText(100, W(L"/l") + W(L"f") + W(L"/r") + W(L"o") + W(L"n") + W(L"t") + " 2 1")},
      {"ListRequest", Make<CHVXReqMirrorGetList>(), MessageText(101, "")},
      // The second folder carries only its object number before its fields.
      {"ListOfTwo", Make<CHVXResMirrorGetList>(std::vector{Folder(L"/a", 3723, {}), Folder(L"/b", 0, {})}),
       MessageText(102, " 0 0 2 0 1 0\n2" + FolderTokens(true, L"/a", "3723", "0") + "\n3" +
                            FolderTokens(false, L"/b", "0", "0"))},
      {"EmptyList", Make<CHVXResMirrorGetList>(), MessageText(102, " 0 0 0 0")},
      // Progress, counters and the last hour, its transfer time in whole seconds.
      {"StatisticsInTheFolder", Make<CHVXResMirrorOperation>(running),
       MessageText(99, " 1 0\n2 0" + W(L"") + W(L"") + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" + W(L"") + W(L"") +
                           W(L"") + W(L"") + " 0 0 0 0 0 0 5 10 2 2 0 0 0 0 1 2 3 4 5 6 7 8 1 0 0 9 1099511627776 11" +
                           " 0 0 1 0 0")},
      {"StatisticRequest", Make<CHVXReqExtractSyncStatistic>(L"/m", true), MessageText(103, W(L"/m") + " 1")},
      {"Statistic", Make<CHVXResExtractSyncStatistic>(HVXSync::TransferStatistic{1, 2, 3, 4, 5, 6, 7, 8, true}),
       MessageText(104, " 0 0 1 2 3 4 5 6 7 8 1")},
      {"ClearLog", Make<CHVXReqClearLog>(), MessageText(105, "")},
      // The kind after the size.
      {"ObserverStats", Make<CHVXResGetObserverStats>(std::list{stat}),
       MessageText(108, " 0 0 1 0 0 0 7" + W(L"/p") + W(L"/q") + " 5 0 1 5")},
      {"Abort", Make<CHVXReqAbortOperation>(4294967295u), MessageText(109, " 4294967295")},
      {"CanCreateFilespace", Make<CHVXResBool<CanCreateFilespace>>(true), MessageText(112, " 1")},
      {"PathStateRequest", Make<CHVXReqMirrorGetPathState>(L"/m", L"/m/a"), MessageText(113, W(L"/m") + W(L"/m/a"))},
      {"PathState", Make<CHVXResMirrorGetPathState>(8), MessageText(114, " 8")},
      {"ServiceLogRequest", Make<CHVXReqNoParams<CHVXReqServiceLog>>(), MessageText(115, "")},
      // Issuer, event and folder, each record with its preamble the first time.
      {"ServiceLog", Make<CHVXResServiceLogEvents>(std::list{event}),
       MessageText(116, " 0 0 1 0 0 0 0 0" + W(L"Mirror") + W(L"/m") + " 0 0 3 2" + W(L"a.txt") + W(L"") + W(L"t") +
                            " 12" + W(L"/m"))},
      {"ManagerRunning", Make<CHVXReqHvxManagerRunning>(true), MessageText(117, " 1")},
      {"IsQuillon", Make<CHVXResBool<CheckIsQuillonApplication>>(true), MessageText(120, " 1")},
      {"CreateServerId", Make<CHVXReqCreateServerId>(L"admin", L"org", L"secret", L"server", false),
       MessageText(121, W(L"admin") + W(L"org") + W(L"secret") + W(L"server") + " 0")},
      {"ApplicationInformationRequest", Make<CHVXReqNoParams<GetApplicationInformationMethod>>(), MessageText(123, "")},
      // Current then developer version, four texts each; the version record's preamble once.
      {"ApplicationInformation", Make<CHVXResAPIMethod<GetApplicationInformationMethod>>(application),
       MessageText(124, " 0 0 0 0" + W(L"2.1") + W(L"2024-01-02") + W(L"https://r") + W(L"https://i") + W(L"") +
                            W(L"") + W(L"") + W(L""))},
  };
}

class MirrorMessageBytes : public testing::TestWithParam<WireRow> {};

TEST_P(MirrorMessageBytes, FieldsGoInTheirWireOrder) { ExpectWireText(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Classes, MirrorMessageBytes, testing::ValuesIn(Rows()), RowName);

TEST(MirrorMessages, FoldersReadBackWithTheirOwnObjectNumbers) {
  const auto list = ReadAs<CHVXResMirrorGetList>(
      Frame(CHVXResMirrorGetList({Folder(L"/a", -1, {}), Folder(L"/b", 3723, {}), Folder(L"/c", 0, {})})));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_mirrors.size(), 3u);
  EXPECT_EQ(list->m_mirrors[0].m_localPath, L"/a");
  EXPECT_EQ(list->m_mirrors[0].m_secondsToNextSync, CHXVRequestMirrorInformation::kNoSyncPlanned);
  EXPECT_EQ(list->m_mirrors[1].m_secondsToNextSync, 3723);
  EXPECT_EQ(list->m_mirrors[2].m_localPath, L"/c");
}

TEST(MirrorMessages, AFolderOutOfObjectNumberSequenceIsRefused) {
  std::string text = Text(CHVXResMirrorGetList({Folder(L"/a", 0, {}), Folder(L"/b", 0, {})}));
  const std::size_t second = text.find("\n3");
  ASSERT_NE(second, std::string::npos);
  text[second + 1] = '2';
  try {
    Read(FrameOf(text));
    FAIL() << "read an object number twice";
  } catch (const PipeArchive::ArchiveError& e) {
    EXPECT_EQ(e.GetCode(), PipeArchive::ArchiveError::InvalidObjectId);
  }
}

// ---- durations ----

// The text of a folder-operation answer whose last-hour transfers took `seconds`.
std::string TextWithSpan(const std::string& seconds) {
  return MessageText(99, " 1 0\n2" + FolderTokens(true, L"/m", "0", seconds));
}

// The durations of the last hour's transfers after the folder record went over the wire.
std::vector<pt::time_duration> DurationsBack(const std::vector<pt::time_duration>& durations) {
  const auto back = ReadAs<CHVXResMirrorOperation>(Frame(CHVXResMirrorOperation(Folder(L"/m", 0, durations))));
  return back->m_info.m_periodicStatistic.durations;
}

TEST(MirrorMessages, DurationsTravelAsWholeSeconds) {
  struct Case {
    pt::time_duration duration;
    std::string token;
    pt::time_duration back;
  };
  const Case cases[] = {
      {pt::milliseconds(90700), "90", pt::seconds(90)},
      {pt::milliseconds(-90700), "-90", pt::seconds(-90)},
      {pt::microseconds(999999), "0", pt::seconds(0)},
      {pt::hours(1) + pt::minutes(2) + pt::seconds(3), "3723", pt::seconds(3723)},
      {pt::hours(-2562047788), "-9223372036800", pt::seconds(-9223372036800)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(CHVXResMirrorOperation(Folder(L"/m", 0, {c.duration}))), TextWithSpan(c.token)) << c.token;
    EXPECT_EQ(DurationsBack({c.duration}), std::vector{c.back}) << c.token;
  }
}

// The hour's transfers travel as the time they took together; one still running has taken none yet (and
// must not count as the 292471 years that its unset duration would give in seconds).
TEST(MirrorMessages, TheHoursTransfersTravelAsTheirTimeTogether) {
  struct Case {
    std::vector<pt::time_duration> durations;
    std::string token;
  };
  const pt::time_duration running(pt::not_a_date_time);
  const Case cases[] = {
      {{}, "0"},
      {{running}, "0"},
      {{pt::seconds(4), pt::milliseconds(64500), running}, "68"},
      {{pt::milliseconds(600), pt::milliseconds(600)}, "1"},
      {{pt::time_duration(pt::pos_infin), pt::seconds(2)}, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(CHVXResMirrorOperation(Folder(L"/m", 0, c.durations))), TextWithSpan(c.token)) << c.token;
    EXPECT_EQ(DurationsBack(c.durations), std::vector<pt::time_duration>{pt::seconds(std::stoll(c.token))}) << c.token;
  }
}

TEST(MirrorMessages, ANumberOfSecondsBeyondAnyDurationIsRefused) {
  for (const char* seconds : {"9223372036854", "-9223372036854", "9223372036854775807", "-9223372036854775808"}) {
    try {
      Read(FrameOf(TextWithSpan(seconds)));
      ADD_FAILURE() << seconds << " was read";
    } catch (const PipeArchive::ArchiveError& e) {
      EXPECT_EQ(e.GetCode(), PipeArchive::ArchiveError::InputStreamError) << seconds;
    }
  }
  for (const std::int64_t seconds : {9223372036853ll, -9223372036853ll}) {
    const auto largest = ReadAs<CHVXResMirrorOperation>(FrameOf(TextWithSpan(std::to_string(seconds))));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->m_info.m_periodicStatistic.TransferTime(), pt::seconds(seconds));
  }
}

TEST(MirrorMessages, ReceivedProgressIsStampedByTheReceiver) {
  CHVXResGetObserverStats::Stat stat(1, HVXClient::TransferInfo(), Common::Progress{1, 2});
  stat.m_progress.stamp -= std::chrono::hours(24 * 365);
  const auto back = ReadAs<CHVXResGetObserverStats>(Frame(CHVXResGetObserverStats({stat})));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_stats.front().m_progress.done, 1);
  EXPECT_GT(back->m_stats.front().m_progress.stamp, stat.m_progress.stamp);
}

}  // namespace
