// The fault-injecting file system as the code above it meets it: through File, FileUtils and FileList.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <thread>

#include "common/AsyncIo.h"
#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Operation.h"
#include "file_test_support.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Platform::Testing::FileCall;
using Platform::Testing::PathMatch;
using Platform::Testing::ScopedFileFaultsForTest;
using Testing::TempFolderTest;
namespace fs = std::filesystem;

constexpr unsigned kReadExisting = 0x101;
// The overlapped variant further down is this value plus 0x1000; without that bit the tests use
// the plain Read and Write calls.
constexpr unsigned kWriteCreateAlways = 0x112;

// Each test gets a fresh fixture, so its fault rules do not reach the next one. As a member of the
// derived class, m_faults is also destroyed before the TempFolderTest base.
class FileFaultsTest : public TempFolderTest {
 protected:
  ScopedFileFaultsForTest m_faults;
};

TEST_F(FileFaultsTest, AnOpenFailsAsIfAnApplicationHeldTheFile) {
  WriteBytes("f", "data");
  // The last argument limits the rule to two calls. Rules set without it stay active until
  // Clear(), as the delete test shows.
  m_faults.Fail(FileCall::Open, Path("f"), Platform::kErrorSharingViolation, 0, 2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ExpectThrows<ExFile>([&] { File file(Path("f"), kReadExisting); },
                         [&](const ExFile& e) {
                           EXPECT_EQ(e.GetOperation(), ExFile::Open);
                           EXPECT_EQ(e.GetError(), 32u);
                           // A sharing violation counts as access denied, so callers that ask this
                           // question treat a held file like a forbidden one.
                           EXPECT_TRUE(e.IsAccessDenied());
                         });
  }
  File third(Path("f"), kReadExisting);  // only two were to fail
  EXPECT_EQ(third.GetSize(), 4u);
  // Calls that were made to fail are counted too: two failures and one success give 3.
  EXPECT_EQ(m_faults.CountCalls(FileCall::Open, Path("f")), 3);
  EXPECT_FALSE(File::Exists(Path("other")));  // other paths go through
}

TEST_F(FileFaultsTest, AMoveFailsByItsSourceOrItsTargetAndMovesNothing) {
  WriteBytes("from", "x");
  // Naming the target alone is enough to stop a move whose source is not mentioned.
  m_faults.Fail(FileCall::Move, Path("to"), Platform::kErrorAccessDenied, EACCES);
  ExpectThrows<ExFileUtils>([&] { FileUtils::MoveFile(Path("from"), Path("to"), true, false); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::Move);
                              EXPECT_EQ(e.GetError(), 5u);
                              EXPECT_EQ(e.GetErrno(), EACCES);
                            });
  EXPECT_TRUE(fs::exists(Bytes("from")));
  EXPECT_FALSE(fs::exists(Bytes("to")));
  // The rule is still active, but neither path of this move is "to", so it goes through.
  FileUtils::MoveFile(Path("from"), Path("elsewhere"), false, false);
  EXPECT_TRUE(fs::exists(Bytes("elsewhere")));
}

TEST_F(FileFaultsTest, ADeleteFailsAndTheFileStays) {
  WriteBytes("f", "x");
  m_faults.Fail(FileCall::Delete, Path("f"), Platform::kErrorSharingViolation);
  // The same fault comes back as false here and as an exception from DeleteFile. The rule has no
  // limit, so it meets both calls.
  EXPECT_FALSE(FileUtils::TryDeleteFile(Path("f")));
  EXPECT_THROW(FileUtils::DeleteFile(Path("f")), ExFileUtils);
  EXPECT_TRUE(fs::exists(Bytes("f")));
  m_faults.Clear();
  EXPECT_TRUE(FileUtils::DeleteFile(Path("f")));
}

TEST_F(FileFaultsTest, SettingAttributesFailsInsideATreeRemoval) {
  fs::create_directories(Bytes("tree/sub"));
  WriteBytes("tree/sub/f", "x");
  // Under() covers the folder itself as well as what lies below it: the path reported by the
  // exception is tree/sub, not the file inside.
  m_faults.Fail(FileCall::SetAttributes, PathMatch::Under(Path("tree/sub")), Platform::kErrorAccessDenied, EPERM);
  ExpectThrows<ExFileUtils>([&] { FileUtils::RemoveTree(Path("tree"), true); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::SetAttributes);
                              EXPECT_EQ(e.GetPath(), Path("tree/sub"));
                              EXPECT_EQ(e.GetErrno(), EPERM);
                            });
  // The attributes are reset before the contents are removed, so a failure at that step leaves the
  // file in place.
  EXPECT_TRUE(fs::exists(Bytes("tree/sub/f")));
  // The variant that ignores errors goes on without the reset, and removes what it can.
  EXPECT_TRUE(FileUtils::TryRemoveTree(Path("tree"), true));
  EXPECT_FALSE(fs::exists(Bytes("tree")));
}

TEST_F(FileFaultsTest, AReadFailsWithTheGivenError) {
  WriteBytes("f", "data");
  File file(Path("f"), kReadExisting);
  // Set after the open, yet it still applies: the rule finds the already open file by its path.
  m_faults.Fail(FileCall::Read, Path("f"), Platform::kErrorLockViolation, 0, 1);
  char buffer[4];
  ExpectThrows<ExFile>([&] { file.Read(buffer, sizeof buffer); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Read);
                         EXPECT_EQ(e.GetError(), 33u);
                       });
  // The failed read did not move the position, so all four bytes still arrive.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
}

