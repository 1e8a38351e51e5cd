// The desktop manager's services for the shell libraries against the web stand-in over HTTPS, with the
// scripted user interface and a clock the test moves: what they do without a login, the fast listing and
// its cache, the calls that empty the caches, downloads, and the pages that carry the login ticket.
#include "manager/core/ZavidaziExtensionImpl.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/File.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/Edition.h"
#include "ipc/NamedPipe.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/tests/PipeReading.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/Settings.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/BrowserOpenerStandIn.h"
#include "manager/core/tests/StandInManager.h"
#include "platform/Clock.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/ShiftedClock.h"
#include "testing/support/UserFolders.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/DownloadServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HVXUiTesting::ScriptedUserInterface;

constexpr char kPassword[] = "Pw-ext-4711";
constexpr char kFilespace[] = "11111111-1111-1111-1111-111111111111";
const std::wstring kFilespaceW = L"11111111-1111-1111-1111-111111111111";
// A filespace alice has no access to.
constexpr char kClosedFilespace[] = "22222222-2222-2222-2222-222222222222";
const std::wstring kClosedFilespaceW = L"22222222-2222-2222-2222-222222222222";
// How long Stop() waits for open list windows; kept short because the last test sits through the
// whole limit.
constexpr auto kListWindowsEnd = 300ms;

// More than one block of a stream.
std::string BigContents() {
  std::string contents;
  // Gives "0,1,2," and so on up to "2221,", which is exactly 10000 bytes. The running numbers make
  // a missing, repeated or shifted piece show up in a comparison.
  for (int i = 0; contents.size() < 10000; ++i) {
    contents += std::to_string(i) + ",";
  }
  return contents;
}

using TestSupport::Eventually;

// Read as binary, so the bytes are compared unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry names in the order of the answer. An answer of another type, or a null one, fails the
// test and gives an empty list, so a caller expecting an empty listing still notices it.
std::vector<std::wstring> Names(const std::shared_ptr<CHVXRequestBase>& answer) {
  const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(answer.get());
  EXPECT_NE(listing, nullptr);
  std::vector<std::wstring> names;
  if (listing != nullptr) {
    for (const auto& entry : listing->m_result.entries) {
      names.push_back(entry.entryName);
    }
  }
  return names;
}

// Reads of one file fail from the n-th read of each opening on (access denied), while the rest of the
// file system works as before. Installed by the test for a while only: the manager's threads may still be
// in a call to it as it is taken out, so it lives until the manager has stopped.
class ReadsFailFrom final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  // Wraps the file system that is current at construction, so it has to be made before it is
  // installed itself.
  ReadsFailFrom(std::wstring path, int failingRead)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()), m_path(std::move(path)), m_failingRead(failingRead) {}

  DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   std::unique_ptr<Platform::FileHandle>& file) override {
    const DWORD error = FaultInjectionFileSystem::CreateFile(path, access, share, disposition, flags, file);
    // The path is compared as plain text, so it must be spelled just as the manager opens it; the
    // test takes it from MirrorFile for that reason. Only a successful opening is wrapped, and the
    // wrapper takes over the handle.
    if (error == 0 && path == m_path) {
      file = std::make_unique<Handle>(std::move(file), m_failingRead);
    }
    return error;
  }

 private:
  class Handle final : public Platform::FileHandle {
   public:
    Handle(std::unique_ptr<Platform::FileHandle> file, int failingRead)
        : m_file(std::move(file)), m_failingRead(failingRead) {}
    DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
      // The count belongs to the handle, so each opening starts afresh. With failingRead 1 the
      // very first read fails; with 2 the first one passes and each later one fails.
      return ++m_reads >= m_failingRead ? 5 : m_file->Read(buffer, n, read);
    }
    DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
      return m_file->Write(buffer, n, written);
    }
    DWORD GetSize(std::uint64_t& size) override { return m_file->GetSize(size); }
    DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& position) override {
      return m_file->SetPointer(distance, origin, position);
    }
    DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) override {
      return m_file->GetTimes(creation, lastAccess, lastWrite);
    }
    DWORD SetLastWriteTime(FILETIME lastWrite) override { return m_file->SetLastWriteTime(lastWrite); }
    DWORD GetInformation(Platform::FileInformation& information) override {
      return m_file->GetInformation(information);
    }
    bool IsOverlapped() const override { return m_file->IsOverlapped(); }
    int NativeDescriptor() const override { return m_file->NativeDescriptor(); }

   private:
    const std::unique_ptr<Platform::FileHandle> m_file;
    const int m_failingRead;
    int m_reads = 0;
  };

  const std::wstring m_path;
  const int m_failingRead;
};

