// The local change detector over a real folder watched with inotify: what reaches the local list for
// each kind of change, the case-variant rule, and that nothing is lost when the watcher misses records or
// fails.

#include "sync/LocalChangeDetector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/tests/file_test_support.h"
#include "common/tests/inotify_flood.h"
#include "platform/DirectoryWatch.h"
#include "sync/tests/MirrorTestSupport.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "sync/tests/WatcherGate.h"
#include "testing/support/HostileText.h"

namespace HVXSync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Notification = LocalChangeDetector::Notification;

// What the detector gave the list, in order.
class RecordingList final : public SyncListUpdater<LocalFileInfo> {
 public:
  struct Call {
    std::string what;  // "item", "deleted" or "scan"
    std::wstring path;
    bool touchStale = false;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void Update(const std::vector<LocalFileInfo>& records, const Common::DateTime&) override {
    const std::lock_guard lock(m_mutex);
    std::vector<std::wstring> paths;
    for (const LocalFileInfo& record : records) paths.push_back(record.path);
    m_scans.push_back(paths);
    m_calls.push_back({"scan", L""});
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), [](auto& a, auto& b) { return IdLess(a, b); }));
  }
  void UpdatePart(const std::vector<LocalFileInfo>&, const Common::DateTime&,
                  const std::function<bool(const std::wstring&)>&) override {
    ADD_FAILURE() << "the local detector scans the whole tree";
  }
  bool UpdateItem(const LocalFileInfo& record, bool touchStale) override {
    const std::lock_guard lock(m_mutex);
    EXPECT_FALSE(record.localId.IsNull()) << Common::ToUtf8(record.path);
    m_calls.push_back({"item", record.path, touchStale});
    return true;
  }
  void MarkDeleted(const std::wstring& path) override {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({"deleted", path});
  }
  bool IsKnown(const LocalFileInfo& record) override {
    const std::lock_guard lock(m_mutex);
    return known.count(record.path) != 0;
  }
  std::optional<std::wstring> CurrentPathOf(const Common::NtfsId&) override { return std::nullopt; }
  // The rename records of these tests move items the list follows by id: nothing is left behind to tell.
  void MarkLeftBehind(const std::wstring&, const Common::NtfsId&, bool) override {}

  // The relative paths of the last synchronization.
  std::set<std::wstring> known;

  std::vector<Call> Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<std::vector<std::wstring>> Scans() const {
    const std::lock_guard lock(m_mutex);
    return m_scans;
  }
  bool HasAny(const std::string& what) const {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.what == what; });
  }
  bool Has(const std::string& what, const std::wstring& path) const {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.what == what && c.path == path; });
  }
  bool ScanHas(const std::wstring& path) const {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_scans.begin(), m_scans.end(),
                       [&](const auto& scan) { return std::find(scan.begin(), scan.end(), path) != scan.end(); });
  }
  void Clear() {
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_scans.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::vector<std::vector<std::wstring>> m_scans;
};

