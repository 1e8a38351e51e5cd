#include "manager/core/HVXSyncLog.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/DatesAndNames.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/SyncFailureText.h"
#include "sync/LocalRootGuard.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/HostileText.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using Event = CHVXReqLogEvent::Event;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ExDiskFull final : public Common::ExceptionImpl<ExDiskFull, Common::Exception> {
 public:
  const char* what() const noexcept override { return "ExDiskFull"; }
};

// What the tests' logs show for an exception.
std::wstring UserText(const Common::Exception& exception) {
  return std::string(exception.what()) == "ExDiskFull" ? L"The disk is full." : L"?";
}

std::shared_ptr<const Common::Exception> DiskFull() { return std::make_shared<ExDiskFull>(); }

Event WithException(Event event) {
  event.m_exception = DiskFull();
  return event;
}

const Common::LogIssuerInformation kMirror(L"Mirror", L"/home/ann/Sync");

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of a log file: each ends with CR LF; a CR LF followed by a space continues the record.
// `rest` receives what follows the last whole record.
std::vector<std::string> SplitRecords(const std::string& bytes, std::string* rest) {
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == '\r' && bytes[i + 1] == '\n' && (i + 2 == bytes.size() || bytes[i + 2] != ' ')) {
      records.push_back(bytes.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  *rest = bytes.substr(start);
  return records;
}

std::vector<std::string> Records(const std::string& bytes) {
  std::string rest;
  std::vector<std::string> records = SplitRecords(bytes, &rest);
  EXPECT_EQ(rest, "") << "the text does not end with a whole record";
  return records;
}

// For waits: the number of whole records the file holds now.
std::size_t RecordCount(const fs::path& path) {
  std::string rest;
  return SplitRecords(ReadBytes(path), &rest).size();
}

// A record without its time field, after checking that field's form.
std::string WithoutTime(const std::string& record) {
  static const std::string kForm = "[0000-00-00 00:00:00] ";  // 0: a digit
  bool matches = record.size() >= kForm.size();
  for (std::size_t i = 0; matches && i < kForm.size(); ++i) {
    matches = kForm[i] == '0' ? std::isdigit(static_cast<unsigned char>(record[i])) != 0 : record[i] == kForm[i];
  }
  if (!matches) {
    ADD_FAILURE() << "no time field: " << record;
    return record;
  }
  return record.substr(kForm.size());
}

std::vector<std::string> WithoutTimes(const std::vector<std::string>& records) {
  std::vector<std::string> bodies;
  for (const std::string& record : records) {
    bodies.push_back(WithoutTime(record));
  }
  return bodies;
}

// How long a wait for a state that the writer thread reaches on its own time takes at most; generous for
// loaded machines.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

class SyncLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_log.reset();
    CRegistryAccessor::instance()->TryDeleteUserValue(L"EventsStoreCount");
  }

  fs::path SyncLogPath() const { return m_folder.path() / "sync.log"; }
  fs::path DebugLogPath() const { return m_folder.path() / "debug.log"; }
  fs::path IndexPath() const { return m_folder.path() / "sync.log.idx"; }

  HVXSyncLog& OpenLog() {
    m_log = std::make_unique<HVXSyncLog>(Common::FromFileNameBytes(SyncLogPath().string()),
                                         Common::FromFileNameBytes(DebugLogPath().string()), UserText);
    return *m_log;
  }
  // Destroying the log writes what was queued and ends its thread.
  void CloseLog() { m_log.reset(); }

  // Writes the events from one thread, closes the log, and returns the bodies of the sync log's records.
  std::vector<std::string> SyncLogBodiesOf(const std::vector<Event>& events) {
    HVXSyncLog& log = OpenLog();
    for (const Event& event : events) {
      log.Write(kMirror, event);
    }
    CloseLog();
    return WithoutTimes(Records(ReadBytes(SyncLogPath())));
  }

  std::wstring Text() {
    std::wstring text = L"untouched";
    m_log->GetText(text);
    return text;
  }

  TestSupport::TempFolder m_folder;
  std::unique_ptr<HVXSyncLog> m_log;
};

constexpr char kHeader[] = "[INFORMATION] [Mirror] [/home/ann/Sync] ";