using TestSupport::ShiftedClock;

class ZavidaziExtensionTest : public ::testing::Test {
 protected:
  ZavidaziExtensionTest() {
    Testing::SeedAliceWithProjects(m_service.Model(), kPassword, kFilespace);
    m_service.Model().SeedFolder(kFilespace, "/docs");
    m_service.Model().SeedFolder(kFilespace, "/docs/sub");
    m_service.Model().SeedFile(kFilespace, "/docs/sub/b.txt", "bee");
    // Seeded with a known stamp so that a test can ask for this very version of the file.
    m_service.Model().SeedFile(kFilespace, "/docs/readme.txt", "current contents", kReadmeTime);
    m_service.Model().SeedFile(kFilespace, "/docs/big.bin", BigContents());
    Testing::FilespaceSeed closed;
    closed.fileSpaceId = kClosedFilespace;
    closed.orgShortname = "acme";
    closed.shortname = "closed";
    closed.title = "Closed";
    m_service.Model().AddFilespace(closed);

    ManagerTesting::UseStandIn(m_service);
    ManagerTesting::StoreTestSettings();
    CHVXManagerForHVXE::Parts parts;
    // The override is looked up whenever the settings are asked for, not when the manager is made,
    // so a test can still set m_caFileOverride before it logs in.
    parts.clientSettings = [this, trustingStandIn = ManagerTesting::TrustingStandIn(m_service)] {
      HVXClient::Settings settings = trustingStandIn();
      if (!m_caFileOverride.empty()) settings.SetCaFile(m_caFileOverride);
      return settings;
    };
    // Gives a null pointer: there is no event receiver in these tests.
    parts.locator = [] { return std::shared_ptr<IManagerEvents>(); };
    CHVXManagerForHVXE::Timing timing;
    timing.listWindowsEnd = kListWindowsEnd;
    timing.retryPause = 10ms;
    m_manager = std::make_shared<CHVXManagerForHVXE>(m_ui, timing, parts);
    std::shared_ptr<IHVXZavidaziExtension> extension;
    m_manager->GetZavidaziExtension(extension);
    // The tests work on the implementation class. If the manager handed out another type this
    // would be null, which the first test checks.
    m_extension = std::dynamic_pointer_cast<CHVXManagerForHVXE::HVXZavidaziExtensionImpl>(extension);
  }

  ~ZavidaziExtensionTest() override {
    // The extension is let go first, then the manager is stopped, then released. The service, the
    // clock, the user interface and the file-system doubles are declared before the manager and
    // are still alive while its threads end.
    m_extension.reset();
    m_manager->Stop();
    m_manager.reset();
  }

  void LogIn() {
    m_manager->Login(L"alice", L"acme", Common::FromUtf8(kPassword), false);
    // A failed assertion here leaves only this helper; the test that called it runs on.
    ASSERT_TRUE(m_manager->IsLoggedNoWait());
  }

  // Reads the ticket from the cookie of the latest getmember request, so it needs a login before
  // it. The placeholder text keeps a missing cookie from being compared as an empty ticket.
  std::string Ticket() {
    const auto member = m_service.Requests().OfMethod("getmember");
    EXPECT_FALSE(member.empty());
    const std::string* ticket = member.empty() ? nullptr : member.back().Cookie("ticket");
    return ticket != nullptr ? *ticket : std::string("<none>");
  }

  std::size_t Count(const std::string& method) { return m_service.Requests().Count(method); }
  // The fast listings: a folder's whole tree in one plain listing.
  std::vector<Testing::RecordedRequest> TreeListings() {
    std::vector<Testing::RecordedRequest> trees;
    for (const auto& call : m_service.Requests().OfMethod("dir")) {
      if (call.Parameter("recursive") == "true") {
        trees.push_back(call);
      }
    }
    return trees;
  }
  std::size_t TreeCount() { return TreeListings().size(); }

