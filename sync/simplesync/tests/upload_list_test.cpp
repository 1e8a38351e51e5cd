// The upload list as the engine keeps it: written while uploads have not finished, read at the next start,
// and refused whole when it is damaged.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <filesystem>

#include "CacheTestSupport.h"
#include "common/File.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/StopsFirst.h"
#include "sync/simplesync/UploadListFile.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using Platform::Testing::FileCall;
using Platform::Testing::ScopedFileFaultsForTest;

// One entry, "7" and "/a.txt": the count, then each text after its length in bytes. The size is
// given because the bytes contain zeros.
const std::string kOneEntry(
    "\x01\x00\x00\x00"
    "\x02\x00\x00\x00"
    "\x37\x00"
    "\x0C\x00\x00\x00"
    "\x2F\x00\x61\x00\x2E\x00\x74\x00\x78\x00\x74\x00",
    26);

// Unlike an engine started in SetUp, this one is started by each test, so that lists and cached
// files can be put in place before the start reads them.
class UploadListTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // Listed files get an upload that runs until the test ends it.
    m_script = [](ScriptedActions& actions) {
      actions.onListedUpload = [](SimpleSync& engine, const std::shared_ptr<FileState>& state) {
        state->upload = std::make_shared<FakeAction>(engine);
      };
    };
  }

  // Having an action in the upload field is what makes a file count as uploading. The fake one
  // does no work and stays until EndUpload.
  void StartUpload(const FileKey& key) {
    OnWorker([&] { m_engine->TakeFileState(key)->upload = std::make_shared<FakeAction>(*m_engine); });
  }
  void EndUpload(const FileKey& key) {
    OnWorker([&] {
      const std::shared_ptr<FileState> state = m_engine->FindFileState(key);
      ASSERT_NE(state, nullptr);
      // The upload goes first: a state that still holds one is not idle, and ForgetIfIdle would
      // keep it.
      state->upload.reset();
      m_engine->ForgetIfIdle(state);
    });
  }
  // Tells which files the engine took from the list at its start. The record begins anew with each
  // engine, so counts do not add up over restarts.
  std::vector<FileKey> ListedUploads() const {
    std::vector<FileKey> keys;
    for (const auto& call : m_actions->CallsOf("listed upload")) keys.push_back(call.key);
    return keys;
  }
};

TEST_F(UploadListTest, TheListHoldsTheUploadsThatHaveNotFinished) {
  StartEngine();
  // A pass with nothing to upload must not create a list.
  Cycle();
  EXPECT_FALSE(Exists("data/uploadlist"));
  EXPECT_FALSE(m_engine->IsUploading());

  StartUpload(FileKey(L"7", L"/a.txt"));
  Cycle();
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  // The list is written under the temporary name and then moved into place, so that name is gone
  // after a successful save.
  EXPECT_FALSE(Exists("data/uploadlist.tmp"));
  EXPECT_TRUE(m_engine->IsUploading());

  EndUpload(FileKey(L"7", L"/a.txt"));
  Cycle();
  // With no upload left the file is removed, not rewritten with a count of 0.
  EXPECT_FALSE(Exists("data/uploadlist"));
  EXPECT_FALSE(m_engine->IsUploading());
}

