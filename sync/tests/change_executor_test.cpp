// The change executor against the web stand-in over HTTPS: the order in which it carries changes out,
// what each operation sends, the limit of running transfers, waiting while offline, stopping in the middle
// of transfers, and what it keeps safe (a file that changed before its upload, a local file that differs
// from its last synchronized state).

#include "sync/ChangeExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/File.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/ThreadRules.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/StopsFirst.h"
#include "sync/FileInfo.h"
#include "sync/LocalBatchFileRenamer.h"
#include "sync/SyncList.h"
#include "sync/WebServiceCalls.h"
#include "testing/support/Eventually.h"
#include "testing/support/ItemsOnDisk.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync::Impl2 {
namespace {

using namespace std::chrono_literals;
using HVXClientTest::kFilespace;
using Event = CHVXReqLogEvent::Event;

// 2024-02-03 04:05:06 UTC, and the same as the stand-in's milliseconds.
const Common::DateTime kSynced(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
constexpr Testing::Stamp kSyncedStamp = 1706933106000;
// 2024-03-01 10:00:00 UTC.
const Common::DateTime kLater(Common::Date(2024, 3, 1), Common::Time(10, 0, 0, 0));
constexpr Testing::Stamp kLaterStamp = 1709287200000;

// A manager logged in with the test's client.
class FixedManager final : public HVXClient::IManagerLogin {
 public:
  explicit FixedManager(const std::unique_ptr<HVXClient::Client>& client) : m_client(client) {}
  std::mutex& GetManagerLock() override { return m_lock; }
  bool WaitLogin(std::unique_lock<std::mutex>&) override { return m_client != nullptr; }
  // The test owns the client: the lease holds no share of it.
  std::shared_ptr<HVXClient::Client> GetClient() override { return {std::shared_ptr<void>(), m_client.get()}; }

 private:
  std::mutex m_lock;
  const std::unique_ptr<HVXClient::Client>& m_client;
};

// One reported result: the change's path, the event's code, path and whether it is an error.
struct Result {
  Result(std::wstring change_, int code_, std::wstring path_, bool error_, std::string cause_ = {})
      : change(std::move(change_)), code(code_), path(std::move(path_)), error(error_), cause(std::move(cause_)) {}

  std::wstring change;
  int code = 0;
  std::wstring path;
  bool error = false;
  std::string cause;     // the failure's text, for the test's messages only
  std::wstring entryId;  // the change's entry id as reported
  int level = 0;         // the event's
  std::wstring text;     // the event's
  friend bool operator==(const Result& a, const Result& b) {
    return a.change == b.change && a.code == b.code && a.path == b.path && a.error == b.error;
  }
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
  return out << Common::ToUtf8(r.change) << " " << r.code << " '" << Common::ToUtf8(r.path) << "'"
             << (r.error ? " error " + r.cause : "");
}

class RecordingHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override {
    std::lock_guard lock(m_mutex);
    if (throwOnBegin > 0) {
      --throwOnBegin;
      throw std::runtime_error("the handler broke");
    }
  }
  void OnChangeDone(IChangeExecutor::IChange* change, const Event& event, const LocalFileInfo*) override {
    std::lock_guard lock(m_mutex);
    const std::wstring path = change->GetPath().empty() ? change->GetOldPath() : change->GetPath();
    const auto& failure = event.GetException();
    m_results.push_back({path, event.m_code, event.m_path, event.m_level == Event::Error,
                         failure ? HVXClientTest::Describe(*failure) : std::string()});
    m_results.back().entryId = change->GetEntryId();
    m_results.back().level = event.m_level;
    m_results.back().text = event.m_text;
    m_changed.notify_all();
  }
  void EndResults() override {}
  void OnEvent(const Event& event) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  bool IsCompletionDelayed() override { return false; }

  bool WaitForResults(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_results.size() >= count; });
  }
  bool WaitForEvent(int code, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      return std::any_of(m_events.begin(), m_events.end(), [code](const Event& e) { return e.m_code == code; });
    });
  }
  std::vector<Result> Results() {
    std::lock_guard lock(m_mutex);
    return m_results;
  }
  std::vector<Result> ResultsOf(const std::wstring& change) {
    std::lock_guard lock(m_mutex);
    std::vector<Result> of;
    for (const Result& r : m_results) {
      if (r.change == change) of.push_back(r);
    }
    return of;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  int throwOnBegin = 0;  // guarded by m_mutex

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Result> m_results;
  std::vector<Event> m_events;
};

class QuietObserverEvents final : public Common::Observer::EventsHandler {
 public:
  void OnBegin(Common::Operation*, const boost::any&) override {}
  void OnSuccess(Common::Operation*, const boost::any&) override {}
  void OnEnd(Common::Operation*, const boost::any&, const Common::Exception&) override {}
};

class ChangeExecutorTest : public HVXClientTest::EngineTest {
 protected:
  ChangeExecutorTest() {
    client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Requests().Clear();
    std::filesystem::create_directories(root.path().string() + "/local");
  }

  ChangeExecutorSetup MakeSetup() {
    ChangeExecutorSetup setup;
    setup.canceler = canceler;
    setup.handler = &handler;
    setup.client = &calls;
    setup.localRoot = LocalRoot();
    setup.filespaceId = Common::FromUtf8(kFilespace);
    setup.remoteRoot = L"/";
    setup.workFolder = LocalRoot() + L"/.hvxe helper directory/";
    setup.limit = limit;
    setup.database = database;
    setup.timing.executorPause = 20ms;
    setup.timing.executorStopPoll = 10ms;
    setup.timing.cancelPoll = 5ms;
    // The local files these tests change were written a moment ago: no program writes them still.
    setup.timing.localQuiet = 0ms;
    return setup;
  }
  void Start() { executor = MakeChangeExecutor(MakeSetup()); }

  std::wstring LocalRoot() const { return Common::FromUtf8(root.path().string() + "/local"); }
  std::string Disk(const std::string& relative) const { return root.path().string() + "/local" + relative; }
  void WriteFile(const std::string& relative, const std::string& contents, const Common::DateTime& mtime) {
    std::filesystem::create_directories(std::filesystem::path(Disk(relative)).parent_path());
    std::ofstream(Disk(relative), std::ios::binary) << contents;
    Common::File(Common::FromUtf8(Disk(relative)), Common::File::WriteAccess).SetModificationTime(mtime);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A change found on the local disk, carried out on the service.
  ListLinkEntry<LocalFileInfo>* LocalChange(const std::wstring& oldPath, const std::wstring& path, std::int64_t size,
                                            const Common::DateTime& mtime, bool folder = false) {
    auto change = std::make_unique<ListLinkEntry<LocalFileInfo>>();
    LocalFileInfo record;
    record.isDirectory = folder;
    record.size = size;
    record.mtime = mtime;
    if (!oldPath.empty()) {
      record.path = oldPath;
      change->SetPrevious(record);
    }
    if (!path.empty()) {
      record.path = path;
      change->SetCurrent(record);
    }
    localChanges.push_back(std::move(change));
    return localChanges.back().get();
  }
  // A change found on the service, carried out on the local disk.
  ListLinkEntry<RemoteFileInfo>* RemoteChange(const std::wstring& oldPath, const std::wstring& path, std::int64_t size,
                                              const Common::DateTime& mtime, const std::wstring& id = L"",
                                              bool folder = false) {
    auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
    RemoteFileInfo record;
    record.remoteId = id;
    record.isDirectory = folder;
    record.size = size;
    record.mtime = mtime;
    if (!oldPath.empty()) {
      record.path = oldPath;
      change->SetPrevious(record);
    }
    if (!path.empty()) {
      record.path = path;
      change->SetCurrent(record);
    }
    remoteChanges.push_back(std::move(change));
    return remoteChanges.back().get();
  }
  void Queue(IChangeExecutor& side, const std::vector<std::pair<int, IChangeExecutor::IChange*>>& changes) {
    side.LockQueue();
    for (const auto& [flags, change] : changes) EXPECT_TRUE(side.Work(flags, change));
    side.UnlockQueue();
  }
  // Waits until the executor holds no change any more.
  TestSupport::WaitResult WaitUntilIdle(std::chrono::milliseconds timeout = 60s) {
    return TestSupport::Eventually([this] { return !executor->HasQueuedChanges(); }, timeout, 20ms);
  }
  std::string ModelId(const std::string& path) {
    return service.Model().List("alice", kFilespace, path, false, false).entryId;
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const auto& request : service.Requests().All()) methods.push_back(request.method);
    return methods;
  }

  Platform::ScopedInternetConnectedForTest online{true};
  std::unique_ptr<HVXClient::Client> client;
  FixedManager manager{client};
  WebServiceCalls calls{manager};
  TestSupport::TempFolder root;
  RecordingHandler handler;
  std::shared_ptr<SimpleCanceler> canceler = std::make_shared<SimpleCanceler>();
  std::shared_ptr<RunningOperationLimit> limit = std::make_shared<RunningOperationLimit>(7);
  // The mirror database, which holds the journal of the local renames.
  std::shared_ptr<DatabaseHolder> database = std::make_shared<DatabaseHolder>(
      std::make_shared<SQLite::Connection>(Common::FromUtf8(root.path().string() + "/db.dat")));
  std::vector<std::unique_ptr<ListLinkEntry<LocalFileInfo>>> localChanges;
  std::vector<std::unique_ptr<ListLinkEntry<RemoteFileInfo>>> remoteChanges;
  // Declared after the changes: the executor goes first.
  std::shared_ptr<ChangeExecutor> executor;
};