  // What the reader of the data pipe got; `failed` tells whether the stream raised.
  std::string Stream(const CHVXReqGetFileStream& request, bool* failed = nullptr) {
    const std::wstring name = L"\\\\.\\pipe\\extension-stream";
    auto server = std::make_shared<CNamedPipeAcceptor>(name, 255, 4096);
    CNamedPipeConnector client(name);
    server->Accept();
    // The pipe is read on another thread while GetFileStream writes, so a long stream such as the
    // 10000 bytes of big.bin need not fit into the pipe before anyone reads.
    std::future<std::string> reader = std::async(std::launch::async, [&client] { return IpcTest::ReadToEnd(client); });
    bool raised = false;
    try {
      m_extension->GetFileStream(request, *server);
    } catch (const std::exception&) {
      raised = true;
    }
    // Dropping the only reference closes the server's end, which is what lets ReadToEnd finish. It
    // has to come before reader.get(), which would otherwise wait for an end that does not come.
    server.reset();
    if (failed != nullptr) {
      *failed = raised;
    } else {
      // A caller that passes no `failed` expects success, so a raised stream fails its test here.
      EXPECT_FALSE(raised);
    }
    return reader.get();
  }

  static CHVXReqDir Fast(const std::wstring& path) { return CHVXReqDir(kFilespaceW, path, CHVXReqDir::kFastDir); }

  // A fast listing of /docs, finished and kept.
  void CacheTreeOfDocs() {
    // The listings are counted relative to this point, so the helper also works in a test that has
    // listed trees already.
    const std::size_t before = TreeCount();
    m_extension->FastDir(Fast(L"/docs"));
    ASSERT_TRUE(Eventually([&] { return TreeCount() > before; }));
    // It completes on the web client's thread: answered from the tree once it is kept.
    ASSERT_TRUE(Eventually(
        [&] { return Names(m_extension->FastDir(Fast(L"/docs/sub"))) == std::vector<std::wstring>{L"b.txt"}; }));
    // The repeated questions about /docs/sub, including those asked while the tree was still on
    // its way, started no further tree listing.
    ASSERT_EQ(TreeCount(), before + 1);
  }

  static constexpr Testing::Stamp kReadmeTime = 1700000000123;

  // The CA file the web client trusts at the next login instead of the stand-in's; empty: the stand-in's.
  std::wstring m_caFileOverride;
  IpcTest::ScopedPipeRoot m_pipes;
  TestSupport::ScopedUserFolders m_home;
  BrowserOpenerStandIn m_opener{m_home.path()};
  ScopedQuillonEditionForTest m_edition{false};
  ShiftedClock m_clock;
  // Declared after the clock it installs, so it is taken out before that clock is destroyed.
  Platform::ScopedClockOverrideForTest m_useClock{m_clock};
  Testing::WebStandIn m_service;
  std::shared_ptr<ScriptedUserInterface> m_ui = std::make_shared<ScriptedUserInterface>();
  // File-system doubles a test installed for a while: they go after the manager has stopped.
  std::vector<std::unique_ptr<ReadsFailFrom>> m_fileSystems;
  std::shared_ptr<CHVXManagerForHVXE> m_manager;
  std::shared_ptr<CHVXManagerForHVXE::HVXZavidaziExtensionImpl> m_extension;
};

