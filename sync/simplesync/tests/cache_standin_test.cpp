// The open-file cache against the web stand-in over HTTPS, through the real web client: listing a folder,
// opening a file, and a file whose edits have not reached the service.
//
// The manager makes the cache's calls from the client's method catalogue; here the two methods are defined
// for the test in the catalogue's form and run by the same call runner (APIMethod) on a logged-in client.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "ServiceCacheSupport.h"
#include "common/FileUtils.h"
#include "common/Text.h"
#include "sync/simplesync/UploadListFile.h"
#include "testing/WebStandIn.h"
#include "testing/support/ShiftedClock.h"
#include "testing/tests/Fixture.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/RetryPolicy.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using HVXClient::Client;
using HVXClient::MethodData;
using HVXClient::MethodInfo;
using Api = HVXClient::API<wchar_t>;
namespace StandIn = ::Testing::Tests;

struct ListImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
  };
  using Result = DirEntryList;
  ListImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
    info.SetName("dir");
    info.SetKind(MethodInfo::kForm);
    info.AddParameter("wanthidden", false);
    info.AddParameter("filespaceid", params.filespaceId);
    info.AddParameter("path", params.path);
    info.AddParameter("wantaspects", true);
  }
  static Result ParseResult(const ListImpl&, Client::Request& request) {
    Result result;
    Api::ReadDirEntries(Common::JsonFindMember(Api::ParseResponse(request, true), "entries"), result.entries);
    return result;
  }
};

struct GetFileImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::shared_ptr<Common::ResettableAsyncWrite> target;
  };
  using Result = HVXClient::Records::NoResult;
  GetFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data) {
    info.SetName("getfile");
    info.SetKind(MethodInfo::kQueryGet);
    info.SetTimeoutClass(MethodInfo::kSpeedCaps);
    info.AddParameter("filespaceid", params.filespaceId);
    info.AddParameter("path", params.path);
    data.SetResponseTarget(params.target);
  }
  static Result ParseResult(const GetFileImpl&, Client::Request& request) {
    Api::CheckStatus(request);
    return {};
  }
};

struct PutFileImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::shared_ptr<Common::AsyncRead> source;
    std::int64_t size = 0;
    Common::DateTime modifyTime;
  };
  using Result = HVXClient::Records::NoResult;
  PutFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data) {
    info.SetName("putfile");
    info.SetKind(MethodInfo::kQueryPost);
    info.SetTimeoutClass(MethodInfo::kSpeedCaps);
    info.AddParameter("filespaceid", params.filespaceId);
    info.AddParameter("path", params.path);
    info.AddParameter("replace", true);
    info.AddParameter("modifytime", params.modifyTime);
    data.SetBodyStream(params.source, params.size);
  }
  static Result ParseResult(const PutFileImpl&, Client::Request& request) {
    Api::ParseResponse(request, true);
    return {};
  }
};

struct MkDirImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
  };
  using Result = HVXClient::Records::NoResult;
  MkDirImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
    info.SetName("mkdir");
    info.SetKind(MethodInfo::kForm);
    info.AddParameter("filespaceid", params.filespaceId);
    info.AddParameter("path", params.path);
  }
  static Result ParseResult(const MkDirImpl&, Client::Request& request) {
    Api::ParseResponse(request, true);
    return {};
  }
};

// A listing call: the runner's call under the service-call face.
class ListCall final : public HVXSync::ServiceCall<DirEntryList> {
 public:
  ListCall(Client& client, ListImpl::Params params) : m_call(&client, params) {}
  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    m_completion = completion;
    return m_call.Begin(std::make_shared<Forward>(this));
  }
  void End() override { m_call.End(); }
  void Abort() noexcept override { m_call.Abort(); }
  std::uint32_t GetId() const override { return m_call.GetId(); }
  Common::Progress GetProgress() const override { return m_call.GetProgress(); }
  std::wstring GetDescription() const override { return m_call.GetDescription(); }
  const DirEntryList& GetResult() const override { return m_call.GetResult(); }

 private:
  // The runner completes with itself; the cache's completion expects this call.
  struct Forward final : Common::Completion {
    explicit Forward(ListCall* owner) : owner(owner) {}
    void OnComplete(Common::Operation*, int mode) override {
      std::shared_ptr<Common::Completion> completion = std::move(owner->m_completion);
      completion->OnComplete(owner, mode);
    }
    ListCall* const owner;
  };

  HVXClient::APIMethod<ListImpl, Client::kTicketAndRelogin> m_call;
  std::shared_ptr<Common::Completion> m_completion;
};