TEST_F(ChangeExecutorTest, ChangesOnTheServiceRunKindByKind) {
  service.Model().SeedFile(kFilespace, "/old.txt", "old", kSyncedStamp);
  service.Model().SeedFile(kFilespace, "/r1.txt", "renamed", kSyncedStamp);
  WriteFile("/up.txt", "upload me", kSynced);
  Start();
  // Queued latest kind first: the order of the work is the executor's.
  Queue(*executor->GetRemoteSide(), {{kChangeCreated, LocalChange(L"", L"/up.txt", 9, kSynced)},
                                     {kChangeRenamed, LocalChange(L"/r1.txt", L"/r2.txt", 7, kSynced)},
                                     {kChangeCreated, LocalChange(L"", L"/NewFolder", 0, kSynced, true)},
                                     {kChangeDeleted, LocalChange(L"/old.txt", L"", 3, kSynced)}});
  ASSERT_TRUE(handler.WaitForResults(4));

  EXPECT_EQ(handler.Results(), (std::vector<Result>{{L"/old.txt", 11, L"old.txt", false},
                                                    {L"/NewFolder", 9, L"NewFolder", false},
                                                    {L"/r2.txt", 12, L"r2.txt", false},
                                                    {L"/up.txt", 8, LocalRoot() + L"/up.txt", false}}));
  // The rename and the upload look at the service first: nothing is at their new paths.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"del", "mkdir", "dir", "ren", "dir", "putfile"}));
  const auto del = service.Requests().OfMethod("del").at(0);
  EXPECT_EQ(del.Parameter("path"), "/old.txt");
  EXPECT_EQ(del.Parameter("recursive"), "false");
  EXPECT_EQ(del.Parameter("modifyTime"), Testing::FormatParameterStamp(kSyncedStamp));
  EXPECT_EQ(service.Requests().OfMethod("ren").at(0).Parameter("replace"), "false");
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/up.txt"), "upload me");
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/r2.txt"), "renamed");
  EXPECT_EQ(service.Requests().OfMethod("putfile").at(0).Parameter("modifytime"),
            Testing::FormatParameterStamp(kSyncedStamp));
}

TEST_F(ChangeExecutorTest, ChangesOnTheLocalDiskRunKindByKind) {
  const std::string id = service.Model().SeedFile(kFilespace, "/Docs/d.txt", "downloaded", kLaterStamp);
  WriteFile("/gone.txt", "12345", kSynced);
  WriteFile("/a.txt", "moved", kSynced);
  Start();
  Queue(*executor->GetLocalSide(),
        {{kChangeCreated, RemoteChange(L"", L"/Docs/d.txt", 10, kLater, Common::FromUtf8(id))},
         {kChangeRenamed, RemoteChange(L"/a.txt", L"/b.txt", 5, kSynced)},
         {kChangeCreated, RemoteChange(L"", L"/LocalDir", 0, kSynced, L"", true)},
         {kChangeDeleted, RemoteChange(L"/gone.txt", L"", 5, kSynced)}});
  ASSERT_TRUE(handler.WaitForResults(4));

  EXPECT_EQ(handler.Results(), (std::vector<Result>{{L"/gone.txt", 6, L"gone.txt", false},
                                                    {L"/LocalDir", 4, L"LocalDir", false},
                                                    {L"/b.txt", 7, L"b.txt", false},
                                                    {L"/Docs/d.txt", 3, L"Docs/d.txt", false}}));
  EXPECT_FALSE(std::filesystem::exists(Disk("/gone.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(Disk("/LocalDir")));
  EXPECT_EQ(ReadFile(Disk("/b.txt")), "moved");
  EXPECT_EQ(ReadFile(Disk("/Docs/d.txt")), "downloaded");
  EXPECT_EQ(LocalFileInfo::FromPath(Common::FromUtf8(Disk("/Docs/d.txt"))).mtime, kLater);
  EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
  EXPECT_EQ(Methods(), (std::vector<std::string>{"getfile"}));
}

// A local deletion and a new local folder go through the mirror's work folder. When that folder cannot be
// made, each fails as its act would (and is tried again later): nothing is deleted or made meanwhile.
TEST_F(ChangeExecutorTest, LocalActsWhoseWorkFolderCannotBeMadeFailAndChangeNothing) {
  WriteFile("/gone.txt", "12345", kSynced);
  Start();
  std::filesystem::remove_all(Disk("/.hvxe helper directory"));
  WriteFile("/.hvxe helper directory", "a file where the work folder goes", kSynced);
  Queue(*executor->GetLocalSide(), {{kChangeCreated, RemoteChange(L"", L"/LocalDir", 0, kSynced, L"", true)},
                                    {kChangeDeleted, RemoteChange(L"/gone.txt", L"", 5, kSynced)}});
  ASSERT_TRUE(WaitUntilIdle());

  EXPECT_EQ(handler.ResultsOf(L"/gone.txt"), (std::vector<Result>{{L"/gone.txt", 63, L"gone.txt", true}}));
  EXPECT_EQ(handler.ResultsOf(L"/LocalDir"), (std::vector<Result>{{L"/LocalDir", 55, L"LocalDir", true}}));
  EXPECT_EQ(ReadFile(Disk("/gone.txt")), "12345");
  EXPECT_FALSE(std::filesystem::exists(Disk("/LocalDir")));
}

// The mirror's folder gone: a new local folder fails, and neither it nor the mirror's folder is made anew.
TEST_F(ChangeExecutorTest, ANewLocalFolderWhoseMirrorFolderWentFailsAndMakesNothing) {
  Start();
  std::filesystem::remove_all(Disk(""));
  Queue(*executor->GetLocalSide(), {{kChangeCreated, RemoteChange(L"", L"/LocalDir", 0, kSynced, L"", true)}});
  ASSERT_TRUE(WaitUntilIdle());

  EXPECT_EQ(handler.ResultsOf(L"/LocalDir"), (std::vector<Result>{{L"/LocalDir", 55, L"LocalDir", true}}));
  EXPECT_FALSE(std::filesystem::exists(Disk(""))) << "the mirror's folder was made anew";
}

TEST_F(ChangeExecutorTest, NoMoreTransfersRunThanTheProcessAllows) {
  // Two mirrors share the process's limit and one observer of transfers.
  std::filesystem::create_directories(root.path().string() + "/other");
  std::vector<std::pair<int, IChangeExecutor::IChange*>> first, second;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/f" + std::to_string(i) + ".txt";
    const std::string id = service.Model().SeedFile(kFilespace, path, "contents", kSyncedStamp);
    (i % 2 == 0 ? first : second)
        .push_back({kChangeCreated, RemoteChange(L"", Common::FromUtf8(path), 8, kSynced, Common::FromUtf8(id))});
  }
  service.HoldAnswers();
  ChangeExecutorSetup setup = MakeSetup();
  setup.observer = Common::Observer::Create(std::make_shared<QuietObserverEvents>());
  executor = MakeChangeExecutor(setup);
  setup.localRoot = Common::FromUtf8(root.path().string() + "/other");
  setup.workFolder = setup.localRoot + L"/.hvxe helper directory/";
  auto other = MakeChangeExecutor(setup);
  Queue(*executor->GetLocalSide(), first);
  Queue(*other->GetLocalSide(), second);
  EXPECT_EQ(executor->GetTotalBytes(), 40);

  ASSERT_TRUE(service.WaitForHeldAnswers(7, 30s));
  std::this_thread::sleep_for(300ms);  // passes that could start more
  EXPECT_EQ(service.HeldAnswers(), 7u);
  std::vector<Common::Observer::Stat> mine, others;
  executor->GetTransfers(mine);
  other->GetTransfers(others);
  EXPECT_EQ(mine.size() + others.size(), 7u);
  EXPECT_LE(mine.size(), 5u);
  EXPECT_LE(others.size(), 5u);
  EXPECT_EQ(executor->GetTransferState(L"/f0.txt"), ChangeData::kDownloading);
  EXPECT_EQ(executor->GetTransferState(L"/f1.txt"), 0);  // the other mirror's

  service.ReleaseAnswers();
  ASSERT_TRUE(handler.WaitForResults(10));
  for (const Result& result : handler.Results()) EXPECT_EQ(result.code, 3) << result;
  EXPECT_EQ(service.Gauge().Peak("getfile"), 7u);
  for (int i = 0; i < 10; ++i) {
    const std::string folder = i % 2 == 0 ? "/local" : "/other";
    EXPECT_EQ(ReadFile(root.path().string() + folder + "/f" + std::to_string(i) + ".txt"), "contents");
  }
  EXPECT_EQ(executor->GetDoneBytes(), 40);
}

TEST_F(ChangeExecutorTest, OfflineNothingIsSentAndChangesWait) {
  std::optional<Platform::ScopedInternetConnectedForTest> offline(std::in_place, false);
  service.Model().SeedFile(kFilespace, "/old.txt", "old", kSyncedStamp);
  const std::string id = service.Model().SeedFile(kFilespace, "/d.txt", "down", kSyncedStamp);
  Start();
  Queue(*executor->GetRemoteSide(), {{kChangeDeleted, LocalChange(L"/old.txt", L"", 3, kSynced)}});
  Queue(*executor->GetLocalSide(), {{kChangeCreated, RemoteChange(L"", L"/d.txt", 4, kSynced, Common::FromUtf8(id))}});
  std::this_thread::sleep_for(400ms);  // many passes
  EXPECT_EQ(service.Requests().Size(), 0u);
  EXPECT_TRUE(handler.Results().empty());
  EXPECT_TRUE(executor->HasQueuedChanges());

  offline.reset();
  ASSERT_TRUE(handler.WaitForResults(2));
  EXPECT_EQ(handler.Results(),
            (std::vector<Result>{{L"/old.txt", 11, L"old.txt", false}, {L"/d.txt", 3, L"d.txt", false}}));
  EXPECT_EQ(ReadFile(Disk("/d.txt")), "down");
}

// A file of the service new to the records when its download was queued, and recorded since as what our
// own upload made (its entry is synchronized now, at the name it went up by; another member renamed it as
// it landed): the queued change is out of date, and carried out as a download the file would stand here
// twice. It ends with nothing done, its entry keeps its change, and the records offer it again as what they
// now make of it (a move).
TEST_F(ChangeExecutorTest, ADownloadOfAFileRecordedSinceAsOurOwnUploadIsOfferedAgain) {
  std::optional<Platform::ScopedInternetConnectedForTest> offline(std::in_place, false);
  const std::string id = service.Model().SeedFile(kFilespace, "/theirs.txt", "ours", kSyncedStamp);
  WriteFile("/ours.txt", "ours", kSynced);
  ListLinkEntry<RemoteFileInfo>* change = RemoteChange(L"", L"/theirs.txt", 4, kSynced, Common::FromUtf8(id));
  Start();
  Queue(*executor->GetLocalSide(), {{kChangeCreated, change}});
  // The upload's result, recorded while the change waited.
  RemoteFileInfo uploaded = change->Current();
  uploaded.path = L"/ours.txt";
  change->SetPrevious(uploaded);
  change->SetChangeFlags(kChangeRenamed);

  offline.reset();
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_FALSE(change->IsQueued());
  EXPECT_EQ(change->GetChangeFlags(), kChangeRenamed);
  EXPECT_EQ(service.Requests().Count("getfile"), 0u);
  EXPECT_FALSE(std::filesystem::exists(Disk("/theirs.txt")));
  EXPECT_EQ(ReadFile(Disk("/ours.txt")), "ours");
  EXPECT_TRUE(handler.Results().empty());
}

TEST_F(ChangeExecutorTest, StoppingDuringTransfersEndsSoonAndLeavesNoTemporaryFile) {
  std::vector<std::pair<int, IChangeExecutor::IChange*>> downloads;
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/big" + std::to_string(i) + ".bin";
    const std::string id = service.Model().SeedFile(kFilespace, path, std::string(200000, 'x'), kSyncedStamp);
    downloads.push_back(
        {kChangeCreated, RemoteChange(L"", Common::FromUtf8(path), 200000, kSynced, Common::FromUtf8(id))});
  }
  service.Faults().Add("getfile", Testing::Fault::WithBytes(Testing::Fault::Kind::SlowSender, 2000),
                       Testing::FaultPlan::kAlways);
  Start();
  Queue(*executor->GetLocalSide(), downloads);
  ASSERT_TRUE(service.Requests().WaitFor(
      [](const auto& requests) {
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "getfile"; }) ==
               3;
      },
      30s));
  std::this_thread::sleep_for(200ms);  // bytes arrive in the temporary files

  const auto stopping = std::chrono::steady_clock::now();
  canceler->Cancel();
  executor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(Disk("/big" + std::to_string(i) + ".bin")));
  EXPECT_TRUE(handler.Results().empty());  // stopped work is not reported
}

