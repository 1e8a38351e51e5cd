/*
 * Runs RemoteDirScanner against a service scripted in memory and checks the records a scan
 * returns, the calls it makes and the last-change time it holds afterwards. A test first sets the
 * scripted time and listing text, since the fake reads them at the moment the scanner creates a
 * call. The scan asks for the folder's last change and, unless the tree is unchanged, for the
 * listing, whose text goes through the real FastDirParser. The result is compared with records
 * written out by hand or with those of NestedWalk, which reads the same text by another route.
 */
#include "sync/RemoteDirScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "sync/tests/FakeServiceCall.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "testing/support/ExpectThrows.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/FastDirParser.h"

namespace HVXSync {
namespace {

using namespace std::chrono_literals;
using Common::Date;
using Common::DateTime;
using Common::Time;
using HVXClient::Records::DirEntry;
using HVXClient::Records::DirEntryList;
using HVXClient::Records::TreeListing;
using Testing::FakeServiceCall;
using TestSupport::ExpectThrows;

// The service as the remote scanner calls it: "lastdirchange" answers `lastChange` (or fails), and
// "fastdir" answers the FastDir text `listing`, read as the web client reads it, or hangs until aborted.
class ScriptedService final : public Testing::ServiceCallsWithoutChanges {
 public:
  std::unique_ptr<ServiceCall<std::vector<DirEntry>>> ValidateAccess(const std::wstring&, const std::wstring&,
                                                                     const std::wstring&) override {
    // The arguments are the call's name, its answer, its failure and whether it hangs; here it
    // succeeds with an empty list.
    return std::make_unique<FakeServiceCall<std::vector<DirEntry>>>(L"validateaccess", std::vector<DirEntry>(), nullptr,
                                                                    false);
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring&) override {
    return std::make_unique<FakeServiceCall<HVXClient::Records::Filespace>>(
        L"getfilespace", HVXClient::Records::Filespace(), std::make_shared<Common::ExAbort>(), false);
  }
  std::unique_ptr<ServiceCall<DateTime>> GetDirLastChange(const std::wstring& filespaceId,
                                                          const std::wstring& path) override {
    // Recorded when the call is created, so that calls which later fail or hang are counted too.
    Record(L"lastdirchange " + filespaceId + L" " + path);
    return std::make_unique<FakeServiceCall<DateTime>>(L"lastdirchange", lastChange, lastChangeFailure, false);
  }
  std::unique_ptr<ServiceCall<TreeListing>> ListTree(const std::wstring& filespaceId, const std::wstring& path,
                                                     bool recursive) override {
    EXPECT_TRUE(recursive) << "the scanner's own listing is of the whole tree";
    Record(L"fastdir " + filespaceId + L" " + path);
    TreeListing result;
    std::shared_ptr<const Common::Exception> failure;
    // A parse error is caught here and handed over as the call's failure, so the scanner meets it
    // as the outcome of its request and not while it is still creating the call.
    try {
      HVXClient::FastDirParser parser;
      parser.Parse(listing.data(), listing.data() + listing.size());
      const HVXClient::FastDirParser::Node* folder = parser.Find(path);
      // A folder the listing does not hold has to be a failure: an empty answer would look like a
      // folder whose entries were all deleted.
      if (folder == nullptr) throw HVXClient::ExFastDirParser("not listed");
      // The prefix must end in exactly one slash: "/Projects" becomes "/Projects/", while the root
      // "/" is taken as it is, since appending would make it "//".
      HVXClient::API<wchar_t>::FastDirToTreeEntries(*folder, result.entries, path.ends_with(L"/") ? path : path + L"/");
    } catch (const HVXClient::ExFastDirParser& e) {
      // The copy keeps the concrete exception type, which the test of a failed listing expects to
      // get back from Scan.
      failure = std::make_shared<HVXClient::ExFastDirParser>(e);
    }
    return std::make_unique<FakeServiceCall<TreeListing>>(L"fastdir", result, failure, hangListing);
  }

  // Hands out a copy made under the lock, so a test can compare it without holding the mutex.
  std::vector<std::wstring> Calls() {
    const std::lock_guard lock(m_mutex);
    return m_calls;
  }