TEST_F(UploadListTest, AStopWithAnUploadRunningKeepsItAndTheRestartUploadsItAndCleansTheRest) {
  StartEngine();
  fs::create_directories(Bytes("cache/7/sub"));
  fs::create_directories(Bytes("cache/7/empty"));
  WriteBytes("cache/7/a.txt", "edit not uploaded");
  WriteBytes("cache/7/b.txt", "cached");
  WriteBytes("cache/7/sub/c.txt", "cached");
  StartUpload(FileKey(L"7", L"/a.txt"));
  // Stops while the upload is still held by its state. The list keeps the entry, the edited file
  // stays, and cached files without an upload are deleted together with the folders this leaves
  // empty.
  StopEngine();
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  EXPECT_EQ(ReadBytes("cache/7/a.txt"), "edit not uploaded");
  EXPECT_FALSE(Exists("cache/7/b.txt"));
  EXPECT_FALSE(Exists("cache/7/sub"));
  EXPECT_FALSE(Exists("cache/7/empty"));

  // Cached while the manager was away.
  fs::create_directories(Bytes("cache/7/later"));
  WriteBytes("cache/7/later/d.txt", "cached");
  WriteBytes("cache/8/e.txt", "cached");
  // The start cleans up as the stop does: what the list names is kept and handed to an upload, and
  // the rest of the cache goes.
  StartEngine();
  Cycle();
  ASSERT_EQ(ListedUploads().size(), 1u);
  EXPECT_TRUE(IsSameKey(ListedUploads()[0], FileKey(L"7", L"/a.txt")));
  EXPECT_EQ(ReadBytes("cache/7/a.txt"), "edit not uploaded");
  EXPECT_FALSE(Exists("cache/7/later"));
  // Nothing in filespace 8 is listed, so its whole folder disappears.
  EXPECT_FALSE(Exists("cache/8"));
  EXPECT_TRUE(m_engine->IsUploading());

  EndUpload(FileKey(L"7", L"/a.txt"));
  Cycle();
  EXPECT_FALSE(Exists("data/uploadlist"));
}

TEST_F(UploadListTest, AnUploadRefusedForLackOfRightsStaysListedAcrossRestarts) {
  StartEngine();
  fs::create_directories(Bytes("cache/7"));
  WriteBytes("cache/7/a.txt", "refused edit");
  // Pending without an upload action: the file must stay listed although nothing is uploading,
  // which is why IsUploading is false below.
  OnWorker([&] { m_engine->TakeFileState(FileKey(L"7", L"/a.txt"))->pending = true; });
  Cycle();
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  EXPECT_FALSE(m_engine->IsUploading());
  // Two rounds, because the second start reads a list that was saved by a restarted engine and not
  // by the one that first listed the file.
  for (int start = 0; start < 2; ++start) {
    StartEngine();
    Cycle();
    EXPECT_EQ(ListedUploads().size(), 1u);
    EXPECT_EQ(ReadBytes("cache/7/a.txt"), "refused edit");
    EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  }
}

TEST_F(UploadListTest, EntriesAreWrittenInKeyOrderWithTheirUtf16Texts) {
  StartEngine();
  StartUpload(FileKey(L"9", L"/z.txt"));
  StartUpload(FileKey(L"10", L"/\U0001F600/b.txt"));
  StartUpload(FileKey(L"9", L"/A.txt"));
  Cycle();
  // The order does not depend on when uploads began. Ids compare as text, so "10" comes before
  // "9", and within one filespace the paths are sorted, /A.txt before /z.txt.
  EXPECT_EQ(ReadBytes("data/uploadlist"), EncodeUploadList({FileKey(L"10", L"/\U0001F600/b.txt"),
                                                            FileKey(L"9", L"/A.txt"), FileKey(L"9", L"/z.txt")}));
  StopEngine();
  StartEngine();
  Cycle();
  EXPECT_EQ(ListedUploads().size(), 3u);
}

// Only the temporary file exists, as after an end between writing the list and moving it. The
// start must adopt it, or the edit would be taken for a plain cached file and deleted.
TEST_F(UploadListTest, ATemporaryListLeftAloneBecomesTheList) {
  WriteBytes("data/uploadlist.tmp", kOneEntry);
  fs::create_directories(Bytes("cache/7"));
  WriteBytes("cache/7/a.txt", "edit not uploaded");
  StartEngine();
  Cycle();
  ASSERT_EQ(ListedUploads().size(), 1u);
  EXPECT_EQ(ListedUploads()[0].path, L"/a.txt");
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  EXPECT_FALSE(Exists("data/uploadlist.tmp"));
  EXPECT_EQ(ReadBytes("cache/7/a.txt"), "edit not uploaded");
}