// A file changed again after it was observed: other bytes under the observed size and time would be a
// mixed file on the service. The change goes back to the list rather than waiting in the executor, whose
// work the mirror waits for before its detectors bring the newer observation; that observation queues the
// file again.
TEST_F(ChangeExecutorTest, AFileChangedAfterItWasObservedGoesBackForTheNewObservation) {
  WriteFile("/c.txt", "first", kSynced);
  ListLinkEntry<LocalFileInfo>* change = LocalChange(L"", L"/c.txt", 5, kSynced);
  WriteFile("/c.txt", "second version", kLater);
  Start();
  Queue(*executor->GetRemoteSide(), {{kChangeCreated, change}});
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_FALSE(change->IsQueued());
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  EXPECT_TRUE(handler.Results().empty());

  // The local detector's newer observation.
  LocalFileInfo record = change->Current();
  record.size = 14;
  record.mtime = kLater;
  change->SetCurrent(record);
  Queue(*executor->GetRemoteSide(), {{kChangeCreated, change}});
  ASSERT_TRUE(handler.WaitForResults(1));
  EXPECT_EQ(handler.Results().at(0).code, 8);
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/c.txt"), "second version");
  ASSERT_EQ(service.Requests().Count("putfile"), 1u);
  EXPECT_EQ(service.Requests().OfMethod("putfile").at(0).Parameter("modifytime"),
            Testing::FormatParameterStamp(kLaterStamp));
}

TEST_F(ChangeExecutorTest, ALocalDeleteTakesOnlyTheFileAsLastSynchronized) {
  struct Case {
    const char* name;
    std::string contents;
    Common::DateTime mtime;
    bool deleted;
  };
  const Common::DateTime earlier(Common::Date(2024, 2, 2), Common::Time(4, 5, 6, 0));
  const std::vector<Case> cases = {
      {"as synchronized", "12345", kSynced, true},
      {"edited later", "54321", kLater, false},
      {"a copy put back with its old time but other bytes", "123456", kSynced, false},
      {"an older copy restored", "12345", earlier, false},
  };
  Start();
  std::vector<std::pair<int, IChangeExecutor::IChange*>> deletions;
  std::vector<Result> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "/d" + std::to_string(i) + ".txt";
    WriteFile(path, cases[i].contents, cases[i].mtime);
    deletions.push_back({kChangeDeleted, RemoteChange(Common::FromUtf8(path), L"", 5, kSynced)});
    expected.push_back({Common::FromUtf8(path), 6, cases[i].deleted ? Common::FromUtf8(path.substr(1)) : L"", false});
  }
  Queue(*executor->GetLocalSide(), deletions);
  ASSERT_TRUE(handler.WaitForResults(cases.size()));
  std::vector<Result> results = handler.Results();
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.change < b.change; });
  EXPECT_EQ(results, expected);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(std::filesystem::exists(Disk("/d" + std::to_string(i) + ".txt")), !cases[i].deleted) << cases[i].name;
  }
}

// A change made pending is tried again by the very next pass, however often it was made pending before:
// a transfer that failed for a passing reason does not wait minutes once the reason has passed.
TEST_F(ChangeExecutorTest, AChangeMadePendingIsTakenByEveryLaterPass) {
  executor = MakeChangeExecutor(MakeSetup());
  ListLinkEntry<LocalFileInfo>* entry = LocalChange(L"", L"/x.txt", 1, kSynced);
  std::set<IChangeExecutor::IChange*> queued;
  ChangePriorityList list(kFileTransfer, &queued);
  ASSERT_TRUE(list.Add(kRemoteSide, kChangeCreated, entry));
  std::vector<ChangeData*> pending;
  list.TakePending(pending);
  ASSERT_EQ(pending.size(), 1u);
  ChangeData& change = *pending[0];
  for (int pass = 0; pass < 12; ++pass) {
    change.state = ChangeData::kUploading;
    list.TakePending(pending);
    EXPECT_TRUE(pending.empty()) << "a running change is not taken";
    executor->LockQueue();
    executor->MakePending(change);
    executor->UnlockQueue();
    list.TakePending(pending);
    ASSERT_EQ(pending.size(), 1u) << "made pending " << pass + 1 << " times";
  }
}

// The worker's own methods and the queue's guarded state check who calls them: in a debug build a call
// from another thread, or one without the queue lock, ends the process at the call.
using ChangeExecutorDeathTest = ChangeExecutorTest;

TEST_F(ChangeExecutorDeathTest, AWorkerOnlyMethodCalledFromAnotherThreadEndsTheProcess) {
  if (!Platform::kThreadChecks) GTEST_SKIP() << "an optimised build checks no thread rules";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  executor = MakeChangeExecutor(MakeSetup());
  std::set<IChangeExecutor::IChange*> queued;
  ChangePriorityList list(kFileTransfer, &queued);
  EXPECT_DEATH(
      {
        executor->LockQueue();
        executor->CollectFinished(list);
      },
      "thread rule broken: in m_worker");
}

TEST_F(ChangeExecutorDeathTest, ChangingAQueuedChangeWithoutTheQueueLockEndsTheProcess) {
  if (!Platform::kThreadChecks) GTEST_SKIP() << "an optimised build checks no lock rules";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  executor = MakeChangeExecutor(MakeSetup());
  ListLinkEntry<LocalFileInfo>* entry = LocalChange(L"", L"/x.txt", 1, kSynced);
  std::set<IChangeExecutor::IChange*> queued;
  ChangePriorityList list(kFileTransfer, &queued);
  ASSERT_TRUE(list.Add(kRemoteSide, kChangeCreated, entry));
  std::vector<ChangeData*> pending;
  list.TakePending(pending);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_DEATH(executor->MakePending(*pending[0]), "thread rule broken: m_queueLock held");
}

TEST_F(ChangeExecutorTest, AnIdleExecutorSleepsUntilAChangeIsQueued) {
  // An hour between passes that leave work: only the queue wakes an executor that has nothing to do.
  ChangeExecutorSetup setup = MakeSetup();
  setup.timing.executorPause = 1h;
  executor = MakeChangeExecutor(std::move(setup));
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    Queue(*executor->GetLocalSide(),
          {{kChangeCreated, RemoteChange(L"", L"/Made" + std::to_wstring(i), 0, kSynced, L"", true)}});
    ASSERT_TRUE(handler.WaitForResults(static_cast<std::size_t>(i)));
    EXPECT_TRUE(std::filesystem::is_directory(Disk("/Made" + std::to_string(i))));
  }
}