  // The scripted answers are read without the mutex, so set them before Scan starts. A default
  // DateTime stands for "no time known".
  DateTime lastChange;
  std::shared_ptr<const Common::Exception> lastChangeFailure;
  std::string listing;
  bool hangListing = false;

 private:
  void Record(std::wstring call) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_mutex;
  std::vector<std::wstring> m_calls;
};

// Refuses single records by their full service path, "/Projects/A" and not "/A", because the
// filter is asked before paths are made relative. It expects the root "/Projects", so it fits only
// scanners made with that root.
class RefusingFilter final : public IListConstructor<RemoteFileInfo> {
 public:
  bool Accept(const RemoteFileInfo& record, const std::wstring& root) override {
    EXPECT_EQ(root, L"/Projects");
    return refused.count(record.path) == 0;
  }
  std::set<std::wstring> refused;
};

const DateTime kEarlier(Date(2026, 12, 1), Time(8, 0, 0, 0));
const DateTime kLater(Date(2026, 12, 13), Time(21, 5, 9, 0));
// The listing says 19:13:30.250, and 19:13:30.999 for x.txt. Both are expected to match this whole
// second, so a fraction must neither break the match nor round 30.999 up to 31.
const DateTime kModified(Date(2014, 3, 29), Time(19, 13, 30, 0));

// /Projects with A/x.txt, A/B/c.txt and a name outside the BMP, beside a folder that is not the mirror's.
const std::string kListing =
    "BEGIN\r\n"
    "folder|00000000-0000-4000-8000-000000000000|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/\r\n"
    "folder|00000000-0000-4000-8000-000000000001|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/Projects/\r\n"
    "file|dddddddd-0000-4000-8000-000000000004|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|5|/Projects/"
    "\xF0\x9F\x98\x80.txt\r\n"
    "folder|bbbbbbbb-0000-4000-8000-000000000002|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/Projects/A/\r\n"
    "file|eeeeeeee-0000-4000-8000-000000000005|2014-03-29 19:13:30.999|2013-05-01 14:03:09.007|1234|/Projects/A/"
    "x.txt\r\n"
    "folder|aaaaaaaa-0000-4000-8000-000000000003|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/Projects/A/B/\r\n"
    "file|cccccccc-0000-4000-8000-000000000006|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|3|/Projects/A/B/"
    "c.txt\r\n"
    "folder|ffffffff-0000-4000-8000-000000000007|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|0|/Other/\r\n"
    "file|ffffffff-0000-4000-8000-000000000008|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|9|/Other/y.txt\r\n"
    "END\r\n";

// Builds an expected record as a scan should return it: the path relative to the scanned root, the
// common modification time, and already marked as synced.
RemoteFileInfo Record(const wchar_t* id, const wchar_t* path, bool isDirectory, std::int64_t size) {
  RemoteFileInfo record;
  record.remoteId = id;
  record.path = path;
  record.isDirectory = isDirectory;
  record.size = size;
  record.mtime = kModified;
  record.synced = true;
  return record;
}

// Compares position by position, so both lists must be in the same order; the scanner's and
// NestedWalk's are sorted by id.
void ExpectRecords(const std::vector<RemoteFileInfo>& actual, const std::vector<RemoteFileInfo>& expected) {
  // Ends only this helper, not the calling test, and keeps the loop from reading past the end of
  // the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(actual[i].IsSameAs(expected[i])) << std::string(actual[i].path.begin(), actual[i].path.end());
    EXPECT_EQ(actual[i].isDirectory, expected[i].isDirectory);
    EXPECT_EQ(actual[i].synced, expected[i].synced);
  }
}

class RemoteDirScannerTest : public testing::Test {
 protected:
  RemoteDirScannerTest() {
    m_service.listing = kListing;
    // One millisecond each, well below the 20 ms after which the cancellation test sets its
    // canceler.
    m_timing.cancelableWait = 1ms;
    m_timing.cancelPoll = 1ms;
  }
  // `stored` plays the time kept from an earlier scan, which the service's answer is compared
  // with. The filter is a bare pointer that stays the test's own, so a test declares it before its
  // scanner.
  RemoteDirScanner MakeScanner(DateTime stored, IListConstructor<RemoteFileInfo>* filter = nullptr,
                               std::shared_ptr<const ICanceler> canceler = nullptr,
                               const std::wstring& root = L"/Projects") {
    // The constructor takes the canceler before the filter, the reverse of this helper's own
    // order.
    return RemoteDirScanner(std::move(canceler), filter, m_service, L"fs-1", root, stored, m_timing);
  }