// The CPU time the threads of this process named `name` have used so far.
std::chrono::milliseconds ThreadCpuTime(const std::string& name) {
  long ticks = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    if (!std::getline(comm, threadName) || threadName != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // After the name in parentheses: state and eleven more fields, then user and system time in ticks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Refuses the paths (relative) it is told to.
class RefusingFilter final : public IListConstructor<LocalFileInfo> {
 public:
  bool Accept(const LocalFileInfo& record, const std::wstring& root) override {
    return refused.count(record.path.substr(root.size())) == 0;
  }
  std::set<std::wstring> refused;
};

class LocalChangeDetectorTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fs::create_directories(Bytes("local"));
    fs::create_directories(Bytes("outside"));
  }
  void TearDown() override {
    m_gate.Release();
    m_detector.reset();
  }

  std::wstring Root() const { return Path("local"); }
  std::string Local(const std::string& relative) const { return Bytes("local/" + relative); }
  void Write(const std::string& relative, const std::string& content = "x") const {
    WriteBytes("local/" + relative, content);
  }

  void Start(unsigned interval = 3600000, std::chrono::milliseconds watchRetryInterval = 1h) {
    m_detector = std::make_unique<LocalChangeDetector>(
        m_list, &m_filter, Root(), m_canceler, nullptr, interval, m_log,
        LocalChangeDetector::Options{watchRetryInterval, nullptr, m_gate.Hook(), {}});
  }
  // Runs passes until `done` holds (the watcher delivers its records a little later than the change).
  bool PassUntil(const std::function<bool()>& done) {
    return Testing::Eventually([&] {
      m_detector->DetectOnce();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
      return false;
    });
  }
  // Makes a last change and runs passes until it arrived, so every change before it has arrived too.
  void Settle() {
    const std::string name = "zz-settle-" + std::to_string(m_settles++);
    Write(name);
    ASSERT_TRUE(PassUntil([&] { return m_list.Has("item", L"/" + Common::FromUtf8(name)); }));
  }
  // The events that report the local folder lost, and why.
  std::vector<int> LostReports() const {
    std::vector<int> reasons;
    for (const auto& event : m_log.Events()) {
      if (const auto* lost = dynamic_cast<const ExLocalFolderLost*>(event.GetException().get())) {
        EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Error);
        reasons.push_back(lost->GetReason());
      }
    }
    return reasons;
  }
  std::vector<CHVXReqLogEvent::Event> Warnings() const {
    std::vector<CHVXReqLogEvent::Event> warnings;
    for (const auto& event : m_log.Events()) {
      if (event.m_level == CHVXReqLogEvent::Event::Warning) warnings.push_back(event);
    }
    return warnings;
  }

  RecordingList m_list;
  RefusingFilter m_filter;
  Testing::RecordingLogReceiver m_log;
  std::shared_ptr<SimpleCanceler> m_canceler = std::make_shared<SimpleCanceler>();
  Testing::WatcherGate m_gate;
  std::unique_ptr<LocalChangeDetector> m_detector;
  int m_settles = 0;
};

TEST_F(LocalChangeDetectorTest, EachKindOfChangeReachesTheListAsItStandsOnDisk) {
  Write("old.txt");
  fs::create_directories(Local("docs"));
  Start();

  Write("new.txt", "new");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/new.txt"));

  m_list.Clear();
  Write("old.txt", "more");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/old.txt"));

  m_list.Clear();
  fs::rename(Local("old.txt"), Local("docs/moved.txt"));
  Settle();
  // A rename reports the new name only; the list knows the item by its id. It is no touch of a stale file.
  const auto calls = m_list.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), RecordingList::Call{"item", L"/docs/moved.txt", false}), calls.end());
  EXPECT_FALSE(m_list.Has("deleted", L"/old.txt"));

  m_list.Clear();
  fs::remove(Local("new.txt"));
  fs::remove_all(Local("docs"));
  Settle();
  EXPECT_TRUE(m_list.Has("deleted", L"/new.txt"));
  EXPECT_TRUE(m_list.Has("deleted", L"/docs"));
  EXPECT_TRUE(m_list.Scans().empty());
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(LocalChangeDetectorTest, AFolderBroughtInReachesTheListWithItsWholeTree) {
  fs::create_directories(Bytes("outside/pkg/sub/deeper"));
  WriteBytes("outside/pkg/a.txt", "a");
  WriteBytes("outside/pkg/sub/b.txt", "b");
  WriteBytes("outside/pkg/sub/deeper/c.txt", "c");
  fs::create_directory_symlink(Bytes("outside"), Bytes("outside/pkg/link"));
  m_filter.refused = {L"/pkg/sub/deeper"};
  Start();

  fs::rename(Bytes("outside/pkg"), Local("pkg"));
  Settle();
  for (const wchar_t* path : {L"/pkg", L"/pkg/a.txt", L"/pkg/sub", L"/pkg/sub/b.txt"}) {
    EXPECT_TRUE(m_list.Has("item", path)) << Common::ToUtf8(path);
  }
  // A refused folder keeps its tree out; a link is never followed.
  EXPECT_FALSE(m_list.Has("item", L"/pkg/sub/deeper"));
  EXPECT_FALSE(m_list.Has("item", L"/pkg/sub/deeper/c.txt"));
  EXPECT_FALSE(m_list.Has("item", L"/pkg/link"));
}

TEST_F(LocalChangeDetectorTest, AFolderRenamedAfterItCameInStillBringsItsTree) {
  // Unpacked under a temporary name and renamed at once: the pass may come between the two.
  fs::create_directories(Bytes("outside/tmp"));
  WriteBytes("outside/tmp/inside.txt", "i");
  Start();

  m_gate.Arm();
  fs::rename(Bytes("outside/tmp"), Local("tmp"));
  ASSERT_TRUE(m_gate.WaitUntilHolding());
  fs::rename(Local("tmp"), Local("final"));
  m_detector->DetectOnce();
  m_gate.Release();

  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/final"));
  EXPECT_TRUE(m_list.Has("item", L"/final/inside.txt"));
  EXPECT_FALSE(m_list.Has("item", L"/tmp"));
}