TEST_F(UploadListTest, DamagedListsAreRefusedWithAnErrorAndStartNoUpload) {
  const std::string id("\x02\x00\x00\x00\x37\x00", 6);
  struct Case {
    const char* what;
    std::string bytes;
    DWORD error;
  };
  // The truncated list has 23 of its 26 bytes. The odd length is 11 with exactly 11 bytes behind
  // it, so only the parity is wrong. The last two cases promise far more entries or bytes than
  // follow.
  const Case cases[] = {
      {"truncated", kOneEntry.substr(0, kOneEntry.size() - 3), 38},
      {"odd length", std::string("\x01\x00\x00\x00", 4) + id + std::string("\x0B\x00\x00\x00/\0a\0.\0t\0x\0t", 15), 13},
      {"oversized count", std::string("\xFF\xFF\xFF\x7F", 4) + kOneEntry.substr(4), 38},
      {"length past the end", std::string("\x01\x00\x00\x00", 4) + id + std::string("\x00\x00\x00\x40", 4), 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("data/uploadlist", c.bytes);
    fs::create_directories(Bytes("cache/7"));
    WriteBytes("cache/7/a.txt", "cached");
    StartEngine();
    Cycle();
    // No entry is used from a damaged list, not even one that could be read before the damage.
    EXPECT_TRUE(ListedUploads().empty());
    OnWorker([&] { EXPECT_EQ(m_engine->FindFileState(FileKey(L"7", L"/a.txt")), nullptr); });
    const auto events = m_events.Events();
    ASSERT_FALSE(events.empty());
    // The newest event belongs to the case just run.
    const CHVXReqLogEvent::Event& event = events.back();
    EXPECT_EQ(event.m_code, SimpleSync::kEventRuntimeError);
    EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Error);
    EXPECT_EQ(event.m_path, m_dataFolder + L"/uploadlist");
    // The cast gives null for another exception type, so the check after it also verifies that the
    // failure is a file error.
    const auto* failure = dynamic_cast<const Common::ExFile*>(event.GetException().get());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->GetError(), c.error);
    // The engine ends before the next case overwrites the list.
    StopEngine();
  }
}

TEST_F(UploadListTest, AnEntryNamingNoPlaceInTheCacheIsReportedAndTheOthersAreUploaded) {
  // The refused entry stands in the middle. Counted from cache/7, its two ".." parts lead to
  // outside.txt beside the cache folder, which is why a file is placed there to show that it stays
  // untouched.
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(L"7", L"/a.txt"), FileKey(L"7", L"/../../outside.txt"),
                                                  FileKey(L"8", L"/b.txt")}));
  fs::create_directories(Bytes("cache/7"));
  fs::create_directories(Bytes("cache/8"));
  WriteBytes("cache/7/a.txt", "edit not uploaded");
  WriteBytes("cache/8/b.txt", "edit not uploaded");
  WriteBytes("outside.txt", "not the cache's");
  StartEngine();
  Cycle();
  ASSERT_EQ(ListedUploads().size(), 2u);
  EXPECT_EQ(ReadBytes("cache/7/a.txt"), "edit not uploaded");
  EXPECT_EQ(ReadBytes("cache/8/b.txt"), "edit not uploaded");
  EXPECT_EQ(ReadBytes("outside.txt"), "not the cache's");
  const auto events = m_events.Events();
  // One event for the one refused entry; the good entries report nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_code, SimpleSync::kEventRuntimeError);
  EXPECT_EQ(events[0].m_path, m_dataFolder + L"/uploadlist");
  const auto* refused = dynamic_cast<const ExSimpleSync*>(events[0].GetException().get());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->GetReason(), ExSimpleSync::kBadKey);
  EXPECT_EQ(refused->GetPath(), L"/../../outside.txt");
  // The next save lists only the files the cache can hold.
  EndUpload(FileKey(L"8", L"/b.txt"));
  Cycle();
  // The upload of /b.txt has ended and the refused key was not carried over, so /a.txt is the only
  // entry left.
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
}

