// The manager's pipe dispatcher over a real socket: a pipe client sends requests, a fake manager and a
// fake extension answer. Which request reaches which operation, the answers, the login retries, the data
// pipe of a stream, the checks of the paths clients send, and clients of another user.
#include "manager/core/PipeServerImpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/any.hpp>

#include "common/Text.h"
#include "common/TransferInfo.h"
#include "ipc/AppInfo.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "ipc/tests/PipeReading.h"
#include "ipc/tests/TestSupport.h"
#include "platform/NamedPipe.h"
#include "platform/TextCodec.h"
#include "sync/RunningOperationLimit.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace PipeTag;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::NotNull;
using ::testing::Return;
using ::testing::Throw;

// The server in Start and the clients in Ask must use this one name. Start also turns it into a
// socket path to learn when the server can be reached, and the tests with another user connect to
// that path directly.
constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\HVXManager-tester@host";

// The fixture wraps this in NiceMock, so a call without an expectation passes silently and returns
// a default: false, 0 or a null pointer. Methods that answer through a reference leave the
// caller's object as it was. Once a test sets an expectation on a method, a call with arguments
// that do not match fails the test.
class MockManager : public IHVXManager {
 public:
  MOCK_METHOD(void, LogEvent, (const Common::LogIssuer&, const CHVXReqLogEvent::Event&), (override));
  MOCK_METHOD(void, NotifyClients, (std::shared_ptr<CHVXRequestBase>), (override));
  MOCK_METHOD(std::shared_ptr<HVXUi::IMainForm>, GetMainForm, (), (override));
  MOCK_METHOD(void, GetZavidaziExtension, (std::shared_ptr<IHVXZavidaziExtension>&), (override));
  MOCK_METHOD(void, GetQuillonExtension, (std::shared_ptr<IQuillonExtension>&), (override));
  MOCK_METHOD(void, Stop, (), (override));
  MOCK_METHOD(bool, Login, (), (override));
  MOCK_METHOD(bool, Logoff, (bool), (override));
  MOCK_METHOD(bool, IsLogged, (), (override));
  MOCK_METHOD(bool, IsLoggedNoWait, (), (override));
  MOCK_METHOD(void, RequestLogin, (bool), (override));
  MOCK_METHOD(void, GetMemberInfo, (std::shared_ptr<HVXClient::Records::MemberInformation>&), (override));
  MOCK_METHOD(bool, AbortLogin, (bool), (override));
  MOCK_METHOD(void, ReleaseLoginWaiters, (), (override));
  MOCK_METHOD(std::unique_ptr<CHVXResCanSync>, CanSync, (const std::wstring&), (override));
  MOCK_METHOD(void, GetSyncStateSummary, (SyncStateSummary&), (override));
  MOCK_METHOD(void, BreakSync, (const std::shared_ptr<HVXSync::IMirror>&), (override));
  MOCK_METHOD(void, RemoveMirror, (const std::wstring&), (override));
  MOCK_METHOD(void, AddMirror, (const std::wstring&, int), (override));
  MOCK_METHOD(void, IsPathInMirror, (CHVXResIsPathInMirror&, const std::wstring&), (override));
  MOCK_METHOD(void, GetMirrors, (std::vector<std::shared_ptr<HVXSync::IMirror>>&), (override));
  MOCK_METHOD(int, GetMaxSyncFolders, (), (override));
  MOCK_METHOD(std::shared_ptr<LogManager>, GetLog, (), (override));
  MOCK_METHOD(void, AddNotificationClient, (std::shared_ptr<CNamedPipeRW>), (override));
  MOCK_METHOD(void, CancelTransfer, (int), (override));
  MOCK_METHOD(std::shared_ptr<HVXUi::IMainThread>, GetMainThread, (), (override));
  MOCK_METHOD(void, Shutdown, (), (override));
  MOCK_METHOD(HVXClient::Settings, GetClientSettings, (), (override));
  MOCK_METHOD(bool, ConfirmLogPathsChange, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, GetProgressInfo, (std::vector<Common::Observer::Stat>&), (override));
  MOCK_METHOD(bool, IsCurrentOrganizationReadOnly, (), (override));
  MOCK_METHOD(bool, HasFeature, (const std::wstring&), (override));
};