TEST_F(LocalChangeDetectorTest, ThingsGoneBeforeThePassAreSkippedAndThePassGoesOn) {
  fs::create_directories(Local("d"));
  Write("d/f.txt");
  Start();

  // Written and deleted before any pass: nothing to read, the other records still count.
  Write("brief.txt");
  fs::remove(Local("brief.txt"));
  // Deleted in a folder that is renamed afterwards: the deletion names the item as the list knows it.
  fs::remove(Local("d/f.txt"));
  fs::rename(Local("d"), Local("e"));
  ::mkfifo(Local("fifo").c_str(), 0600);
  fs::create_symlink(Local("e"), Local("link"));
  Settle();

  EXPECT_FALSE(m_list.Has("item", L"/brief.txt"));
  EXPECT_TRUE(m_list.Has("deleted", L"/d/f.txt"));
  EXPECT_TRUE(m_list.Has("item", L"/e"));
  EXPECT_FALSE(m_list.Has("item", L"/fifo"));
  EXPECT_FALSE(m_list.Has("item", L"/link"));
}

TEST_F(LocalChangeDetectorTest, RenamesPointEarlierRecordsAtTheNewPath) {
  constexpr std::uint32_t A = Notification::Added;
  const auto N = [](std::uint32_t action, std::wstring path, std::wstring oldPath = {}) {
    Notification n;
    n.action = action;
    n.path = std::move(path);
    n.oldPath = std::move(oldPath);
    return n;
  };
  struct Case {
    const char* what;
    std::vector<Notification> records;
    std::vector<Notification> expected;
  };
  const Case cases[] = {
      {"created under a temporary name",
       {N(A, L"t.tmp"), N(Notification::Modified, L"t.tmp"), N(Notification::Renamed, L"f.txt", L"t.tmp")},
       {N(A, L"f.txt"), N(Notification::Modified, L"f.txt"), N(Notification::Renamed, L"f.txt", L"t.tmp")}},
      {"deleted inside a folder renamed later",
       {N(Notification::Removed, L"d/f"), N(Notification::Renamed, L"e", L"d")},
       {N(Notification::Removed, L"e/f", L"d/f"), N(Notification::Renamed, L"e", L"d")}},
      {"a chain of renames",
       {N(A, L"a"), N(Notification::Renamed, L"b", L"a"), N(Notification::Renamed, L"c", L"b")},
       {N(A, L"c"), N(Notification::Renamed, L"c", L"a"), N(Notification::Renamed, L"c", L"b")}},
      {"only whole names and folders move",
       {N(A, L"ab"), N(A, L"a/x"), N(A, L"a.txt"), N(Notification::Renamed, L"z", L"a")},
       {N(A, L"ab"), N(A, L"z/x"), N(A, L"a.txt"), N(Notification::Renamed, L"z", L"a")}},
      {"names differing in case are other files",
       {N(A, L"A"), N(Notification::Renamed, L"b", L"a")},
       {N(A, L"A"), N(Notification::Renamed, L"b", L"a")}},
      {"records after the rename stay",
       {N(Notification::Renamed, L"b", L"a"), N(Notification::Modified, L"a")},
       {N(Notification::Renamed, L"b", L"a"), N(Notification::Modified, L"a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Notification> records = c.records;
    LocalChangeDetector::RewriteRenamedPaths(records);
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i], c.expected[i])
          << i << ": " << Common::ToUtf8(records[i].path) << " <- " << Common::ToUtf8(records[i].oldPath);
    }
  }
}