struct EventLine {
  int code;
  std::string text;  // after the header
};

// Every line form of the event table: "P1" is the event's path, "P2" its second path, "T" its text.
TEST_F(SyncLogTest, EveryCodeGivesItsLineForm) {
  const std::vector<EventLine> table = {
      {1, "T"},
      {3, "File \"P1\" downloaded successfully."},
      {4, "Local folder \"P1\" created."},
      {5, "Local folder \"P1\" deleted."},
      {6, "Local file \"P1\" deleted."},
      {7, "File \"P2\" renamed to \"P1\""},
      {8, "File \"P1\" uploaded successfully."},
      {9, "Remote folder \"P1\" created."},
      {10, "Remote folder \"P1\" deleted."},
      {11, "Remote file \"P1\" deleted."},
      {12, "Remote file \"P1\" renamed (old name is \"P2\")."},
      {13, "Sync link was created"},
      {14, "Sync link was deleted"},
      {15, "Start downloading P1..."},
      {16, "File \"P1\" was downloaded"},
      {17, "Start uploading P1..."},
      {18, "File \"P1\" was uploaded"},
      {19, "T"},
      {20, "There are changes for batch upload"},
      {21, "There are changes for batch download"},
      {22, "Batch MkDir started"},
      {23, "Batch MkDir finished"},
      {25, "Batch deletion finished"},
      {26, "Renaming of files started"},
      {27, "Renaming of files finished"},
      {28, "Individual MkDir started"},
      {29, "Individual MkDir finished"},
      {30, "Individual deletion started"},
      {31, "Individual deletion finished"},
      {32, "Renaming of files started"},
      {33, "Renaming of files finished"},
      {34, "Sync service was started"},
      {35, "Sync service was stopped"},
      {36, "Scanning started"},
      {37, "Scanning finished"},
      {40, "Start scanning the local folder..."},
      {41, "Scan of the local folder is completed."},
      {42, "Sync started"},
      {43, "Sync changes retrieved"},
      {44, "Start preparing data"},
      {45, "Preparing data is completed"},
      {46, "Sync started T has completed"},
      {50, ""},
      {51, "Error uploading file \"P1\"."},
      {52, "Error creating temporary file."},
      {53, "Error downloading file \"P1\"."},
      {54, "Error while moving downloaded file to actual location."},
      {55, ""},
      {56, ""},
      {57, "Error creating remote folder \"P1\"."},
      {58, "Error delete remote folder \"P1\"."},
      {59, "Error retrieving remote folder structure \"P1\"."},
      {60, "Cannot load mirror's configuration"},
      {61, "Error saving configuration"},
      {63, ""},
      {65, "Error deleting remote file \"P1\"."},
      {67, "Error renaming \"P1\" to \"P2\""},
      {68, "Request error: T"},
      {69, "Error box: T"},
      {70, "Batch MkDir finished with error"},
      {72, "Batch uploading of set of files finished with error"},
      {73, "Batch downloading of set of files finished with error"},
      {74, "Batch Rename finished with error"},
      {75, "Common runtime error"},
      {76, "GetOrganization API finished with error"},
      // Codes without an entry.
      {24, "<hvxsync unknown event>"},
      {0, ""},
      {2, ""},
      {38, ""},
      {39, ""},
      {47, ""},
      {48, ""},
      {49, ""},
      {62, ""},
      {64, ""},
      {66, ""},
      {71, ""},
      {77, ""},
      {-1, ""},
  };
  std::vector<Event> events;
  std::vector<std::string> expected;
  for (const EventLine& row : table) {
    events.emplace_back(row.code, Event::Information, L"P1", L"P2", L"T");
    expected.push_back(kHeader + row.text);
  }
  EXPECT_THAT(SyncLogBodiesOf(events), ElementsAreArray(expected));
}

