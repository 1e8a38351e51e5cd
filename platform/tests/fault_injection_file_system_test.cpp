/*
 * Tests a file system double that wraps a real one, answers chosen calls with a given error and
 * holds others back until released. Each test adds faults or blocks for a kind of call and a path
 * pattern, then makes calls and checks their results; a call that no fault or block catches
 * reaches the wrapped system. The files lie in a temporary folder, so such calls really create and
 * write them.
 */
#include "platform/testing/FaultInjectionFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/TempFolder.h"

namespace Platform::Testing {
namespace {

class FaultInjectionTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& name) const { return FileNameFromBytes(m_root + "/" + name); }
  // Returns only the error. The handle closes on return, so even with the default share of 0 the
  // next call for the same name meets no sharing violation from this one.
  DWORD Create(FileSystem& fs, const std::string& name, DWORD share = 0) {
    std::unique_ptr<FileHandle> file;
    return fs.CreateFile(Path(name), kGenericWrite, share, kCreateAlways, 0, file);
  }
  TestSupport::TempFolder m_folder;
  // Initialized from m_folder, so it must stay declared after it.
  std::string m_root = m_folder.path().string();
};

TEST(PathMatch, ExactAnyAndUnderAFolder) {
  EXPECT_TRUE(PathMatch(L"/a/b").Matches(L"/a/b"));
  EXPECT_FALSE(PathMatch(L"/a/b").Matches(L"/a/b/c"));
  EXPECT_TRUE(PathMatch::Any().Matches(L"whatever"));
  const PathMatch under = PathMatch::Under(L"/a/b");
  EXPECT_TRUE(under.Matches(L"/a/b"));
  EXPECT_TRUE(under.Matches(L"/a/b/c/d"));
  // A shared prefix is not enough: /a/bc begins with /a/b but lies beside that folder, not in it.
  EXPECT_FALSE(under.Matches(L"/a/bc"));
  EXPECT_FALSE(under.Matches(L"/a"));
  EXPECT_TRUE(PathMatch::Under(L"/a/").Matches(L"/a/x"));
}

TEST_F(FaultInjectionTest, ScopedFaultsBecomeTheCurrentFileSystemAndGoAgain) {
  {
    ScopedFileFaultsForTest faults;
    EXPECT_EQ(&CurrentFileSystem(), &faults);
    faults.Fail(FileCall::Open, Path("f"), kErrorAccessDenied, EACCES);
    EXPECT_EQ(Create(CurrentFileSystem(), "f"), 5u);
    EXPECT_EQ(LastErrno(), EACCES);
    {
      ScopedFileFaultsForTest inner;  // over the outer one: both sets of faults hold
      EXPECT_EQ(Create(CurrentFileSystem(), "f"), 5u);
    }
    EXPECT_EQ(&CurrentFileSystem(), &faults);
  }
  EXPECT_EQ(&CurrentFileSystem(), &SystemFileSystem());
  EXPECT_EQ(Create(CurrentFileSystem(), "f"), 0u);
}

TEST_F(FaultInjectionTest, FaultsApplyInTheOrderTheyWereAddedAndRunOut) {
  FaultInjectionFileSystem fs(SystemFileSystem());
  // Both faults match f and each lasts for one call, so three calls give 32, then 112, then 0 from
  // the real system.
  fs.Fail(FileCall::Open, Path("f"), kErrorSharingViolation, 0, 1);
  fs.Fail(FileCall::Open, PathMatch::Any(), kErrorDiskFull, ENOSPC, 1);
  EXPECT_EQ(Create(fs, "f"), 32u);
  EXPECT_EQ(Create(fs, "f"), 112u);
  EXPECT_EQ(LastErrno(), ENOSPC);
  EXPECT_EQ(Create(fs, "f"), 0u);
  // Calls answered by a fault count as well: two failed and one got through.
  EXPECT_EQ(fs.CountCalls(FileCall::Open, PathMatch::Any()), 3);
  EXPECT_EQ(fs.CountCalls(FileCall::Delete, PathMatch::Any()), 0);
}

TEST_F(FaultInjectionTest, AHandleKeepsItsFaultsAfterTheDoubleIsGone) {
  std::unique_ptr<FileHandle> file;
  {
    FaultInjectionFileSystem fs(SystemFileSystem());
    ASSERT_EQ(fs.CreateFile(Path("f"), kGenericWrite, 0, kCreateAlways, 0, file), 0u);
    // Added after the open, yet the handle already open obeys it.
    fs.Fail(FileCall::Write, Path("f"), kErrorDiskFull, ENOSPC);
    std::size_t written = 0;
    EXPECT_EQ(file->Write("x", 1, written), 112u);
    fs.Clear();
  }
  std::size_t written = 0;
  EXPECT_EQ(file->Write("x", 1, written), 0u);
  EXPECT_EQ(written, 1u);
}

TEST_F(FaultInjectionTest, ABlockedCallWaitsUntilReleasedOrCleared) {
  FaultInjectionFileSystem fs(SystemFileSystem());
  EXPECT_FALSE(fs.WaitUntilBlocked(FileCall::Delete, Path("f"), 0));  // no such block
  fs.Block(FileCall::Open, Path("f"));
  EXPECT_FALSE(fs.WaitUntilBlocked(FileCall::Open, Path("f"), 10));  // nobody came
  // The two calls share the file: once released they run at the same time and must not refuse each other.
  constexpr DWORD kShared = kFileShareRead | kFileShareWrite;
  std::future<DWORD> first = std::async(std::launch::async, [&] { return Create(fs, "f", kShared); });
  std::future<DWORD> second = std::async(std::launch::async, [&] { return Create(fs, "f", kShared); });
  ASSERT_TRUE(fs.WaitUntilBlocked(FileCall::Open, Path("f"), 60000));
  EXPECT_EQ(Create(fs, "other"), 0u);  // other paths pass
  // Must come before the get() calls, which would otherwise wait for threads still held at the
  // block.
  fs.Clear();                          // lets every waiting call go on
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(second.get(), 0u);
}

}  // namespace
}  // namespace Platform::Testing
