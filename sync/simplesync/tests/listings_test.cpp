// Cache folders that follow their remote folders: listings, placeholders, folders and removals, and the
// cache entries of single remote items.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "ServiceCacheSupport.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/StopsFirst.h"
#include "sync/simplesync/Listings.h"
#include "sync/simplesync/UploadListFile.h"
#include "testing/support/ExpectThrows.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using Answer = FakeCacheService::Answer;
using Platform::Testing::FileCall;
using Platform::Testing::PathMatch;
using Platform::Testing::ScopedFileFaultsForTest;

class ListingTest : public ServiceCacheTest {
 protected:
  std::vector<DirEntry> List(const std::wstring& folder, bool listingOnly = false) {
    std::vector<DirEntry> result;
    m_engine->Dir(kFs, folder, result, listingOnly, nullptr);
    // The entry steps run with the listing; their retries later.
    Cycle();
    return result;
  }
  std::set<std::string> Names(const std::string& relative) const {
    std::set<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(Bytes(relative), missing)) {
      names.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    return names;
  }
  bool IsPlaceholder(const std::string& relative) {
    return fs::is_regular_file(Bytes(relative)) && fs::file_size(Bytes(relative)) == 0 &&
           TimeOf(relative) == kPlaceholderTime;
  }
};

TEST_F(ListingTest, AListedFolderGetsPlaceholdersAndFoldersAndLosesWhatTheServiceLacks) {
  const std::vector<DirEntry> remote = {FolderEntry(L"Sub"), FileEntry(L"new.txt", kRemoteTime),
                                        FileEntry(L"Cached.TXT", kRemoteTime),
                                        FileEntry(L"\U0001F600.txt", kRemoteTime)};
  m_service->SetListing(L"/docs/", remote);
  // Edits the service refused at start: pending.
  m_service->Set(L"putfile /docs/unsent.txt", Answer::Failure(ServiceError("USER_HAS_NO_AUTHORITY_TO_RESOURCE", 403)));
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kFs, L"/docs/unsent.txt")}));
  WriteCached("/docs/cached.txt", "downloaded before");
  WriteCached("/docs/stale.txt", "gone remotely");
  WriteCached("/docs/unsent.txt", "edits not uploaded");
  WriteCached("/docs/Old/inner.txt", "gone remotely");
  StartCache();
  // The clean-up at start keeps only the listed file.
  WriteCached("/docs/cached.txt", "downloaded before");
  WriteCached("/docs/stale.txt", "gone remotely");
  WriteCached("/docs/Old/inner.txt", "gone remotely");

  EXPECT_EQ(List(L"/docs"), remote);
  EXPECT_EQ(Names(InCache("/docs")),
            (std::set<std::string>{"Sub/", "new.txt", "cached.txt", "\xF0\x9F\x98\x80.txt", "unsent.txt"}));
  EXPECT_TRUE(IsPlaceholder(InCache("/docs/new.txt")));
  EXPECT_TRUE(IsPlaceholder(InCache("/docs/\xF0\x9F\x98\x80.txt")));
  // A copy under another case of the name is the remote file's copy.
  EXPECT_EQ(ReadBytes(InCache("/docs/cached.txt")), "downloaded before");
  // A file the cache still has to upload stays.
  EXPECT_EQ(ReadBytes(InCache("/docs/unsent.txt")), "edits not uploaded");
  EXPECT_EQ(m_service->Calls(), (std::vector<std::string>{"putfile fs /docs/unsent.txt", "dir fs /docs/"}));
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventUploadFailed}));

  // Listing again changes nothing.
  EXPECT_EQ(List(L"/docs/"), remote);
  EXPECT_EQ(Names(InCache("/docs")),
            (std::set<std::string>{"Sub/", "new.txt", "cached.txt", "\xF0\x9F\x98\x80.txt", "unsent.txt"}));
}

TEST_F(ListingTest, AListingOnlyOrAFailedListingLeavesTheCacheAlone) {
  m_service->SetListing(L"/docs/", {FileEntry(L"new.txt", kRemoteTime)});
  StartCache();
  WriteCached("/docs/stale.txt", "gone remotely");
  EXPECT_EQ(List(L"/docs/", true).size(), 1u);
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"stale.txt"}));

  m_service->Set(L"dir /docs/", Answer::Failure(ServiceError("FILE_DOES_NOT_EXIST")));
  TestSupport::ExpectThrows<HVXClient::ExAPIFailure>(
      [&] { List(L"/docs/"); },
      [](const HVXClient::ExAPIFailure& e) { EXPECT_EQ(e.GetErrorId(), "FILE_DOES_NOT_EXIST"); });
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"stale.txt"}));
  EXPECT_TRUE(m_events.Events().empty());
}