class ClientService final : public CacheService {
 public:
  explicit ClientService(Client& client) : m_client(client) {}
  std::unique_ptr<HVXSync::ServiceCall<DirEntryList>> List(const std::wstring& filespaceId,
                                                           const std::wstring& path) override {
    return std::make_unique<ListCall>(m_client, ListImpl::Params{filespaceId, path});
  }
  std::unique_ptr<Common::Operation> GetFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::ResettableAsyncWrite> target) override {
    return std::make_unique<HVXClient::APIMethod<GetFileImpl, Client::kTicketAndRelogin>>(
        &m_client, GetFileImpl::Params{filespaceId, path, std::move(target)}, HVXClient::MakeRetryPolicy());
  }

  std::unique_ptr<Common::Operation> PutFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::AsyncRead> source, std::int64_t size,
                                             const Common::DateTime& modifyTime) override {
    ++m_putFiles;
    return std::make_unique<HVXClient::APIMethod<PutFileImpl, Client::kTicketAndRelogin>>(
        &m_client, PutFileImpl::Params{filespaceId, path, std::move(source), size, modifyTime});
  }
  std::unique_ptr<Common::Operation> MakeFolder(const std::wstring& filespaceId, const std::wstring& path) override {
    return std::make_unique<HVXClient::APIMethod<MkDirImpl, Client::kTicketAndRelogin>>(
        &m_client, MkDirImpl::Params{filespaceId, path});
  }
  // The uploads the cache has begun (on its worker, so counted before their requests leave).
  int PutFiles() const { return m_putFiles.load(); }

 private:
  Client& m_client;
  std::atomic<int> m_putFiles{0};
};

// The watch records that the cache has handled, by path.
class HandledChanges {
 public:
  void Add(const std::vector<Common::DirectoryChanges::Notification>& records) {
    const std::lock_guard lock(m_mutex);
    for (const auto& record : records) m_paths.insert(record.path);
  }
  bool Has(const std::wstring& relativePath) const {
    const std::lock_guard lock(m_mutex);
    return m_paths.count(relativePath) != 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::wstring> m_paths;
};

// The cache's own actions, noting each batch of watch records once they have handled it.
class NotingActions final : public ServiceActionsForTest {
 public:
  NotingActions(std::shared_ptr<CacheService> service, std::shared_ptr<HandledChanges> handled)
      : ServiceActionsForTest(std::move(service)), m_handled(std::move(handled)) {}
  void HandleChanges(SimpleSync& engine, const std::vector<Common::DirectoryChanges::Notification>& records) override {
    m_actions.HandleChanges(engine, records);
    m_handled->Add(records);
  }

 private:
  const std::shared_ptr<HandledChanges> m_handled;
};

class CacheStandInTest : public ServiceCacheTest {
 protected:
  void SetUp() override {
    ServiceCacheTest::SetUp();
    StandIn::SeedStandard(m_standIn.Model());
    HVXClient::Settings settings;
    settings.SetCaFile(Common::FromFileNameBytes(m_standIn.CaFile()));
    settings.SetClientType(L"hvxe");
    settings.SetClientVersion(L"1.0");
    m_client = std::make_unique<Client>(m_standIn.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*m_client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    m_service = nullptr;
    m_standInService = std::make_shared<ClientService>(*m_client);
  }
  void TearDown() override {
    // The cache's calls end before their client.
    m_engine.reset();
    m_client.reset();
    ServiceCacheTest::TearDown();
  }
  void StartOnStandIn() {
    m_engine = std::make_unique<SimpleSync>(&m_events, nullptr, nullptr, m_dataFolder, m_cacheRoot, ShortRetries(),
                                            std::make_unique<ServiceActions>(m_standInService));
    Cycle();
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const auto& request : m_standIn.Requests().All()) {
      if (request.method != "login") methods.push_back(request.method);
    }
    return methods;
  }
  // Millisecond stamps of the service for a date and time.
  static ::Testing::Stamp StampOf(const Common::DateTime& time) {
    const auto ptime = Common::DateTimeToPtime(time);
    return (ptime - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds();
  }

  const std::wstring kProjects = Common::FromUtf8(StandIn::kProjects);
  const std::string kCachedProjects = std::string("cache/") + StandIn::kProjects;
  ::Testing::WebStandIn m_standIn;
  std::unique_ptr<Client> m_client;
  std::shared_ptr<ClientService> m_standInService;
};

TEST_F(CacheStandInTest, ListingAFolderGivesPlaceholdersAndSubfoldersAndRemovesAStaleEntry) {
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "plan", StampOf(kRemoteTime));
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/\xF0\x9F\x98\x80 notes.txt", "smile");
  m_standIn.Model().SeedFolder(StandIn::kProjects, "/Work/Drawings");
  // A copy left from an earlier run, there before the cache starts: written later, the cache's folder watch
  // could see it first and take it for a new local file to upload, which a listing keeps.
  fs::create_directories(Bytes(kCachedProjects + "/Work"));
  WriteBytes(kCachedProjects + "/Work/removed remotely.txt", "stale");
  StartOnStandIn();