TEST_F(ZavidaziExtensionTest, WithoutALoginCallsRaiseExAbortAndTheLocalAnswersAreEmpty) {
  ASSERT_NE(m_extension, nullptr);
  // Each row is a call that needs the service; the name appears in the message if that row fails.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"filespaces", [&] { m_extension->GetFileSpaces(false); }},
      {"organizations", [&] { m_extension->GetOrganizations(); }},
      {"fast listing", [&] { m_extension->FastDir(Fast(L"/docs")); }},
      {"mkdir", [&] { m_extension->MkDir(kFilespaceW, L"/docs/new"); }},
      {"del", [&] { m_extension->Del(kFilespaceW, {L"/docs/readme.txt"}); }},
      {"versions", [&] { m_extension->GetFileVersions(kFilespaceW, L"/docs/readme.txt"); }},
      {"versions window's listing", [&] { m_extension->CreateGetFileVersions(kFilespaceW, L"/docs/readme.txt"); }},
      {"deleted files window's listing",
       [&] { m_extension->CreateGetDeletedEntries(kFilespaceW, L"/docs", CHVXReqGetDeletedEntries::kFolders, true); }},
      {"download",
       [&] {
         m_extension->GetFile(
             CHVXReqGetFile(kFilespaceW, L"/docs/readme.txt", {}, (m_home.path() / "copy.txt").wstring(), 16));
       }},
      {"properties page", [&] { m_extension->ShowFileProperties(kFilespaceW, L"/docs/readme.txt"); }},
      {"create filespace page", [&] { m_extension->CreateFilespace(L"org-1"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_THROW(call(), Common::ExAbort);
  }
  EXPECT_FALSE(m_extension->CanCreateFilespace());
  const auto exists = m_extension->CheckPathExistence(kFilespaceW, L"/docs", false);
  // A cast to a reference throws on an answer of the wrong type, so the test fails instead of
  // reading a foreign object.
  EXPECT_FALSE(dynamic_cast<const CHVXResBool<PipeTag::CheckPathExistence>&>(*exists).m_value);
  EXPECT_TRUE(Names(m_extension->Dir(CHVXReqDir(kFilespaceW, L"/docs", 1))).empty());
  EXPECT_EQ(m_extension->GetMirrorDir(), L"");
  EXPECT_EQ(m_extension->GetMirrorPath(kFilespaceW, L"/docs/readme.txt"), L"");
  // No call even tried the service, and the line after it shows that no page was sent to the
  // browser.
  EXPECT_TRUE(m_service.Requests().All().empty());
  EXPECT_FALSE(m_opener.WasStarted());
}

TEST_F(ZavidaziExtensionTest, AFastListingAnswersItsTreeUntilItIsTooOld) {
  LogIn();
  EXPECT_TRUE(m_extension->CanCreateFilespace());
  CacheTreeOfDocs();
  const auto trees = TreeListings();
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].Parameter("path"), "/docs");

  // Paths are matched without regard to case, and below also with a closing slash. The answer
  // holds only the folder's direct children, although the kept tree also contains /docs/sub/b.txt.
  EXPECT_EQ(Names(m_extension->FastDir(Fast(L"/DOCS"))),
            (std::vector<std::wstring>{L"big.bin", L"readme.txt", L"sub"}));
  // The exact limit is the caches' own test; here real time goes on besides.
  m_clock.Advance(299000);
  EXPECT_EQ(Names(m_extension->FastDir(Fast(L"/docs/SUB/"))), std::vector<std::wstring>{L"b.txt"});
  EXPECT_EQ(TreeCount(), 1u);
  // The clock now stands 301 seconds past the listing. The answer given at 299 seconds did not
  // renew the tree's age, so the next question starts a second tree listing.
  m_clock.Advance(2000);
  m_extension->FastDir(Fast(L"/docs"));
  EXPECT_TRUE(Eventually([&] { return TreeCount() == 2; }));
}

TEST_F(ZavidaziExtensionTest, ACountedCallEmptiesTheListingCachesOnlyWhenItSucceeds) {
  LogIn();
  CacheTreeOfDocs();
  // Refused: the folder is there.
  EXPECT_ANY_THROW(m_extension->MkDir(kFilespaceW, L"/docs/sub"));
  // Still answered from the kept tree, with no new request: the refused MkDir left the caches
  // alone.
  EXPECT_EQ(Names(m_extension->FastDir(Fast(L"/docs/sub"))), std::vector<std::wstring>{L"b.txt"});
  EXPECT_EQ(TreeCount(), 1u);

  m_extension->MkDir(kFilespaceW, L"/docs/sub/new");
  // The successful MkDir has emptied the caches, so this question has no tree to draw on and sets
  // off a second listing.
  m_extension->FastDir(Fast(L"/docs/sub"));
  EXPECT_TRUE(Eventually([&] { return TreeCount() == 2; }));
  // Asked until the new tree is kept; only then does the folder just made appear beside b.txt.
  EXPECT_TRUE(Eventually([&] {
    return Names(m_extension->FastDir(Fast(L"/docs/sub"))) == std::vector<std::wstring>{L"b.txt", L"new"};
  }));
}