TEST_F(ListingTest, ASecondListingOfAFolderRestartsItAndBothCallersGetItsResult) {
  m_service->Set(L"dir /docs/", Answer::Held());
  StartCache();
  auto first = std::async(std::launch::async, [&] { return List(L"/docs/"); });
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("dir") == 1; }));
  m_service->SetListing(L"/docs/", {FileEntry(L"b.txt", kRemoteTime)});
  const std::vector<DirEntry> second = List(L"/docs/");
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(first.get(), second);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].entryName, L"b.txt");
}

// A large folder is answered as soon as the service's entries are there; its cache folder is made a batch
// at a time, and a request that comes meanwhile is answered between two batches, long before the last.
// A later listing of the folder finds its cache folder complete.
TEST_F(ListingTest, ALargeFolderIsAnsweredFirstAndOtherRequestsAreServedWhileItsCacheFolderIsMade) {
  constexpr std::size_t kEntries = 4 * ActionDir::kEntriesPerTurn;
  std::vector<DirEntry> large;
  for (std::size_t i = 0; i < kEntries; ++i) {
    large.push_back(FileEntry(L"file-" + std::to_wstring(i) + L".txt", kRemoteTime));
  }
  large.push_back(FolderEntry(L"sub"));
  m_service->SetListing(L"/large/", large);
  m_service->SetListing(L"/small/", {FileEntry(L"one.txt", kRemoteTime)});
  StartCache();
  std::vector<DirEntry> answer;
  m_engine->Dir(kFs, L"/large/", answer, false, nullptr);
  EXPECT_EQ(answer, large);
  std::vector<DirEntry> other;
  m_engine->Dir(kFs, L"/small/", other, false, nullptr);
  EXPECT_EQ(other.size(), 1u);
  EXPECT_LT(Names(InCache("/large")).size(), large.size()) << "the other request waited for the whole folder";

  ASSERT_TRUE(WaitUntil([&] { return Names(InCache("/large")).size() == large.size(); }));
  EXPECT_TRUE(IsPlaceholder(InCache("/large/file-0.txt")));
  EXPECT_TRUE(IsPlaceholder(InCache("/large/file-" + std::to_string(kEntries - 1) + ".txt")));
  EXPECT_EQ(List(L"/large").size(), large.size());
  EXPECT_EQ(Names(InCache("/large")).size(), large.size());
}

// The cache folder's work waits a while after the answer, which travels to the person who asked meanwhile;
// then the folder follows the listing as always. A newer listing of the folder that came meanwhile does the
// work instead: the older listing's entries are not made.
TEST_F(ListingTest, ACacheFolderIsMadeOnlyAWhileAfterItsListingWasAnswered) {
  std::vector<DirEntry> remote;
  for (std::size_t i = 0; i < 2 * ActionDir::kEntriesPerTurn; ++i) {
    remote.push_back(FileEntry(L"file-" + std::to_wstring(i) + L".txt", kRemoteTime));
  }
  m_service->SetListing(L"/docs/", remote);
  Settings settings = ShortRetries();
  settings.listingMirrorDelay = 1500;
  StartCache(settings);
  WriteCached("/docs/stale.txt", "gone remotely");
  EXPECT_EQ(List(L"/docs/"), remote);
  for (int turn = 0; turn < 4; ++turn) Cycle();
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"stale.txt"})) << "the work ran beside the answer";
  ASSERT_TRUE(WaitUntil([&] { return Names(InCache("/docs")).size() == remote.size(); }));
  EXPECT_FALSE(fs::exists(Bytes(InCache("/docs/stale.txt"))));
  EXPECT_TRUE(IsPlaceholder(InCache("/docs/file-0.txt")));

  m_service->SetListing(L"/later/", {FileEntry(L"old.txt", kRemoteTime)});
  EXPECT_EQ(List(L"/later/").size(), 1u);
  m_service->SetListing(L"/later/", {FileEntry(L"new.txt", kRemoteTime)});
  EXPECT_EQ(List(L"/later/").size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return Names(InCache("/later")) == std::set<std::string>{"new.txt"}; }));
  // Both delays have passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * settings.listingMirrorDelay));
  Cycle();
  EXPECT_EQ(Names(InCache("/later")), std::set<std::string>{"new.txt"});
}