TEST_F(LocalChangeDetectorTest, OfCaseVariantsOnlyTheLowestSpellingIsInTheList) {
  Write("a.txt", "lower");
  Start();

  // "A.txt" sorts below "a.txt": it takes the place, "a.txt" leaves the list with one warning.
  Write("A.txt", "upper");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/A.txt"));
  EXPECT_TRUE(m_list.Has("deleted", L"/a.txt"));
  EXPECT_FALSE(m_list.Has("item", L"/a.txt"));
  Write("a.txt", "changed");
  Settle();
  EXPECT_FALSE(m_list.Has("item", L"/a.txt"));
  auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].m_path, Root() + L"/a.txt");
  EXPECT_EQ(warnings[0].m_path2, Root() + L"/A.txt");

  // When the kept spelling goes, the other one is synchronized again.
  m_list.Clear();
  fs::remove(Local("A.txt"));
  Settle();
  EXPECT_TRUE(m_list.Has("deleted", L"/A.txt"));
  EXPECT_TRUE(m_list.Has("item", L"/a.txt"));
}

// The synchronized item keeps its place: a newcomer that differs from it in case alone is left out, even
// when it sorts first.
TEST_F(LocalChangeDetectorTest, OfCaseVariantsTheSpellingTheListKnowsStays) {
  Write("a.txt", "synchronized");
  m_list.known = {L"/a.txt"};
  Start();

  Write("A.txt", "newcomer");
  Settle();
  EXPECT_FALSE(m_list.Has("item", L"/A.txt"));
  EXPECT_FALSE(m_list.Has("deleted", L"/a.txt"));
  Write("a.txt", "edited");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/a.txt"));
  EXPECT_FALSE(m_list.Has("item", L"/A.txt"));
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].m_path, Root() + L"/A.txt");
  EXPECT_EQ(warnings[0].m_path2, Root() + L"/a.txt");

  // The synchronized item gone, the newcomer takes its place.
  m_list.Clear();
  m_list.known.clear();
  fs::remove(Local("a.txt"));
  Settle();
  EXPECT_TRUE(m_list.Has("deleted", L"/a.txt"));
  EXPECT_TRUE(m_list.Has("item", L"/A.txt"));
}

// Names that are not UTF-8 or hold a control character never reach the list, nor does anything inside
// such a folder; each is warned of once, however often it changes.
TEST_F(LocalChangeDetectorTest, NamesTheServiceCannotHoldNeverReachTheListAndAreWarnedOfOnce) {
  Start();
  const std::vector<std::string> names = {"x\xe9.txt", "x\xe8.txt", "line\nbreak.txt", "tab\there.txt", "bell\x07"};
  for (const std::string& name : names) Write(name, "first");
  fs::create_directories(Local("dir\r"));
  Write("dir\r/inside.txt");
  Settle();
  for (const std::string& name : names) Write(name, "second, longer");
  Write("dir\r/inside.txt", "more");
  Settle();

  for (const RecordingList::Call& call : m_list.Calls()) {
    if (call.what == "item") {
      EXPECT_EQ(call.path.rfind(L"/zz-settle-", 0), 0u) << Common::ToUtf8(call.path);
    }
  }
  std::multiset<std::wstring> warned;
  for (const auto& warning : Warnings()) {
    warned.insert(warning.m_path.substr(Root().size() + 1));
    EXPECT_NE(warning.m_text.find(L"is not synchronized"), std::wstring::npos);
    // The text quotes the name as it shows: it ends no line and acts on no terminal.
    EXPECT_EQ(TestSupport::ActiveByte(Common::ToUtf8(warning.m_text), ""), std::nullopt);
  }
  std::multiset<std::wstring> expected = {Common::FromFileNameBytes("dir\r")};
  for (const std::string& name : names) expected.insert(Common::FromFileNameBytes(name));
  EXPECT_EQ(warned, expected);
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(Local(name))) << name;
}