// Two kinds of method stand side by side here. Those returning Answer hand back a finished pipe
// message, while those returning a record or list leave it to the dispatcher to put the result
// into an answer message. An unscripted Answer method returns a null pointer, so a test that needs
// an answer from it must script one.
class MockExtension : public IHVXZavidaziExtension {
 public:
  using Answer = std::shared_ptr<CHVXRequestBase>;
  MOCK_METHOD(void, Login, (const std::wstring&, const std::wstring&, const std::wstring&, bool), (override));
  MOCK_METHOD(std::shared_ptr<IFolderChooserService::FilespacesListing>, CreateGetFileSpaces, (bool), (override));
  MOCK_METHOD(std::shared_ptr<IFolderChooserService::FolderListing>, CreateDir,
              (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(HVXClient::Records::FilespaceList, ListFileSpaces, (bool), (override));
  MOCK_METHOD(HVXClient::Records::DirEntryList, ListDir, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(Answer, GetFileSpaces, (bool), (override));
  MOCK_METHOD(Answer, GetOrganizations, (), (override));
  MOCK_METHOD(Answer, Dir, (const CHVXReqDir&), (override));
  MOCK_METHOD(Answer, FastDir, (const CHVXReqDir&), (override));
  MOCK_METHOD(Answer, CheckPathExistence, (const std::wstring&, const std::wstring&, bool), (override));
  MOCK_METHOD(HVXClient::Records::DirLastChange, GetDirLastChange, (const std::wstring&, const std::wstring&),
              (override));
  MOCK_METHOD(HVXClient::Records::FileVersionList, GetFileVersions, (const std::wstring&, const std::wstring&),
              (override));
  MOCK_METHOD(HVXClient::Records::FileMetadata, GetFileMetaData,
              (const std::wstring&, const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(HVXClient::Records::DeletedEntryList, GetDeletedEntries,
              (const std::wstring&, const std::wstring&, int, bool), (override));
  MOCK_METHOD(std::shared_ptr<Listing<HVXClient::Records::FileVersionList>>, CreateGetFileVersions,
              (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(std::shared_ptr<Listing<HVXClient::Records::DeletedEntryList>>, CreateGetDeletedEntries,
              (const std::wstring&, const std::wstring&, int, bool), (override));
  MOCK_METHOD(int, GetResourceACLLevel, (const std::wstring&, int), (override));
  MOCK_METHOD(bool, CanCreateFilespace, (), (override));
  MOCK_METHOD(HVXClient::Records::CreatedEntryList, MkDir, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(HVXClient::Records::DelOutcomeList, Del, (const std::wstring&, const std::vector<std::wstring>&),
              (override));
  MOCK_METHOD(void, Checkout, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, Checkin, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, CancelCheckout, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, Ren, (const std::wstring&, const std::wstring&, const std::wstring&, bool, bool), (override));
  MOCK_METHOD(HVXClient::Records::DirEntryList, UndeleteEntry,
              (const std::wstring&, const std::wstring&, const std::wstring&, bool), (override));
  MOCK_METHOD(void, DeleteFileSpace, (const std::wstring&), (override));
  MOCK_METHOD(Answer, GetFile, (const CHVXReqGetFile&), (override));
  // The implementation writes the file's bytes into the given pipe itself during the call. A
  // scripted action therefore has to write before it returns, and an exception from it stands for
  // a stream that broke off.
  MOCK_METHOD(void, GetFileStream, (const CHVXReqGetFileStream&, CNamedPipeRW&), (override));
  // Returns an operation that has not run yet; the bytes reach the given writer only when the
  // dispatcher runs it.
  MOCK_METHOD(std::shared_ptr<Common::Operation>, CreateGetFile,
              (const std::wstring&, const std::wstring&, std::shared_ptr<Common::AsyncWrite>, const Common::DateTime&,
               std::shared_ptr<HVXClient::IAPIMethodRetryPolicy>),
              (override));
  MOCK_METHOD(std::shared_ptr<Common::Observer>, GetObserver, (), (override));
  MOCK_METHOD(std::shared_ptr<Common::Operation>, CreateUpload,
              (std::vector<std::wstring>, const std::wstring&, const std::wstring&, int,
               std::shared_ptr<HVXClient::Upload::OpenFiles>),
              (override));
  MOCK_METHOD(std::shared_ptr<Common::Operation>, CreateBatchCopyMove,
              (int, const std::wstring&, const std::wstring&, std::vector<HVXClient::BatchCopyMoveEntryName>,
               const std::wstring&, const std::wstring&,
               std::shared_ptr<HVXClient::BatchCopyMove<wchar_t>::EventHandler>),
              (override));
  MOCK_METHOD(std::atomic<int>*, GetRunningCallCounter, (), (override));
  MOCK_METHOD(std::wstring, GetMirrorDir, (), (override));
  MOCK_METHOD(std::wstring, GetMirrorPath, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(std::wstring, GetCreateMirrorPath, (const std::wstring&, const std::wstring&, int), (override));
  MOCK_METHOD(std::wstring, MirrorFile, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, ShowFileProperties, (const std::wstring&, const std::wstring&), (override));
  MOCK_METHOD(void, CreateFilespace, (const std::wstring&), (override));
  MOCK_METHOD(void, ShowDeletedFiles, (const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>&), (override));
  MOCK_METHOD(void, ShowFileVersions, (const CHVXReqShowFileVersions&), (override));
};

// Both methods report whether the job started. NiceMock's default of false means "could not
// start", which the dispatcher answers with an error, so a test that wants a started job must
// script Return(true).
class MockJobs : public ITransferJobStarter {
 public:
  MOCK_METHOD(bool, StartUpload, (const TUploadData&, bool, IJobSender*), (override));
  MOCK_METHOD(bool, StartCopyMove, (const TCopyMoveData&), (override));
};

// The bytes of a streamed file of `size` bytes.
std::string FileContent(std::size_t size) {
  // The pattern repeats every 26 bytes: offset 0 gives 'A', 25 gives 'Z' and 26 gives 'A' again.
  // Blocks of the usual sizes are no multiple of 26, so swapped blocks show up in a comparison:
  // 4096 % 26 is 14, which makes the second 4 KiB block start with 'O' instead of 'A'.
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>('A' + i % 26);
  }
  return content;
}

// Checks the class of an answer and hands it back typed. A wrong class or a missing answer fails
// the test but does not stop it, and the result is then null, hence the ASSERT_NE before most
// uses. Callers that drop the result use the call purely as the check of the class.
template <class T>
std::shared_ptr<T> AnswerAs(const std::shared_ptr<CHVXRequestBase>& answer) {
  auto typed = std::dynamic_pointer_cast<T>(answer);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. The null test guards the typeid, which would throw
  // std::bad_typeid on a null pointer.
  EXPECT_NE(typed, nullptr) << (answer ? typeid(*answer).name() : "no answer");
  return typed;
}

// An answer of another class gives a fixed text instead of a null access, so the caller's search
// for the expected words fails and its message still prints something readable.
std::wstring ErrorText(const std::shared_ptr<CHVXRequestBase>& answer) {
  const auto error = std::dynamic_pointer_cast<CHVXResponseError>(answer);
  return error ? error->m_message : L"(not an error answer)";
}

// Runs a real dispatcher on its own thread against mocks. A test scripts the mocks, calls Start,
// sends requests through Ask or a client of its own, and leaves the shutdown to TearDown. The
// expectations come before Start, since gmock does not allow setting them while another thread may
// already be calling the mock.
class PipeServerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A default action, not an expectation, so the dispatcher may fetch the extension as often as
    // it likes. The flag is read at each call, which lets a test clear m_extensionPresent after
    // SetUp has run.
    ON_CALL(*m_manager, GetZavidaziExtension(_)).WillByDefault([this](std::shared_ptr<IHVXZavidaziExtension>& ext) {
      ext = m_extensionPresent ? m_extension : nullptr;
    });
  }
  void TearDown() override {
    // Not valid when Start was never called, for example after a skipped SetUp; m_server is then
    // null as well and must not be touched.
    if (m_run.valid()) {
      m_server->Shutdown();
      // Waits until Run has returned, and rethrows an exception that ended it, so that it fails
      // the test. The server may be destroyed only after this, because the thread works on it
      // until then.
      m_run.get();
    }
    m_server.reset();
  }

  // The first duration limits how long the server waits for a client to open a data pipe. The
  // default of five seconds is ample for the tests' own clients; a test shortens it to see the
  // time-out or lengthens it when its client starts slowly.
  void Start(CHVXPipeServer::Timing timing = {5000ms, 5000ms}) {
    // Both editions yield the same mock, so the tests do not depend on which edition the build
    // selects.
    auto editions = CHVXManager::Editions{[this] { return m_manager; }, [this] { return m_manager; }};
    m_server = std::make_unique<CHVXPipeServerImpl>(kPipeName, std::make_shared<CHVXManager>(editions, nullptr), m_jobs,
                                                    timing);
    // Run does not return until Shutdown, so it needs a thread of its own; the future lets
    // TearDown wait for its end.
    m_run = std::async(std::launch::async, [this] { m_server->Run(); });
    std::wstring path;
    ASSERT_EQ(Platform::GetPipeSocketPath(kPipeName, path), 0u);
    // The socket's file appears once the server thread has got far enough, and a client that
    // connects earlier would find nothing. The poll looks every 10 ms for up to 20 s. A failed
    // ASSERT here leaves Start but not the test that called it; TearDown still ends the server
    // then, as m_run is already set.
    ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(Common::ToUtf8(path)); }, 20s, 10ms));
  }

  // Opens a new connection for each request and reads one answer. Streams send a second answer
  // over the same connection, so their tests keep a CHVXPipeClient of their own and call
  // ReadResponse on it.
  std::shared_ptr<CHVXRequestBase> Ask(const CHVXRequestBase& request) {
    CHVXPipeClient client(kPipeName, 0);
    return client.Exchange(request);
  }

  // The manager's temporary folder (inside this test's TMPDIR).
  fs::path TempFolder() { return Platform::FileNameToBytes(GetTempFolder()); }

  IpcTest::ScopedPipeRoot m_root;
  TestSupport::TempFolder m_tmp;
  // Must stand after m_tmp, whose path it uses. Members are destroyed in reverse order, so TMPDIR
  // is restored before the folder it points to goes away.
  TestSupport::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.path().string()};
  // gmock checks the expectations when a mock is destroyed. The fixture holds the mocks past
  // TearDown, so the check comes after the server thread has ended and no late call can slip past
  // it.
  const std::shared_ptr<NiceMock<MockManager>> m_manager = std::make_shared<NiceMock<MockManager>>();
  const std::shared_ptr<NiceMock<MockExtension>> m_extension = std::make_shared<NiceMock<MockExtension>>();
  const std::shared_ptr<NiceMock<MockJobs>> m_jobs = std::make_shared<NiceMock<MockJobs>>();
  bool m_extensionPresent = true;
  std::unique_ptr<CHVXPipeServerImpl> m_server;
  std::future<void> m_run;
};

// ---- the manager's own rows ----

TEST_F(PipeServerImplTest, TheLoginStateCarriesTheMemberAndALoginRequestLogsInOnlyWhenNeeded) {
  auto member = std::make_shared<HVXClient::Records::MemberInformation>();
  member->memberId = L"jdoe";
  member->orgId = L"42";
  member->orgShortname = L"acme";
  member->orgTitle = L"Acme Inc.";
  // Three requests, three values, so the dispatcher may ask just once per request. The first
  // request gets true; the second gets false and runs Login, whose own false becomes the answer;
  // the third gets true and skips Login. Asking again after the failed login would use up the
  // third value and then exceed the expected count.
  EXPECT_CALL(*m_manager, IsLogged()).WillOnce(Return(true)).WillOnce(Return(false)).WillOnce(Return(true));
  EXPECT_CALL(*m_manager, Login()).WillOnce(Return(false));
  ON_CALL(*m_manager, GetMemberInfo(_)).WillByDefault([&](auto& out) { out = member; });
  Start();

  const auto logged = AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
  ASSERT_NE(logged, nullptr);
  EXPECT_TRUE(logged->m_logged);
  EXPECT_EQ(logged->m_memberId, L"jdoe");
  EXPECT_EQ(logged->m_orgId, L"42");
  EXPECT_EQ(logged->m_orgShortname, L"acme");
  EXPECT_EQ(logged->m_orgTitle, L"Acme Inc.");

  // Not logged in: the login runs, and fails.
  const auto failed = AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<LoginMethod>()));
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->m_logged);
  // Logged in already: no second login.
  const auto already = AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<LoginMethod>()));
  ASSERT_NE(already, nullptr);
  EXPECT_TRUE(already->m_logged);
}