TEST_F(ZavidaziExtensionTest, TheOrganizationsAreReusedForFiveSecondsWhateverEmptiesTheListings) {
  LogIn();
  m_extension->GetOrganizations();
  // Empties the listing caches only; the organizations kept from the first call survive it.
  m_manager->InvalidateDirCache();
  m_clock.Advance(4000);
  const auto answer = m_extension->GetOrganizations();
  // Four seconds after the first call the second one was answered without a request.
  EXPECT_EQ(Count("getorganizations"), 1u);
  const auto& organizations = dynamic_cast<const CHVXResAPIMethod<PipeTag::GetOrganizationsMethod>&>(*answer);
  ASSERT_FALSE(organizations.m_result.organizations.empty());
  EXPECT_EQ(organizations.m_result.organizations[0].orgId, L"org-1");
  // Six seconds in all since the request, past the limit of five, so the next call goes to the
  // service again.
  m_clock.Advance(2000);
  m_extension->GetOrganizations();
  EXPECT_EQ(Count("getorganizations"), 2u);
}

TEST_F(ZavidaziExtensionTest, AVersionDownloadIsReadOnlyAndTheCurrentFileIsNot) {
  LogIn();
  // Built from the seeded stamp, so the time asked for is that of an existing version.
  const Common::DateTime version(Testing::FormatStamp(kReadmeTime));
  struct Case {
    const char* name;
    Common::DateTime version;
    bool readOnly;
  };
  // An empty time stands for the current file; it is sent as an empty versiontime, as checked
  // below.
  const Case cases[] = {{"current", {}, false}, {"version", version, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = m_home.path() / (std::string(c.name) + ".txt");
    m_extension->GetFile(CHVXReqGetFile(kFilespaceW, L"/docs/readme.txt", c.version, target.wstring(), 16));
    EXPECT_EQ(ReadFile(target), "current contents");
    const fs::perms perms = fs::status(target).permissions();
    // Holds in both directions: the version must lack the owner's write permission and the current
    // file must have it.
    EXPECT_EQ((perms & fs::perms::owner_write) == fs::perms::none, c.readOnly);
  }
  const auto sent = m_service.Requests().OfMethod("getfile");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Parameter("versiontime"), "");
  EXPECT_EQ(sent[1].Parameter("versiontime"), Testing::FormatParameterStamp(kReadmeTime));

  // Into an existing file without overwriting: refused before the service is asked.
  const fs::path existing = m_home.path() / "current.txt";
  EXPECT_THROW(m_extension->DownloadFile(existing.wstring(), false, kFilespaceW, L"/docs/readme.txt", {}, 16, false),
               Common::ExFile);
  EXPECT_EQ(Count("getfile"), 2u);
}

// A download to a file that breaks off at 60%, through a server of the test's own in front of the stand-in:
// the next request asks for the rest from where the file stops, and the file comes out whole.
TEST_F(ZavidaziExtensionTest, ADownloadToAFileThatBreaksOffGoesOnFromWhereItStopped) {
  const std::string contents = BigContents();
  // With 10000 bytes this is 6000, worked out in whole numbers.
  const std::size_t dropAt = contents.size() * 6 / 10;
  HVXClientTest::DownloadServer front(contents, m_service.ScratchFolder(), m_service.BaseUrl(), m_service.CaFile());
  front.DropFirstDownloadAfter(dropAt);
  const fs::path caFile = m_home.path() / "front-ca.pem";
  // The temporary stream is closed at the end of this statement, so the certificate is completely
  // on disk before the login reads it.
  std::ofstream(caFile) << front.CaCertificatePem();
  m_caFileOverride = caFile.wstring();
  // The address and the CA file must both be set before LogIn(), so that the client connects to
  // the test's server and trusts it.
  CRegistryAccessor::instance()->WriteMachineString(L"URL", Common::FromUtf8(front.RootUrl("/api/")));
  LogIn();

  const fs::path target = m_home.path() / "big copy.bin";
  m_extension->GetFile(
      CHVXReqGetFile(kFilespaceW, L"/docs/big.bin", {}, target.wstring(), static_cast<std::int64_t>(contents.size())));

  const auto requests = front.Requests("getfile");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  // The second request starts at the first byte not yet received: "bytes=6000-".
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(dropAt) + "-");
  // Compared inside EXPECT_TRUE so that a failure does not print both contents of 10000 bytes.
  EXPECT_TRUE(ReadFile(target) == contents);
}