// A tree the watcher cannot cover is scanned at every pass, so a change waits no longer than the
// detector's own interval, as it would with a watcher.
TEST_F(LocalChangeDetectorTest, ATreeBeyondTheWatchLimitIsScannedAtEveryPassWithOneWarning) {
  for (const char* name : {"s1", "s2", "s3"}) fs::create_directories(Local(name));
  Platform::ScopedMaxWatchedFoldersOverrideForTest limit(2);
  Start(5000);
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].m_path, Root());
  EXPECT_NE(warnings[0].m_text.find(L"fs.inotify.max_user_watches"), std::wstring::npos);
  EXPECT_NE(warnings[0].m_text.find(L"every 5 seconds"), std::wstring::npos) << Common::ToUtf8(warnings[0].m_text);

  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    m_list.Clear();
    const std::string name = "s" + std::to_string(pass + 1) + "/p" + std::to_string(pass);
    Write(name);
    m_detector->DetectOnce();
    EXPECT_TRUE(m_list.ScanHas(L"/" + Common::FromUtf8(name)));
    EXPECT_FALSE(m_list.HasAny("item"));
  }
  // A scan asked for comes at once too.
  Write("s2/asked");
  m_detector->DetectNow();
  EXPECT_TRUE(m_list.ScanHas(L"/s2/asked"));
  EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(LocalChangeDetectorTest, ScannedForTheWatchLimitItGoesBackToWatchingOnceAWatcherCoversTheTree) {
  for (const char* name : {"s1", "s2", "s3"}) fs::create_directories(Local(name));
  auto limit = std::make_unique<Platform::ScopedMaxWatchedFoldersOverrideForTest>(2);
  Start(3600000, 200ms);
  ASSERT_EQ(Warnings().size(), 1u);

  // Changes arrive by the scans, with the limit still in place and new watchers tried now and then.
  for (int round = 0; round < 3; ++round) {
    const std::wstring name = L"s" + std::to_wstring(round + 1) + L"/r" + std::to_wstring(round);
    Write(Common::ToUtf8(name));
    ASSERT_TRUE(PassUntil([&] { return m_list.ScanHas(L"/" + name); })) << round;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Warnings().size(), 1u);
  EXPECT_FALSE(m_list.HasAny("item"));

  // With room for the tree, the next watcher tried covers it: changes come as records again, and the
  // scans end.
  limit.reset();
  int written = 0;
  ASSERT_TRUE(PassUntil([&] {
    const bool watched = m_list.HasAny("item");
    Write("s3/w" + std::to_string(written++));
    return watched;
  }));
  m_list.Clear();
  Write("s3/watched");
  ASSERT_TRUE(PassUntil([&] { return m_list.Has("item", L"/s3/watched"); }));
  EXPECT_TRUE(m_list.Scans().empty());
  EXPECT_EQ(Warnings().size(), 1u);
}

// Ten intervals of a tree beyond the watch limit, on the detector's own thread: changes keep coming by
// the scans, and the thread is idle between them (no busy loop).
TEST_F(LocalChangeDetectorTest, ScanningInsteadOfWatchingKeepsItsThreadMostlyIdle) {
  for (int i = 0; i < 20; ++i) {
    fs::create_directories(Local("f" + std::to_string(i)));
    Write("f" + std::to_string(i) + "/x");
  }
  Platform::ScopedMaxWatchedFoldersOverrideForTest limit(5);
  constexpr auto kInterval = 200ms;
  Start(static_cast<unsigned>(kInterval.count()), kInterval);
  const auto begin = std::chrono::steady_clock::now();
  m_detector->Start();
  Write("f3/late");
  EXPECT_TRUE(Testing::Eventually([&] { return m_list.ScanHas(L"/f3/late"); }));
  std::this_thread::sleep_until(begin + 10 * kInterval);
  const auto used = ThreadCpuTime("hvx-detector");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  m_canceler->Cancel();
  m_detector->Join();
  EXPECT_LT(used, elapsed / 4) << "of " << elapsed.count() << " ms";
  EXPECT_GE(m_list.Scans().size(), 3u);
  EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(LocalChangeDetectorTest, AFolderMadeBeyondTheWatchLimitTurnsWatchingIntoScans) {
  fs::create_directories(Local("s1"));
  Platform::ScopedMaxWatchedFoldersOverrideForTest limit(2);
  Start();
  ASSERT_TRUE(Warnings().empty());
  fs::create_directories(Local("s2/deeper"));
  Write("s2/deeper/x");
  ASSERT_TRUE(PassUntil([&] { return m_list.ScanHas(L"/s2/deeper/x"); }));
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].m_text.find(L"fs.inotify.max_user_watches"), std::wstring::npos);
  // From now on every pass scans the tree, also the folder the watcher could not cover.
  m_list.Clear();
  Write("s2/deeper/y");
  m_detector->DetectOnce();
  EXPECT_TRUE(m_list.ScanHas(L"/s2/deeper/y"));
  EXPECT_FALSE(m_list.HasAny("item"));
}