TEST_F(PipeServerImplTest, NoMemberRecordAnswersEmptyMemberFields) {
  // GetMemberInfo has no action here, so the mock leaves the caller's record pointer as it was.
  // The answer must cope with that and carry empty strings.
  ON_CALL(*m_manager, IsLogged()).WillByDefault(Return(false));
  Start();
  const auto answer = AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->m_logged);
  EXPECT_TRUE(answer->m_memberId.empty() && answer->m_orgId.empty() && answer->m_orgTitle.empty());
}

TEST_F(PipeServerImplTest, FolderRequestsReachTheManagerAndCarryItsAnswers) {
  EXPECT_CALL(*m_manager, CanSync(std::wstring(L"/home/u/Docs"))).WillOnce([](const std::wstring&) {
    return std::make_unique<CHVXResCanSync>(true, false, false, true);
  });
  EXPECT_CALL(*m_manager, IsPathInMirror(_, std::wstring(L"/home/u/Sync/a.txt")))
      .WillOnce(
          [](CHVXResIsPathInMirror& answer, const std::wstring&) { answer = CHVXResIsPathInMirror(2, false, true); });
  // An expectation without Times or an action means exactly one call. The path and the number 2
  // must arrive as the client sent them, and the method's void result becomes an answer without a
  // result.
  EXPECT_CALL(*m_manager, AddMirror(std::wstring(L"/home/u/New"), 2));
  EXPECT_CALL(*m_manager, RemoveMirror(std::wstring(L"/home/u/Old")));
  EXPECT_CALL(*m_manager, IsCurrentOrganizationReadOnly()).WillOnce(Return(true));
  std::shared_ptr<CHVXRequestBase> notice;
  // Keeps the notice for the check after the last request. That check needs no lock because the
  // dispatcher notifies before it answers: once Ask has returned, the pointer has been stored.
  EXPECT_CALL(*m_manager, NotifyClients(_)).WillOnce([&](std::shared_ptr<CHVXRequestBase> sent) { notice = sent; });
  Start();

  const auto canSync = AnswerAs<CHVXResCanSync>(Ask(CHVXReqCanSync(L"/home/u/Docs")));
  ASSERT_NE(canSync, nullptr);
  EXPECT_TRUE(canSync->m_canSync && canSync->m_isLocal && !canSync->m_limitReached);
  const auto state = AnswerAs<CHVXResIsPathInMirror>(Ask(CHVXReqIsPathInMirror(L"/home/u/Sync/a.txt")));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->m_state, 2);
  EXPECT_TRUE(state->m_automaticSync);
  AnswerAs<CHVXResNoResult<AddMirror>>(Ask(CHVXReqAddMirror(L"/home/u/New", 2)));
  AnswerAs<CHVXResNoResult<RemoveMirror>>(Ask(CHVXReqRemoveMirror(L"/home/u/Old")));
  const auto readOnly = AnswerAs<CHVXResBool<CheckIsCurrentOrganizationReadOnly>>(
      Ask(CHVXReqNoParams<CheckIsCurrentOrganizationReadOnly>()));
  ASSERT_NE(readOnly, nullptr);
  EXPECT_TRUE(readOnly->m_value);
  const auto quillon =
      AnswerAs<CHVXResBool<CheckIsQuillonApplication>>(Ask(CHVXReqNoParams<CheckIsQuillonApplication>()));
  ASSERT_NE(quillon, nullptr);
  // Compared with the build's own edition and not with a fixed value, so the test holds in either
  // edition.
  EXPECT_EQ(quillon->m_value, IsQuillonEdition());
  AnswerAs<CHVXResNoResult<RefreshFolders>>(Ask(CHVXReqFSpacePath<RefreshFolders>(L"x", L"y")));
  EXPECT_NE(std::dynamic_pointer_cast<CHVXReqNotifyRefresh>(notice), nullptr);
}