// The ticket would be readable by every user in the opener's command line: the address travels in a page
// only the user can read.
TEST_F(ZavidaziExtensionTest, ThePropertiesPageGoesToTheBrowserInAPrivatePage) {
  LogIn();
  // The space and the ampersand in the name make the escaping visible, both in the address and in
  // the page.
  m_extension->ShowFileProperties(kFilespaceW, L"/docs/read me&.txt");
  std::string page = m_opener.WaitForArguments();
  ASSERT_FALSE(page.empty());
  // Takes off the line end that closes the recorded argument. Any other line end would mean that
  // the opener got more than one argument.
  page.pop_back();
  EXPECT_EQ(page.find('\n'), std::string::npos) << "one argument";
  // What stands in the command line is the page's path; the ticket must not be in it.
  EXPECT_EQ(page.find(Ticket()), std::string::npos);
  EXPECT_EQ(fs::path(page).parent_path(), fs::path(Common::ToUtf8(GetTempFolder())));
  struct stat status {};
  ASSERT_EQ(::stat(page.c_str(), &status), 0);
  // Read and write for the owner, nothing for the group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The address before it is written into HTML: each slash of the path becomes %2F, the space %20
  // and the ampersand of the name %26, so only the ampersands between parameters remain.
  const std::string url = m_service.BaseUrl() + "/api/filepreview.php?filespaceid=" + kFilespace +
                          "&path=%2Fdocs%2Fread%20me%26.txt&ticket=" + Ticket();
  const std::string html = ReadFile(page);
  std::string escaped;
  for (const char c : url) {
    // Inside the page those remaining ampersands are written as &amp;, so "&path=" is looked for
    // as "&amp;path=".
    escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  }
  // The quote after the ticket makes sure that the address ends there.
  EXPECT_NE(html.find("url=" + escaped + "\""), std::string::npos) << html;
}

TEST_F(ZavidaziExtensionTest, TheCreateFilespacePageGetsTheOrganizationThenTheTicket) {
  LogIn();
  m_extension->CreateFilespace(L"org-1");
  ASSERT_TRUE(m_ui->WaitForCalls("createfilespace", 1, 20s));
  std::vector<std::wstring> urls;
  for (const auto& call : m_ui->Calls()) {
    if (call.kind == "createfilespace") {
      urls = call.texts;
    }
  }
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(Common::ToUtf8(urls[0]), m_service.BaseUrl() + "/api/createfilespace.php?orgID=org-1&ticket=" + Ticket());
}

TEST_F(ZavidaziExtensionTest, PlainListingsGoThroughTheOpenFileCacheAndARepeatWithinTheLimitCostsNoCall) {
  LogIn();
  const CHVXReqDir docs(kFilespaceW, L"/docs", 1);
  EXPECT_EQ(Names(m_extension->Dir(docs)), (std::vector<std::wstring>{L"big.bin", L"readme.txt", L"sub"}));
  m_clock.Advance(4000);
  m_extension->Dir(docs);
  // Four seconds after the first listing the repeat was answered from the cache; at six seconds,
  // below, a new request goes out.
  EXPECT_EQ(Count("dir"), 1u);
  m_clock.Advance(2000);
  m_extension->Dir(docs);
  EXPECT_EQ(Count("dir"), 2u);
  // The cache makes the file's placeholder a while after it has answered.
  EXPECT_TRUE(Eventually(
      [&] { return fs::exists(Common::ToUtf8(m_extension->GetMirrorPath(kFilespaceW, L"/docs/readme.txt"))); }));

  // A folder that is not there: an empty listing, asked for again the next time.
  const CHVXReqDir gone(kFilespaceW, L"/gone", 1);
  EXPECT_TRUE(Names(m_extension->Dir(gone)).empty());
  EXPECT_TRUE(Names(m_extension->Dir(gone)).empty());
  // Two requests for /docs and two for /gone: the empty answer for a missing folder is not kept.
  EXPECT_EQ(Count("dir"), 4u);
}