// An hour between passes that found nothing to do: what a pass leaves (a folder before the file into it,
// a file waiting behind another for the one slot, an upload after its check) goes on once the operation
// before it has completed.
TEST_F(ChangeExecutorTest, WorkLeftByAPassGoesOnWithoutThePause) {
  const std::string id1 = service.Model().SeedFile(kFilespace, "/d1.txt", "first", kSyncedStamp);
  const std::string id2 = service.Model().SeedFile(kFilespace, "/d2.txt", "second", kSyncedStamp);
  const std::string id3 = service.Model().SeedFile(kFilespace, "/d3.txt", "third", kSyncedStamp);
  WriteFile("/Up/new.txt", "upload me", kSynced);
  limit = std::make_shared<RunningOperationLimit>(1);
  ChangeExecutorSetup setup = MakeSetup();
  setup.timing.executorPause = 1h;
  executor = MakeChangeExecutor(std::move(setup));
  Queue(*executor->GetRemoteSide(), {{kChangeCreated, LocalChange(L"", L"/Up/new.txt", 9, kSynced)},
                                     {kChangeCreated, LocalChange(L"", L"/Up", 0, kSynced, true)}});
  Queue(*executor->GetLocalSide(),
        {{kChangeCreated, RemoteChange(L"", L"/d1.txt", 5, kSynced, Common::FromUtf8(id1))},
         {kChangeCreated, RemoteChange(L"", L"/d2.txt", 6, kSynced, Common::FromUtf8(id2))},
         {kChangeCreated, RemoteChange(L"", L"/d3.txt", 5, kSynced, Common::FromUtf8(id3))}});
  ASSERT_TRUE(handler.WaitForResults(5));

  const std::vector<Result> results = handler.Results();
  EXPECT_EQ(results.front(), (Result{L"/Up", 9, L"Up", false}));
  for (const Result& result : results) EXPECT_FALSE(result.error) << result;
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/Up/new.txt"), "upload me");
  EXPECT_EQ(ReadFile(Disk("/d1.txt")), "first");
  EXPECT_EQ(ReadFile(Disk("/d2.txt")), "second");
  EXPECT_EQ(ReadFile(Disk("/d3.txt")), "third");
  EXPECT_EQ(service.Gauge().Peak("getfile"), 1u);
  ASSERT_TRUE(WaitUntilIdle());
}

TEST_F(ChangeExecutorTest, AFailureOutOfAPassIsReportedAndWorkGoesOn) {
  handler.throwOnBegin = 1;
  Start();
  Queue(*executor->GetLocalSide(), {{kChangeCreated, RemoteChange(L"", L"/Made", 0, kSynced, L"", true)}});
  ASSERT_TRUE(handler.WaitForEvent(kEventRuntimeError));
  ASSERT_TRUE(handler.WaitForResults(1));
  EXPECT_EQ(handler.Results().at(0), (Result{L"/Made", 4, L"Made", false}));
  for (const Event& event : handler.Events()) {
    if (event.m_code != kEventRuntimeError) continue;
    EXPECT_EQ(event.m_level, Event::Error);
    ASSERT_NE(event.GetException(), nullptr);
  }
}

// Each row: what stands on the service and on the disk, one change carried out on the service, and what
// comes of it.
TEST_F(ChangeExecutorTest, FailuresOfTheServiceEndAsTheirRecoveriesSay) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    int flags;
    std::wstring oldPath, path;
    bool folder;
    std::vector<std::pair<int, std::wstring>> results;  // code, event path ("@" + path: the full local path)
    std::function<void()> check;
  };
  auto& model = service.Model();
  const std::string takenId = "";
  std::string doneId, existsId;
  const std::vector<Row> rows = {
      {"a deleted file already gone", [] {}, kChangeDeleted, L"/gone.txt", L"", false, {{11, L""}}, [] {}},
      {"a deleted file changed on the service since",
       [&] { model.SeedFile(kFilespace, "/changed.txt", "newer", kLaterStamp); },
       kChangeDeleted,
       L"/changed.txt",
       L"",
       false,
       {{11, L"changed.txt"}},
       [&] {
         EXPECT_EQ(model.ReadFile(kFilespace, "/changed.txt"), "newer");
         const auto results = handler.ResultsOf(L"/changed.txt");
         ASSERT_EQ(results.size(), 1u);
         EXPECT_EQ(results[0].level, Event::Warning) << "the user is told";
         EXPECT_NE(results[0].text.find(L"was not deleted on the service"), std::wstring::npos);
       }},
      {"a deleted file whose service time is known to the millisecond",
       [&] { model.SeedFile(kFilespace, "/exact.txt", "abc", kSyncedStamp + 250); },
       kChangeDeleted,
       L"/exact.txt",
       L"",
       false,
       {{11, L"exact.txt"}},
       [&] { EXPECT_FALSE(model.ListIfPresent("alice", kFilespace, "/exact.txt")); }},
      {"a deleted file known to the second only stays there: the same second is no proof of the same file",
       [&] { model.SeedFile(kFilespace, "/second.txt", "abc", kSyncedStamp + 250); },
       kChangeDeleted,
       L"/second.txt",
       L"",
       false,
       {{11, L"second.txt"}},
       [&] { EXPECT_TRUE(model.ListIfPresent("alice", kFilespace, "/second.txt")); }},
      {"a folder the service has already",
       [&] { existsId = model.SeedFolder(kFilespace, "/Exists"); },
       kChangeCreated,
       L"",
       L"/Exists",
       true,
       {{9, L"Exists"}},
       [&] { EXPECT_EQ(Common::ToUtf8(handler.ResultsOf(L"/Exists").at(0).entryId), existsId); }},
      {"a folder where the service has a file",
       [&] {
         model.SeedFile(kFilespace, "/Clash", "a file", kSyncedStamp);
         std::filesystem::create_directories(Disk("/Clash"));
       },
       kChangeCreated,
       L"",
       L"/Clash",
       true,
       {},
       [&] {
         EXPECT_TRUE(std::filesystem::is_directory(Disk("/Clash (Sync Conflict)")));
         EXPECT_FALSE(std::filesystem::exists(Disk("/Clash")));
       }},
      // Another member deleted the folder above while it was made here: the folder above is made again.
      {"a folder in a folder the service lacks",
       [] {},
       kChangeCreated,
       L"",
       L"/No/Sub",
       true,
       {{9, L"No/Sub"}},
       [&] {
         const auto made = model.ListIfPresent("alice", kFilespace, "/No/Sub");
         EXPECT_TRUE(made && made->isFolder);
       }},
      {"a rename whose source the service lacks",
       [&] { WriteFile("/moved.txt", "moved", kSynced); },
       kChangeRenamed,
       L"/source.txt",
       L"/moved.txt",
       false,
       {{8, L"@/moved.txt"}},
       [&] { EXPECT_EQ(model.ReadFile(kFilespace, "/moved.txt"), "moved"); }},
      {"a rename onto another entry",
       [&] {
         model.SeedFile(kFilespace, "/mine.txt", "mine", kSyncedStamp);
         model.SeedFile(kFilespace, "/taken.txt", "theirs", kSyncedStamp);
         WriteFile("/taken.txt", "mine", kSynced);
       },
       kChangeRenamed,
       L"/mine.txt",
       L"/taken.txt",
       false,
       {},
       [&] {
         // The local file moves aside; the service's file comes down to the name later.
         EXPECT_EQ(model.ReadFile(kFilespace, "/taken.txt"), "theirs");
         EXPECT_EQ(model.ReadFile(kFilespace, "/mine.txt"), "mine");
         EXPECT_EQ(ReadFile(Disk("/taken.txt (Sync Conflict)")), "mine");
         EXPECT_FALSE(std::filesystem::exists(Disk("/taken.txt")));
       }},
      {"a folder renamed onto another folder",
       [&] {
         model.SeedFolder(kFilespace, "/FolderA");
         model.SeedFile(kFilespace, "/FolderB/keep.txt", "keep", kSyncedStamp);
       },
       kChangeRenamed,
       L"/FolderA",
       L"/FolderB",
       true,
       {{66, L"FolderB"}},
       [&] { EXPECT_EQ(model.ReadFile(kFilespace, "/FolderB/keep.txt"), "keep"); }},
      {"a rename the service has already",
       [&] { doneId = model.SeedFile(kFilespace, "/done.txt", "d", kSyncedStamp); },
       kChangeRenamed,
       L"/before.txt",
       L"/done.txt",
       false,
       {{12, L"done.txt"}},
       [] {}},
      {"a moved and changed file whose old path is gone",
       [&] { WriteFile("/newplace.txt", "new", kSynced); },
       kChangeRenamed | kChangeModified,
       L"/oldplace.txt",
       L"/newplace.txt",
       false,
       {{8, L"@/newplace.txt"}},
       [&] { EXPECT_EQ(model.ReadFile(kFilespace, "/newplace.txt"), "new"); }},
      {"a moved and changed file",
       [&] {
         model.SeedFile(kFilespace, "/from.txt", "old", kSyncedStamp);
         WriteFile("/to.txt", "new!", kSynced);
       },
       kChangeRenamed | kChangeModified,
       L"/from.txt",
       L"/to.txt",
       false,
       {{11, L"from.txt"}, {8, L"@/to.txt"}},
       [&] { EXPECT_EQ(model.ReadFile(kFilespace, "/to.txt"), "new!"); }},
  };
  for (const Row& row : rows) row.arrange();
  Start();
  std::size_t expected = 0;
  for (const Row& row : rows) {
    ListLinkEntry<LocalFileInfo>* change = LocalChange(row.oldPath, row.path, row.folder ? 0 : 3, kSynced, row.folder);
    if (row.path == L"/done.txt") {
      LocalFileInfo record = change->Current();
      record.remoteId = Common::FromUtf8(doneId);
      change->SetCurrent(record);
    }
    if (row.oldPath == L"/exact.txt") {
      LocalFileInfo record = change->Previous();
      record.serviceMilliseconds = 250;
      change->SetPrevious(record);
    }
    if ((row.flags & kChangeModified) != 0 || row.flags == kChangeCreated) {
      // Transfers carry the file's own size.
      std::error_code error;
      const auto size = std::filesystem::file_size(Disk(Common::ToUtf8(row.path)), error);
      if (!error) {
        LocalFileInfo record = change->Current();
        record.size = static_cast<std::int64_t>(size);
        change->SetCurrent(record);
      }
    }
    if (row.path == L"/moved.txt") {
      LocalFileInfo record = change->Current();
      record.size = 5;
      change->SetCurrent(record);
    }
    Queue(*executor->GetRemoteSide(), {{row.flags, change}});
    expected += row.results.size();
  }
  ASSERT_TRUE(WaitUntilIdle());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Result> wanted;
    const std::wstring& known = row.path.empty() ? row.oldPath : row.path;
    for (const auto& [code, path] : row.results) {
      const bool error = code > 48 && code < 77;
      wanted.emplace_back(known, code, path.starts_with(L"@") ? LocalRoot() + path.substr(1) : path, error);
    }
    EXPECT_EQ(handler.ResultsOf(known), wanted);
    row.check();
  }
  EXPECT_EQ(handler.Results().size(), expected);
}