TEST_F(PipeServerImplTest, ProgressAndCancelTakeTheFirstTransferOfExactlyThatPath) {
  // Two transfers share the path /docs/a.txt, with the ids 8 and 9, and only the first has
  // progress set. Picking 9 would show twice: as a progress other than 40 of 100, and as a
  // CancelTransfer(9) that matches no expectation.
  std::vector<Common::Observer::Stat> transfers(3);
  transfers[0] = {7, HVXClient::TransferInfo(0, L"/docs/Other.txt", 10), {}};
  transfers[1] = {8, HVXClient::TransferInfo(0, L"/docs/a.txt", 100), {}};
  transfers[1].progress.done = 40;
  transfers[1].progress.total = 100;
  transfers[2] = {9, HVXClient::TransferInfo(0, L"/docs/a.txt", 100), {}};
  ON_CALL(*m_manager, GetProgressInfo(_)).WillByDefault([&](auto& out) { out = transfers; });
  EXPECT_CALL(*m_manager, CancelTransfer(8)).Times(1);
  Start();

  const auto found = AnswerAs<CHVXResGetProgressInfo>(Ask(CHVXReqFSpacePath<GetProgressInfo>(L"fs", L"/docs/a.txt")));
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->m_found);
  EXPECT_EQ(found->m_progress.done, 40);
  EXPECT_EQ(found->m_progress.total, 100);
  // Paths are compared exactly.
  const auto other = AnswerAs<CHVXResGetProgressInfo>(Ask(CHVXReqFSpacePath<GetProgressInfo>(L"fs", L"/docs/A.txt")));
  ASSERT_NE(other, nullptr);
  // A path without a transfer is an ordinary answer with m_found cleared, not an error.
  EXPECT_FALSE(other->m_found);

  AnswerAs<CHVXResNoResult<CancelTransfer>>(Ask(CHVXReqFSpacePath<CancelTransfer>(L"fs", L"/docs/a.txt")));
  // No transfer of the path: answered all the same, nothing cancelled.
  AnswerAs<CHVXResNoResult<CancelTransfer>>(Ask(CHVXReqFSpacePath<CancelTransfer>(L"fs", L"/docs/none.txt")));
}

// A synchronization's executors describe their transfers as TransferItem, by the local path: a shell
// client of a synchronized folder asks about that path and finds them like the client calls' transfers.
TEST_F(PipeServerImplTest, ProgressAndCancelFindASynchronizationsTransferByItsLocalPath) {
  HVXSync::TransferItem download;
  download.direction = HVXSync::TransferItem::kDownload;
  download.path = L"/home/u/Sync/report.pdf";
  download.description = download.path;
  download.totalBytes = 300;
  std::vector<Common::Observer::Stat> transfers(2);
  // The list mixes both classes of transfer description, held in the same kind of field. The
  // search has to recognise each and pass over the first entry without stumbling on its class.
  transfers[0] = {5, HVXClient::TransferInfo(0, L"/docs/a.txt", 10), {}};
  transfers[1] = {6, download, {}};
  transfers[1].progress.done = 120;
  transfers[1].progress.total = 300;
  ON_CALL(*m_manager, GetProgressInfo(_)).WillByDefault([&](auto& out) { out = transfers; });
  EXPECT_CALL(*m_manager, CancelTransfer(6)).Times(1);
  Start();

  const auto found =
      AnswerAs<CHVXResGetProgressInfo>(Ask(CHVXReqFSpacePath<GetProgressInfo>(L"", L"/home/u/Sync/report.pdf")));
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->m_found);
  EXPECT_EQ(found->m_progress.done, 120);
  EXPECT_EQ(found->m_progress.total, 300);
  AnswerAs<CHVXResNoResult<CancelTransfer>>(Ask(CHVXReqFSpacePath<CancelTransfer>(L"", L"/home/u/Sync/report.pdf")));
}

TEST_F(PipeServerImplTest, CachePathsAndTheTempFileNameComeBackAsPaths) {
  EXPECT_CALL(*m_extension, MirrorFile(std::wstring(L"fs1"), std::wstring(L"/a/b.txt")))
      .WillOnce(Return(L"/cache/fs1/a/b.txt"));
  // An empty path is accepted here and stands for the filespace itself. The test of refused paths
  // shows the other side: a path that is not empty has to start with a slash.
  EXPECT_CALL(*m_extension, GetMirrorPath(std::wstring(L"fs1"), std::wstring(L""))).WillOnce(Return(L"/cache/fs1"));
  EXPECT_CALL(*m_extension, GetMirrorDir()).WillOnce(Return(L"/cache"));
  EXPECT_CALL(*m_extension, GetCreateMirrorPath(std::wstring(L"fs1"), std::wstring(L"/new"), 1))
      .WillOnce(Return(L"/cache/fs1/new"));
  Start();

  EXPECT_EQ(AnswerAs<CHVXResPath<MirrorFile>>(Ask(CHVXReqFSpacePath<MirrorFile>(L"fs1", L"/a/b.txt")))->m_path,
            L"/cache/fs1/a/b.txt");
  EXPECT_EQ(AnswerAs<CHVXResPath<GetMirrorPath>>(Ask(CHVXReqFSpacePath<GetMirrorPath>(L"fs1", L"")))->m_path,
            L"/cache/fs1");
  EXPECT_EQ(AnswerAs<CHVXResPath<GetMirrorDir>>(Ask(CHVXReqGetMirrorDir()))->m_path, L"/cache");
  EXPECT_EQ(AnswerAs<CHVXResPath<GetCreateMirrorPath>>(Ask(CHVXReqGetCreateMirrorPath(L"fs1", L"/new", 1)))->m_path,
            L"/cache/fs1/new");
  const std::wstring temp =
      AnswerAs<CHVXResPath<GetTempFilePath>>(Ask(CHVXReqFSpacePathPath<GetTempFilePath>(L"fs1", L"/a/b", L"c.txt")))
          ->m_path;
  // The name is built from the temporary folder, the filespace, the folder and the file name:
  // "/fs1" + "/a/b" + "/c.txt". The folders are created before the answer goes out, so the client
  // can create the file at once.
  EXPECT_EQ(temp, GetTempFolder() + L"/fs1/a/b/c.txt");
  EXPECT_TRUE(fs::is_directory(Platform::FileNameToBytes(GetTempFolder() + L"/fs1/a/b")));
}

// ---- the service's rows ----

TEST_F(PipeServerImplTest, ListingsGoToTheFastOrThePlainListingByMode) {
  auto listing = std::make_shared<CHVXResAPIMethod<DirMethod>>();
  listing->m_result.entries.resize(1);
  listing->m_result.entries[0].entryName = L"report.txt";
  // The answer looks the same whichever method made it, so the call counts tell the routes apart:
  // of the three modes asked below, one reaches FastDir and two reach Dir.
  EXPECT_CALL(*m_extension, FastDir(_)).WillOnce([&](const CHVXReqDir& request) {
    EXPECT_EQ(request.m_path, L"/docs");
    return listing;
  });
  EXPECT_CALL(*m_extension, Dir(_)).Times(2).WillRepeatedly(Return(listing));
  Start();

  for (const int mode : {2, 1, 0}) {
    const auto answer = AnswerAs<CHVXResAPIMethod<DirMethod>>(Ask(CHVXReqDir(L"fs1", L"/docs", mode)));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->m_result.entries.size(), 1u);
    EXPECT_EQ(answer->m_result.entries[0].entryName, L"report.txt");
  }
}

