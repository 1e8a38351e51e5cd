#include "common/LogText.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"

extern char** environ;

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Testing::TempFolderTest;

std::string Le64(std::int64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    bytes += static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
  return bytes;
}

std::vector<std::wstring> HeldLines(const LogText& log) {
  std::wstring text;
  log.GetText(text);
  std::vector<std::wstring> lines;
  // Records are separated by a CR LF that is not followed by a space.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == L'\r' && text[i + 1] == L'\n' && (i + 2 == text.size() || text[i + 2] != L' ')) {
      lines.push_back(text.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  return lines;
}

class LogTextTest : public TempFolderTest {
 protected:
  std::wstring LogPath() const { return Path("sync.log"); }
  std::string LogBytes() const { return ReadBytes("sync.log"); }
  bool IndexExists() const { return std::filesystem::exists(Bytes("sync.log.idx")); }
  std::string IndexBytes() const { return ReadBytes("sync.log.idx"); }
};

// --- The file format

TEST_F(LogTextTest, RecordsAreNormalizedIntoExactFileBytes) {
  struct Case {
    std::wstring line;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {L"a\nb", "a\r\n b\r\n"},
      {L"a\n\nb", "a\r\n \r\n b\r\n"},
      {L"a\n", "a\r\n \r\n"},
      {L"x\r\ny", "x\r\n y\r\n"},
      {L"", "\r\n"},
      {L"   lead", "lead\r\n"},
      {L"a\n  two spaces", "a\r\n  two spaces\r\n"},
      {L"in\rline", "inline\r\n"},
      {L"\nfirst", "\r\n first\r\n"},
      {L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac\r\n"},
      {L"one line, spaces  inside and at the end ", "one line, spaces  inside and at the end \r\n"},
      {L" x", "x\r\n"},
      {L"x\r", "x\r\n"},
      // Text from outside acts on no terminal or viewer: every other control character, a byte that is
      // not UTF-8 (kept in a file name) and a bidirectional override are written in their visible forms.
      {L"a\x1b]0;owned\x07 \x1b[2J", "a\\x1b]0;owned\\x07 \\x1b[2J\r\n"},
      // A tab stays a tab: at a line's start too, and after a line break behind the space that continues the
      // record.
      {L"tab\there", "tab\there\r\n"},
      {L"\tlead", "\tlead\r\n"},
      {L"  \tlead", "\tlead\r\n"},
      {L"a\n\tb\n \tc", "a\r\n \tb\r\n \tc\r\n"},
      {L"\x1b\t\u202e", "\\x1b\t\\u202e\r\n"},
      {L"x\u009b2J \u202eabc", "x\\u009b2J \\u202eabc\r\n"},
      {L"name \xdcff", "name \\xff\r\n"},
      {L"\x1b lead", "\\x1b lead\r\n"},
      {L"a\x1b\n\x1b", "a\\x1b\r\n \\x1b\r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Bytes("sync.log"));
    {
      LogText log(LogPath(), 0, 0);
      log.Write(c.line);
    }
    EXPECT_EQ(LogBytes(), c.bytes) << ToUtf8(c.line);
  }
}

TEST_F(LogTextTest, RecordWithLineBreaksReadsBackAsOneRecord) {
  {
    LogText writer(LogPath(), LogText::KeepLines, 10);
    writer.Write(L"x\r\ny");
    writer.Write(L"next");
    EXPECT_THAT(HeldLines(writer), ::testing::ElementsAre(L"x\r\n y", L"next"));
  }
  LogText reader(LogPath(), LogText::KeepLines, 10);
  EXPECT_THAT(HeldLines(reader), ::testing::ElementsAre(L"x\r\n y", L"next"));
  EXPECT_EQ(reader.GetTextLength(), 5u + 2u + 4u + 2u);
}

// A log that an older writer (or another program) wrote holds control characters, line breaks in either
// order and bytes that are not UTF-8: it reads record by record, each shown as the writers write it now.
TEST_F(LogTextTest, RecordsOfAnOlderWriterReadWithTheirControlCharactersShown) {
  WriteBytes("sync.log",
             "[t] a\x1b[2Jb\r\n c\x07\r\n"
             "[t] \xc2\x9b\xe2\x80\xae\xff\tz\r\n"
             "lf only\n x\n\r y\r\n"
             "cr\r inside\r\n");
  for (const int flags : {static_cast<int>(LogText::KeepLines), LogText::KeepLines | LogText::ReadOnly}) {
    LogText reader(LogPath(), flags, 10);
    EXPECT_THAT(HeldLines(reader), ::testing::ElementsAre(L"[t] a\\x1b[2Jb\r\n c\\x07", L"[t] \\u009b\\u202e\\xff\tz",
                                                          L"lf only\r\n x\r\n y", L"cr\r\n inside"))
        << flags;
  }
}

TEST_F(LogTextTest, EmptyRecordsInsideTheFileBecomeEmptyLines) {
  {
    LogText writer(LogPath(), 0, 10);
    writer.Write(L"a");
    writer.Write(L"");
    writer.Write(L"b");
    writer.Write(L"");
  }
  EXPECT_EQ(LogBytes(), "a\r\n\r\nb\r\n\r\n");
  LogText reader(LogPath(), LogText::KeepLines, 10);
  // The empty record at the very end is not taken.
  EXPECT_THAT(HeldLines(reader), ::testing::ElementsAre(L"a", L"", L"b"));
}

// A log is the user's business wherever it is kept (a request log goes where the settings say): what a
// writer creates, the log and its index, is the user's alone whatever the umask, and a log of ours that
// is open to others is closed to them once written again. A viewer changes nothing.
TEST_F(LogTextTest, LogFilesAreTheUsersAloneWhereverTheyAreKept) {
  const auto modeOf = [this](const std::string& name) {
    struct stat st {};
    return ::stat(Bytes(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  const mode_t umask = ::umask(022);
  {
    LogText log(LogPath(), LogText::KeepLines, 1);
    log.Write(L"one");
  }
  EXPECT_EQ(modeOf("sync.log"), 0600u);
  EXPECT_EQ(modeOf("sync.log.idx"), 0600u);

  WriteBytes("older.log", "written before\r\n");
  ::chmod(Bytes("older.log").c_str(), 0644);
  { LogText viewer(Path("older.log"), LogText::KeepLines | LogText::ReadOnly, 10); }
  EXPECT_EQ(modeOf("older.log"), 0644u);
  { LogText writer(Path("older.log"), 0, 0); }
  EXPECT_EQ(modeOf("older.log"), 0600u);
  ::umask(umask);
}

// --- Memory, trimming and the index

TEST_F(LogTextTest, FullMemoryTrimsInStepsOfAHundredAndTheIndexPointsAtTheOldestOfTheNewest) {
  LogText log(LogPath(), LogText::KeepLines, 500);
  for (int i = 1; i <= 499; ++i) {
    log.Write(L"record " + std::to_wstring(1000 + i));  // 11 bytes + CR LF each
  }
  EXPECT_FALSE(IndexExists());
  log.Write(L"record 1500");
  EXPECT_EQ(IndexBytes(), Le64(0));
  log.Write(L"record 1501");

  const std::vector<std::wstring> lines = HeldLines(log);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), L"record 1102");
  EXPECT_EQ(lines.back(), L"record 1501");
  EXPECT_EQ(IndexBytes(), Le64(13));  // the start of record 2
}

// The log window's "errors only" shows what the memory holds: a burst of information lines must not push
// out the errors and warnings before it. They keep room of up to half the memory, the newest of them first;
// the file and the index are as they would be without them.
TEST_F(LogTextTest, ErrorsAndWarningsOutlastABurstOfInformationLines) {
  const auto line = [](const wchar_t* level, const std::wstring& text) {
    return std::wstring(L"[2026-05-01 12:00:00] [") + level + L"] [Mirror] [/home/u/Docs] " + text;
  };
  struct Case {
    const char* what;
    int errors;                  // written first, alternately errors and warnings
    std::size_t firstErrorKept;  // the number of the oldest error still held
  };
  for (const Case& c : {Case{"two", 2, 0}, Case{"more than half the memory", 400, 250}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Bytes("sync.log"));
    std::filesystem::remove(Bytes("sync.log.idx"));
    LogText log(LogPath(), LogText::KeepLines, 300);
    std::vector<std::wstring> errors;
    for (int i = 0; i < c.errors; ++i) {
      errors.push_back(line(i % 2 == 0 ? L"ERROR" : L"WARNING", L"failed " + std::to_wstring(i)));
      log.Write(errors.back());
    }
    // Information that quotes an error's level field in its text is information all the same.
    log.Write(line(L"INFORMATION", L"it said \"[2026-05-01 12:00:00] [ERROR] x\""));
    for (int i = 0; i < 3000; ++i) {
      log.Write(line(L"INFORMATION", L"step " + std::to_wstring(i)));
    }

    const std::vector<std::wstring> held = HeldLines(log);
    const std::vector<std::wstring> keptErrors(errors.begin() + static_cast<std::ptrdiff_t>(c.firstErrorKept),
                                               errors.end());
    ASSERT_LE(held.size(), 300u);
    ASSERT_GT(held.size(), keptErrors.size());
    EXPECT_EQ(std::vector<std::wstring>(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(keptErrors.size())),
              keptErrors);
    // After them the newest information lines, one after the other up to the last.
    const std::size_t infos = held.size() - keptErrors.size();
    for (std::size_t i = 0; i < infos; ++i) {
      EXPECT_EQ(held[keptErrors.size() + i], line(L"INFORMATION", L"step " + std::to_wstring(3000 - infos + i)));
    }
  }
}

TEST_F(LogTextTest, OpeningLoadsTheNewestRecordsFromTheIndexAndGoesOnAppending) {
  {
    LogText writer(LogPath(), LogText::KeepLines, 150);
    for (int i = 1; i <= 200; ++i) {
      writer.Write(L"record " + std::to_wstring(1000 + i));
    }
  }
  EXPECT_EQ(IndexBytes(), Le64(50 * 13));
  LogText log(LogPath(), LogText::KeepLines, 150);
  std::vector<std::wstring> lines = HeldLines(log);
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines.front(), L"record 1051");
  EXPECT_TRUE(log.Refresh());   // the load counts as new lines
  EXPECT_FALSE(log.Refresh());  // nothing changed since
  log.Write(L"record 1201");
  EXPECT_EQ(IndexBytes(), Le64(51 * 13));
  EXPECT_EQ(LogBytes().size(), 201u * 13u);
}

TEST_F(LogTextTest, BadIndexMakesTheReaderFallBackToAFullRead) {
  {
    LogText writer(LogPath(), 0, 0);
    for (int i = 1; i <= 200; ++i) {
      writer.Write(L"record " + std::to_wstring(1000 + i));
    }
  }
  struct Case {
    const char* name;
    std::string index;
  };
  const std::vector<Case> cases = {
      {"one", Le64(1)},
      {"two", Le64(2)},
      {"negative", Le64(-13)},
      {"inside a record", Le64(50 * 13 + 3)},
      {"stale", Le64(100 * 13)},
      {"past the end", Le64(300 * 13)},
      {"beyond what a file can hold", Le64(std::numeric_limits<std::int64_t>::max() - 5)},
      {"short", std::string("\x8a\x02\x00", 3)},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    WriteBytes("sync.log.idx", c.index);
    LogText log(LogPath(), LogText::KeepLines, 150);
    // A full read of 200 records trims at 151 down to 50 and grows again to 99.
    const std::vector<std::wstring> lines = HeldLines(log);
    ASSERT_EQ(lines.size(), 99u) << c.name;
    EXPECT_EQ(lines.front(), L"record 1102") << c.name;
    log.Write(L"record 1201");
    EXPECT_EQ(LogBytes().size(), 201u * 13u) << c.name;
    std::filesystem::resize_file(Bytes("sync.log"), 200u * 13u);
  }
}

// Records written in batches leave the file, its index and the held records exactly as a Write of each
// would: batches that fill the memory in their middle, that cross a trim, that hold debug lines (file only),
// continuation lines, tabs, control characters and empty records, after records already in the file.
TEST_F(LogTextTest, RecordsWrittenInBatchesLeaveTheBytesOfAWriteOfEach) {
  std::vector<std::wstring> records;
  for (int i = 0; i < 240; ++i) {
    switch (i % 7) {
      case 1: records.push_back(L"[2024-01-01 00:00:00] [DEBUG] [Mirror] [/data] step " + std::to_wstring(i)); break;
      case 3: records.push_back(L"  two\nlines\tand \x1b " + std::to_wstring(i) + L"\n"); break;
      case 5: records.push_back(L""); break;
      default: records.push_back(L"[2024-01-01 00:00:00] [INFORMATION] record \u00e9 " + std::to_wstring(i));
    }
  }
  struct Case {
    const char* name;
    int flags;
    std::uint32_t maxLines;
    std::vector<std::size_t> batches;  // sizes, in order; the rest in one last batch
  };
  const std::vector<Case> cases = {
      {"one batch, no memory", 0, 0, {}},
      {"memory fills inside a batch", LogText::KeepLines, 150, {10, 1, 139, 3}},
      {"batches across trims", LogText::KeepLines, 120, {100, 0, 50, 1, 1, 60}},
      {"small memory", LogText::KeepLines, 5, {2, 2, 7, 1}},
      {"a batch of one debug line", LogText::KeepLines, 5, {1, 1}},
  };
  const std::string earlier = "record of an earlier run\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fileOfEach;
    std::string indexOfEach;
    std::vector<std::wstring> heldOfEach;
    for (const bool batched : {false, true}) {
      std::filesystem::remove(Bytes("sync.log"));
      std::filesystem::remove(Bytes("sync.log.idx"));
      WriteBytes("sync.log", earlier);
      {
        LogText log(LogPath(), c.flags, c.maxLines);
        if (!batched) {
          for (const std::wstring& record : records) {
            log.Write(record);
          }
        } else {
          std::size_t at = 0;
          for (const std::size_t size : c.batches) {
            log.WriteRecords(std::span<const std::wstring>(records).subspan(at, size));
            at += size;
          }
          log.WriteRecords(std::span<const std::wstring>(records).subspan(at));
        }
        if (!batched) {
          heldOfEach = HeldLines(log);
        } else {
          EXPECT_EQ(HeldLines(log), heldOfEach);
        }
      }
      if (!batched) {
        fileOfEach = LogBytes();
        indexOfEach = IndexExists() ? IndexBytes() : "none";
      } else {
        EXPECT_EQ(LogBytes(), fileOfEach);
        EXPECT_EQ(IndexExists() ? IndexBytes() : "none", indexOfEach);
      }
    }
    // What both give is the log itself: every record after the earlier ones, and an index that points at the
    // start of the oldest record of the newest maxLines (the debug lines are not counted).
    ASSERT_EQ(fileOfEach.substr(0, earlier.size()), earlier);
    EXPECT_NE(fileOfEach.find("two\r\n lines\tand \\x1b 3\r\n \r\n"), std::string::npos);
    if (c.maxLines == 0) {
      EXPECT_EQ(indexOfEach, "none");
      continue;
    }
    std::int64_t offset = static_cast<std::int64_t>(earlier.size());
    std::vector<std::int64_t> starts = {0};  // the earlier record, loaded at the open
    for (const std::wstring& record : records) {
      if (record.find(L"[DEBUG]") == std::wstring::npos) {
        starts.push_back(offset);
      }
      offset += static_cast<std::int64_t>(ToUtf8(LogText::NormalizeLine(record)).size() + 2);
    }
    EXPECT_EQ(static_cast<std::int64_t>(fileOfEach.size()), offset);
    EXPECT_EQ(indexOfEach, Le64(starts[starts.size() - c.maxLines]));
  }
}

TEST_F(LogTextTest, LimitOfZeroKeepsNothingAndWritesNoIndex) {
  LogText log(LogPath(), LogText::KeepLines, 0);
  for (int i = 0; i < 501; ++i) {
    log.Write(L"record");
  }
  EXPECT_EQ(log.GetTextLength(), 0u);
  EXPECT_FALSE(IndexExists());
  EXPECT_EQ(LogBytes().size(), 501u * 8u);
}

TEST_F(LogTextTest, DebugLinesGoToTheFileOnly) {
  LogText log(LogPath(), LogText::KeepLines, 2);
  for (int i = 0; i < 5; ++i) {
    log.Write(L"[2024-01-01 00:00:00] [DEBUG] [Mirror] [/data] step " + std::to_wstring(i));
  }
  EXPECT_EQ(log.GetTextLength(), 0u);
  EXPECT_FALSE(IndexExists());
  EXPECT_NE(LogBytes().find("step 4\r\n"), std::string::npos);
  LogText reader(LogPath(), LogText::KeepLines, 2);
  EXPECT_EQ(reader.GetTextLength(), 0u);
  EXPECT_FALSE(reader.Refresh());
}

TEST_F(LogTextTest, ClearLinesEmptiesMemoryOnly) {
  LogText log(LogPath(), LogText::KeepLines, 10);
  log.Write(L"a");
  log.ClearLines();
  EXPECT_EQ(log.GetTextLength(), 0u);
  EXPECT_EQ(LogBytes(), "a\r\n");
}

// --- Clear

TEST_F(LogTextTest, ClearEmptiesFileAndIndexAndTheNextRecordStartsAtZero) {
  LogText log(LogPath(), LogText::KeepLines, 2);
  for (int i = 0; i < 3; ++i) {
    log.Write(L"old record");
  }
  ASSERT_TRUE(IndexExists());
  log.Clear();
  EXPECT_EQ(LogBytes(), "");
  EXPECT_FALSE(IndexExists());
  EXPECT_EQ(log.GetTextLength(), 0u);
  log.Write(L"new 1");
  log.Write(L"new 2");
  log.Write(L"new 3");
  EXPECT_EQ(LogBytes(), "new 1\r\nnew 2\r\nnew 3\r\n");
  EXPECT_EQ(IndexBytes(), Le64(7));
}

TEST_F(LogTextTest, ClearIsRefusedOnAReadOnlyLog) {
  LogText viewer(LogPath(), LogText::ReadOnly | LogText::KeepLines, 10);
  ExpectThrows<ExLogError>([&] { viewer.Clear(); },
                           [&](const ExLogError& e) {
                             EXPECT_EQ(e.GetCode(), ExLogError::ClearReadOnly);
                             EXPECT_STREQ(e.what(), "ExLogError");
                           });
}

TEST_F(LogTextTest, ClearThatCannotDeleteTheFileReportsItAndTheLogStaysUsable) {
  LogText log(LogPath(), LogText::KeepLines, 10);
  log.Write(L"kept");
  {
    // A viewer's open does not share deletion.
    LogText viewer(LogPath(), LogText::ReadOnly, 0);
    ExpectThrows<ExLogError>([&] { log.Clear(); },
                             [&](const ExLogError& e) { EXPECT_EQ(e.GetCode(), ExLogError::DeleteFailed); });
  }
  log.Write(L"after");
  EXPECT_EQ(LogBytes(), "kept\r\nafter\r\n");
  EXPECT_THAT(HeldLines(log), ::testing::ElementsAre(L"kept", L"after"));
}

// --- Writing from several threads, and appending after a failed read

TEST_F(LogTextTest, RecordsOfSeveralThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  {
    LogText log(LogPath(), 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kRecords; ++i) {
          log.Write(L"thread " + std::to_wstring(t) + L"\nrecord " + std::to_wstring(i) + L"\n" +
                    std::wstring(300, L'a' + static_cast<wchar_t>(t)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  LogText reader(LogPath(), LogText::KeepLines, kThreads * kRecords + 100);
  const std::vector<std::wstring> lines = HeldLines(reader);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  std::set<std::wstring> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), lines.size());
  for (const std::wstring& line : lines) {
    const int t = line[7] - L'0';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_TRUE(line.ends_with(L"\r\n " + std::wstring(300, L'a' + static_cast<wchar_t>(t)))) << ToUtf8(line);
  }
}

TEST_F(LogTextTest, AppendAfterAFailedReadLandsAtTheEndOfTheFile) {
  LogText log(LogPath(), LogText::KeepLines, 10);
  log.Write(L"first");
  // Someone appended a continuation with no record start before it: reading there is refused, after the
  // reader went through a whole chunk of the file.
  const std::string foreign = " " + std::string(70000, 'x');
  {
    const int fd = ::open(Bytes("sync.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    ::close(fd);
  }
  EXPECT_FALSE(log.Refresh());
  log.Write(L"second");
  EXPECT_EQ(LogBytes(), "first\r\n" + foreign + "second\r\n");
}

// --- Time-stamped lines

class RecordingLog final : public ILogText {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

TEST(LogLineTest, TimeBeforeTheLocalTimeRangeIsWrittenInUtcInsteadOfThrowing) {
  auto log = std::make_shared<RecordingLog>();
  EXPECT_NO_THROW(LogLineAt(log, DateTime(Date(1960, 5, 6), Time(7, 8, 9, 0)), L"old"));
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(log->lines[0], L"[1960-05-06 07:08:09] old");
}

TEST(LogLineTest, LinesGetTheTimeInBracketsAndAMissingLogIsIgnored) {
  auto log = std::make_shared<RecordingLog>();
  {
    const TestSupport::ScopedTimeZone east("UTC-2");
    LogLineAt(log, DateTime(Date(2024, 1, 2), Time(23, 4, 5, 999999)), L"text");
    LogLineNow(log, L"now");
  }
  LogLineNow(nullptr, L"nowhere");
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_EQ(log->lines[0], L"[2024-01-03 01:04:05] text");
  // "[YYYY-MM-DD hh:mm:ss] now"
  const std::wstring& now = log->lines[1];
  ASSERT_EQ(now.size(), 25u);
  EXPECT_EQ(now.substr(0, 1) + now.substr(5, 1) + now.substr(8, 1) + now.substr(11, 1) + now.substr(14, 1) +
                now.substr(17, 1) + now.substr(20),
            L"[-- ::] now");
}

// --- A viewer of a log that another process writes

// The writer process (log_writer_probe), driven line by line over its standard input.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& logPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = HVX_LOG_WRITER_PROBE_PATH;
    std::string path = logPath;
    char* argv[] = {program.data(), path.data(), nullptr};
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~WriterProcess() {
    ::close(m_in);  // end of input ends the writer
    ::close(m_out);
    if (m_pid > 0) {
      int status = 0;
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Sends one command and waits until the writer has carried it out.
  void Do(const std::string& command) { ASSERT_EQ(Send(command), "ok") << command; }

  // Sends a command that ends the writer; returns the signal that ended it, 0 when it was not a signal.
  int DoAndEnd(const std::string& command) {
    const std::string answer = Send(command);
    EXPECT_EQ(answer, "") << command;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  // The writer's answer, "" when it ended without one.
  std::string Send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return "(not sent)";
    }
    std::string answer;
    char c;
    while (::read(m_out, &c, 1) == 1 && c != '\n') {
      answer += c;
    }
    return answer;
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
};

// A writer killed while it wrote a record left the record without its CR LF. The next writer ends that
// record before its own, so its first record does not run on in the cut one's line.
TEST_F(LogTextTest, RecordCutByAKilledWriterIsEndedBeforeTheNextWriterAppends) {
  struct Case {
    std::size_t kept;      // bytes of the record "second\r\n line\r\n" that reached the file
    std::string ending;    // what the next writer puts behind them
    std::wstring cutLine;  // the cut record as a reader takes it
  };
  const std::vector<Case> cases = {
      {3, "\r\n", L"sec"},
      {7, "\n", L"second"},
      {8, "", L"second"},
      {10, "\r\n", L"second\r\n l"},
  };
  for (const int flags : {0, static_cast<int>(LogText::KeepLines)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << ", " << c.kept << " bytes kept");
      std::filesystem::remove(Bytes("sync.log"));
      std::filesystem::remove(Bytes("sync.log.idx"));
      {
        WriterProcess writer(Bytes("sync.log"));
        writer.Do("open 100");
        writer.Do("write first");
        writer.Do("limit " + std::to_string(7 + c.kept));
        ASSERT_EQ(writer.DoAndEnd("write second\\nline"), SIGXFSZ);
      }
      const std::string cut = std::string("first\r\n") + std::string("second\r\n line\r\n").substr(0, c.kept);
      ASSERT_EQ(LogBytes(), cut);

      LogText(LogPath(), flags, 100).Write(L"third");
      EXPECT_EQ(LogBytes(), cut + c.ending + "third\r\n");
      LogText reader(LogPath(), LogText::KeepLines | LogText::ReadOnly, 100);
      EXPECT_THAT(HeldLines(reader), ::testing::ElementsAre(L"first", c.cutLine, L"third"));
    }
  }
}

TEST_F(LogTextTest, ViewerSeesWhatAnotherProcessAppendsAlsoAfterCatchingAHalfWrittenRecord) {
  WriterProcess writer(Bytes("sync.log"));
  writer.Do("open 100");
  writer.Do("write first");
  LogText viewer(LogPath(), LogText::KeepLines | LogText::ReadOnly, 100);
  EXPECT_TRUE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"first"));

  writer.Do("write second\\nline");
  EXPECT_TRUE(viewer.Refresh());
  EXPECT_FALSE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"first", L"second\r\n line"));

  // The writer is caught in the middle of a record.
  writer.Do("close");
  writer.Do("raw third, half");
  EXPECT_FALSE(viewer.Refresh());
  writer.Do("raw  written\\r");
  EXPECT_FALSE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"first", L"second\r\n line"));

  writer.Do("raw \\n");
  writer.Do("open 100");
  writer.Do("write fourth");
  EXPECT_TRUE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer),
              ::testing::ElementsAre(L"first", L"second\r\n line", L"third, half written", L"fourth"));
}

