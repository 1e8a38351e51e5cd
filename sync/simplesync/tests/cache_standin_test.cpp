// The open-file cache against the web stand-in over HTTPS, through the real web client: listing a folder,
// opening a file, and a file whose edits have not reached the service.
//
// The manager makes the cache's calls from the client's method catalogue; here the two methods are defined
// for the test in the catalogue's form and run by the same call runner (APIMethod) on a logged-in client.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <set>

#include "ServiceCacheSupport.h"
#include "common/Text.h"
#include "sync/simplesync/UploadListFile.h"
#include "testing/WebStandIn.h"
#include "testing/tests/Fixture.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/transport/Client.h"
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

 private:
  Client& m_client;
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
  StartOnStandIn();
  fs::create_directories(Bytes(kCachedProjects + "/Work"));
  WriteBytes(kCachedProjects + "/Work/removed remotely.txt", "stale");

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

TEST_F(CacheStandInTest, APendingLocalFileWithANewerRemoteVersionKeepsItsEdits) {
  m_standIn.Model().SeedFile(StandIn::kProjects, "/Work/plan.txt", "newer on the service");
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kProjects, L"/Work/plan.txt")}));
  fs::create_directories(Bytes(kCachedProjects + "/Work"));
  WriteBytes(kCachedProjects + "/Work/plan.txt", "my edits");
  SetTime(kCachedProjects + "/Work/plan.txt", kPlaceholderTime);
  StartOnStandIn();
  EXPECT_TRUE(m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, true));
  m_engine->MirrorFile(kProjects, L"/Work/plan.txt", nullptr, false);
  std::vector<DirEntry> listing;
  m_engine->Dir(kProjects, L"/Work/", listing, false, nullptr);
  Cycle();
  EXPECT_EQ(ReadBytes(kCachedProjects + "/Work/plan.txt"), "my edits");
  EXPECT_EQ(m_standIn.Requests().Count("getfile"), 0u);
  ASSERT_FALSE(m_events.Events().empty());
  EXPECT_EQ(m_events.Events()[0].m_level, CHVXReqLogEvent::Event::Warning);
}

}  // namespace
}  // namespace SimpleSync::Testing