// An upload first looks at the service: each row is what stands there against the local file and the file
// as last synchronized. Both changed since, whichever is the newer: the local file moves aside under a
// conflict name (it goes up under that name later) and neither side's file is replaced.
TEST_F(ChangeExecutorTest, AnUploadIsDecidedByWhatTheServiceHolds) {
  struct Row {
    const char* name;
    std::string remote;
    Testing::Stamp remoteTime;
    std::string local;
    Common::DateTime localTime;
    std::string synced;
    Common::DateTime syncedTime;
    bool uploaded;
    bool keptAside;
  };
  const Common::DateTime earlier(Common::Date(2024, 1, 1), Common::Time(0, 0, 0, 0));
  const std::vector<Row> rows = {
      {"the same file", "same", kSyncedStamp, "same", kSynced, "same", kSynced, false, false},
      {"a newer file there, this one unchanged", "newer there", kLaterStamp, "old", kSynced, "old", kSynced, false,
       false},
      {"both changed, the service's newer", "changed there", kLaterStamp, "changed here", kSynced, "base", earlier,
       false, true},
      {"both changed, this one newer", "changed there", kSyncedStamp, "changed here", kLater, "base", earlier, false,
       true},
      {"made on both sides", "theirs", kSyncedStamp, "mine, longer", kLater, "", Common::DateTime(), false, true},
      {"unchanged there, changed here", "older", kSyncedStamp, "newer here", kLater, "older", kSynced, true, false},
  };
  Start();
  std::size_t results = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "/v" + std::to_string(i) + ".txt";
    service.Model().SeedFile(kFilespace, path, rows[i].remote, rows[i].remoteTime);
    WriteFile(path, rows[i].local, rows[i].localTime);
    const bool known = !rows[i].syncedTime.IsNull();
    ListLinkEntry<LocalFileInfo>* change =
        LocalChange(known ? Common::FromUtf8(path) : L"", Common::FromUtf8(path),
                    static_cast<std::int64_t>(rows[i].local.size()), rows[i].localTime);
    if (known) {
      LocalFileInfo previous = change->Previous();
      previous.size = static_cast<std::int64_t>(rows[i].synced.size());
      previous.mtime = rows[i].syncedTime;
      change->SetPrevious(previous);
    }
    Queue(*executor->GetRemoteSide(), {{known ? kChangeModified : kChangeCreated, change}});
    if (!rows[i].keptAside) ++results;
  }
  ASSERT_TRUE(handler.WaitForResults(results));
  ASSERT_TRUE(WaitUntilIdle());
  const auto uploads = service.Requests().OfMethod("putfile");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string path = "/v" + std::to_string(i) + ".txt";
    const std::wstring full = LocalRoot() + Common::FromUtf8(path);
    if (rows[i].keptAside) {
      EXPECT_TRUE(handler.ResultsOf(Common::FromUtf8(path)).empty());
      EXPECT_EQ(ReadFile(Disk(path + " (Sync Conflict)")), rows[i].local);
      EXPECT_FALSE(std::filesystem::exists(Disk(path)));
    } else {
      EXPECT_EQ(handler.ResultsOf(Common::FromUtf8(path)),
                (std::vector<Result>{{Common::FromUtf8(path), 8, rows[i].uploaded ? full : L"", false}}));
    }
    EXPECT_EQ(service.Model().ReadFile(kFilespace, path), rows[i].uploaded ? rows[i].local : rows[i].remote);
    const auto upload =
        std::find_if(uploads.begin(), uploads.end(), [&](const auto& r) { return r.Parameter("path") == path; });
    ASSERT_EQ(upload != uploads.end(), rows[i].uploaded);
    if (rows[i].uploaded) {
      EXPECT_EQ(upload->Parameter("versiontime"), "");
    }
  }
}

// A save observed half way (its new time not yet put back to the old one, as `touch -r` does after the
// write) is looked at by the upload once it holds the synchronized size and time again: the file's inode
// changed since it was synchronized, so those say nothing of its contents. Nothing is recorded as done: its
// newer observation sends it.
TEST_F(ChangeExecutorTest, AFileBackAtTheSynchronizedSizeAndTimeAfterItWasObservedIsNotTakenForTheServices) {
  service.Model().SeedFile(kFilespace, "/d.txt", "first save", kSyncedStamp);
  WriteFile("/d.txt", "other save", kSynced);
  LocalFileInfo now = LocalFileInfo::FromPath(LocalRoot() + L"/d.txt");
  ListLinkEntry<LocalFileInfo>* change = LocalChange(L"/d.txt", L"/d.txt", 10, kLater);
  LocalFileInfo synchronized = change->Previous();
  synchronized.mtime = kSynced;
  synchronized.changeTime = now.changeTime - 1;
  change->SetPrevious(synchronized);
  Start();
  Queue(*executor->GetRemoteSide(), {{kChangeModified, change}});
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_TRUE(handler.ResultsOf(L"/d.txt").empty());
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);

  // The newer observation.
  now.path = L"/d.txt";
  change->SetCurrent(now);
  Queue(*executor->GetRemoteSide(), {{kChangeModified, change}});
  ASSERT_TRUE(handler.WaitForResults(1));
  EXPECT_EQ(handler.ResultsOf(L"/d.txt"), (std::vector<Result>{{L"/d.txt", 8, LocalRoot() + L"/d.txt", false}}));
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/d.txt"), "other save");
}

// Each row: what stands on the disk (and the service), one change carried out on the disk, and what comes
// of it.
TEST_F(ChangeExecutorTest, FailuresOnTheDiskEndAsTheirRecoveriesSay) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    int flags;
    std::wstring oldPath, path;
    bool folder;
    std::int64_t size;
    std::vector<std::pair<int, std::wstring>> results;
    std::function<void()> check;
  };
  auto& model = service.Model();
  std::string downId;
  // Open without sharing its deletion, as an application that locks its file: neither deleted nor moved.
  std::unique_ptr<Common::File> heldOpen;
  const std::vector<Row> rows = {
      {"a rename done already",
       [&] { WriteFile("/after.txt", "12345", kSynced); },
       kChangeRenamed,
       L"/before.txt",
       L"/after.txt",
       false,
       5,
       {{7, L"after.txt"}},
       [] {}},
      {"a rename with nothing left to move",
       [&] { downId = model.SeedFile(kFilespace, "/arrived.txt", "arrived", kSyncedStamp); },
       kChangeRenamed,
       L"/left.txt",
       L"/arrived.txt",
       false,
       7,
       {{6, L"left.txt"}, {3, L"arrived.txt"}},
       [&] { EXPECT_EQ(ReadFile(Disk("/arrived.txt")), "arrived"); }},
      {"a rename onto another file",
       [&] {
         WriteFile("/src.txt", "source", kSynced);
         WriteFile("/dst.txt", "other", kSynced);
       },
       kChangeRenamed,
       L"/src.txt",
       L"/dst.txt",
       false,
       6,
       {{64, L"dst.txt"}},
       [&] {
         EXPECT_EQ(ReadFile(Disk("/src.txt")), "source");
         EXPECT_EQ(ReadFile(Disk("/dst.txt")), "other");
       }},
      {"a folder where a file stands",
       [&] { WriteFile("/x", "a local file", kSynced); },
       kChangeCreated,
       L"",
       L"/x",
       true,
       0,
       {{4, L"x"}},
       [&] {
         EXPECT_TRUE(std::filesystem::is_directory(Disk("/x")));
         EXPECT_EQ(ReadFile(Disk("/x (Sync Conflict)")), "a local file");
       }},
      {"a download of a file the service lacks",
       [] {},
       kChangeCreated,
       L"",
       L"/missing.txt",
       false,
       3,
       {{53, L"missing.txt"}},
       [&] { EXPECT_FALSE(std::filesystem::exists(Disk("/missing.txt"))); }},
      {"a delete of a file held open",
       [&] {
         WriteFile("/held.txt", "12345", kSynced);
         heldOpen = std::make_unique<Common::File>(LocalRoot() + L"/held.txt",
                                                   Common::File::ReadAccess | Common::File::ShareRead);
       },
       kChangeDeleted,
       L"/held.txt",
       L"",
       false,
       5,
       {{63, L"held.txt"}},
       [&] { EXPECT_TRUE(std::filesystem::exists(Disk("/held.txt"))); }},
  };
  for (const Row& row : rows) row.arrange();
  Start();
  for (const Row& row : rows) {
    const std::wstring id = row.path == L"/arrived.txt" ? Common::FromUtf8(downId) : L"";
    Queue(*executor->GetLocalSide(),
          {{row.flags, RemoteChange(row.oldPath, row.path, row.size, kSynced, id, row.folder)}});
  }
  ASSERT_TRUE(WaitUntilIdle());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring& known = row.path.empty() ? row.oldPath : row.path;
    std::vector<Result> wanted;
    for (const auto& [code, path] : row.results) wanted.emplace_back(known, code, path, code > 48 && code < 77);
    EXPECT_EQ(handler.ResultsOf(known), wanted);
    row.check();
  }
  EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
}