  std::vector<DirEntry> listing;
  m_engine->Dir(kProjects, L"/Work", listing, false, nullptr);
  Cycle();
  std::set<std::wstring> names;
  for (const DirEntry& entry : listing) names.insert(entry.entryName);
  EXPECT_EQ(names, (std::set<std::wstring>{L"plan.txt", L"\U0001F600 notes.txt", L"Drawings"}));
  std::set<std::string> cached;
  for (const auto& entry : fs::directory_iterator(Bytes(kCachedProjects + "/Work"))) {
    cached.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  EXPECT_EQ(cached, (std::set<std::string>{"plan.txt", "\xF0\x9F\x98\x80 notes.txt", "Drawings/"}));
  for (const char* file : {"/Work/plan.txt", "/Work/\xF0\x9F\x98\x80 notes.txt"}) {
    EXPECT_EQ(fs::file_size(Bytes(kCachedProjects + file)), 0u) << file;
    EXPECT_EQ(TimeOf(kCachedProjects + file), kPlaceholderTime) << file;
  }
  EXPECT_EQ(Methods(), (std::vector<std::string>{"dir"}));
}

TEST_F(CacheStandInTest, OpeningAFileGivesOneListingAndOneDownloadAndTheFileInPlaceWithTheRemoteTime) {
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "the plan", StampOf(kRemoteTime));
  StartOnStandIn();
  std::vector<DirEntry> listing;
  m_engine->Dir(kProjects, L"/Work/", listing, false, nullptr);
  m_standIn.Requests().Clear();

  m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, false);
  const std::string cached = kCachedProjects + "/Work/plan.txt";
  EXPECT_EQ(ReadBytes(cached), "the plan");
  EXPECT_EQ(TimeOf(cached), kRemoteTime);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"dir", "getfile"}));
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventDownloaded}));
  // Opened again: current, one listing more and nothing else; the cache never sends what it fetched.
  EXPECT_TRUE(m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, true));
  m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Cycle();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"dir", "getfile", "dir", "dir"}));
}

// A newer version of a cached file replaces the copy keeping the bits the user gave it (a private copy stays
// private, a script runnable); a file cached for the first time is the owner's alone, as everything the
// cache makes, whatever the umask would let others have.
TEST_F(CacheStandInTest, ANewerVersionKeepsTheBitsOfTheCachedCopyAndANewCopyIsTheOwnersAlone) {
  struct Case {
    const char* name;
    unsigned mode;
  };
  const Case cases[] = {{"/Work/private.txt", 0600}, {"/Work/run.sh", 0755}, {"/Work/group.txt", 0640}};
  const mode_t umask = ::umask(022);
  const auto modeOf = [this](const std::string& relative) {
    struct stat status {};
    return ::lstat(Bytes(relative).c_str(), &status) == 0 ? status.st_mode & 07777 : 010000u;
  };
  for (const Case& c : cases) {
    m_standIn.Model().SeedFile(StandIn::kProjects, c.name, "first", StampOf(kRemoteTime));
  }
  StartOnStandIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cached = kCachedProjects + c.name;
    m_engine->MirrorFile(kProjects, Common::FromUtf8(c.name), nullptr, false);
    EXPECT_EQ(ReadBytes(cached), "first");
    EXPECT_EQ(modeOf(cached), 0600u);
    ASSERT_EQ(::chmod(Bytes(cached).c_str(), c.mode), 0);
    m_standIn.Model().SeedFile(StandIn::kProjects, c.name, "second, longer", StampOf(kRemoteTime) + 3600000);
    m_engine->MirrorFile(kProjects, Common::FromUtf8(c.name), nullptr, false);
    EXPECT_EQ(ReadBytes(cached), "second, longer");
    EXPECT_EQ(modeOf(cached), c.mode);
  }
  ::umask(umask);
  EXPECT_EQ(m_standIn.Requests().Count("getfile"), 6u);
}