// An exception's text follows the event's text after a space, except where the code wants it alone.
TEST_F(SyncLogTest, ExceptionTextFollowsWithTheCodesSeparator) {
  const std::vector<EventLine> table = {
      {53, "Error downloading file \"P1\". The disk is full."},
      {24, "<hvxsync unknown event> The disk is full."},
      {1, "T The disk is full."},
      {2, " The disk is full."},
      {77, " The disk is full."},
      {50, "The disk is full."},
      {55, "The disk is full."},
      {62, "The disk is full."},
      {49, "The disk is full."},
  };
  std::vector<Event> events;
  std::vector<std::string> expected;
  for (const EventLine& row : table) {
    events.push_back(WithException(Event(row.code, Event::Information, L"P1", L"P2", L"T")));
    expected.push_back(kHeader + row.text);
  }
  EXPECT_THAT(SyncLogBodiesOf(events), ElementsAreArray(expected));
}

// A mirror's folder that went is told in the event's own words, which name the folder; the failure that
// marks the event adds no class name, and no space after the text.
TEST_F(SyncLogTest, ALostMirrorFolderIsToldInWordsAUserReads) {
  m_log = std::make_unique<HVXSyncLog>(Common::FromFileNameBytes(SyncLogPath().string()),
                                       Common::FromFileNameBytes(DebugLogPath().string()), SyncFailureText);
  m_log->Write(kMirror, HVXSync::LocalRootGuard::LostEvent(
                            HVXSync::ExLocalFolderLost(HVXSync::ExLocalFolderLost::Missing, L"/home/ann/Sync")));
  m_log->Write(kMirror, WithException(Event(1, Event::Error, L"", L"", L"T")));
  CloseLog();
  EXPECT_THAT(WithoutTimes(Records(ReadBytes(SyncLogPath()))),
              ElementsAre("[ERROR] [Mirror] [/home/ann/Sync] The synchronized folder \"/home/ann/Sync\" is gone "
                          "(deleted, moved away or its disk removed). Nothing is deleted on the service; "
                          "synchronization stops until the folder is back and its synchronization is resumed "
                          "(Synchronized folders), or at the next start.",
                          // Any other failure keeps its text.
                          ::testing::StartsWith("[ERROR] [Mirror] [/home/ann/Sync] T ")));
}

TEST_F(SyncLogTest, HeaderNamesTheLevelAndTheIssuer) {
  const std::vector<std::pair<int, std::string>> table = {
      {Event::Error, "[ERROR]"},
      {Event::Warning, "[WARNING]"},
      {Event::Information, "[INFORMATION]"},
      {4, "[]"},
      {-1, "[]"},
  };
  std::vector<Event> events;
  std::vector<std::string> expected;
  for (const auto& [level, field] : table) {
    events.emplace_back(13, level, L"", L"", L"");
    expected.push_back(field + " [Mirror] [/home/ann/Sync] Sync link was created");
  }
  EXPECT_THAT(SyncLogBodiesOf(events), ElementsAreArray(expected));
}

TEST_F(SyncLogTest, TimeFieldIsTheLocalTimeOfTheWrite) {
  const std::string before = Common::ToUtf8(DateTimeToCString(Common::DateTime::LocalNow()));
  HVXSyncLog& log = OpenLog();
  log.Write(kMirror, Event(13, Event::Information));
  const std::string after = Common::ToUtf8(DateTimeToCString(Common::DateTime::LocalNow()));
  CloseLog();
  const std::vector<std::string> records = Records(ReadBytes(SyncLogPath()));
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 22 + std::string(kHeader).size() + std::string("Sync link was created").size());
  const std::string time = records[0].substr(1, 19);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