// A symbolic link below the folder (to a folder or a file outside it) is never passed through: what the
// service deletes is not deleted beyond a link, and a link where the service's item belongs moves aside
// under a conflict name (with one warning) while the item takes its name. What the links show stays as it
// was, byte for byte.
TEST_F(ChangeExecutorTest, NothingIsWrittenMovedOrDeletedThroughALink) {
  namespace fs = std::filesystem;
  const std::string outside = root.path().string() + "/outside";
  const auto outsideFile = [&](const std::string& name, const std::string& contents) {
    fs::create_directories(fs::path(outside + "/" + name).parent_path());
    std::ofstream(outside + "/" + name, std::ios::binary) << contents;
    Common::File(Common::FromUtf8(outside + "/" + name), Common::File::WriteAccess).SetModificationTime(kSynced);
  };
  // Each outside file has the size and time of the synchronized item it stands for: a deletion through
  // the link would take it.
  outsideFile("kept/secret.txt", "12345");
  outsideFile("kept/more.txt", "more");
  outsideFile("dropped/only.txt", "12345");
  outsideFile("target/secret.txt", "outside secret");
  outsideFile("made/inner.txt", "inner");
  outsideFile("plain.txt", "12345");
  outsideFile("moved.txt", "keep");
  fs::create_directories(Disk(""));
  fs::create_directory_symlink(outside + "/kept", Disk("/ext"));
  fs::create_directory_symlink(outside + "/dropped", Disk("/gone"));
  fs::create_directory_symlink(outside + "/target", Disk("/in"));
  fs::create_directory_symlink(outside + "/made", Disk("/Made"));
  fs::create_symlink(outside + "/plain.txt", Disk("/file.txt"));
  fs::create_symlink(outside + "/moved.txt", Disk("/renamed.txt"));
  WriteFile("/mine.txt", "mine", kSynced);
  const std::string secretId = service.Model().SeedFile(kFilespace, "/in/secret.txt", "their secret", kLaterStamp);
  const std::string fileId = service.Model().SeedFile(kFilespace, "/file.txt", "their file", kLaterStamp);
  const std::map<std::string, std::string> outsideBefore = {
      {"kept/secret.txt", "12345"},  {"kept/more.txt", "more"},
      {"dropped/only.txt", "12345"}, {"target/secret.txt", "outside secret"},
      {"made/inner.txt", "inner"},   {"plain.txt", "12345"},
      {"moved.txt", "keep"}};
  Start();
  Queue(*executor->GetLocalSide(),
        {{kChangeDeleted, RemoteChange(L"/ext/secret.txt", L"", 5, kSynced)},
         {kChangeDeleted, RemoteChange(L"/gone", L"", 0, kSynced, L"", true)},
         {kChangeCreated, RemoteChange(L"", L"/in/secret.txt", 12, kLater, Common::FromUtf8(secretId))},
         {kChangeCreated, RemoteChange(L"", L"/file.txt", 10, kLater, Common::FromUtf8(fileId))},
         {kChangeCreated, RemoteChange(L"", L"/Made", 0, kSynced, L"", true)},
         {kChangeRenamed, RemoteChange(L"/mine.txt", L"/renamed.txt", 4, kSynced)}});
  ASSERT_TRUE(WaitUntilIdle());

  // The deletions are done for the service's items, with a warning each, and nothing went.
  for (const auto& [change, code] : std::vector<std::pair<std::wstring, int>>{{L"/ext/secret.txt", 6}, {L"/gone", 5}}) {
    const std::vector<Result> results = handler.ResultsOf(change);
    ASSERT_EQ(results.size(), 1u) << Common::ToUtf8(change);
    EXPECT_EQ(results[0].code, code);
    EXPECT_EQ(results[0].level, Event::Warning);
    EXPECT_FALSE(results[0].error);
  }
  EXPECT_TRUE(fs::is_symlink(Disk("/ext")));
  EXPECT_TRUE(fs::is_symlink(Disk("/gone")));
  // The links in the way went aside, still links to where they pointed; the service's items took the names.
  for (const char* name : {"/in", "/file.txt", "/Made", "/renamed.txt"}) {
    const std::string aside = Disk(std::string(name) + " (Sync Conflict)");
    EXPECT_TRUE(fs::is_symlink(aside)) << name;
    EXPECT_FALSE(fs::is_symlink(Disk(name))) << name;
  }
  EXPECT_EQ(fs::read_symlink(Disk("/in (Sync Conflict)")), fs::path(outside + "/target"));
  EXPECT_EQ(ReadFile(Disk("/in/secret.txt")), "their secret");
  EXPECT_EQ(ReadFile(Disk("/file.txt")), "their file");
  EXPECT_TRUE(fs::is_directory(Disk("/Made")));
  EXPECT_TRUE(fs::is_empty(Disk("/Made")));
  EXPECT_EQ(ReadFile(Disk("/renamed.txt")), "mine");
  int warned = 0;
  for (const Event& event : handler.Events()) {
    if (event.m_level == Event::Warning && event.m_text.find(L"symbolic link") != std::wstring::npos) ++warned;
  }
  EXPECT_EQ(warned, 4);
  // Outside, every file as it was and nothing more.
  std::map<std::string, std::string> outsideAfter;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    if (entry.is_regular_file()) outsideAfter[fs::relative(entry.path(), outside).string()] = ReadFile(entry.path());
  }
  EXPECT_EQ(outsideAfter, outsideBefore);
  EXPECT_TRUE(std::filesystem::is_empty(Disk("/.hvxe helper directory")));
}

// A link put in place of a folder on the way after the executor looked at the path (held between its look
// and its act on the disk: the move of a download or a new folder into place, a rename, a deletion's move
// of the file aside, the read-only mark cleared before a deletion, a download's temporary file made in the
// work folder) is not followed: the act fails and is tried again later, and what the link shows stays as it
// was. Each row's folder is swapped for a link to a copy of it outside while the act's call is held.
TEST_F(ChangeExecutorTest, ALinkPutInTheWayAfterTheLookIsNeverFollowed) {
  namespace fs = std::filesystem;
  using Platform::Testing::FileCall;
  using Platform::Testing::PathMatch;
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Platform::Testing::StopsFirst stopsFirst(executor, &faults);
  const std::string outside = root.path().string() + "/outside";
  const std::string workFolder = "/.hvxe helper directory";
  struct Row {
    const char* name;
    std::string folder;  // swapped for a link to its copy outside
    FileCall call;       // held until the swap is done
    std::string heldPath;
    int flags;
    std::wstring oldPath, path;
    bool isFolder;
    bool heldBelow = false;  // the call is held on any path below heldPath
  };
  std::map<std::wstring, std::wstring> downloadIds;
  for (const char* download : {"/d1/new.txt", "/d6/new.txt"}) {
    downloadIds[Common::FromUtf8(download)] =
        Common::FromUtf8(service.Model().SeedFile(kFilespace, download, "from the service", kLaterStamp));
  }
  // The work folder's row comes last: the link stays in its place.
  const std::vector<Row> rows = {
      {"a download moved into place", "/d1", FileCall::Move, "/d1/new.txt", kChangeCreated, L"", L"/d1/new.txt", false},
      {"a rename", "/d2", FileCall::Move, "/d2/a.txt", kChangeRenamed, L"/d2/a.txt", L"/d2/b.txt", false},
      {"a new folder moved into place", "/d3", FileCall::Move, "/d3/sub", kChangeCreated, L"", L"/d3/sub", true},
      {"a deletion", "/d4", FileCall::Move, "/d4/old.txt", kChangeDeleted, L"/d4/old.txt", L"", false},
      {"a read-only mark cleared for a deletion", "/d5", FileCall::SetAttributes, "/d5/old.txt", kChangeDeleted,
       L"/d5/old.txt", L"", false},
      {"a download's temporary file", workFolder, FileCall::Open, workFolder, kChangeCreated, L"", L"/d6/new.txt",
       false, true},
  };
  // What each folder holds, here and in its copy outside: a deletion through the link would take the copy.
  for (const Row& row : rows) {
    fs::create_directories(Disk(row.folder));
    fs::create_directories(outside + row.folder);
  }
  for (const std::string& file : {std::string("/d2/a.txt"), std::string("/d4/old.txt"), std::string("/d5/old.txt")}) {
    WriteFile(file, "12345", kSynced);
    fs::copy_file(Disk(file), outside + file);
    Common::File(Common::FromUtf8(outside + file), Common::File::WriteAccess).SetModificationTime(kSynced);
  }
  // Read-only here and outside: the deletion clears the mark first.
  fs::permissions(Disk("/d5/old.txt"), fs::perms::owner_read);
  fs::permissions(outside + "/d5/old.txt", fs::perms::owner_read);
  const auto outsideBefore = TestSupport::ItemsOnDisk(outside);
  Start();
  std::size_t results = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring heldPath = Common::FromUtf8(Disk(row.heldPath));
    const PathMatch held = row.heldBelow ? PathMatch::Under(heldPath) : PathMatch(heldPath);
    faults.Block(row.call, held);
    const auto id = downloadIds.find(row.path);
    Queue(*executor->GetLocalSide(),
          {{row.flags,
            RemoteChange(row.oldPath, row.path, row.isFolder ? 0 : 5, row.flags == kChangeCreated ? kLater : kSynced,
                         id == downloadIds.end() ? L"" : id->second, row.isFolder)}});
    ASSERT_TRUE(faults.WaitUntilBlocked(row.call, held, 30000));
    fs::rename(Disk(row.folder), Disk(row.folder + "-real"));
    fs::create_directory_symlink(outside + row.folder, Disk(row.folder));
    faults.Release(row.call, held);
    ASSERT_TRUE(handler.WaitForResults(++results));
    const std::wstring& known = row.path.empty() ? row.oldPath : row.path;
    const std::vector<Result> told = handler.ResultsOf(known);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].error) << told[0].cause;
    EXPECT_TRUE(fs::is_symlink(Disk(row.folder)));
  }
  EXPECT_EQ(TestSupport::ItemsOnDisk(outside), outsideBefore);
  EXPECT_EQ(ReadFile(Disk("/d2-real/a.txt")), "12345");
  EXPECT_EQ(ReadFile(Disk("/d4-real/old.txt")), "12345");
  EXPECT_EQ(ReadFile(Disk("/d5-real/old.txt")), "12345");
}