// While another folder's listing waits for the service, a large folder's cache work waits with it: the answer
// the person waits for is read without it. It goes on once that listing is answered.
TEST_F(ListingTest, ACacheFolderIsMadeOnlyWhileNoOtherListingWaitsForTheService) {
  constexpr std::size_t kEntries = 4 * ActionDir::kEntriesPerTurn;
  std::vector<DirEntry> large;
  for (std::size_t i = 0; i < kEntries; ++i) {
    large.push_back(FileEntry(L"file-" + std::to_wstring(i) + L".txt", kRemoteTime));
  }
  m_service->SetListing(L"/large/", large);
  m_service->Set(L"dir /other/", Answer::Held());
  StartCache();
  std::vector<DirEntry> answer;
  m_engine->Dir(kFs, L"/large/", answer, false, nullptr);
  ASSERT_EQ(answer.size(), large.size());
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<DirEntry> other;
    m_engine->Dir(kFs, L"/other/", other, false, nullptr);
    return other;
  });
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("dir") == 2; }));
  // The batches queued before the other listing came have run; no later one runs while it waits.
  Cycle();
  const std::size_t made = Names(InCache("/large")).size();
  for (int turn = 0; turn < 4; ++turn) Cycle();
  EXPECT_EQ(Names(InCache("/large")).size(), made);
  EXPECT_LT(made, large.size());

  m_service->SetListing(L"/other/", {FileEntry(L"one.txt", kRemoteTime)});
  EXPECT_EQ(List(L"/other/").size(), 1u);
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(waiting.get().size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return Names(InCache("/large")).size() == large.size(); }));
  EXPECT_TRUE(IsPlaceholder(InCache("/large/file-" + std::to_string(kEntries - 1) + ".txt")));
}

// Names the cache must not take from the service: they would name other places, or none.
TEST_F(ListingTest, NamesThatAreNoPlainNamesAreLeftOut) {
  m_service->SetListing(L"/docs/",
                        {FileEntry(L"..", kRemoteTime), FolderEntry(L"."), FileEntry(L"a/b.txt", kRemoteTime),
                         FileEntry(L"", kRemoteTime), FileEntry(std::wstring(L"x\0y", 3), kRemoteTime),
                         FileEntry(L"ok.txt", kRemoteTime)});
  StartCache();
  fs::create_directories(Bytes(InCache("/docs")));
  EXPECT_EQ(List(L"/docs/").size(), 6u);
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"ok.txt"}));
  EXPECT_EQ(Names(InCache("")), (std::set<std::string>{"docs/"}));
}

TEST_F(ListingTest, ARemoteFolderWhereACachedFileStoodReplacesIt) {
  m_service->SetListing(L"/docs/", {FolderEntry(L"plan")});
  StartCache();
  WriteCached("/docs/plan", "an old download");
  List(L"/docs/");
  EXPECT_TRUE(fs::is_directory(Bytes(InCache("/docs/plan"))));
  EXPECT_TRUE(m_events.Events().empty());
}

// The file holds edits the service has not got: it is moved aside under a conflict name, kept for upload,
// and a warning tells where.
TEST_F(ListingTest, ARemoteFolderWhereAFileWithUnsentEditsStandsMovesTheFileAside) {
  m_service->SetListing(L"/docs/", {FolderEntry(L"plan")});
  m_service->Set(L"putfile /docs/plan", Answer::Failure(ServiceError("INVALID_OPERATION_FILE_IS_LOCKED", 409)));
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kFs, L"/docs/plan")}));
  WriteCached("/docs/plan", "edits not uploaded");
  WriteCached("/docs/plan (Sync Conflict)", "someone else's");
  StartCache();
  // The start cleaned away the other file; make it stand in the way again.
  WriteCached("/docs/plan (Sync Conflict)", "in the way");
  List(L"/docs/");
  EXPECT_TRUE(fs::is_directory(Bytes(InCache("/docs/plan"))));
  EXPECT_EQ(ReadBytes(InCache("/docs/plan (Sync Conflict 1)")), "edits not uploaded");
  // The file in the way was a cached file the service does not have.
  EXPECT_FALSE(Exists(InCache("/docs/plan (Sync Conflict)")));
  ASSERT_EQ(m_events.Events().size(), 2u);
  EXPECT_EQ(m_events.Events()[0].m_code, SimpleSync::kEventUploadFailed);
  const CHVXReqLogEvent::Event event = m_events.Events()[1];
  EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Warning);
  EXPECT_EQ(event.m_path, Path(InCache("/docs/plan")));
  EXPECT_EQ(event.m_path2, Path(InCache("/docs/plan (Sync Conflict 1)")));
  // Kept through a restart, which cleans everything else away.
  StartCache();
  EXPECT_EQ(ReadBytes(InCache("/docs/plan (Sync Conflict 1)")), "edits not uploaded");
}