TEST_F(ZavidaziExtensionTest, ExistenceAndCachePathsComeFromTheOpenFileCache) {
  LogIn();
  // A closing slash makes no difference to whether a folder is found.
  const std::pair<std::wstring, bool> paths[] = {{L"/docs", true}, {L"/docs/sub/", true}, {L"/gone", false}};
  for (const auto& [path, exists] : paths) {
    SCOPED_TRACE(Common::ToUtf8(path));
    const auto answer = m_extension->CheckPathExistence(kFilespaceW, path, false);
    EXPECT_EQ(dynamic_cast<const CHVXResBool<PipeTag::CheckPathExistence>&>(*answer).m_value, exists);
  }
  // Refused, not missing: the caller hears of it.
  EXPECT_THROW(m_extension->CheckPathExistence(kClosedFilespaceW, L"/", false), HVXClient::ExAPIFailure);

  const std::wstring root = m_extension->GetMirrorDir();
  ASSERT_FALSE(root.empty());
  const std::wstring sub = m_extension->GetMirrorPath(kFilespaceW, L"/docs/sub");
  EXPECT_EQ(m_extension->GetMirrorPath(kFilespaceW, L"/docs/sub/"), sub);
  // True only if the path begins with the root followed by a slash, which rules out a neighbouring
  // folder whose name merely starts like the root.
  EXPECT_EQ(sub.rfind(root + L"/", 0), 0u);
  const std::wstring readme = m_extension->MirrorFile(kFilespaceW, L"/docs/readme.txt");
  EXPECT_EQ(readme, m_extension->GetMirrorPath(kFilespaceW, L"/docs/readme.txt"));
  // MirrorFile has returned with the contents in place, not just an empty placeholder.
  EXPECT_EQ(ReadFile(Common::ToUtf8(readme)), "current contents");
}

TEST_F(ZavidaziExtensionTest, AFileStreamComesFromTheCacheWhenItHoldsTheFileCurrentElseFromTheService) {
  LogIn();
  const CHVXReqGetFileStream readme(kFilespaceW, L"/docs/readme.txt", 16);
  EXPECT_EQ(Stream(readme), "current contents");
  EXPECT_EQ(Count("getfile"), 1u);
  m_extension->MirrorFile(kFilespaceW, L"/docs/readme.txt");
  // Counted after MirrorFile, which may itself have fetched the file, so that only a request made
  // by the second stream would show.
  const std::size_t before = Count("getfile");
  EXPECT_EQ(Stream(readme), "current contents");
  EXPECT_EQ(Count("getfile"), before);
}