  ScriptedService m_service;
  EngineTiming m_timing;
};

// Of the nine entries listed, five come out: "/", "/Projects" itself and the two of /Other drop
// out. The ids are chosen so that sorting shows: the emoji file is listed first of the five but
// ends fourth, and /A/B comes before its parent /A.
TEST_F(RemoteDirScannerTest, ListsTheChangedTreeThroughFastDirAsRelativeRecordsSortedById) {
  m_service.lastChange = kLater;
  RemoteDirScanner scanner = MakeScanner(kEarlier);
  std::vector<RemoteFileInfo> list;
  ASSERT_TRUE(scanner.Scan(list));
  // Sorted by id; times kept to the second.
  ExpectRecords(list, {
                          Record(L"aaaaaaaa-0000-4000-8000-000000000003", L"/A/B", true, 0),
                          Record(L"bbbbbbbb-0000-4000-8000-000000000002", L"/A", true, 0),
                          Record(L"cccccccc-0000-4000-8000-000000000006", L"/A/B/c.txt", false, 3),
                          Record(L"dddddddd-0000-4000-8000-000000000004", L"/\U0001F600.txt", false, 5),
                          Record(L"eeeeeeee-0000-4000-8000-000000000005", L"/A/x.txt", false, 1234),
                      });
  EXPECT_EQ(scanner.GetLastDirChange(), kLater);
  // The order matters: the time is asked before the tree is listed. Were it asked afterwards, a
  // change made between the two would be covered by the stored time but absent from the list, and
  // the next scan would pass over it.
  EXPECT_EQ(m_service.Calls(), (std::vector<std::wstring>{L"lastdirchange fs-1 /Projects", L"fastdir fs-1 /Projects"}));
}

TEST_F(RemoteDirScannerTest, AnUnchangedTreeCostsOneLastDirChangeAndLeavesTheListAlone) {
  m_service.lastChange = kLater;
  RemoteDirScanner scanner = MakeScanner(kLater);
  // The list starts with a record, so that one left alone can be told from one that was cleared.
  std::vector<RemoteFileInfo> list{Record(L"kept", L"/kept", false, 1)};
  EXPECT_FALSE(scanner.Scan(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].remoteId, L"kept");
  EXPECT_EQ(m_service.Calls(), (std::vector<std::wstring>{L"lastdirchange fs-1 /Projects"}));
  EXPECT_EQ(scanner.GetLastDirChange(), kLater);
}

// A failed question costs only the shortcut: the tree is listed anyway, and the old time stays, so
// a later scan still compares against a time that is known.
TEST_F(RemoteDirScannerTest, WhatTheLastChangeAnswerMeans) {
  struct Case {
    const char* what;
    DateTime stored;
    // In the failure case this is set as well, to kLater, which shows that a time standing beside
    // a failure is not taken over.
    DateTime answer;
    std::shared_ptr<const Common::Exception> failure;
    bool listed;
    DateTime storedAfter;
  };
  const std::vector<Case> cases{
      {"a later time lists and is kept", kEarlier, kLater, nullptr, true, kLater},
      {"a failure lists and keeps the old time", kEarlier, kLater, std::make_shared<Common::ExDateTime>(0), true,
       kEarlier},
      // An unknown time says nothing about the tree, even when none is stored yet.
      {"no time lists", DateTime(), DateTime(), nullptr, true, DateTime()},
      {"no time beside a stored one lists and keeps it", kEarlier, DateTime(), nullptr, true, kEarlier},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case gets its own service and scanner, so no stored time carries over from the case
    // before.
    ScriptedService service;
    service.listing = kListing;
    service.lastChange = test.answer;
    service.lastChangeFailure = test.failure;
    RemoteDirScanner scanner(nullptr, nullptr, service, L"fs-1", L"/Projects", test.stored, m_timing);
    std::vector<RemoteFileInfo> list;
    EXPECT_EQ(scanner.Scan(list), test.listed);
    EXPECT_EQ(list.size(), test.listed ? 5u : 0u);
    EXPECT_EQ(scanner.GetLastDirChange(), test.storedAfter);
  }
}

// ExAbort is the exception among the failures: others lead on to the listing, while this one
// leaves Scan at once.
TEST_F(RemoteDirScannerTest, ACanceledLastChangeEndsTheScan) {
  m_service.lastChangeFailure = std::make_shared<Common::ExAbort>();
  RemoteDirScanner scanner = MakeScanner(kEarlier);
  std::vector<RemoteFileInfo> list;
  EXPECT_THROW(scanner.Scan(list), Common::ExAbort);
  // Only the last-change question was asked; no listing followed the cancellation.
  EXPECT_EQ(m_service.Calls().size(), 1u);
}

// The old time must survive a failed listing. Were kLater stored here, the next scan would get
// kLater again, take the tree for unchanged and never deliver the missed change.
TEST_F(RemoteDirScannerTest, AFailedListingFailsTheScanAndKeepsTheOldTime) {
  m_service.lastChange = kLater;
  // The five characters cut off are E, N, D, CR and LF, so every entry line is whole and only the
  // missing end tells that the text is incomplete.
  m_service.listing = kListing.substr(0, kListing.size() - 5);  // no END line
  RemoteDirScanner scanner = MakeScanner(kEarlier);
  std::vector<RemoteFileInfo> list;
  ExpectThrows<HVXClient::ExFastDirParser>([&] { scanner.Scan(list); }, [](const auto&) {});
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(scanner.GetLastDirChange(), kEarlier);
}

TEST_F(RemoteDirScannerTest, SettingTheCancelerAbortsAHangingListing) {
  m_service.lastChange = kLater;
  m_service.hangListing = true;
  auto canceler = std::make_shared<SimpleCanceler>();
  RemoteDirScanner scanner = MakeScanner(kEarlier, nullptr, canceler);
  std::thread canceling([&] {
    // Gives the scan time to reach the hanging listing before the canceler is set.
    std::this_thread::sleep_for(20ms);
    canceler->Cancel();
  });
  std::vector<RemoteFileInfo> list;
  // EXPECT and not ASSERT, so that a failure here still reaches the join below: destroying a
  // thread that was not joined ends the whole program.
  EXPECT_THROW(scanner.Scan(list), Common::ExAbort);
  canceling.join();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(scanner.GetLastDirChange(), kEarlier);
}

// The filter decides about one record, not about the tree below it: /A is missing from the result
// while /A/B and /A/x.txt are there.
TEST_F(RemoteDirScannerTest, AFolderTheFilterRefusesStillGivesItsChildren) {
  m_service.lastChange = kLater;
  RefusingFilter filter;
  filter.refused = {L"/Projects/A"};
  RemoteDirScanner scanner = MakeScanner(kEarlier, &filter);
  std::vector<RemoteFileInfo> list;
  ASSERT_TRUE(scanner.Scan(list));
  std::set<std::wstring> paths;
  for (const auto& record : list) paths.insert(record.path);
  EXPECT_EQ(paths, (std::set<std::wstring>{L"/A/B", L"/A/B/c.txt", L"/\U0001F600.txt", L"/A/x.txt"}));
}

// A service name with a control character is left out with all it holds, and warned of once however often
// it is listed: the local side would not keep it. A line break in a name costs only that entry's lines.
TEST_F(RemoteDirScannerTest, NamesWithAControlCharacterAreLeftOutWithOneWarningEach) {
  // The two time fields shared by all lines, with the separators on both sides, so the lines
  // differ only in kind, id, size and path.
  const std::string times = "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|";
  m_service.listing =
      "BEGIN\r\n"
      "folder|aaaaaaaa-0000-4000-8000-000000000001" +
      times +
      "0|/Projects/\r\n"
      "file|aaaaaaaa-0000-4000-8000-000000000002" +
      times +
      "1|/Projects/ok.txt\r\n"
      "file|aaaaaaaa-0000-4000-8000-000000000003" +
      times +
      "1|/Projects/esc\x1b.txt\r\n"
      "file|aaaaaaaa-0000-4000-8000-000000000004" +
      times +
      "1|/Projects/line\nbreak.txt\r\n"
      "folder|aaaaaaaa-0000-4000-8000-000000000005" +
      times +
      "0|/Projects/tab\tfolder/\r\n"
      "file|aaaaaaaa-0000-4000-8000-000000000006" +
      times +
      "1|/Projects/tab\tfolder/in.txt\r\n"
      "END\r\n";
  Testing::RecordingLogReceiver log;
  // Built directly because MakeScanner passes no log receiver.
  RemoteDirScanner scanner(nullptr, nullptr, m_service, L"fs-1", L"/Projects", kEarlier, m_timing, &log);
  for (int scan = 0; scan < 2; ++scan) {
    // The second scan needs a time later than the first one's: with kLater again it would return
    // false as unchanged, and the repeated listing would not be tested.
    m_service.lastChange = scan == 0 ? kLater : DateTime(Date(2026, 12, 14), Time(9, 0, 0, 0));
    std::vector<RemoteFileInfo> list;
    ASSERT_TRUE(scanner.Scan(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, L"/ok.txt");
  }
  std::set<std::wstring> warned;
  for (const auto& event : log.Events()) {
    EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Warning);
    EXPECT_NE(event.m_text.find(L"control character"), std::wstring::npos);
    warned.insert(event.m_path);
  }
  // The file in.txt below the refused folder has no warning of its own; the one for its folder
  // covers it.
  EXPECT_EQ(warned, (std::set<std::wstring>{L"/Projects/esc\x1b.txt", L"/Projects/tab\tfolder"}));
  // The set above would hide repeats, so the events are counted too: a warning in each scan for
  // both names would make four.
  EXPECT_EQ(log.Events().size(), 2u);
}

// The records and the entries left out, as a walk through the nested listing (FastDirToEntries) makes
// them: each folder before what it holds, a name left out with all below it, relative and sorted by id.
struct NestedWalk {
  // The root must be a folder the listing holds.
  NestedWalk(const std::string& listing, const std::wstring& root, const std::set<std::wstring>& filtered) {
    HVXClient::FastDirParser parser;
    parser.Parse(listing.data(), listing.data() + listing.size());
    std::vector<DirEntry> entries;
    HVXClient::API<wchar_t>::FastDirToEntries(*parser.Find(root), entries, root + L"/");
    // A lambda cannot name itself, so it is handed to itself as `self`. The return type is spelled
    // out because the recursive call would otherwise need it before it is deduced.
    const auto leaveOut = [&](const DirEntry& entry, bool top, NameFault fault, auto& self) -> void {
      refused.push_back({entry.entryId, root + L"/" + entry.entryName, entry.type == DirEntry::kFolder, top, fault});
      // What lies below inherits the fault of the top entry and is not examined itself, so a child
      // with a fault of its own still reports its folder's.
      for (const DirEntry& child : entry.entries) self(child, false, fault, self);
    };
    const auto walk = [&](const std::vector<DirEntry>& level, auto& self) -> void {
      for (const DirEntry& entry : level) {
        if (const NameFault fault = FindNameFault(entry.entryName); fault != NameFault::kNone) {
          leaveOut(entry, true, fault, leaveOut);
          // Skips the descent below, or the children of a left out folder would become records as
          // well.
          continue;
        }
        // Names in this listing run from the root, such as "A/B/deep.txt", so the same root is the
        // parent at every depth.
        RemoteFileInfo record = RemoteFileInfo::FromDirEntry(entry, root);
        // Asked before MakeRelative, because the filter's paths are full ones.
        if (filtered.count(record.path) == 0) {
          record.MakeRelative(L"fs-1", root);
          records.push_back(record);
        }
        // Outside the condition, so a folder the filter refuses is still walked for its children.
        self(entry.entries, self);
      }
    };
    walk(entries, walk);
    SortById(records);
  }
  std::vector<RemoteFileInfo> records;
  std::vector<RefusedEntry> refused;
};

// Nested folders, an empty one, "\" and ":" in names, bytes that are not UTF-8, a line break in a name
// (passed over), a folder with a control character holding folders of its own (left out, with one fault
// for all below it, though a name below has a fault of its own), and a folder the filter refuses.
TEST_F(RemoteDirScannerTest, TheFlatListingGivesTheRecordsTheNestedOneGave) {
  const auto line = [](const char* kind, int id, const std::string& path) {
    char text[40];
    // Padding to eight digits makes the order of the ids as text that of the numbers, 2 before 10.
    // The text is 36 characters long and fits the buffer with its end.
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", id);
    return std::string(kind) + "|" + text + "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|" + std::to_string(id) +
           "|" + path + "\r\n";
  };
  // Entry 14 has the name of folder 10 plus one letter. It lies beside that folder and not in it,
  // so it must be reported as a top entry of its own; comparing path prefixes without the slash
  // would get this wrong.
  const std::string listing = "BEGIN\r\n" + line("folder", 1, "/Projects/") + line("file", 2, "/Projects/a\\b:c.txt") +
                              line("file", 3, "/Projects/bad\xFF\xFE.txt") + line("file", 4, "/Projects/line\nbreak") +
                              line("folder", 5, "/Projects/A/") + line("folder", 6, "/Projects/A/B/") +
                              line("file", 7, "/Projects/A/B/deep.txt") + line("folder", 8, "/Projects/A/empty/") +
                              line("file", 9, "/Projects/A/x.txt") + line("folder", 10, "/Projects/tab\tF/") +
                              line("folder", 11, "/Projects/tab\tF/G/") +
                              line("file", 12, "/Projects/tab\tF/G/esc\x1b") +
                              line("file", 13, "/Projects/tab\tF/in.txt") + line("folder", 14, "/Projects/tab\tFx/") +
                              line("folder", 15, "/Projects/Z/") + line("file", 16, "/Projects/Z/z.txt") + "END\r\n";
  m_service.listing = listing;
  m_service.lastChange = kLater;
  RefusingFilter filter;
  filter.refused = {L"/Projects/Z"};
  RemoteDirScanner scanner = MakeScanner(kEarlier, &filter);
  std::vector<RefusedEntry> refused;
  // The sink has to be set before Scan, which calls it with the entries left out.
  scanner.SetRefusedSink([&refused](const std::vector<RefusedEntry>& entries) { refused = entries; });
  std::vector<RemoteFileInfo> list;
  ASSERT_TRUE(scanner.Scan(list));

  const NestedWalk nested(listing, L"/Projects", filter.refused);
  ExpectRecords(list, nested.records);
  // Sixteen entries less the root (1), the line break (4), the refused folder (15) and the five
  // left out make eight. The fixed counts catch a mistake that both walks would share.
  EXPECT_EQ(list.size(), 8u);     // ids 2, 3, 5 to 9 and 16
  ASSERT_EQ(refused.size(), 5u);  // ids 10 to 14
  ASSERT_EQ(refused.size(), nested.refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refused[i].id, nested.refused[i].id);
    EXPECT_EQ(refused[i].path, nested.refused[i].path);
    EXPECT_EQ(refused[i].isDirectory, nested.refused[i].isDirectory);
    EXPECT_EQ(refused[i].top, nested.refused[i].top);
    EXPECT_EQ(refused[i].fault, nested.refused[i].fault);
  }
}

// With "/" as the root the paths keep exactly one leading slash, "/Projects" and not "//Projects".
// Eight of the nine entries come out, as the root gets no record.
TEST_F(RemoteDirScannerTest, TheFilespaceRootListsEverything) {
  m_service.lastChange = kLater;
  RemoteDirScanner scanner = MakeScanner(kEarlier, nullptr, nullptr, L"/");
  std::vector<RemoteFileInfo> list;
  ASSERT_TRUE(scanner.Scan(list));
  std::set<std::wstring> paths;
  for (const auto& record : list) paths.insert(record.path);
  EXPECT_EQ(paths,
            (std::set<std::wstring>{L"/Projects", L"/Projects/A", L"/Projects/A/B", L"/Projects/A/B/c.txt",
                                    L"/Projects/\U0001F600.txt", L"/Projects/A/x.txt", L"/Other", L"/Other/y.txt"}));
}

}  // namespace
}  // namespace HVXSync