TEST_F(FileFaultsTest, AWriteFailsAsOnAFullDisk) {
  File file(Path("f"), kWriteCreateAlways);
  // Written before the rule is set, so the file has known contents that the failing writes must
  // leave alone.
  file.Write("ok", 2);
  m_faults.Fail(FileCall::Write, Path("f"), Platform::kErrorDiskFull, ENOSPC);
  // Both ways of writing, at the current position and at a given offset, have to meet the same
  // rule and report the same error.
  for (const auto& write : std::initializer_list<std::function<void()>>{[&] { file.Write("more", 4); },
                                                                        [&] { file.WriteAt("more", 4, 0); }}) {
    ExpectThrows<ExFile>(write, [&](const ExFile& e) {
      EXPECT_EQ(e.GetOperation(), ExFile::Write);
      EXPECT_EQ(e.GetError(), 112u);
      EXPECT_EQ(e.GetErrno(), ENOSPC);
      EXPECT_EQ(e.GetSystemText(), L"There is not enough space on the disk.");
    });
  }
  // Had WriteAt got through at offset 0, "ok" would have been overwritten.
  EXPECT_EQ(ReadBytes("f"), "ok");
}

// The step the code is in waits while the test looks at (or changes) the disk; then it goes on.
TEST_F(FileFaultsTest, AMoveWaitsUntilReleased) {
  WriteBytes("from", "x");
  // Must come before the thread starts, or the move could finish before there is anything to hold
  // it. Under(Path()) takes in the whole temporary folder, so both names match.
  m_faults.Block(FileCall::Move, PathMatch::Under(Path()));
  // The async policy forces a real thread. A deferred call would not start until get(), and the
  // wait below would never see it blocked.
  std::future<void> mover =
      std::async(std::launch::async, [&] { FileUtils::MoveFile(Path("from"), Path("to"), false, true); });
  ASSERT_TRUE(m_faults.WaitUntilBlocked(FileCall::Move, PathMatch::Under(Path()), 60000));
  EXPECT_TRUE(fs::exists(Bytes("from")));  // held before it did anything
  // A wait of zero only asks whether the call has finished; a timeout means it is still being
  // held.
  EXPECT_EQ(mover.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  m_faults.Release(FileCall::Move, PathMatch::Under(Path()));
  // Waits for the mover and raises here whatever MoveFile threw, so a failure on that thread is
  // not lost.
  mover.get();
  EXPECT_FALSE(fs::exists(Bytes("from")));
  EXPECT_EQ(ReadBytes("to"), "x");
}

// Downloads and uploads go through the asynchronous reader and writer of an overlapped file: they meet the
// same faults when a request is issued.
TEST_F(FileFaultsTest, AsynchronousWritesAndReadsMeetTheFaults) {
  constexpr unsigned kOverlappedCreate = 0x1112;  // write, share read, create always, overlapped
  constexpr unsigned kOverlappedRead = 0x1101;
  {
    // The block closes the file before its contents are read back and it is opened again for
    // reading.
    File file(Path("download"), kOverlappedCreate);
    std::shared_ptr<ResettableAsyncWrite> writer = file.CreateAsyncWrite();
    writer->SetBuffer("first", 5);
    RunSync(*writer);
    m_faults.Fail(FileCall::Write, Path("download"), Platform::kErrorDiskFull, ENOSPC, 1);
    writer->SetBuffer("second", 6);
    ExpectThrows<ExSysHandleAsyncWrite>([&] { RunSync(*writer); },
                                        [&](const ExSysHandleAsyncWrite& e) { EXPECT_EQ(e.GetError(), 112u); });
    writer->SetBuffer("third", 5);
    RunSync(*writer);  // the fault was for one request
  }
  // The failed request did not advance the offset: "third" follows directly at 5, with no gap of
  // six bytes.
  EXPECT_EQ(ReadBytes("download"), "firstthird");

  File file(Path("download"), kOverlappedRead);
  std::shared_ptr<SysHandleAsyncRead> reader = file.CreateAsyncRead(0);
  char buffer[16];
  reader->SetBuffer(buffer, sizeof buffer);
  m_faults.Fail(FileCall::Read, Path("download"), Platform::kErrorLockViolation, 0, 1);
  EXPECT_THROW(RunSync(*reader), ExSysHandleAsyncRead);
  // The reader keeps its buffer and its offset of 0 after the failure, so repeating the request is
  // enough to get all ten bytes.
  RunSync(*reader);
  EXPECT_EQ(reader->GetBytesRead(), 10u);
}

TEST_F(FileFaultsTest, AListingOfAFolderFails) {
  fs::create_directory(Bytes("d"));
  m_faults.Fail(FileCall::Find, Path("d"), Platform::kErrorAccessDenied, EACCES);
  // The constructor already reads the folder, so the failure comes from there and not from a later
  // Next().
  ExpectThrows<ExFileList>([&] { FileList list(Path("d")); },
                           [&](const ExFileList& e) {
                             EXPECT_EQ(e.GetError(), 5u);
                             EXPECT_EQ(e.GetErrno(), EACCES);
                           });
}

}  // namespace
}  // namespace Common
