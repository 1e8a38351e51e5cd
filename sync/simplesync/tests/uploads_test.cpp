// Uploads of changed cached files: the watch of the cache root, the quiet time, the upload slots, missing
// remote folders, retries, and uploads the service refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ServiceCacheSupport.h"
#include "sync/simplesync/UploadListFile.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using Answer = FakeCacheService::Answer;
using namespace std::chrono_literals;

class UploadTest : public ServiceCacheTest {
 protected:
  UploadTest() { m_watched = true; }
  static Settings Quick() {
    Settings settings = ShortRetries();
    settings.uploadDelay = 300;
    settings.transientRetryDelay = 100;
    return settings;
  }
  // Starts the cache with the folders the tests write into; the watch takes a moment to watch a new
  // folder, and a file written into it before that is not seen.
  void StartWatched(Settings settings = Quick()) {
    StartCache(settings);
    fs::create_directories(Bytes(InCache("/doc")));
    fs::create_directories(Bytes(InCache("/a/b")));
    std::this_thread::sleep_for(500ms);
    Cycle();
  }
  std::vector<std::string> Of(const std::string& method) const {
    std::vector<std::string> calls;
    for (const std::string& call : m_service->Calls()) {
      if (call.rfind(method + " ", 0) == 0) calls.push_back(call);
    }
    return calls;
  }
  bool Pending(const std::wstring& path) {
    bool pending = false;
    OnWorker([&] {
      const auto state = m_engine->FindFileState(FileKey(kFs, path));
      pending = state && state->pending;
    });
    return pending;
  }
};

TEST_F(UploadTest, TwoSavesWithinTheQuietTimeGiveOneUploadOfTheLastAfterIt) {
  StartWatched();
  WriteCached("/doc/a.txt", "first");
  std::this_thread::sleep_for(100ms);
  WriteCached("/doc/a.txt", "second");
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - saved, 250ms);
  std::this_thread::sleep_for(700ms);
  Cycle();
  ASSERT_EQ(m_service->Uploads().size(), 1u);
  EXPECT_EQ(m_service->Uploads()[0].path, "/doc/a.txt");
  EXPECT_EQ(m_service->Uploads()[0].bytes, "second");
  EXPECT_EQ(m_service->Uploads()[0].modifyTime, TimeOf(InCache("/doc/a.txt")));
  ASSERT_TRUE(WaitUntil([&] { return !m_events.Events().empty(); }));
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventUploaded}));
  EXPECT_EQ(m_events.Events()[0].m_path, L"fs/doc/a.txt");
}

TEST_F(UploadTest, TheCachesOwnWritesStartNoUpload) {
  m_service->SetListing(L"/doc/", {FileEntry(L"a.txt", kRemoteTime), FolderEntry(L"sub")});
  m_service->SetListing(L"/doc/b.txt", {FileEntry(L"b.txt", kRemoteTime)});
  m_service->SetFile(L"/doc/b.txt", "downloaded");
  // A placeholder left by an earlier run, there before the cache starts: written while the cache watches, a
  // loaded machine could let the quiet time pass between the write and the placeholder's time, and the write
  // would rightly be the user's edit.
  WriteCached("/doc/b.txt", "an older copy");
  SetTime(InCache("/doc/b.txt"), kPlaceholderTime);
  StartWatched();
  std::this_thread::sleep_for(700ms);
  Cycle();
  m_service->FinishHeld();
  const std::size_t before = m_service->Count("putfile");
  std::vector<DirEntry> listing;
  m_engine->Dir(kFs, L"/doc/", listing, false, nullptr);
  m_engine->CreateMirrorStub(kFs, L"/doc/c.txt", CreateMirrorStubReq::kPlaceholderFile, nullptr);
  m_engine->MirrorFile(kFs, L"/doc/b.txt", nullptr, false);
  EXPECT_EQ(ReadBytes(InCache("/doc/b.txt")), "downloaded");
  std::this_thread::sleep_for(800ms);
  Cycle();
  EXPECT_EQ(m_service->Count("putfile"), before);
  // A change made afterwards is the user's.
  WriteCached("/doc/b.txt", "edited");
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == before + 1; }));
}

// The shell takes the execute bits off a copy it opens; on a loaded machine that comes past the quiet time
// after the cache's rename. Sent back, the unchanged copy would bring a file moved away on the service back
// to its old place, and a placeholder would empty the service's file.
TEST_F(UploadTest, AModeChangeOfACopyOrPlaceholderTheCachePutInPlaceSendsNothing) {
  m_service->SetListing(L"/doc/b.txt", {FileEntry(L"b.txt", kRemoteTime)});
  m_service->SetFile(L"/doc/b.txt", "downloaded");
  StartWatched();
  m_engine->MirrorFile(kFs, L"/doc/b.txt", nullptr, false);
  m_engine->CreateMirrorStub(kFs, L"/doc/c.txt", CreateMirrorStubReq::kPlaceholderFile, nullptr);
  ASSERT_EQ(ReadBytes(InCache("/doc/b.txt")), "downloaded");
  ASSERT_TRUE(fs::exists(Bytes(InCache("/doc/c.txt"))));
  std::this_thread::sleep_for(500ms);
  Cycle();
  const std::size_t before = m_service->Count("putfile");
  for (const char* path : {"/doc/b.txt", "/doc/c.txt"}) {
    fs::permissions(Bytes(InCache(path)), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
  }
  std::this_thread::sleep_for(800ms);
  Cycle();
  EXPECT_EQ(m_service->Count("putfile"), before) << ::testing::PrintToString(m_service->Calls());
  // An edit afterwards is the user's, and goes up.
  WriteCached("/doc/b.txt", "edited");
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == before + 1; }));
  EXPECT_EQ(m_service->Uploads().back().bytes, "edited");
}