// The exact bytes: UTF-8, CR LF after each record; a line break of a free text as a continuation line, one
// inside a path shown where it stands, so a name never puts a line under the record.
TEST_F(SyncLogTest, FileHoldsUtf8RecordsWithContinuationLines) {
  HVXSyncLog& log = OpenLog();
  log.Write(Common::LogIssuerInformation(L"Mirror", L"/home/ann/\u00dcn\u00ef"),
            Event(3, L"/\u65e5\u672c/\U0001F600.txt"));
  log.Write(kMirror, Event(3, L"/first\nsecond"));
  log.Write(kMirror, Event(L"first\nsecond"));
  CloseLog();
  const std::string bytes = ReadBytes(SyncLogPath());
  EXPECT_THAT(WithoutTimes(Records(bytes)),
              ElementsAre("[INFORMATION] [Mirror] [/home/ann/\xC3\x9Cn\xC3\xAF] File \"/\xE6\x97\xA5\xE6\x9C\xAC/"
                          "\xF0\x9F\x98\x80.txt\" downloaded successfully.",
                          std::string(kHeader) + "File \"/first\\nsecond\" downloaded successfully.",
                          std::string(kHeader) + "first\r\n second"));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

// Names, organization titles and a server's texts from a hostile service: every event stays one record,
// no byte of the file acts on a terminal or viewer that shows it, and each name reads as it was.
TEST_F(SyncLogTest, TextsOfAHostileServiceStayInTheirRecordsAndActOnNothing) {
  const std::vector<TestSupport::HostileText>& hostile = TestSupport::HostileTexts();
  HVXSyncLog& log = OpenLog();
  std::vector<std::string> expected;
  for (const TestSupport::HostileText& h : hostile) {
    const std::wstring text = Common::FromUtf8(h.text);
    // A record keeps its tabs; every other control character shows.
    const std::string shown = h.text == "a\tb" ? h.text : h.shown;
    // A mirror names its organization in its issuer text; the paths are the service's names.
    log.Write(Common::LogIssuerInformation(L"Mirror", L"/home/ann/Sync => " + text + L".handbook/Team"),
              Event(7, L"/Team/" + text, L"/Team/old " + text));
    expected.push_back("[INFORMATION] [Mirror] [/home/ann/Sync => " + shown + ".handbook/Team] File \"/Team/old " +
                       shown + "\" renamed to \"/Team/" + shown + "\"");
    // A free text keeps its own lines, and as every record drops its CRs; the rest of it shows.
    log.Write(kMirror, Event(1, Event::Warning, L"", L"", L"Scanning " + text));
    std::string freeText = "Scanning " + shown;
    if (const std::size_t lineFeed = freeText.find("\\n"); lineFeed != std::string::npos) {
      freeText.replace(lineFeed, 2, "\r\n ");
    }
    if (const std::size_t carriageReturn = freeText.find("\\r"); carriageReturn != std::string::npos) {
      freeText.erase(carriageReturn, 2);
    }
    expected.push_back("[WARNING] [Mirror] [/home/ann/Sync] " + freeText);
  }
  CloseLog();
  const std::string bytes = ReadBytes(SyncLogPath());
  EXPECT_THAT(WithoutTimes(Records(bytes)), ElementsAreArray(expected));
  EXPECT_EQ(TestSupport::ActiveByte(bytes, "\r\n\t"), std::nullopt);

  // The log window reads the same records back from the file.
  OpenLog();
  ASSERT_TRUE(TestSupport::Eventually([&] { return Text() != L"untouched"; }, kPatience));
  EXPECT_EQ(Common::ToUtf8(Text()), bytes);
}

// Paths, free texts and a server's messages are arguments: nothing in them is read as a format.
TEST_F(SyncLogTest, OutsideTextsAreWrittenAsTheyStand) {
  const std::wstring hostile = L"%s%n%d%%%x";
  EXPECT_THAT(SyncLogBodiesOf({
                  Event(hostile),                                     // free text, code 1
                  Event(19, Event::Information, L"", L"", hostile),   // operation trace
                  Event(3, hostile),                                  // one path
                  Event(7, L"/new%s", L"/old%s"),                     // two paths: the first must not fill the second
                  Event(46, Event::Information, L"", L"", hostile),   // text inside a string-table text
                  Event::ForErrorDisplay(L"Access to %s denied %n"),  // an error box's text
              }),
              ElementsAre(std::string(kHeader) + "%s%n%d%%%x", std::string(kHeader) + "%s%n%d%%%x",
                          std::string(kHeader) + "File \"%s%n%d%%%x\" downloaded successfully.",
                          std::string(kHeader) + "File \"/old%s\" renamed to \"/new%s\"",
                          std::string(kHeader) + "Sync started %s%n%d%%%x has completed",
                          "[ERROR] [Mirror] [/home/ann/Sync] Error box: Access to %s denied %n"));
}

TEST_F(SyncLogTest, DebugLevelGoesOnlyToTheDebugLog) {
  HVXSyncLog& log = OpenLog();
  log.Write(kMirror, Event(3, Event::Debug, L"/a.txt", L"", L""));
  log.Write(kMirror, Event(3, Event::Warning, L"/b.txt", L"", L""));
  log.Write(kMirror, WithException(Event(2, Event::Debug, L"", L"", L"")));
  CloseLog();
  EXPECT_THAT(WithoutTimes(Records(ReadBytes(SyncLogPath()))),
              ElementsAre("[WARNING] [Mirror] [/home/ann/Sync] File \"/b.txt\" downloaded successfully."));
  EXPECT_THAT(WithoutTimes(Records(ReadBytes(DebugLogPath()))),
              ElementsAre("[DEBUG] [Mirror] [/home/ann/Sync] File \"/a.txt\" downloaded successfully.",
                          "[DEBUG] [Mirror] [/home/ann/Sync]  The disk is full."));
  EXPECT_FALSE(fs::exists(m_folder.path() / "debug.log.idx"));
}

// Four producers at once: every event arrives whole, once, in its producer's order, and the ones queued
// just before the log is closed are written too.
TEST_F(SyncLogTest, EventsOfFourThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 400;
  const std::wstring padding(200, L'x');
  HVXSyncLog& log = OpenLog();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      const Common::LogIssuerInformation issuer(L"Producer", std::to_wstring(t));
      for (int i = 0; i < kEvents; ++i) {
        const int level = i % 2 == 0 ? Event::Information : Event::Debug;
        log.Write(issuer, Event(1, level, L"", L"", std::to_wstring(i) + L" " + padding));
      }
    });
  }
  for (std::thread& producer : producers) {
    producer.join();
  }
  CloseLog();

  const std::string pad(200, 'x');
  for (const auto& [path, level, first] :
       {std::tuple(SyncLogPath(), "INFORMATION", 0), std::tuple(DebugLogPath(), "DEBUG", 1)}) {
    const std::string producerField = "[" + std::string(level) + "] [Producer] [";
    std::map<int, std::vector<std::string>> byProducer;
    for (const std::string& body : WithoutTimes(Records(ReadBytes(path)))) {
      ASSERT_EQ(body.rfind(producerField, 0), 0u) << body;
      byProducer[body[producerField.size()] - '0'].push_back(body);
    }
    ASSERT_EQ(byProducer.size(), static_cast<std::size_t>(kThreads)) << path;
    for (int t = 0; t < kThreads; ++t) {
      std::vector<std::string> expected;
      for (int i = first; i < kEvents; i += 2) {
        expected.push_back("[" + std::string(level) + "] [Producer] [" + std::to_string(t) + "] " + std::to_string(i) +
                           " " + pad);
      }
      EXPECT_THAT(byProducer[t], ElementsAreArray(expected)) << path << " producer " << t;
    }
  }
}

