// The shell libraries' requests end to end: over the manager's pipe (a real socket) to the real dispatcher,
// the desktop manager with its explorer extension and open-file cache, the web client against the web
// stand-in over HTTPS. The listing caches as the stand-in's calls show them, a folder made, deletes with and
// without batch deletion, file streams on their data pipe, version downloads, an unknown request, and copies
// and uploads into a synchronized folder while its sync engine runs.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Folders.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/PipeReading.h"
#include "manager/core/tests/DesktopOverPipe.h"
#include "platform/TextCodec.h"
#include "sync/ISync.h"
#include "testing/WebStandIn.h"
#include "testing/support/ShiftedClock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace PipeTag;
using ManagerTesting::Eventually;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte value, NUL, CR and LF among them, over several of the data pipe's blocks.
std::string BinaryContents() {
  std::string contents;
  std::uint32_t state = 12345;
  while (contents.size() < 300 * 1024 + 7) {
    state = state * 1103515245u + 12345u;
    contents.push_back(static_cast<char>(state >> 16));
  }
  return contents;
}

template <class T>
std::shared_ptr<T> AnswerAs(const std::shared_ptr<CHVXRequestBase>& answer) {
  auto typed = std::dynamic_pointer_cast<T>(answer);
  const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get());
  EXPECT_NE(typed, nullptr) << (error != nullptr ? Common::ToUtf8(error->m_message) : "another answer");
  return typed;
}

std::vector<std::wstring> Names(const std::shared_ptr<CHVXRequestBase>& answer) {
  std::vector<std::wstring> names;
  if (const auto listing = AnswerAs<CHVXResAPIMethod<DirMethod>>(answer)) {
    for (const auto& entry : listing->m_result.entries) {
      names.push_back(entry.entryName);
    }
  }
  return names;
}

class ShellRequestsTest : protected TestSupport::ShiftedClockInstalled,
                          public ::testing::Test,
                          protected ManagerTesting::DesktopOverPipe {
 protected:
  ShellRequestsTest() {
    m_service.Model().SeedFile(kFilespace, "/docs/a.txt", "aaa");
    m_service.Model().SeedFile(kFilespace, "/docs/sub/b.txt", "bee");
  }

  // The service calls of `method` for the folder `path` (with or without its trailing "/").
  // The service's calls of `method` for `path`; "dir" counts the plain listings of the folder alone.
  std::size_t Calls(const std::string& method, const std::string& path) {
    const auto calls = m_service.Requests().OfMethod(method);
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      const std::string asked = call.Parameter("path");
      return (asked == path || asked == path + "/") && !IsTreeListing(call);
    }));
  }
  // The fast listings of `path`: the folder's whole tree in one listing.
  std::size_t TreeCalls(const std::string& path) {
    const auto calls = m_service.Requests().OfMethod("dir");
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      const std::string asked = call.Parameter("path");
      return (asked == path || asked == path + "/") && IsTreeListing(call);
    }));
  }
  static bool IsTreeListing(const Testing::RecordedRequest& call) {
    return call.method == "dir" && call.Parameter("recursive") == "true";
  }

  // The file's bytes as a stream request delivers them: its begin, the data pipe, then the final answer, all
  // on one connection.
  std::string Stream(const CHVXRequestBase& request) {
    CHVXPipeClient client(kPipeName, 0);
    const auto begin = AnswerAs<CHVXResGetFileStreamBegin>(client.Exchange(request));
    if (begin == nullptr) {
      return "<no stream>";
    }
    const std::string received = IpcTest::ReadDataPipe(begin->m_pipeName);
    AnswerAs<CHVXResNoResult<GetFileMethod>>(client.ReadResponse());
    return received;
  }
};