TEST_F(UploadTest, ATemporaryFileNameWaitsLongerAndHiddenFilesAreNotSent) {
  StartWatched();
  WriteCached("/doc/0123abCD.tmp", "temporary");
  WriteCached("/doc/.hidden", "hidden");
  WriteCached("/doc/plain.txt", "plain");
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == 1; }));
  std::this_thread::sleep_for(700ms);
  Cycle();
  EXPECT_EQ(Of("putfile"), (std::vector<std::string>{"putfile fs /doc/plain.txt"}));
}

TEST_F(UploadTest, AtMostFiveUploadsRunAndTheOthersFollowInTurn) {
  for (int i = 1; i <= 6; ++i) m_service->Set(L"putfile /doc/" + Common::ToWString(i) + L".txt", Answer::Held());
  StartWatched();
  for (int i = 1; i <= 6; ++i) WriteCached("/doc/" + std::to_string(i) + ".txt", "edit");
  ASSERT_TRUE(WaitUntil([&] { return m_service->CountHeld() == 5; }));
  std::this_thread::sleep_for(500ms);
  Cycle();
  EXPECT_EQ(m_service->Count("putfile"), 5u);
  EXPECT_TRUE(m_engine->IsUploading());
  m_service->FinishHeld();
  // The sixth upload is held once it has begun: finishing before that would leave it held for good.
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == 6 && m_service->CountHeld() == 1; }));
  m_service->FinishHeld();
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 6; }));
  Cycle();
  EXPECT_FALSE(m_engine->IsUploading());
}

TEST_F(UploadTest, MissingRemoteFoldersAreMadeOutermostFirstThenTheFileIsSent) {
  m_service->Queue(L"putfile /a/b/c.txt", Answer::Failure(ServiceError("WRONG_PATH", 404)));
  m_service->Queue(L"mkdir /a/b", Answer::Failure(ServiceError("WRONG_PATH", 404)));
  m_service->Queue(L"mkdir /a", Answer::Failure(ServiceError("FOLDER_ALREADY_EXIST", 409)));
  StartWatched();
  WriteCached("/a/b/c.txt", "deep");
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 1; }));
  std::vector<std::string> calls = m_service->Calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"putfile fs /a/b/c.txt", "mkdir fs /a/b", "mkdir fs /a", "mkdir fs /a/b",
                                             "putfile fs /a/b/c.txt"}));
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventUploaded}));
}

TEST_F(UploadTest, PassingFailuresAreTriedAgainAfterAPause) {
  const auto curl = [](int error) { return std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, error); };
  m_service->Queue(L"putfile /doc/a.txt", Answer::Failure(curl(7)));
  m_service->Queue(L"putfile /doc/a.txt", Answer::Failure(std::make_shared<HVXClient::ExTicketExpired>()));
  m_service->Queue(L"putfile /doc/a.txt", Answer::Failure(curl(28)));
  StartWatched();
  WriteCached("/doc/a.txt", "edit");
  ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 1; }));
  EXPECT_EQ(m_service->Count("putfile"), 4u);
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventUploaded}));
}

// The service keeps refusing the upload (the file is checked out by someone else): logged, and the file
// kept with its edits for the next start, which tries again.
TEST_F(UploadTest, ARefusedUploadIsLoggedAndKeptForTheNextStart) {
  for (const char* errorId : {"INVALID_OPERATION_FILE_IS_LOCKED", "USER_HAS_NO_AUTHORITY_TO_RESOURCE"}) {
    SCOPED_TRACE(errorId);
    m_service->Set(L"putfile /doc/a.txt", Answer::Failure(ServiceError(errorId, 409)));
    m_events.Clear();
    StartWatched();
    WriteCached("/doc/a.txt", "my edits");
    ASSERT_TRUE(WaitUntil([&] { return !m_events.Events().empty(); }));
    EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventUploadFailed}));
    EXPECT_EQ(m_events.Events()[0].m_level, CHVXReqLogEvent::Event::Error);
    EXPECT_EQ(m_events.Events()[0].m_path, L"fs/doc/a.txt");
    EXPECT_TRUE(Pending(L"/doc/a.txt"));
    // Later edits wait for the next start.
    const std::size_t tries = m_service->Count("putfile");
    WriteCached("/doc/a.txt", "more edits");
    std::this_thread::sleep_for(700ms);
    Cycle();
    EXPECT_EQ(m_service->Count("putfile"), tries);
    m_service->Set(L"putfile /doc/a.txt", Answer());
    StartCache(Quick());
    ASSERT_TRUE(WaitUntil([&] { return m_service->Count("putfile") == tries + 1; }));
    EXPECT_EQ(m_service->Uploads().back().bytes, "more edits");
    ASSERT_TRUE(WaitUntil([&] { return m_events.Events().size() == 2; }));
    Cycle();
    EXPECT_FALSE(Pending(L"/doc/a.txt"));
    StopEngine();
    fs::remove_all(Bytes("cache"));
  }
}

TEST_F(UploadTest, RemovingAFileWhoseUploadWaitsCancelsIt) {
  Settings settings = Quick();
  settings.uploadDelay = 600;
  StartWatched(settings);
  WriteCached("/doc/a.txt", "edit");
  std::this_thread::sleep_for(100ms);
  fs::remove(Bytes(InCache("/doc/a.txt")));
  std::this_thread::sleep_for(1000ms);
  Cycle();
  EXPECT_EQ(m_service->Count("putfile"), 0u);
}

}  // namespace
}  // namespace SimpleSync::Testing