TEST_F(PipeServerImplTest, DeletingWithoutBatchDeletionMakesOneCallPerPathInOrder) {
  // Deliberately unsorted, so that a dispatcher that sorted the paths would break the expected
  // order.
  const std::vector<std::wstring> paths = {L"/c", L"/a", L"/b"};
  {
    // Expectations made while this object lives must be met in the order written. The first
    // request finds no batch deletion and makes three calls with one path each; the second finds
    // it and makes one call with the whole list. The feature is asked for once per request, before
    // anything is deleted.
    InSequence order;
    EXPECT_CALL(*m_manager, HasFeature(std::wstring(L"BatchDeletion"))).WillOnce(Return(false));
    EXPECT_CALL(*m_extension, Del(std::wstring(L"fs1"), ElementsAre(L"/c")));
    EXPECT_CALL(*m_extension, Del(std::wstring(L"fs1"), ElementsAre(L"/a")));
    EXPECT_CALL(*m_extension, Del(std::wstring(L"fs1"), ElementsAre(L"/b")));
    EXPECT_CALL(*m_manager, HasFeature(std::wstring(L"BatchDeletion"))).WillOnce(Return(true));
    EXPECT_CALL(*m_extension, Del(std::wstring(L"fs1"), paths));
  }
  Start();
  for (int i = 0; i < 2; ++i) {
    AnswerAs<CHVXResNoResult<DelMethod>>(Ask(CHVXReqFSpaceMultiplePath<DelMethod>(L"fs1", paths)));
  }
}

TEST_F(PipeServerImplTest, ResultRecordsOfTheServiceComeBackInTheirAnswers) {
  HVXClient::Records::DirLastChange lastChange;
  lastChange.lastUpdatedDateTime = Common::DateTime(Common::Date(2026, 12, 1), Common::Time(10, 30, 0, 0));
  EXPECT_CALL(*m_extension, GetDirLastChange(std::wstring(L"fs1"), std::wstring(L"/d"))).WillOnce(Return(lastChange));
  HVXClient::Records::DeletedEntryList deleted;
  deleted.entries.resize(2);
  // The request carries the 2 but not the false; the dispatcher adds that itself. The same goes
  // for the two false arguments of Ren below.
  EXPECT_CALL(*m_extension, GetDeletedEntries(std::wstring(L"fs1"), std::wstring(L"/d"), 2, false))
      .WillOnce(Return(deleted));
  EXPECT_CALL(*m_extension, GetResourceACLLevel(std::wstring(L"fs1"), 1)).WillOnce(Return(4));
  EXPECT_CALL(*m_extension, Ren(std::wstring(L"fs1"), std::wstring(L"/d/a"), std::wstring(L"b"), false, false));
  EXPECT_CALL(*m_extension, CanCreateFilespace()).WillOnce(Return(true));
  Start();

  // Compares the whole record, so the date must survive being written to the pipe and read back,
  // not just arrive in some form.
  EXPECT_EQ(
      AnswerAs<CHVXResAPIMethod<GetDirLastChangeMethod>>(Ask(CHVXReqFSpacePath<GetDirLastChangeMethod>(L"fs1", L"/d")))
          ->m_result,
      lastChange);
  EXPECT_EQ(
      AnswerAs<CHVXResGetDeletedEntries>(Ask(CHVXReqGetDeletedEntries(L"fs1", L"/d", 2)))->m_result.entries.size(), 2u);
  EXPECT_EQ(AnswerAs<CHVXResGetResourceACLLevel>(Ask(CHVXReqGetResourceACLLevel(L"fs1", 1)))->m_level, 4);
  AnswerAs<CHVXResNoResult<RenMethod>>(Ask(CHVXReqFSpacePathPath<RenMethod>(L"fs1", L"/d/a", L"b")));
  EXPECT_TRUE(AnswerAs<CHVXResBool<CanCreateFilespace>>(Ask(CHVXReqCanCreateFilespace()))->m_value);
}

TEST_F(PipeServerImplTest, AFailedLoginOnAServiceRequestAsksForALoginAndTriesOnce) {
  {
    InSequence order;
    // The order matters: the failure, the request for a login, then the second try. Were the retry
    // made before RequestLogin, the sequence would break. Both requests below pass true, while a
    // transfer passes false and is not repeated.
    EXPECT_CALL(*m_extension, GetOrganizations()).WillOnce(Throw(HVXClient::ExLoginFailed(L"expired", "jdoe", "acme")));
    EXPECT_CALL(*m_manager, RequestLogin(true));
    EXPECT_CALL(*m_extension, GetOrganizations())
        .WillOnce(Return(std::make_shared<CHVXResAPIMethod<GetOrganizationsMethod>>()));
    // Failing again: no third try, the client hears the failure.
    EXPECT_CALL(*m_extension, Checkout(_, _)).WillOnce(Throw(HVXClient::ExLoginFailed(L"expired", "jdoe", "acme")));
    EXPECT_CALL(*m_manager, RequestLogin(true));
    EXPECT_CALL(*m_extension, Checkout(_, _)).WillOnce(Throw(HVXClient::ExLoginFailed(L"expired", "jdoe", "acme")));
  }
  Start();
  AnswerAs<CHVXResAPIMethod<GetOrganizationsMethod>>(Ask(CHVXReqNoParams<GetOrganizationsMethod>()));
  AnswerAs<CHVXResponseError>(Ask(CHVXReqFSpacePath<CheckoutMethod>(L"fs1", L"/a")));
}

TEST_F(PipeServerImplTest, AFailedLoginOnATransferAsksForALoginWithoutTryingAgain) {
  // WillOnce allows a single call, so a second try of the transfer would fail the test.
  EXPECT_CALL(*m_extension, GetFile(_)).WillOnce(Throw(HVXClient::ExLoginFailed(L"expired", "jdoe", "acme")));
  EXPECT_CALL(*m_manager, RequestLogin(false));
  Start();
  // An absolute path, as a relative target would be refused before the request reached the
  // extension. The test would then see an error answer for the wrong reason.
  const std::wstring target = Platform::FileNameFromBytes((m_tmp.path() / "out.txt").string());
  AnswerAs<CHVXResponseError>(Ask(CHVXReqGetFile(L"fs1", L"/a.txt", {}, target, 5)));
}

// ---- transfers and the log ----

TEST_F(PipeServerImplTest, AFileStreamSendsItsBeginThenTheBytesOnTheDataPipeThenTheFinalAnswer) {
  // 307200 bytes, enough that the transfer takes many reads and lost or reordered pieces have a
  // chance to show.
  const std::string content = FileContent(300 * 1024);
  EXPECT_CALL(*m_extension, GetFileStream(_, _)).WillOnce([&](const CHVXReqGetFileStream& request, CNamedPipeRW& pipe) {
    EXPECT_EQ(request.m_path, L"/docs/big.bin");
    pipe.Write(content.data(), content.size());
  });
  Start();

  // One client for the whole exchange: the begin answer names the data pipe, the bytes come over
  // that second pipe, and the final answer comes back on this first connection. The data must be
  // read before ReadResponse, since the final answer follows the last byte.
  CHVXPipeClient client(kPipeName, 0);
  const auto begin = AnswerAs<CHVXResGetFileStreamBegin>(
      client.Exchange(CHVXReqGetFileStream(L"fs1", L"/docs/big.bin", static_cast<std::int64_t>(content.size()))));
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->m_pipeName.rfind(L"\\\\.\\pipe\\HVXDataPipe", 0), 0u);
  const std::string received = IpcTest::ReadDataPipe(begin->m_pipeName);
  // A plain comparison instead of EXPECT_EQ, so that a failure prints the received size and not
  // hundreds of kilobytes of text.
  EXPECT_TRUE(received == content) << received.size();
  AnswerAs<CHVXResNoResult<GetFileMethod>>(client.ReadResponse());
}