TEST_F(UploadListTest, AListThatCannotBeOpenedIsReported) {
  WriteBytes("data/uploadlist", kOneEntry);
  {
    ScopedFileFaultsForTest faults;
    // The file exists and is well formed; only opening it fails. The fault is set before the start
    // because that is when the list is read.
    faults.Fail(FileCall::Open, m_dataFolder + L"/uploadlist", Platform::kErrorAccessDenied, EACCES);
    StartEngine();
    Cycle();
    // Stopped inside the block, so the fault covers the engine's whole run, its stop included.
    StopEngine();
  }
  EXPECT_TRUE(ListedUploads().empty());
  const auto events = m_events.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].m_code, SimpleSync::kEventRuntimeError);
  const auto* failure = dynamic_cast<const Common::ExFile*>(events[0].GetException().get());
  ASSERT_NE(failure, nullptr);
  // The injected access error reaches the event unchanged.
  EXPECT_EQ(failure->GetError(), 5u);
}

TEST_F(UploadListTest, AListWhoseWriteFailedIsWrittenAtTheNextSave) {
  ScopedFileFaultsForTest faults;
  // The last argument limits the fault to one write, so a later save can succeed while the faults
  // object is still in place.
  faults.Fail(FileCall::Write, m_dataFolder + L"/uploadlist.tmp", Platform::kErrorDiskFull, ENOSPC, 1);
  StartEngine();
  StartUpload(FileKey(L"7", L"/a.txt"));
  Cycle();
  // The save was tried and failed. The worker's own passes may save again before the next look here, so
  // whether the list exists at this moment tells nothing.
  ASSERT_GE(faults.CountCalls(FileCall::Write, m_dataFolder + L"/uploadlist.tmp"), 1);
  // The set has not changed since, and the list is written all the same.
  Cycle();
  // The engine must remember that the save failed. Comparing only the set of uploads would find no
  // change and leave the list unwritten.
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  // The engine is a member of the fixture and would outlive the local faults object, so it is
  // stopped here first.
  StopEngine();
}

TEST_F(UploadListTest, AFailedMoveKeepsThePreviousListUntilALaterSaveSucceeds) {
  ScopedFileFaultsForTest faults;
  // Declared after faults and therefore destroyed before it, also when an ASSERT leaves the test
  // early.
  const Platform::Testing::StopsFirst stopsFirst(m_engine, &faults);
  StartEngine();
  StartUpload(FileKey(L"7", L"/a.txt"));
  Cycle();
  ASSERT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  // Every move fails until the fault goes: the worker's own passes may try again meanwhile.
  faults.Fail(FileCall::Move, m_dataFolder + L"/uploadlist", Platform::kErrorAccessDenied, EACCES);
  StartUpload(FileKey(L"8", L"/b.txt"));
  Cycle();
  // The new list went to the temporary file and only the move replaces the old one. A failed move
  // therefore leaves the previous list whole, still without /b.txt.
  EXPECT_EQ(ReadBytes("data/uploadlist"), kOneEntry);
  faults.Clear();
  // A later save writes it: the next pass, or a retry the failures put off.
  const std::string both = EncodeUploadList({FileKey(L"7", L"/a.txt"), FileKey(L"8", L"/b.txt")});
  // Ends as soon as both entries are there. The limit of 200 passes with 50 ms between them allows
  // at least 10 seconds for a delayed retry, and the check after the loop decides.
  for (int pass = 0; pass < 200 && ReadBytes("data/uploadlist") != both; ++pass) {
    Cycle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ReadBytes("data/uploadlist"), both);
  StopEngine();
}

}  // namespace
}  // namespace SimpleSync::Testing