TEST_F(CacheStandInTest, APendingLocalFileWithANewerRemoteVersionKeepsItsEdits) {
  // The member may read but not write: the upload of the edits is refused and they stay pending.
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "newer on the service");
  m_standIn.Model().SetAccess(StandIn::kProjects, "alice", ::Testing::AccessLevel::Viewer);
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kProjects, L"/Work/plan.txt")}));
  fs::create_directories(Bytes(kCachedProjects + "/Work"));
  WriteBytes(kCachedProjects + "/Work/plan.txt", "my edits");
  SetTime(kCachedProjects + "/Work/plan.txt", kPlaceholderTime);
  StartOnStandIn();
  ASSERT_TRUE(WaitUntil([&] { return !m_events.Events().empty(); }));
  EXPECT_EQ(m_events.Events()[0].m_code, SimpleSync::kEventUploadFailed);
  EXPECT_TRUE(m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, true));
  m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, false);
  std::vector<DirEntry> listing;
  m_engine->Dir(kProjects, L"/Work/", listing, false, nullptr);
  Cycle();
  EXPECT_EQ(ReadBytes(kCachedProjects + "/Work/plan.txt"), "my edits");
  EXPECT_EQ(m_standIn.Requests().Count("getfile"), 0u);
  ASSERT_EQ(m_events.Events().size(), 3u);
  EXPECT_EQ(m_events.Events()[1].m_level, CHVXReqLogEvent::Event::Warning);
  EXPECT_EQ(m_events.Events()[2].m_level, CHVXReqLogEvent::Event::Warning);
}

// Uploads: the settings shortened so that the quiet time is seen without long waits. The clock comes first:
// it is the process's clock for the whole life of the cache.
class CacheUploadStandInTest : protected TestSupport::ShiftedClockInstalled, public CacheStandInTest {
 protected:
  void StartWatchedOnStandIn(std::int32_t uploadDelay = 400) {
    Settings settings = ShortRetries();
    settings.uploadDelay = uploadDelay;
    settings.transientRetryDelay = 100;
    m_engine = std::make_unique<SimpleSync>(&m_events, nullptr, nullptr, m_dataFolder, m_cacheRoot, settings,
                                            std::make_unique<NotingActions>(m_standInService, m_handled));
    Cycle();
  }
  // Returns once the cache has handled the watch's records of every change made so far: the records come in
  // the order of the changes, and a file written now at the top of the cache (no remote file's place, so
  // the cache does nothing with it) comes last.
  void WaitUntilChangesAreHandled() {
    const std::string marker = "changes handled " + std::to_string(++m_markers);
    WriteBytes("cache/" + marker, "");
    ASSERT_TRUE(WaitUntil([&] { return m_handled->Has(Common::FromUtf8(marker)); }));
  }
  // Runs the worker's timers that are due by the clock as it is now.
  void RunDueTimers() {
    Cycle();  // its call runs before the timers of the same round
    Cycle();
  }
  // Lists /Work and opens the file, as the namespace extension does before an application saves it.
  void Open(const std::wstring& path) {
    std::vector<DirEntry> listing;
    m_engine->Dir(kProjects, Common::FileUtils::GetParentPath(path, L'/') + L"/", listing, false, nullptr);
    m_engine->MirrorFile(kProjects, path, nullptr, false);
  }
  // The cache's own writes are behind it: records of the names it wrote now are somebody else's. It takes
  // records that come within a moment (200 ms by the time they were read) after it moved a file into place
  // for its own.
  void Settle() {
    WaitUntilChangesAreHandled();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  void Save(const std::string& path, const std::string& content) { WriteBytes(kCachedProjects + path, content); }
  std::string OnService(const std::string& path) { return m_standIn.Model().ReadFile(StandIn::kProjects, path); }

  const std::shared_ptr<HandledChanges> m_handled = std::make_shared<HandledChanges>();
  int m_markers = 0;
};

// Each save starts the quiet time anew. The quiet time is a minute, and the test moves the cache's clock on:
// however slow the machine, the real time between the saves never ends it.
TEST_F(CacheUploadStandInTest, SavingAFileTwiceWithinASecondGivesOnePutfileAfterTheQuietTime) {
  constexpr std::int32_t kQuietTime = 60000;
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "the plan");
  StartWatchedOnStandIn(kQuietTime);
  Open(L"/Work/plan.txt");
  Settle();
  Save("/Work/plan.txt", "first save");
  WaitUntilChangesAreHandled();
  m_clock.Advance(kQuietTime / 2);
  Save("/Work/plan.txt", "second save");
  WaitUntilChangesAreHandled();

  // The first save's quiet time is over, the second's is not.
  m_clock.Advance(kQuietTime / 2 + 1000);
  RunDueTimers();
  EXPECT_EQ(m_standInService->PutFiles(), 0);