// A listing asked for again within the cache's five seconds costs no call, one asked later does; a folder
// made through the pipe empties the plain and the fast listings' caches, so the next listings show it.
TEST_F(ShellRequestsTest, ListingsComeFromTheCacheUntilItAgesOrAFolderIsMade) {
  LogIn();
  const CHVXReqDir docs(kFilespaceW, L"/docs", 1);
  EXPECT_EQ(Names(Ask(docs)), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  m_clock.Advance(4000);
  EXPECT_EQ(Names(Ask(docs)), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(Calls("dir", "/docs"), 1u);
  m_clock.Advance(2000);
  Ask(docs);
  EXPECT_EQ(Calls("dir", "/docs"), 2u);

  // The fast listing of /docs: the first answer is the plain one, later ones come from its tree, for the
  // folders below too. A file added on the service after the tree was taken tells a tree answer from a plain
  // one, once the plain listings have aged out.
  const CHVXReqDir fastDocs(kFilespaceW, L"/docs", CHVXReqDir::kFastDir);
  const CHVXReqDir fastSub(kFilespaceW, L"/docs/sub", CHVXReqDir::kFastDir);
  EXPECT_EQ(Names(Ask(fastDocs)), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(Calls("dir", "/docs"), 3u) << "the listing mode is part of the plain listing's key";
  ASSERT_TRUE(m_service.Requests().WaitFor(
      [](const auto& requests) {
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto& call) { return IsTreeListing(call) && call.status == 200; });
      },
      20s));
  m_service.Model().SeedFile(kFilespace, "/docs/sub/late.txt", "late");
  m_clock.Advance(5001);
  ASSERT_TRUE(Eventually([&] { return Names(Ask(fastSub)) == std::vector<std::wstring>{L"b.txt"}; }));
  EXPECT_EQ(TreeCalls("/docs"), 1u);
  const std::size_t plainOfSub = Calls("dir", "/docs/sub");
  Ask(docs);
  const std::size_t plainOfDocs = Calls("dir", "/docs");

  Send(CHVXReqFSpacePath<MkDirMethod>(kFilespaceW, L"/docs/sub/made"));
  EXPECT_TRUE(m_service.Model().ListIfPresent("alice", kFilespace, "/docs/sub/made").has_value());
  EXPECT_EQ(Names(Ask(docs)), (std::vector<std::wstring>{L"a.txt", L"sub"}));
  EXPECT_EQ(Calls("dir", "/docs"), plainOfDocs + 1) << "the plain listing was dropped";
  EXPECT_EQ(Names(Ask(fastSub)), (std::vector<std::wstring>{L"b.txt", L"late.txt", L"made"}));
  EXPECT_EQ(Calls("dir", "/docs/sub"), plainOfSub + 1) << "the fast listing was dropped";
  EXPECT_TRUE(Eventually([&] { return TreeCalls("/docs/sub") == 1; })) << "and a new one started";
}

// Three paths deleted in one request: one call for all of them where the service offers batch deletion,
// else one call per path in the request's order. Every path is gone either way.
TEST_F(ShellRequestsTest, ADeleteIsOneCallWithBatchDeletionAndOneCallPerPathWithout) {
  const struct {
    const char* name;
    std::vector<std::string> features;
    std::vector<std::vector<std::string>> calls;  // the paths of each "del" call
  } cases[] = {
      {"batch deletion", {"BatchDeletion"}, {{"/del/c.txt", "/del/a.txt", "/del/b"}}},
      {"without", {}, {{"/del/c.txt"}, {"/del/a.txt"}, {"/del/b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_service.Model().SetFeatures(c.features);
    if (m_desktop->IsLoggedNoWait()) {
      m_desktop->Logoff(true);
    }
    LogIn();
    m_service.Model().SeedFile(kFilespace, "/del/c.txt", "c");
    m_service.Model().SeedFile(kFilespace, "/del/a.txt", "a");
    m_service.Model().SeedFile(kFilespace, "/del/b/inner.txt", "inner");
    m_service.Model().SeedFile(kFilespace, "/del/kept.txt", "kept");
    m_service.Requests().Clear();

    Send(CHVXReqFSpaceMultiplePath<DelMethod>(kFilespaceW, {L"/del/c.txt", L"/del/a.txt", L"/del/b"}));
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : m_service.Requests().OfMethod("del")) {
      calls.emplace_back();
      for (const auto& [name, value] : call.Parameters()) {
        if (name == "path") {
          calls.back().push_back(value);
        }
      }
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(Names(Ask(CHVXReqDir(kFilespaceW, L"/del", 1))), std::vector<std::wstring>{L"kept.txt"});
  }
}

// A stream delivers the file's bytes unchanged on its data pipe, whether the service sends them or the
// open-file cache holds the file.
TEST_F(ShellRequestsTest, AFileStreamArrivesByteForByteOnItsDataPipe) {
  LogIn();
  const std::string contents = BinaryContents();
  m_service.Model().SeedFile(kFilespace, "/docs/photo.raw", contents);
  const CHVXReqGetFileStream request(kFilespaceW, L"/docs/photo.raw", static_cast<std::int64_t>(contents.size()));

  std::string received = Stream(request);
  EXPECT_TRUE(received == contents) << "from the service: " << received.size() << " bytes";
  EXPECT_EQ(m_service.Requests().Count("getfile"), 1u);

  const auto cached =
      AnswerAs<CHVXResPath<MirrorFile>>(Ask(CHVXReqFSpacePath<MirrorFile>(kFilespaceW, L"/docs/photo.raw")));
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(ReadFile(Platform::FileNameToBytes(cached->m_path)) == contents);
  const std::size_t calls = m_service.Requests().Count("getfile");
  received = Stream(request);
  EXPECT_TRUE(received == contents) << "from the cache: " << received.size() << " bytes";
  EXPECT_EQ(m_service.Requests().Count("getfile"), calls) << "the cache's copy went out";
}

// An earlier version comes down with its own bytes: into a file that is then read-only, or on a data pipe;
// the current file downloaded the same way stays writable.
TEST_F(ShellRequestsTest, AVersionDownloadHoldsThatVersionAndIsReadOnly) {
  LogIn();
  constexpr Testing::Stamp kFirst = 1700000000000;
  constexpr Testing::Stamp kSecond = 1700000600000;
  m_service.Model().SeedFile(kFilespace, "/docs/plan.txt", "the first plan", kFirst);
  Testing::Upload second;
  second.fileSpaceId = kFilespace;
  second.path = "/docs/plan.txt";
  second.replace = true;
  second.modifyTime = kSecond;
  second.bytes = "the second plan, longer";
  m_service.Model().PutFile("alice", second);
  const Common::DateTime first(Testing::FormatStamp(kFirst));

  const struct {
    const char* name;
    Common::DateTime version;
    std::string contents;
    bool readOnly;
  } cases[] = {{"current", {}, "the second plan, longer", false}, {"first version", first, "the first plan", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = Local(std::string(c.name) + ".txt");
    Send(CHVXReqGetFile(kFilespaceW, L"/docs/plan.txt", c.version, Platform::FileNameFromBytes(target.string()),
                        static_cast<std::int64_t>(c.contents.size())));
    EXPECT_EQ(ReadFile(target), c.contents);
    EXPECT_EQ((fs::status(target).permissions() & fs::perms::owner_write) == fs::perms::none, c.readOnly);
  }
  EXPECT_EQ(Stream(CHVXReqGetFileVersionStream(kFilespaceW, L"/docs/plan.txt", first, 14)), "the first plan");
}

// A request the manager has no handling for is answered with the error "Unknown request" in the words every
// failure is shown with, which the sync log records; the connection serves its next request.
TEST_F(ShellRequestsTest, AnUnknownRequestIsAnsweredWithItsErrorAndTheConnectionGoesOn) {
  LogIn();
  CHVXPipeClient client(kPipeName, 0);
  const auto error = AnswerAs<CHVXResponseError>(client.Exchange(CHVXReqNotifyRefresh()));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->m_message.rfind(LoadAppString(2062), 0), 0u) << Common::ToUtf8(error->m_message);
  EXPECT_NE(error->m_message.find(L"'" + LoadAppString(1045) + L"'"), std::wstring::npos);
  const auto logged = AnswerAs<CHVXResIsLogged>(client.Exchange(CHVXReqNoParams<IsLogged>()));
  ASSERT_NE(logged, nullptr);
  EXPECT_TRUE(logged->m_logged);
  const fs::path syncLog = fs::path(Platform::FileNameToBytes(GetDataDirectory())) / "sync.log";
  EXPECT_TRUE(Eventually([&] { return ReadFile(syncLog).find("Unknown request") != std::string::npos; }))
      << ReadFile(syncLog);
}

// ---- transfers into a synchronized folder ----

// The manager with one synchronized folder, the filespace's /Mirror in the test's folder "Mirror", two-way
// and automatic, its engine's intervals shortened so that changes arrive within moments. The folder's
// record names it with a trailing "/", as a client may send it.
class MirroredShellRequestsTest : protected TestSupport::ShiftedClockInstalled,
                                  public ::testing::Test,
                                  protected ManagerTesting::DesktopOverPipe {
 protected:
  MirroredShellRequestsTest() : DesktopOverPipe(MirroredParts(this)) {
    m_service.Model().SeedFile(kFilespace, "/src/one.txt", "1-new");
    // The copy keeps its source's time: the replacing two.txt is an hour newer than the one it replaces, and
    // unlike it in size. (Seeded a moment apart, the two times fell into different seconds now and then, and
    // the older replacement was not brought down.)
    constexpr Testing::Stamp kOld = 1700000000000;
    m_service.Model().SeedFile(kFilespace, "/src/two.txt", "2-new, longer", kOld + 3600000);
    m_service.Model().SeedFile(kFilespace, "/Mirror/two.txt", "2-old", kOld);
    m_service.Model().SeedFile(kFilespace, "/Mirror/three.txt", "3-old");
  }

  static CHVXManagerForHVXE::Parts MirroredParts(MirroredShellRequestsTest* test) {
    CHVXManagerForHVXE::Parts parts;
    parts.createSync = [test](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                              std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                              const HVXSync::SyncSettings& settings) {
      test->StoreMirror(fs::path(Platform::FileNameToBytes(folder)));
      return HVXSync::CreateSync(handler, calls, std::move(observer), folder, ManagerTesting::QuickEngine(settings));
    };
    return parts;
  }

  // The folder's record as the engine keeps it, written once.
  void StoreMirror(const fs::path& configuration) {
    const fs::path record = configuration / "0001[Mirror]" / "mirror_conf";
    if (fs::exists(record)) {
      return;
    }
    fs::create_directories(record.parent_path());
    fs::create_directories(Mirrored(""));
    std::ofstream(record, std::ios::binary)
        << "{\r\n\t\"localPath\": \"" << Mirrored("").string() << "\",\r\n\t\"filespaceId\": \"" << kFilespace
        << "\",\r\n\t\"remotePath\": \"/Mirror\",\r\n"
           "\t\"isAutomaticSync\": true,\r\n\t\"syncMode\": 1,\r\n"
           "\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n}\r\n";
  }

  // Mirrored("") ends in "/".
  fs::path Mirrored(const std::string& name) const { return m_home.path() / "Mirror" / name; }
  bool Arrives(const std::string& name, const std::string& contents) {
    return Eventually([&] { return ReadFile(Mirrored(name)) == contents; }, 60s);
  }
};

// A copy and an upload into the synchronized folder's remote side, each with a conflict question: what the
// answers leave on the service is what the engine brings into the local folder, and the engine moves
// nothing of the folder elsewhere (with the folder's trailing "/" it once renamed "/Mirror/two.txt" to
// "/Mirrortwo.txt").
TEST_F(MirroredShellRequestsTest, CopiesAndUploadsWithTheirAnswersReachTheSynchronizedFolder) {
  LogIn();
  ASSERT_TRUE(Arrives("two.txt", "2-old")) << "the first synchronization";
  ASSERT_TRUE(Arrives("three.txt", "3-old"));

  // The copy replaces two.txt (yes), the upload keeps three.txt (no) and adds four.txt.
  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, {HVXUi::kIdYes, std::nullopt, false});
  Send(CHVXReqCopyMove(
      TCopyMoveData(0, kFilespaceW, L"/src", kFilespaceW, L"/Mirror", L"Src", L"Mirror",
                    {{L"one.txt", Common::DateTime(), L"one.txt"}, {L"two.txt", Common::DateTime(), L"two.txt"}},
                    TCopyMoveData::Copy)));
  ASSERT_TRUE(Arrives("one.txt", "1-new"));
  EXPECT_TRUE(Arrives("two.txt", "2-new, longer"));

  m_ui->QueueAnswer(HVXUi::kFileExistsDialog, {HVXUi::kIdNo, std::nullopt, false});
  const std::wstring three = MakeLocal("out/three.txt", "3-local");
  const std::wstring four = MakeLocal("out/four.txt", "4-local");
  Send(CHVXReqUploadFiles(TUploadData(0, kFilespaceW, L"/Mirror", L"Mirror", false, {three, four}, L"", false)));
  ASSERT_TRUE(Arrives("four.txt", "4-local"));
  EXPECT_EQ(Contents("/Mirror/three.txt"), "3-old");
  EXPECT_EQ(ReadFile(Mirrored("three.txt")), "3-old");
  EXPECT_EQ(Contents("/Mirror/one.txt"), "1-new") << "the engine sent nothing back over the copy";
  EXPECT_EQ(Contents("/src/one.txt"), "1-new");
  std::vector<std::string> top;
  for (const auto& entry : m_service.Model().List("alice", kFilespace, "/", false, false).children) {
    top.push_back(entry.name);
  }
  EXPECT_EQ(top, (std::vector<std::string>{"Mirror", "src"}));
}

}  // namespace