TEST_F(SyncLogTest, EventsWrittenJustBeforeTheLogCloses_AreNotLost) {
  for (int round = 0; round < 20; ++round) {
    fs::remove(SyncLogPath());
    fs::remove(DebugLogPath());
    HVXSyncLog& log = OpenLog();
    log.Write(kMirror, Event(13, Event::Information));
    log.Write(kMirror, Event(14, Event::Debug));
    CloseLog();
    EXPECT_THAT(WithoutTimes(Records(ReadBytes(SyncLogPath()))),
                ElementsAre(std::string(kHeader) + "Sync link was created"))
        << "round " << round;
    EXPECT_THAT(WithoutTimes(Records(ReadBytes(DebugLogPath()))),
                ElementsAre("[DEBUG] [Mirror] [/home/ann/Sync] Sync link was deleted"))
        << "round " << round;
  }
}

TEST_F(SyncLogTest, GetTextGivesTheSyncLogLinesHeldInMemory) {
  HVXSyncLog& log = OpenLog();
  log.Write(kMirror, Event(3, L"/a.txt"));
  log.Write(kMirror, Event(3, Event::Debug, L"/hidden.txt", L"", L""));
  log.Write(kMirror, Event(3, L"/b\nc.txt"));
  ASSERT_TRUE(TestSupport::Eventually(
      [&] { return RecordCount(SyncLogPath()) == 2 && RecordCount(DebugLogPath()) == 1; }, kPatience));
  // The same normalized records, each followed by CR LF, as the file holds.
  EXPECT_EQ(Text(), Common::FromUtf8(ReadBytes(SyncLogPath())));
  EXPECT_EQ(Records(Common::ToUtf8(Text())).size(), 2u);
}