// A download that writes its bytes into the writer it was made with.
class FakeDownload final : public Common::QuickOperation {
 public:
  FakeDownload(std::shared_ptr<Common::AsyncWrite> target, std::string content)
      : m_target(std::move(target)), m_content(std::move(content)) {}
  std::wstring GetDescription() const override { return L"fake download"; }

 private:
  void Run() override {
    // The buffer is the operation's own m_content, so the bytes stay valid while the write runs.
    m_target->SetBuffer(m_content.data(), static_cast<std::uint32_t>(m_content.size()));
    Common::RunSync(*m_target);
  }

  const std::shared_ptr<Common::AsyncWrite> m_target;
  const std::string m_content;
};

// Records what the observed transfers said of themselves.
class RecordingTransfers final : public Common::Observer::EventsHandler {
 public:
  void OnBegin(Common::Operation*, const boost::any& information) override {
    // The transfer may begin on a server thread while the test reads from its own, so both sides
    // take the lock and Begun hands out a copy.
    std::lock_guard lock(m_lock);
    // Throws boost::bad_any_cast when the transfer describes itself with another class, so the
    // test also fixes the class used for client downloads.
    begun.push_back(boost::any_cast<HVXClient::TransferInfo>(information));
  }
  void OnSuccess(Common::Operation*, const boost::any&) override {}
  void OnEnd(Common::Operation*, const boost::any&, const Common::Exception&) override {}

  std::vector<HVXClient::TransferInfo> Begun() {
    std::lock_guard lock(m_lock);
    return begun;
  }

 private:
  std::mutex m_lock;
  std::vector<HVXClient::TransferInfo> begun;
};

TEST_F(PipeServerImplTest, AVersionStreamDownloadsIntoTheDataPipeAsAnObservedTransfer) {
  const std::string content = FileContent(70 * 1024);
  // Every part of the date and time that is not zero has a different value, so parts swapped on
  // the way through the pipe would no longer match the expected version.
  const Common::DateTime version(Common::Date(2025, 3, 4), Common::Time(5, 6, 7, 0));
  const auto transfers = std::make_shared<RecordingTransfers>();
  ON_CALL(*m_extension, GetObserver()).WillByDefault(Return(Common::Observer::Create(transfers)));
  // The version must match exactly. The writer and the retry policy are made by the dispatcher, so
  // they match anything here; the action checks that the policy is there and passes the writer on
  // to the download.
  EXPECT_CALL(*m_extension, CreateGetFile(std::wstring(L"fs1"), std::wstring(L"/docs/v.txt"), _, version, _))
      .WillOnce([&](const std::wstring&, const std::wstring&, std::shared_ptr<Common::AsyncWrite> target,
                    const Common::DateTime&, std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> retry) {
        EXPECT_NE(retry, nullptr);
        return std::make_shared<FakeDownload>(std::move(target), content);
      });
  Start();

  CHVXPipeClient client(kPipeName, 0);
  const auto begin = AnswerAs<CHVXResGetFileStreamBegin>(client.Exchange(
      CHVXReqGetFileVersionStream(L"fs1", L"/docs/v.txt", version, static_cast<std::int64_t>(content.size()))));
  ASSERT_NE(begin, nullptr);
  const std::string received = IpcTest::ReadDataPipe(begin->m_pipeName);
  EXPECT_TRUE(received == content) << received.size();
  AnswerAs<CHVXResNoResult<GetFileMethod>>(client.ReadResponse());
  // Exactly one transfer was observed. Its size of 71680 comes from the client's request, because
  // the fake download says nothing about sizes.
  EXPECT_THAT(transfers->Begun(),
              ElementsAre(HVXClient::TransferInfo(0, L"/docs/v.txt", static_cast<std::int64_t>(content.size()))));
}

TEST_F(PipeServerImplTest, AStreamThatFailsBeforeAnyDataEndsWithTheErrorAnswer) {
  // Thrown when the extension is called, which is after the begin answer has gone out. The client
  // therefore still gets its data pipe and hears of the failure later.
  EXPECT_CALL(*m_extension, GetFileStream(_, _)).WillOnce(Throw(Common::ExAbort()));
  Start();

  CHVXPipeClient client(kPipeName, 0);
  const auto begin = AnswerAs<CHVXResGetFileStreamBegin>(client.Exchange(CHVXReqGetFileStream(L"fs1", L"/a", 5)));
  ASSERT_NE(begin, nullptr);
  {
    // The client has to connect even though no data will come: the extension is called only once
    // the data pipe has a client. The read then returns 0, the end of the connection, and the
    // reason follows on the first connection.
    CNamedPipeConnector data(begin->m_pipeName);
    char byte;
    EXPECT_EQ(data.Read(&byte, 1), 0u);
  }
  const std::wstring text = ErrorText(client.ReadResponse());
  EXPECT_EQ(text, ExceptionToUserText(Common::ExAbort()));
}

TEST_F(PipeServerImplTest, ADataPipeNobodyConnectsToIsGivenUpAfterTheClientTimeOut) {
  // Without a reader the extension must not be asked for the file at all.
  EXPECT_CALL(*m_extension, GetFileStream(_, _)).Times(0);
  Start({500ms, 5000ms});
  CHVXPipeClient client(kPipeName, 0);
  AnswerAs<CHVXResGetFileStreamBegin>(client.Exchange(CHVXReqGetFileStream(L"fs1", L"/a", 5)));
  // The final answer comes without the client ever opening the data pipe.
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResponseError>(client.ReadResponse()), nullptr);
}

TEST_F(PipeServerImplTest, AClientsLogEventIsLoggedUnderTheClientsName) {
  std::wstring issuerName;
  std::wstring issuerInformation;
  std::wstring text;
  EXPECT_CALL(*m_manager, LogEvent(_, _))
      .WillOnce([&](const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
        // Copies the strings, since the issuer and the event are references that need not outlive
        // the call.
        issuerName = issuer.GetName();
        issuerInformation = issuer.GetInformation();
        text = event.m_text;
      });
  Start();
  CHVXReqLogEvent::Event event(1, CHVXReqLogEvent::Event::Warning, L"", L"", L"the shell said so");
  AnswerAs<CHVXResLogEvent>(Ask(CHVXReqLogEvent(event, L"ShellExtension", L"explorer 1234")));
  EXPECT_EQ(issuerName, L"ShellExtension");
  EXPECT_EQ(issuerInformation, L"explorer 1234");
  EXPECT_EQ(text, L"the shell said so");
}

TEST_F(PipeServerImplTest, JobsStartOnTheirThreadsAndANewFileIsUploadedBeforeTheAnswer) {
  // The staging folder really exists and lies below the temporary folder, which is what the
  // dispatcher's path check asks for. A folder elsewhere would be refused and no job would start.
  const fs::path staging = TempFolder() / "drop-1";
  fs::create_directories(staging);
  TUploadData upload(0, L"fs1", L"/docs", L"Docs", false, {L"/home/u/a.txt"},
                     Platform::FileNameFromBytes(staging.string()), true);
  EXPECT_CALL(*m_jobs, StartUpload(upload, true, NotNull())).WillOnce(Return(true));
  TCopyMoveData copy(0, L"fs1", L"/a", L"fs2", L"/b", L"A", L"B", {}, TCopyMoveData::Move);
  // The same request is sent twice: the first start succeeds and gets an answer without a result,
  // the second returns false and ends in the error answer.
  EXPECT_CALL(*m_jobs, StartCopyMove(copy)).WillOnce(Return(true)).WillOnce(Return(false));
  Start();

  AnswerAs<CHVXResNoResult<UploadFiles>>(Ask(CHVXReqUploadFiles(upload)));
  AnswerAs<CHVXResNoResult<CopyMove>>(Ask(CHVXReqCopyMove(copy)));
  // A job that cannot start gets no answer of its own.
  EXPECT_NE(ErrorText(Ask(CHVXReqCopyMove(copy))).find(L"Unknown request"), std::wstring::npos);
}