TEST_F(LogTextTest, ViewerOpenedOnAHalfWrittenRecordTakesItOnceComplete) {
  WriteBytes("sync.log", "one\r\ntw");
  LogText viewer(LogPath(), LogText::KeepLines | LogText::ReadOnly, 100);
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"one"));
  WriterProcess writer(Bytes("sync.log"));
  writer.Do("raw o\\r\\nthree\\r\\n");
  viewer.Refresh();
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"one", L"two", L"three"));
}

// A viewer without KeepLines starts at the end of the file, which may lie inside a record that its writer
// has not finished: the records from the next one on are taken.
TEST_F(LogTextTest, ViewerWithoutKeepLinesOpenedInsideARecordTakesTheRecordsAfterIt) {
  struct Case {
    const char* name;
    std::string before;  // the file when the viewer opens
    std::string rest;    // what its writer appends to end the record
  };
  const std::vector<Case> cases = {
      {"inside the text", "one\r\ntw", "o\r\n"},
      {"between CR and LF", "one\r\ntwo\r", "\n"},
      {"before a continuation line", "one\r\ntwo\r\n", " more\r\n"},
      {"inside the first record", "o", "ne\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("sync.log", c.before);
    LogText viewer(LogPath(), LogText::ReadOnly, 100);
    EXPECT_FALSE(viewer.Refresh());
    std::ofstream(Bytes("sync.log"), std::ios::binary | std::ios::app) << c.rest;
    EXPECT_FALSE(viewer.Refresh());
    std::ofstream(Bytes("sync.log"), std::ios::binary | std::ios::app) << "three\r\n";
    EXPECT_TRUE(viewer.Refresh());
    std::ofstream(Bytes("sync.log"), std::ios::binary | std::ios::app) << "four\r\n";
    EXPECT_TRUE(viewer.Refresh());
    EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"three", L"four"));
  }
}