TEST_F(SyncLogTest, ClearLinesEmptiesTheMemoryButNotTheFile) {
  HVXSyncLog& log = OpenLog();
  log.Write(kMirror, Event(13, Event::Information));
  ASSERT_TRUE(TestSupport::Eventually([&] { return !Text().empty() && Text() != L"untouched"; }, kPatience));
  const std::string before = ReadBytes(SyncLogPath());

  log.ClearLines();
  EXPECT_EQ(Text(), L"");
  EXPECT_EQ(ReadBytes(SyncLogPath()), before);

  log.Write(kMirror, Event(14, Event::Information));
  ASSERT_TRUE(TestSupport::Eventually([&] { return !Text().empty(); }, kPatience));
  EXPECT_THAT(WithoutTimes(Records(Common::ToUtf8(Text()))),
              ElementsAre(std::string(kHeader) + "Sync link was deleted"));
}

// The capacity of the memory comes from "EventsStoreCount": the index is written once that many lines
// are held.
TEST_F(SyncLogTest, CapacityComesFromEventsStoreCount) {
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "EventsStoreCount 2" : "no EventsStoreCount");
    fs::remove(SyncLogPath());
    fs::remove(IndexPath());
    if (configured) {
      CRegistryAccessor::instance()->WriteUserDword(L"EventsStoreCount", 2);
    }
    HVXSyncLog& log = OpenLog();
    for (int i = 0; i < 3; ++i) {
      log.Write(kMirror, Event(13, Event::Information));
    }
    CloseLog();
    EXPECT_EQ(fs::exists(IndexPath()), configured);
  }
}

TEST_F(SyncLogTest, ClearDeletesFileIndexAndMemory) {
  CRegistryAccessor::instance()->WriteUserDword(L"EventsStoreCount", 2);
  HVXSyncLog& log = OpenLog();
  for (int i = 0; i < 2; ++i) {
    log.Write(kMirror, Event(13, Event::Information));
  }
  ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(IndexPath()); }, kPatience));

  log.Clear();
  EXPECT_FALSE(fs::exists(IndexPath()));
  EXPECT_EQ(ReadBytes(SyncLogPath()), "");
  EXPECT_EQ(Text(), L"");

  log.Write(kMirror, Event(14, Event::Information));
  CloseLog();
  EXPECT_THAT(WithoutTimes(Records(ReadBytes(SyncLogPath()))),
              ElementsAre(std::string(kHeader) + "Sync link was deleted"));
}

TEST_F(SyncLogTest, ClearThatCannotDeleteTheFileThrowsLogError) {
  HVXSyncLog& log = OpenLog();
  ASSERT_TRUE(TestSupport::Eventually([&] { return Text() != L"untouched"; }, kPatience));
  // A folder where the file was cannot be deleted as a file.
  fs::rename(SyncLogPath(), m_folder.path() / "moved.log");
  fs::create_directories(SyncLogPath() / "inside");
  ExpectThrows<Common::ExLogError>(
      [&] { log.Clear(); },
      [&](const Common::ExLogError& e) { EXPECT_EQ(e.GetCode(), Common::ExLogError::DeleteFailed); });
}

TEST_F(SyncLogTest, HasChangedReportsEachNewSyncLogLineOnce) {
  HVXSyncLog& log = OpenLog();
  // Opening counts as a change.
  ASSERT_TRUE(TestSupport::Eventually([&] { return log.HasChanged(); }, kPatience));
  EXPECT_FALSE(log.HasChanged());

  log.Write(kMirror, Event(13, Event::Debug));
  ASSERT_TRUE(TestSupport::Eventually([&] { return RecordCount(DebugLogPath()) == 1; }, kPatience));
  EXPECT_FALSE(log.HasChanged());

  log.Write(kMirror, Event(13, Event::Information));
  ASSERT_TRUE(TestSupport::Eventually([&] { return log.HasChanged(); }, kPatience));
  EXPECT_FALSE(log.HasChanged());
}

}  // namespace