TEST_F(ListingTest, AFolderHoldingAFileWithUnsentEditsIsNotRemoved) {
  m_service->SetListing(L"/docs/", {});
  m_service->Set(L"putfile /docs/Old/deep/unsent.txt", Answer::Held());
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kFs, L"/docs/Old/deep/unsent.txt")}));
  WriteCached("/docs/Old/deep/unsent.txt", "edits not uploaded");
  StartCache();
  WriteCached("/docs/Gone/cached.txt", "downloaded before");
  List(L"/docs/");
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"Old/"}));
  EXPECT_EQ(ReadBytes(InCache("/docs/Old/deep/unsent.txt")), "edits not uploaded");
}

// The folder's one reading found no entry at the name, so its placeholder is made without a look; an entry
// that came there meanwhile makes the making fail (it never replaces), and the next round looks at the name.
TEST_F(ListingTest, AnEntryThatCameAfterTheFoldersReadingIsLookedAtBeforeItsPlaceholderIsMade) {
  ScopedFileFaultsForTest faults;  // installed while no worker runs
  const Platform::Testing::StopsFirst stopsFirst(m_engine, &faults);
  m_service->SetListing(L"/docs/", {FileEntry(L"late.txt", kRemoteTime), FileEntry(L"plain.txt", kRemoteTime)});
  StartCache();
  faults.Fail(FileCall::Move, Path(InCache("/docs/late.txt")), Platform::kErrorAlreadyExists, EEXIST, 1);
  EXPECT_EQ(List(L"/docs/").size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return IsPlaceholder(InCache("/docs/late.txt")); }));
  EXPECT_EQ(faults.CountCalls(FileCall::Move, Path(InCache("/docs/late.txt"))), 2);
  EXPECT_TRUE(IsPlaceholder(InCache("/docs/plain.txt")));
  // No temporary file is left beside them.
  EXPECT_EQ(Names(InCache("/docs")), (std::set<std::string>{"late.txt", "plain.txt"}));
  faults.Clear();
  StopEngine();
}

TEST_F(ListingTest, SingleEntriesAreMadeOnRequestAndRetriedWhileInTheWay) {
  ScopedFileFaultsForTest faults;  // installed while no worker runs
  const Platform::Testing::StopsFirst stopsFirst(m_engine, &faults);
  StartCache();
  m_engine->CreateMirrorStub(kFs, L"/a/b/file.txt", CreateMirrorStubReq::kPlaceholderFile, nullptr);
  m_engine->CreateMirrorStub(kFs, L"/a/c/", CreateMirrorStubReq::kFolder, nullptr);
  m_engine->CreateMirrorStub(kFs, L"/a/other", 7, nullptr);
  Cycle();
  EXPECT_TRUE(IsPlaceholder(InCache("/a/b/file.txt")));
  EXPECT_EQ(Names(InCache("/a")), (std::set<std::string>{"b/", "c/"}));
  EXPECT_EQ(Names(InCache("/a/b")), (std::set<std::string>{"file.txt"}));

  // A file in use where a folder belongs: tried again until it can be moved aside.
  WriteCached("/a/busy", "in use");
  faults.Fail(FileCall::Move, Path(InCache("/a/busy")), Platform::kErrorSharingViolation, EBUSY, 2);
  m_engine->CreateMirrorStub(kFs, L"/a/busy", CreateMirrorStubReq::kFolder, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(Bytes(InCache("/a/busy"))); }));
  EXPECT_EQ(faults.CountCalls(FileCall::Move, Path(InCache("/a/busy"))), 3);

  // A new step for the key ends the retries of the old one.
  WriteCached("/a/held", "in use");
  faults.Fail(FileCall::Move, Path(InCache("/a/held")), Platform::kErrorSharingViolation, EBUSY);
  m_engine->CreateMirrorStub(kFs, L"/a/held", CreateMirrorStubReq::kFolder, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return faults.CountCalls(FileCall::Move, Path(InCache("/a/held"))) >= 3; }));
  m_engine->CreateMirrorStub(kFs, L"/a/held", CreateMirrorStubReq::kPlaceholderFile, nullptr);
  Cycle();
  const int tries = faults.CountCalls(FileCall::Move, Path(InCache("/a/held")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Cycle();
  EXPECT_EQ(faults.CountCalls(FileCall::Move, Path(InCache("/a/held"))), tries);
  EXPECT_EQ(ReadBytes(InCache("/a/held")), "in use");
  faults.Clear();
  StopEngine();
}

}  // namespace
}  // namespace SimpleSync::Testing