// ---- what no row handles ----

TEST_F(PipeServerImplTest, ARequestOfAClassNoRowHandlesIsAnsweredUnknownRequest) {
  // Besides a request without a handler, the list holds a notice and an answer, which normally
  // travel from the manager to a client. Sent the wrong way they get the same error answer, so the
  // client is not left waiting.
  Start();
  for (const std::shared_ptr<CHVXRequestBase>& request : std::vector<std::shared_ptr<CHVXRequestBase>>{
           std::make_shared<CHVXReqGetOrganization>(L"42"), std::make_shared<CHVXReqNotifyRefresh>(),
           std::make_shared<CHVXResIsLogged>()}) {
    SCOPED_TRACE(typeid(*request).name());
    const std::wstring text = ErrorText(Ask(*request));
    EXPECT_NE(text.find(L"Unknown request"), std::wstring::npos) << Common::ToUtf8(text);
  }
}

TEST_F(PipeServerImplTest, WithoutTheExtensionItsRequestsAreAnsweredWithAnError) {
  m_extensionPresent = false;
  ON_CALL(*m_manager, IsLogged()).WillByDefault(Return(true));
  // Uploads and copies go to the job starter and not to the extension, yet without the extension
  // they must not start either.
  EXPECT_CALL(*m_jobs, StartUpload(_, _, _)).Times(0);
  EXPECT_CALL(*m_jobs, StartCopyMove(_)).Times(0);
  Start();
  const std::vector<std::shared_ptr<CHVXRequestBase>> requests = {
      std::make_shared<CHVXReqGetMirrorDir>(),
      std::make_shared<CHVXReqCanCreateFilespace>(),
      std::make_shared<CHVXReqDir>(L"fs1", L"/", 1),
      std::make_shared<CHVXReqDeleteFileSpace>(L"fs1"),
      std::make_shared<CHVXReqUploadFiles>(TUploadData(0, L"fs1", L"/", L"", false, {L"/home/u/a"}, L"", false)),
      std::make_shared<CHVXReqCopyMove>(
          TCopyMoveData(0, L"fs1", L"/a", L"fs1", L"/b", L"A", L"B", {}, TCopyMoveData::Copy)),
      std::make_shared<CHVXReqGetFileStream>(L"fs1", L"/a", 1),
  };
  // The stream request gets the error as its first answer, without a begin answer before it, so
  // Ask is enough here.
  for (const auto& request : requests) {
    SCOPED_TRACE(typeid(*request).name());
    EXPECT_NE(ErrorText(Ask(*request)).find(L"Unknown request"), std::wstring::npos);
  }
  // The manager's own rows still answer.
  AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
}

// ---- paths from clients ----

TEST_F(PipeServerImplTest, PathsThatLeaveTheirPlaceAreRefusedAndNothingIsTouched) {
  // A staging folder outside the temporary folder, with something in it that must survive.
  const fs::path outside = m_tmp.path() / "precious";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directories(TempFolder());
  const fs::path link = TempFolder() / "link";
  // By its text the link lies inside the temporary folder, but it leads to the outside folder. A
  // check that compared names without resolving links would accept it.
  fs::create_directory_symlink(outside, link);
  const std::wstring outsideText = Platform::FileNameFromBytes(outside.string());
  const std::wstring viaLink = Platform::FileNameFromBytes(link.string());
  const std::wstring climbing = GetTempFolder() + L"/../../precious";

  // Times(0) makes any call a failure, even on a NiceMock. The refusal has to come before the
  // extension, the jobs or the manager see the path, so an error answer alone does not satisfy the
  // test.
  EXPECT_CALL(*m_extension, MirrorFile(_, _)).Times(0);
  EXPECT_CALL(*m_extension, GetMirrorPath(_, _)).Times(0);
  EXPECT_CALL(*m_extension, GetCreateMirrorPath(_, _, _)).Times(0);
  EXPECT_CALL(*m_extension, GetFile(_)).Times(0);
  EXPECT_CALL(*m_extension, GetFileStream(_, _)).Times(0);
  EXPECT_CALL(*m_jobs, StartUpload(_, _, _)).Times(0);
  EXPECT_CALL(*m_manager, AddMirror(_, _)).Times(0);
  Start();

  // Only the files and the staging folder vary, so a refusal can be traced to one of them. An
  // empty staging folder is allowed, as the uploads in the next test show.
  const auto upload = [](std::vector<std::wstring> files, std::wstring staging) {
    return std::make_shared<CHVXReqUploadFiles>(
        TUploadData(0, L"fs1", L"/", L"", false, std::move(files), std::move(staging), false));
  };
  // Each case has one bad part and is otherwise well formed. The parts are checked separately: a
  // ".." counts in the filespace id and the file name as well as in the path, and a staging folder
  // must lie below the temporary folder, not be that folder itself.
  const std::vector<std::pair<std::string, std::shared_ptr<CHVXRequestBase>>> cases = {
      {"mirror path with ..", std::make_shared<CHVXReqFSpacePath<GetMirrorPath>>(L"fs1", L"/a/../../other")},
      {"mirror path with .", std::make_shared<CHVXReqFSpacePath<GetMirrorPath>>(L"fs1", L"/a/./b")},
      {"relative mirror path", std::make_shared<CHVXReqFSpacePath<MirrorFile>>(L"fs1", L"a/b")},
      {"filespace id with ..", std::make_shared<CHVXReqFSpacePath<MirrorFile>>(L"..", L"/a")},
      {"placeholder with ..", std::make_shared<CHVXReqGetCreateMirrorPath>(L"fs1", L"/..", 0)},
      {"stream with ..", std::make_shared<CHVXReqGetFileStream>(L"fs1/..", L"/x", 1)},
      {"temp file name with ..", std::make_shared<CHVXReqFSpacePathPath<GetTempFilePath>>(L"fs1", L"/a", L"..")},
      {"relative download target", std::make_shared<CHVXReqGetFile>(L"fs1", L"/a", Common::DateTime(), L"out.txt", 1)},
      {"download target with ..",
       std::make_shared<CHVXReqGetFile>(L"fs1", L"/a", Common::DateTime(), GetTempFolder() + L"/../x", 1)},
      {"relative mirror folder", std::make_shared<CHVXReqAddMirror>(L"Documents", 1)},
      {"staging folder outside", upload({L"/home/u/a"}, outsideText)},
      {"staging folder through a link", upload({L"/home/u/a"}, viaLink)},
      {"staging folder climbing out", upload({L"/home/u/a"}, climbing)},
      {"staging folder is the temp folder", upload({L"/home/u/a"}, GetTempFolder())},
      {"relative upload file", upload({L"a.txt"}, L"")},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const auto refused = std::dynamic_pointer_cast<CHVXResponseError>(Ask(*request));
    ASSERT_NE(refused, nullptr);
    // The text names the path and says what is wrong with it; it is no internal error.
    EXPECT_EQ(refused->m_message.find(L"internal error"), std::wstring::npos) << Common::ToUtf8(refused->m_message);
  }
  // The refused uploads named this folder directly and through the link, and neither may have
  // emptied it.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_FALSE(fs::exists(m_tmp.path() / "out.txt"));
}