// The reader of a stream cannot tell one copy from the other: the service's copy may take the place of a
// cached copy that cannot be read only while none of its bytes went out.
TEST_F(ZavidaziExtensionTest, ACachedCopyThatFailsAfterItsFirstBytesIsNotFollowedByTheServicesCopy) {
  LogIn();
  const std::string big = BigContents();
  const CHVXReqGetFileStream request(kFilespaceW, L"/docs/big.bin", static_cast<std::int64_t>(big.size()));
  // Puts a current copy into the cache and gives the path under which its reads are made to fail.
  const std::wstring local = m_extension->MirrorFile(kFilespaceW, L"/docs/big.bin");
  struct Case {
    const char* name;
    int failingRead;
    bool fromTheService;
  };
  // If the first read fails, nothing has gone out and the service supplies all 10000 bytes with
  // one getfile. If the second fails, the reader already has the first block of 4096 bytes, so the
  // stream raises and the service is not asked.
  const Case cases[] = {{"the first read fails", 1, true}, {"the second read fails", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Count("getfile");
    bool failed = false;
    std::string received;
    {
      // Installed for this block only, while m_fileSystems keeps the object itself until the
      // manager has stopped.
      const Platform::ScopedFileSystemForTest installed(
          *m_fileSystems.emplace_back(std::make_unique<ReadsFailFrom>(local, c.failingRead)));
      received = Stream(request, &failed);
    }
    EXPECT_EQ(failed, !c.fromTheService);
    EXPECT_EQ(received, c.fromTheService ? big : big.substr(0, 4096));
    EXPECT_EQ(Count("getfile"), before + (c.fromTheService ? 1 : 0));
  }
}

// The list windows' listings are calls not begun: run, they give the service's records; aborted while the
// service holds its answer back, they end at once, with ExAbort.
TEST_F(ZavidaziExtensionTest, AListWindowsListingGivesTheRecordsAndAnAbortEndsItWhileTheServiceHoldsItBack) {
  LogIn();
  // Gives the listing of deleted files below its one entry.
  m_extension->Del(kFilespaceW, {L"/docs/sub/b.txt"});
  const auto versions = m_extension->CreateGetFileVersions(kFilespaceW, L"/docs/readme.txt");
  Common::RunSync(*versions);
  ASSERT_EQ(versions->GetResult().versions.size(), 1u);
  // The length of "current contents".
  EXPECT_EQ(versions->GetResult().versions[0].size, 16);
  const auto deleted = m_extension->CreateGetDeletedEntries(kFilespaceW, L"/docs", 1, true);
  Common::RunSync(*deleted);
  ASSERT_EQ(deleted->GetResult().entries.size(), 1u);
  // The entry's name need only contain the old file name, not equal it.
  EXPECT_NE(deleted->GetResult().entries[0].entryName.find(L"b.txt"), std::wstring::npos);
  EXPECT_EQ(Count("getdeletedfiles"), 1u);

  struct Case {
    const char* method;
    std::function<std::shared_ptr<Common::Operation>()> make;
  };
  const Case cases[] = {
      {"getfileversions", [&] { return m_extension->CreateGetFileVersions(kFilespaceW, L"/docs/readme.txt"); }},
      {"getdeletedfolders",
       [&] {
         return m_extension->CreateGetDeletedEntries(kFilespaceW, L"/docs", CHVXReqGetDeletedEntries::kFolders, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Held back for longer than the test waits.
    m_service.Faults().Add(c.method, Testing::Fault::Delayed(Testing::Fault::Kind::Delay, 2min),
                           Testing::FaultPlan::kAlways);
    const std::shared_ptr<Common::Operation> listing = c.make();
    Common::SyncCompletion running(*listing);
    // Waits until the service really holds the request, so the abort meets a call under way and
    // not one that has yet to begin.
    ASSERT_TRUE(Eventually([&] { return m_service.Gauge().Current(c.method) > 0; }));
    listing->Abort();
    // The service holds its answer for two minutes; ExAbort within 20 seconds therefore comes from
    // the abort, not from an answer.
    EXPECT_THROW(running.TimedWait(20000), Common::ExAbort) << "the listing waited for the service";
  }
}

TEST_F(ZavidaziExtensionTest, ListWindowsShowWithoutWaitingAndTheStopWaitsForThemOnlySoLong) {
  m_extension->ShowDeletedFiles(CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(kFilespaceW, L"/docs", L""));
  m_extension->ShowFileVersions(CHVXReqShowFileVersions(kFilespaceW, L"/docs", L"readme.txt", L"Projects", 0));
  ASSERT_TRUE(m_ui->WaitForCalls("deletedfiles", 1, 20s));
  ASSERT_TRUE(m_ui->WaitForCalls("fileversions", 1, 20s));
  // Both windows are open at once although both calls have returned, so neither call waited for
  // its window. No login was needed either.
  EXPECT_EQ(m_ui->OpenListWindows(), 2);
  m_manager->Stop();
  EXPECT_EQ(m_ui->OpenListWindows(), 0) << "the stop closed them and waited for their end";

  // One that does not close holds the stop for the limit, no longer.
  m_ui->SetListWindowsStubborn(true);
  m_extension->ShowDeletedFiles(CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>(kFilespaceW, L"/docs", L""));
  ASSERT_TRUE(m_ui->WaitForCalls("deletedfiles", 2, 20s));
  const auto start = std::chrono::steady_clock::now();
  // Stop() must bear being called again: this is the second time, and the fixture's destructor
  // calls it once more.
  m_manager->Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kListWindowsEnd);
  // The stubborn window is still open: the stop gave up waiting for it and did not force it shut.
  EXPECT_EQ(m_ui->OpenListWindows(), 1);
}

}  // namespace