TEST_F(LocalChangeDetectorTest, AChangeLostInAnOverflowReachesTheListByAScan) {
  Start();
  m_gate.Arm();
  Write("gate");
  ASSERT_TRUE(m_gate.WaitUntilHolding());
  Common::Testing::FloodInotifyQueue(Bytes("local"));
  // Made while the queue is full: the system drops its record.
  Write("lost.txt", "lost");
  m_gate.Release();

  ASSERT_TRUE(PassUntil([&] { return m_list.ScanHas(L"/lost.txt"); }));
  ASSERT_EQ(Warnings().size(), 1u);
  // Watching goes on: the next change comes as a record again, and the trouble is over.
  m_list.Clear();
  Write("after.txt");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/after.txt"));
  EXPECT_TRUE(m_list.Scans().empty());
}

TEST_F(LocalChangeDetectorTest, AFailedWatcherIsMadeAnewAndWhatChangedMeanwhileIsScanned) {
  Write("kept.txt");
  Start();
  // Moved away and back between two passes: the watcher of the moved folder has failed for good, but the
  // folder in its place is the mirror's own.
  fs::rename(Local(""), Bytes("away"));
  WriteBytes("away/made-while-away.txt", "m");
  fs::rename(Bytes("away"), Local(""));

  ASSERT_TRUE(PassUntil([&] { return m_list.ScanHas(L"/made-while-away.txt"); }));
  EXPECT_TRUE(m_list.ScanHas(L"/kept.txt"));
  EXPECT_EQ(Warnings().size(), 1u);
  EXPECT_TRUE(LostReports().empty());
  m_list.Clear();
  Write("later.txt");
  Settle();
  EXPECT_TRUE(m_list.Has("item", L"/later.txt"));
}

// The local folder going away, or another folder taking its place, while the detector watches it.
struct LostRootCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& away)> change;
  int reason;
};

class LocalChangeDetectorLostRootTest : public LocalChangeDetectorTest,
                                        public ::testing::WithParamInterface<LostRootCase> {};

TEST_P(LocalChangeDetectorLostRootTest, IsReportedOnceAndNothingIsDeletedOrScannedAfterwards) {
  for (int i = 0; i < 20; ++i) Write("file" + std::to_string(i));
  fs::create_directories(Local("sub/deeper"));
  Write("sub/deeper/inner.txt");
  Start();
  GetParam().change(fs::path(Local("")).parent_path(), fs::path(Bytes("away")));
  // The watcher's records of the deleted items and its end both arrive; none of it reaches the list.
  ASSERT_TRUE(PassUntil([&] { return !LostReports().empty(); }));
  for (int i = 0; i < 5; ++i) {
    m_detector->DetectOnce();
    m_detector->DetectNow();
  }
  EXPECT_TRUE(m_list.Calls().empty());
  EXPECT_EQ(LostReports(), std::vector<int>{GetParam().reason});

  // Not even the mirror's own folder back in its place is looked at: the mirror is restarted for that.
  if (fs::exists(Bytes("away"))) {
    fs::remove_all(Local(""));
    fs::rename(Bytes("away"), Local(""));
    Write("after-return.txt");
    for (int i = 0; i < 5; ++i) m_detector->DetectOnce();
    EXPECT_TRUE(m_list.Calls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalChangeDetectorLostRootTest,
    ::testing::Values(LostRootCase{"DeletedWithItsContents",
                                   [](const fs::path& root, const fs::path&) { fs::remove_all(root); },
                                   ExLocalFolderLost::Missing},
                      LostRootCase{"MovedAway",
                                   [](const fs::path& root, const fs::path& away) { fs::rename(root, away); },
                                   ExLocalFolderLost::Missing},
                      LostRootCase{"MovedAwayAndAnEmptyFolderMadeInItsPlace",
                                   [](const fs::path& root, const fs::path& away) {
                                     fs::rename(root, away);
                                     fs::create_directory(root);
                                   },
                                   ExLocalFolderLost::Replaced},
                      LostRootCase{"DeletedAndMadeAgainWithOtherContents",
                                   [](const fs::path& root, const fs::path&) {
                                     fs::remove_all(root);
                                     fs::create_directory(root);
                                     std::ofstream(root / "stranger.txt") << "s";
                                   },
                                   ExLocalFolderLost::Replaced}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalChangeDetectorTest, ItsThreadPassesEveryIntervalUntilCanceled) {
  Start(50);
  m_detector->Start();
  Write("by-thread.txt");
  EXPECT_TRUE(Testing::Eventually([&] { return m_list.Has("item", L"/by-thread.txt"); }));
  m_canceler->Cancel();
  m_detector->Join();
}

}  // namespace
}  // namespace HVXSync