// A move deletes each local file once it is uploaded: only files inside the user's own folders (the home
// folder, the user's temporary folder) may be moved; any readable file may be copied.
TEST_F(PipeServerImplTest, AMoveTakesOnlyFilesOfTheUsersOwnFolders) {
  const fs::path home = m_tmp.path() / "home";
  const fs::path elsewhere = m_tmp.path() / "elsewhere";
  fs::create_directories(home / "docs");
  fs::create_directories(elsewhere);
  std::ofstream(home / "docs" / "a.txt") << "a";
  std::ofstream(elsewhere / "b.txt") << "b";
  fs::create_directory_symlink(elsewhere, home / "link");
  fs::create_directories(TempFolder());
  std::ofstream(TempFolder() / "c.txt") << "c";
  // Set before Start, so the server sees this folder as the user's home from its first request on.
  // The folder "elsewhere" lies beside it, outside both places from which a move is allowed.
  const TestSupport::ScopedEnv homeEnv("HOME", home.string());
  const auto text = [](const fs::path& path) { return Platform::FileNameFromBytes(path.string()); };
  const auto upload = [](bool move, const std::wstring& file) {
    return TUploadData(0, L"fs1", L"/", L"", move, {file}, L"", false);
  };
  // Every job that is asked for starts, so an error answer below can only come from the check of
  // the path.
  EXPECT_CALL(*m_jobs, StartUpload(_, _, _)).WillRepeatedly(Return(true));
  Start();

  // The copy and the move of the same file b.txt show that the rule depends on the move flag. The
  // link case has a name inside the home folder but resolves to elsewhere/b.txt, and the home
  // folder itself does not count as being inside it.
  const struct {
    const char* name;
    bool move;
    std::wstring file;
    bool started;
  } cases[] = {
      {"move from the home folder", true, text(home / "docs" / "a.txt"), true},
      {"move from the temporary folder", true, text(TempFolder() / "c.txt"), true},
      {"copy from elsewhere", false, text(elsewhere / "b.txt"), true},
      {"move from elsewhere", true, text(elsewhere / "b.txt"), false},
      {"move through a link out of the home folder", true, text(home / "link" / "b.txt"), false},
      {"move of the home folder itself", true, text(home), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<CHVXRequestBase> answer = Ask(CHVXReqUploadFiles(upload(c.move, c.file)));
    EXPECT_EQ(std::dynamic_pointer_cast<CHVXResNoResult<UploadFiles>>(answer) != nullptr, c.started)
        << Common::ToUtf8(ErrorText(answer));
  }
  EXPECT_TRUE(fs::exists(elsewhere / "b.txt"));
}

// ---- clients of another user ----

class PipeServerImplOtherUserTest : public PipeServerImplTest {
 protected:
  // GTEST_SKIP returns before the base class has set anything up, but gtest still calls TearDown.
  // That works because m_run is not valid and m_logSet is still false.
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to run the client as another user";
    }
    PipeServerImplTest::SetUp();
    m_previousLog = SetNamedPipeLog([this](const std::wstring& line) {
      // The lines arrive from the server's threads while the test counts them.
      std::lock_guard lock(m_refusedLock);
      m_refused.push_back(line);
    });
    m_logSet = true;
  }
  void TearDown() override {
    // First ends the server, then puts the previous log back. The log function uses this object,
    // so it must not be dropped while a server thread can still call it, nor stay installed after
    // the test.
    PipeServerImplTest::TearDown();
    if (m_logSet) {
      // Skipped unless SetUp got as far as replacing the log; otherwise m_previousLog is empty and
      // would overwrite the real one.
      SetNamedPipeLog(m_previousLog);
    }
  }

  // What the other user's raw client reports of a connection to the socket of `pipeName`.
  std::string ConnectAsAnotherUser(const std::wstring& pipeName) {
    std::wstring path;
    EXPECT_EQ(Platform::GetPipeSocketPath(pipeName, path), 0u);
    // A client made in this process would connect as this user, so a separate program makes the
    // connection. It reports in text what it saw, "closed" and a line break when the server hung
    // up.
    return IpcTest::RawConnectAsAnotherUser(m_root, HVX_PIPE_PROBE_PATH, Common::ToUtf8(path));
  }
  std::size_t RefusedCount() {
    std::lock_guard lock(m_refusedLock);
    return m_refused.size();
  }
  // The server closes a refused client's socket before it logs the refusal: the log line may come a little
  // after the client saw its connection closed.
  TestSupport::WaitResult RefusalLogged() {
    // Waits for exactly one refusal; a second logged line would make the wait fail too.
    return TestSupport::Eventually([this] { return RefusedCount() == 1u; });
  }

  std::function<void(const std::wstring&)> m_previousLog;
  bool m_logSet = false;
  std::mutex m_refusedLock;
  std::vector<std::wstring> m_refused;
};

TEST_F(PipeServerImplOtherUserTest, TheManagerPipeRefusesAClientOfAnotherUser) {
  // One call for two connections: the refused client must not reach the manager, and the request
  // that follows shows that the server goes on serving after a refusal.
  EXPECT_CALL(*m_manager, IsLogged()).Times(1).WillOnce(Return(true));
  Start();
  EXPECT_EQ(ConnectAsAnotherUser(kPipeName), "closed\n");
  EXPECT_TRUE(RefusalLogged());
  // The user's own client is served.
  AnswerAs<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
}

TEST_F(PipeServerImplOtherUserTest, ADataPipeRefusesAClientOfAnotherUser) {
  const std::string content = FileContent(5000);
  EXPECT_CALL(*m_extension, GetFileStream(_, _)).WillOnce([&](const CHVXReqGetFileStream&, CNamedPipeRW& pipe) {
    pipe.Write(content.data(), content.size());
  });
  Start({20000ms, 5000ms});  // time enough to start the other user's client
  CHVXPipeClient client(kPipeName, 0);
  const auto begin = AnswerAs<CHVXResGetFileStreamBegin>(client.Exchange(CHVXReqGetFileStream(L"fs1", L"/a", 5000)));
  ASSERT_NE(begin, nullptr);
  // The refused connection comes first on purpose. It must not use up the data pipe: the server
  // has to keep waiting, and the client that connects next still gets the whole content.
  EXPECT_EQ(ConnectAsAnotherUser(begin->m_pipeName), "closed\n");
  EXPECT_TRUE(RefusalLogged());
  // The bytes go to the user's own client only.
  CNamedPipeConnector data(begin->m_pipeName);
  std::string received(content.size(), '\0');
  // Reads until all 5000 bytes are there, since a single read may return fewer.
  EXPECT_TRUE(data.ReadFull(received.data(), received.size()));
  EXPECT_TRUE(received == content);
  AnswerAs<CHVXResNoResult<GetFileMethod>>(client.ReadResponse());
}

}  // namespace