// A file that others keep open (a name the executor was told of, here held open without sharing its
// deletion) cannot be replaced by a move, so a download writes its bytes in place: through no link put in
// the way meanwhile, never over a file with a second name (a hard link), whose other name would show the
// service's bytes too, and never over a save of the user's made since the download looked at the file. Those
// wait as a busy file does; the file with one name takes the service's bytes.
TEST_F(ChangeExecutorTest, AFileHeldOpenIsWrittenInPlaceOnlyWhereNoOtherNameOrLinkIsReached) {
  namespace fs = std::filesystem;
  using Platform::Testing::FileCall;
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Platform::Testing::StopsFirst stopsFirst(executor, &faults);
  const std::string outside = root.path().string() + "/outside";
  struct Row {
    const char* name;
    std::string folder;
    bool secondName;   // the file has another name beside it
    bool linkSwapped;  // the folder is swapped for a link to a copy outside once the move was refused
    bool savedAgain;   // the user saves the file in place while the move waits
    bool written;      // the file takes the service's bytes
  };
  const std::vector<Row> rows = {
      {"a file with one name", "/h1", false, false, false, true},
      {"a file with a second name", "/h2", true, false, false, false},
      {"a folder swapped for a link before the write", "/h3", false, true, false, false},
      {"a file saved again before the move", "/h4", false, false, true, false},
  };
  const std::string saved = "my save";
  const std::string old = "old contents";
  Start();
  executor->AddSharedOpenName(L"lock.4d");
  std::size_t results = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = row.folder + "/lock.4d";
    const std::string id = service.Model().SeedFile(kFilespace, path, "from the service", kLaterStamp);
    WriteFile(path, old, kSynced);
    if (row.secondName) fs::create_hard_link(Disk(path), Disk(row.folder + "/second name"));
    fs::create_directories(outside + row.folder);
    fs::copy_file(Disk(path), outside + path);
    const auto outsideBefore = TestSupport::ItemsOnDisk(outside);
    const Common::File holder(Common::FromUtf8(Disk(path)),
                              Common::File::ReadAccess | Common::File::ShareRead | Common::File::ShareWrite);
    const std::wstring held = Common::FromUtf8(Disk(path));
    if (row.linkSwapped || row.savedAgain) faults.Block(FileCall::Move, held);
    ListLinkEntry<RemoteFileInfo>* change =
        RemoteChange(Common::FromUtf8(path), Common::FromUtf8(path), 16, kLater, Common::FromUtf8(id));
    RemoteFileInfo previous = change->Previous();
    previous.size = static_cast<std::int64_t>(old.size());
    previous.mtime = kSynced;
    change->SetPrevious(previous);
    Queue(*executor->GetLocalSide(), {{kChangeModified, change}});
    if (row.linkSwapped) {
      // The move is refused while the file is held; the open for the write in place comes next.
      ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, held, 30000));
      faults.Block(FileCall::Open, held);
      faults.Release(FileCall::Move, held);
      ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Open, held, 30000));
      fs::rename(Disk(row.folder), Disk(row.folder + "-real"));
      fs::create_directory_symlink(outside + row.folder, Disk(row.folder));
      faults.Release(FileCall::Open, held);
    }
    if (row.savedAgain) {
      ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, held, 30000));
      std::ofstream(Disk(path), std::ios::binary | std::ios::trunc) << saved;
      faults.Release(FileCall::Move, held);
    }
    ASSERT_TRUE(handler.WaitForResults(++results));
    const std::vector<Result> told = handler.ResultsOf(Common::FromUtf8(path));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].error, !row.written) << told[0].cause;
    const std::string real = row.linkSwapped ? row.folder + "-real" : row.folder;
    EXPECT_EQ(ReadFile(Disk(real + "/lock.4d")), row.written ? "from the service" : row.savedAgain ? saved : old);
    if (row.secondName) {
      EXPECT_EQ(ReadFile(Disk(row.folder + "/second name")), old);
    }
    EXPECT_EQ(TestSupport::ItemsOnDisk(outside), outsideBefore);
  }
}

TEST_F(ChangeExecutorTest, AFolderRenameTakesTheChangesBelowItAlong) {
  service.Model().SeedFile(kFilespace, "/A/x.txt", "x", kSyncedStamp);
  service.Model().SeedFile(kFilespace, "/A/y.txt", "y", kSyncedStamp);
  WriteFile("/B/y.txt", "y changed", kLater);
  Start();
  ListLinkEntry<LocalFileInfo>* edited = LocalChange(L"/A/y.txt", L"/B/y.txt", 9, kLater);
  LocalFileInfo synced = edited->Previous();  // "y", as the service still has it
  synced.size = 1;
  synced.mtime = kSynced;
  edited->SetPrevious(synced);
  Queue(*executor->GetRemoteSide(), {{kChangeRenamed, LocalChange(L"/A", L"/B", 0, kSynced, true)},
                                     {kChangeRenamed, LocalChange(L"/A/x.txt", L"/B/x.txt", 1, kSynced)},
                                     {kChangeModified, edited}});
  ASSERT_TRUE(WaitUntilIdle());
  // The file's own rename was done by its folder's: it ends without an event or a call.
  EXPECT_EQ(handler.Results(),
            (std::vector<Result>{{L"/B", 12, L"B", false}, {L"/B/y.txt", 8, LocalRoot() + L"/B/y.txt", false}}));
  EXPECT_EQ(service.Requests().Count("ren"), 1u);
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/B/x.txt"), "x");
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/B/y.txt"), "y changed");
}

// A local file that is not the last synchronized one (edited before the download, or while it ran) is moved
// aside, never overwritten, whether its time is earlier or later than the service's.
TEST_F(ChangeExecutorTest, ALocalEditIsMovedAsideNeverOverwrittenByADownload) {
  struct Row {
    const char* name;
    std::string edit;  // made while the download runs; empty: none
    Common::DateTime editTime;
    std::string keptAside;  // empty: nothing kept aside
  };
  const std::vector<Row> rows = {
      {"edited meanwhile", "an edit", kLater, "an edit"},
      {"an earlier edit left alone", "", kSynced, "older!"},
      {"put back as last synchronized", "12345", kSynced, ""},
  };
  std::vector<std::pair<int, IChangeExecutor::IChange*>> downloads;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "/e" + std::to_string(i) + ".txt";
    const std::string id = service.Model().SeedFile(kFilespace, path, "from the service", kLaterStamp);
    WriteFile(path, "older!", kSynced);  // not the synchronized file, but older than the service's
    ListLinkEntry<RemoteFileInfo>* change =
        RemoteChange(Common::FromUtf8(path), Common::FromUtf8(path), 16, kLater, Common::FromUtf8(id));
    RemoteFileInfo previous = change->Previous();
    previous.size = 5;
    previous.mtime = kSynced;
    change->SetPrevious(previous);
    downloads.push_back({kChangeModified, change});
  }
  service.HoldAnswers();
  Start();
  Queue(*executor->GetLocalSide(), downloads);
  ASSERT_TRUE(service.WaitForHeldAnswers(rows.size(), 30s));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].edit.empty()) WriteFile("/e" + std::to_string(i) + ".txt", rows[i].edit, rows[i].editTime);
  }
  service.ReleaseAnswers();
  ASSERT_TRUE(handler.WaitForResults(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string path = "/e" + std::to_string(i) + ".txt";
    EXPECT_EQ(handler.ResultsOf(Common::FromUtf8(path)).at(0).code, 3);
    EXPECT_EQ(ReadFile(Disk(path)), "from the service");
    EXPECT_EQ(std::filesystem::exists(Disk(path + " (Sync Conflict)")), !rows[i].keptAside.empty());
    if (!rows[i].keptAside.empty()) {
      EXPECT_EQ(ReadFile(Disk(path + " (Sync Conflict)")), rows[i].keptAside);
    }
  }
}

// This side's edit, moved aside under a conflict name for the service's file that comes down to its name, is
// seen moved before the download is recorded: as a rename of the synchronized file. It waits for the
// download, alone or queued with another rename (which the batch step would send with it): carried out, it
// would take the service's file away from under the download, to the conflict name. Another rename goes
// meanwhile.
TEST_F(ChangeExecutorTest, ARenameAwayFromThePathADownloadComesToWaitsForTheDownload) {
  const std::string id = service.Model().SeedFile(kFilespace, "/report.txt", "the member's edit", kLaterStamp);
  service.Model().SeedFile(kFilespace, "/r1.txt", "renamed", kSyncedStamp);
  WriteFile("/report.txt (Sync Conflict)", "our edit", kSynced);
  WriteFile("/r2.txt", "renamed", kSynced);
  ListLinkEntry<RemoteFileInfo>* download =
      RemoteChange(L"/report.txt", L"/report.txt", 17, kLater, Common::FromUtf8(id));
  RemoteFileInfo synchronized = download->Previous();
  synchronized.size = 8;
  synchronized.mtime = kSynced;
  download->SetPrevious(synchronized);
  ListLinkEntry<LocalFileInfo>* movedAside = LocalChange(L"/report.txt", L"/report.txt (Sync Conflict)", 8, kSynced);
  movedAside->SetChangeFlags(kChangeRenamed);
  ListLinkEntry<LocalFileInfo>* other = LocalChange(L"/r1.txt", L"/r2.txt", 7, kSynced);
  service.HoldAnswers();
  Start();
  Queue(*executor->GetLocalSide(), {{kChangeModified, download}});
  ASSERT_TRUE(service.WaitForHeldAnswers(1, 30s));
  Queue(*executor->GetRemoteSide(), {{kChangeRenamed, movedAside}, {kChangeRenamed, other}});

  // Handed back untouched, to be offered again, while the download's answer is held (as is every call a
  // rename sent meanwhile would make).
  ASSERT_TRUE(TestSupport::Eventually([&] { return !movedAside->IsQueued(); }, 30s, 20ms))
      << service.Requests().Count("dir") << " dir, " << service.Requests().Count("ren") << " ren";
  EXPECT_EQ(movedAside->GetChangeFlags(), kChangeRenamed);
  service.ReleaseAnswers();
  ASSERT_TRUE(handler.WaitForResults(2));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(handler.ResultsOf(L"/report.txt"), (std::vector<Result>{{L"/report.txt", 3, L"report.txt", false}}));
  EXPECT_EQ(handler.ResultsOf(L"/r2.txt"), (std::vector<Result>{{L"/r2.txt", 12, L"r2.txt", false}}));
  EXPECT_TRUE(handler.ResultsOf(L"/report.txt (Sync Conflict)").empty());
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/report.txt"), "the member's edit");
  EXPECT_FALSE(service.Model().ListIfPresent("alice", kFilespace, "/report.txt (Sync Conflict)"));
  EXPECT_EQ(ReadFile(Disk("/report.txt")), "the member's edit");
  EXPECT_EQ(ReadFile(Disk("/report.txt (Sync Conflict)")), "our edit");
}