  m_clock.Advance(kQuietTime / 2);
  RunDueTimers();
  EXPECT_EQ(m_standInService->PutFiles(), 1);
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 2; }));
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventDownloaded, SimpleSync::kEventUploaded}));
  EXPECT_EQ(OnService("/Work/plan.txt"), "second save");
  // Uploading wrote nothing that the cache takes for another edit.
  WaitUntilChangesAreHandled();
  m_clock.Advance(2 * kQuietTime);
  RunDueTimers();
  EXPECT_EQ(m_standInService->PutFiles(), 1);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"dir", "dir", "getfile", "putfile"}));
}

TEST_F(CacheUploadStandInTest, SixFilesEditedAtOnceNeverRunMoreThanFivePutfiles) {
  for (int i = 1; i <= 6; ++i) {
    m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/" + std::to_string(i) + ".txt", "remote");
  }
  StartWatchedOnStandIn();
  for (int i = 1; i <= 6; ++i) Open(L"/Work/" + Common::ToWString(i) + L".txt");
  Settle();
  m_standIn.Gauge().Reset();
  m_standIn.HoldAnswers();
  for (int i = 1; i <= 6; ++i) Save("/Work/" + std::to_string(i) + ".txt", "edited " + std::to_string(i));
  ASSERT_TRUE(m_standIn.WaitForHeldAnswers(5, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(m_standIn.Gauge().Current("putfile"), 5u);
  m_standIn.ReleaseAnswers();
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() >= 12; }));
  EXPECT_EQ(m_standIn.Requests().Count("putfile"), 6u);
  EXPECT_EQ(m_standIn.Gauge().Peak("putfile"), 5u);
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(OnService("/Work/" + std::to_string(i) + ".txt"), "edited " + std::to_string(i));
}

TEST_F(CacheUploadStandInTest, AnUploadIntoAFolderChainDeletedOnTheServiceMakesItOutermostFirst) {
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/A/B/deep.txt", "deep");
  StartWatchedOnStandIn();
  Open(L"/Work/A/B/deep.txt");
  Settle();
  m_standIn.Model().Delete("alice", StandIn::kProjects, {"/Work/A"}, true, std::nullopt);
  m_standIn.Requests().Clear();
  Save("/Work/A/B/deep.txt", "saved after the folders went");
  ASSERT_TRUE(WaitUntil([&] { return !m_events.Events().empty() && m_events.Events().back().m_code == 18; }));
  std::vector<std::string> calls;
  for (const auto& request : m_standIn.Requests().All())
    calls.push_back(request.method + " " + request.Parameter("path"));
  EXPECT_EQ(calls, (std::vector<std::string>{"putfile /Work/A/B/deep.txt", "mkdir /Work/A/B", "mkdir /Work/A",
                                             "mkdir /Work/A/B", "putfile /Work/A/B/deep.txt"}));
  EXPECT_EQ(OnService("/Work/A/B/deep.txt"), "saved after the folders went");
}

TEST_F(CacheUploadStandInTest, AnUploadRefusedBecauseTheFileIsCheckedOutIsLoggedAndKeptAcrossARestart) {
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "the plan");
  StartWatchedOnStandIn();
  Open(L"/Work/plan.txt");
  Settle();
  m_standIn.Model().SetAccess(StandIn::kProjects, "bob", ::Testing::AccessLevel::Editor);
  m_standIn.Model().CheckOut("bob", StandIn::kProjects, "/Work/plan.txt");
  Save("/Work/plan.txt", "my edits");
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 2; }));
  const CHVXReqLogEvent::Event refused = m_events.Events()[1];
  EXPECT_EQ(refused.m_code, SimpleSync::kEventUploadFailed);
  EXPECT_EQ(refused.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_TRUE(HVXClient::IsAPIFailureWithErrorId(*refused.GetException(), "INVALID_OPERATION_FILE_IS_LOCKED"));

  m_engine.reset();
  EXPECT_EQ(ReadBytes(kCachedProjects + "/Work/plan.txt"), "my edits");
  m_standIn.Model().CancelCheckOut("bob", StandIn::kProjects, "/Work/plan.txt");
  StartWatchedOnStandIn();
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 3; }));
  EXPECT_EQ(m_events.Events()[2].m_code, SimpleSync::kEventUploaded);
  EXPECT_EQ(OnService("/Work/plan.txt"), "my edits");
  EXPECT_EQ(m_standIn.Requests().Count("putfile"), 2u);
}

}  // namespace
}  // namespace SimpleSync::Testing