// The writer's record reached the file in two pieces, split right behind a line break inside it.
TEST_F(LogTextTest, ViewerThatTookARecordBeforeItsContinuationArrivedReadsItAgain) {
  WriteBytes("sync.log", "one\r\ntwo\r\n");
  LogText viewer(LogPath(), LogText::KeepLines | LogText::ReadOnly, 100);
  EXPECT_TRUE(viewer.Refresh());
  WriterProcess writer(Bytes("sync.log"));
  writer.Do("raw  continued\\r\\nthree\\r\\n");
  EXPECT_TRUE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"one", L"two\r\n continued", L"three"));
  writer.Do("raw four\\r\\n");
  EXPECT_TRUE(viewer.Refresh());
  EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAre(L"one", L"two\r\n continued", L"three", L"four"));
}

// Another process (a second program, a shell's ">>") appends a record while this one keeps the log open.
// The writer's next record goes behind it, whether the writer had just opened the log, just written a
// record or just read; the index points at the writer's record where it really lies.
TEST_F(LogTextTest, RecordAppendedByAnotherProcessSurvivesTheWritersNextRecord) {
  struct Case {
    const char* name;
    int flags;
    bool writeBefore;    // the writer writes "w3" between opening and the other process's append
    bool refreshBefore;  // the writer reads (Refresh) right before the append
  };
  const std::vector<Case> cases = {
      {"right after opening", 0, false, false},
      {"right after opening and loading", LogText::KeepLines, false, false},
      {"right after a record", 0, true, false},
      {"right after a record, keeping lines", LogText::KeepLines, true, false},
      {"right after a read", LogText::KeepLines, true, true},
  };
  const std::string foreign = "w4\r\n done\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("sync.log", "w1\r\n");
    std::filesystem::remove(Bytes("sync.log.idx"));
    LogText log(LogPath(), c.flags, 1);
    std::string before = "w1\r\n";
    std::vector<std::wstring> records = {L"w1"};
    if (c.writeBefore) {
      log.Write(L"w3");
      before += "w3\r\n";
      records.push_back(L"w3");
    }
    if (c.refreshBefore) {
      log.Refresh();
    }
    LogText viewer(LogPath(), LogText::KeepLines | LogText::ReadOnly, 100);
    EXPECT_TRUE(viewer.Refresh());

    {
      WriterProcess other(Bytes("sync.log"));
      other.Do("raw w4\\r\\n done\\r\\n");
    }
    ASSERT_EQ(LogBytes(), before + foreign);
    log.Write(L"w5");

    EXPECT_EQ(LogBytes(), before + foreign + "w5\r\n");
    EXPECT_TRUE(viewer.Refresh());
    records.push_back(L"w4\r\n done");
    records.push_back(L"w5");
    EXPECT_THAT(HeldLines(viewer), ::testing::ElementsAreArray(records));
    if (c.flags & LogText::KeepLines) {
      EXPECT_EQ(IndexBytes(), Le64(static_cast<std::int64_t>(before.size() + foreign.size())));
      LogText reader(LogPath(), LogText::KeepLines | LogText::ReadOnly, 1);
      EXPECT_THAT(HeldLines(reader), ::testing::ElementsAre(L"w5"));
    }
  }
}

}  // namespace
}  // namespace Common