// ---- Batch steps

// Renames found on the service that block each other in the local folder: a swap and a chain, carried
// out as one batch of the local renamer.
TEST_F(ChangeExecutorTest, RemoteSwapsAndChainsEndRightLocally) {
  WriteFile("/a", "A", kSynced);
  WriteFile("/b", "B", kSynced);
  WriteFile("/c1", "C1", kSynced);
  WriteFile("/c2", "C2", kSynced);
  Start();
  Queue(*executor->GetLocalSide(), {{kChangeRenamed, RemoteChange(L"/a", L"/b", 1, kSynced)},
                                    {kChangeRenamed, RemoteChange(L"/b", L"/a", 1, kSynced)},
                                    {kChangeRenamed, RemoteChange(L"/c1", L"/c2", 2, kSynced)},
                                    {kChangeRenamed, RemoteChange(L"/c2", L"/c3", 2, kSynced)}});
  ASSERT_TRUE(handler.WaitForResults(4));
  ASSERT_TRUE(WaitUntilIdle());

  for (const Result& result : handler.Results()) {
    EXPECT_EQ(result.code, 7) << result;
    EXPECT_FALSE(result.error) << result;
  }
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Disk(""))) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"a", "B"}, {"b", "A"}, {"c2", "C1"}, {"c3", "C2"}}))
      << "no conflict name is left";
  EXPECT_TRUE(RenameJournal(*database->Get()).ReadAll().empty());
  EXPECT_TRUE(service.Requests().All().empty());
  // The batch's end is told once its changes have left the queue, which the wait above looks at.
  const std::vector<int> batchEvents = {26, 27};
  const auto codes = [&] {
    std::vector<int> told;
    for (const Event& event : handler.Events()) told.push_back(event.m_code);
    return told;
  };
  EXPECT_TRUE(TestSupport::Eventually([&] { return codes() == batchEvents; }));
  EXPECT_EQ(codes(), batchEvents);
}

// A file renamed on the service while a folder was made here in its place (the file deleted here): the
// folder is another item and keeps its name and what it holds; the file comes down at its new name. Alone
// (false) and in a batch of renames (true).
class FolderInTheFilesPlaceTest : public ChangeExecutorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderInTheFilesPlaceTest, ARenameFromTheServiceNeverMovesIt) {
  const std::string id = service.Model().SeedFile(kFilespace, "/b.txt", "the file", kSyncedStamp);
  std::filesystem::create_directories(Disk("/a.txt"));
  WriteFile("/a.txt/inner.txt", "made here", kSynced);
  WriteFile("/c.txt", "other", kSynced);
  Start();
  std::vector<std::pair<int, IChangeExecutor::IChange*>> renames = {
      {kChangeRenamed, RemoteChange(L"/a.txt", L"/b.txt", 8, kSynced, Common::FromUtf8(id))}};
  if (GetParam()) renames.push_back({kChangeRenamed, RemoteChange(L"/c.txt", L"/d.txt", 5, kSynced)});
  Queue(*executor->GetLocalSide(), renames);
  ASSERT_TRUE(handler.WaitForResults(renames.size()));
  ASSERT_TRUE(WaitUntilIdle());

  for (const Result& result : handler.Results()) EXPECT_FALSE(result.error) << result;
  EXPECT_TRUE(std::filesystem::is_directory(Disk("/a.txt")));
  EXPECT_EQ(ReadFile(Disk("/a.txt/inner.txt")), "made here");
  EXPECT_EQ(ReadFile(Disk("/b.txt")), "the file");
  EXPECT_EQ(ReadFile(Disk(GetParam() ? "/d.txt" : "/c.txt")), "other");
}

INSTANTIATE_TEST_SUITE_P(AloneOrInABatch, FolderInTheFilesPlaceTest, ::testing::Bool());

TEST_F(ChangeExecutorTest, ManyNewLocalFoldersGoUpInMkdirCallsOfAThousand) {
  constexpr int kFolders = 2500;
  std::vector<std::pair<int, IChangeExecutor::IChange*>> created;
  for (int i = 0; i < kFolders; ++i) {
    created.push_back({kChangeCreated, LocalChange(L"", L"/f" + std::to_wstring(10000 + i), 0, kSynced, true)});
  }
  Start();
  Queue(*executor->GetRemoteSide(), created);
  ASSERT_TRUE(handler.WaitForResults(kFolders));

  std::vector<std::size_t> sizes;
  for (const auto& request : service.Requests().OfMethod("mkdir")) {
    sizes.push_back(static_cast<std::size_t>(std::count_if(request.formFields.begin(), request.formFields.end(),
                                                           [](const auto& field) { return field.first == "path"; })));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(Methods(), (std::vector<std::string>{"mkdir", "mkdir", "mkdir"}));
  for (const Result& result : handler.Results()) {
    ASSERT_EQ(result.code, 9) << result;
    ASSERT_EQ(Common::ToUtf8(result.entryId), ModelId(Common::ToUtf8(result.change))) << result;
  }
}

// The service's batch delete checks one date per call: nothing another member added or changed since the
// last sync is deleted by it.
TEST_F(ChangeExecutorTest, ABatchDeleteSparesWhatAnotherMemberAddedOrChanged) {
  for (const char* path : {"/old/a.txt", "/old/b.txt", "/c.txt", "/d.txt"}) {
    service.Model().SeedFile(kFilespace, path, "synced", kSyncedStamp);
  }
  service.Model().SeedFolder(kFilespace, "/gone");
  service.Model().SeedFolder(kFilespace, "/gone/sub");
  ChangeExecutorSetup setup = MakeSetup();
  setup.batchedDeletesEnabled = true;
  executor = MakeChangeExecutor(std::move(setup));
  // Since the last sync another member added a file to /old and changed /d.txt.
  service.Model().SeedFile(kFilespace, "/old/new.txt", "keep me", kLaterStamp);
  service.Model().SeedFile(kFilespace, "/d.txt", "changed by bob", kLaterStamp);
  Queue(*executor->GetRemoteSide(), {{kChangeDeleted, LocalChange(L"/old/a.txt", L"", 6, kSynced)},
                                     {kChangeDeleted, LocalChange(L"/old/b.txt", L"", 6, kSynced)},
                                     {kChangeDeleted, LocalChange(L"/c.txt", L"", 6, kSynced)},
                                     {kChangeDeleted, LocalChange(L"/d.txt", L"", 6, kSynced)},
                                     {kChangeDeleted, LocalChange(L"/old", L"", 0, kSynced, true)},
                                     {kChangeDeleted, LocalChange(L"/gone/sub", L"", 0, kSynced, true)},
                                     {kChangeDeleted, LocalChange(L"/gone", L"", 0, kSynced, true)}});
  ASSERT_TRUE(handler.WaitForResults(7));

  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/old/new.txt"), "keep me");
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/d.txt"), "changed by bob");
  for (const char* gone : {"/old/a.txt", "/old/b.txt", "/c.txt", "/gone"}) {
    EXPECT_THROW(service.Model().List("alice", kFilespace, gone, false, false), std::exception) << gone;
  }
  // Kind by kind: one call for the files of one synchronized time and the single delete of the file it
  // refused, then the folders a level at a time, each in a call with the time its look found (the deeper
  // one first), and the single delete of the folder the service refused.
  std::vector<std::size_t> paths;
  for (const auto& request : service.Requests().OfMethod("del")) {
    EXPECT_EQ(request.Parameter("recursive"), "false");
    paths.push_back(static_cast<std::size_t>(std::count_if(request.formFields.begin(), request.formFields.end(),
                                                           [](const auto& field) { return field.first == "path"; })));
  }
  EXPECT_EQ(paths, (std::vector<std::size_t>{4, 1, 1, 1, 1, 1}));
  const std::vector<Testing::RecordedRequest> deletions = service.Requests().OfMethod("del");
  ASSERT_EQ(deletions.size(), 6u);
  EXPECT_EQ(deletions[2].Parameter("path"), "/gone/sub");
  for (std::size_t folder = 2; folder < deletions.size(); ++folder) {
    EXPECT_FALSE(deletions[folder].Parameter("modifyTime").empty()) << deletions[folder].Parameter("path");
  }
  // The changed file was kept (a warning the user sees), the folder that is not empty fails its delete.
  const std::vector<Result> changed = handler.ResultsOf(L"/d.txt");
  EXPECT_EQ(changed, (std::vector<Result>{{L"/d.txt", 11, L"d.txt", false}}));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].level, Event::Warning);
  const std::vector<Result> old = handler.ResultsOf(L"/old");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(old[0].error);
  for (const wchar_t* deleted : {L"/old/a.txt", L"/old/b.txt", L"/c.txt"}) {
    EXPECT_EQ(handler.ResultsOf(deleted), (std::vector<Result>{{deleted, 11, std::wstring(deleted).substr(1), false}}));
  }
  EXPECT_EQ(handler.ResultsOf(L"/gone"), (std::vector<Result>{{L"/gone", 10, L"gone", false}}));
}

}  // namespace
}  // namespace HVXSync::Impl2
