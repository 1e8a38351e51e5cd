/*
 * Covers the path from a failed system call to a text for the user. An errno becomes a Win32
 * number, for a missing file with the help of its path, and the number becomes a message. Many
 * errno values share the number 1, so the message can also take the errno itself, and the last
 * errno is kept apart for each thread.
 */
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/DescriptorLimit.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

TEST(Win32ErrorFromErrno, EnoentTellsMissingFileFromMissingParent) {
  const TestSupport::TempFolder temp;
  const std::filesystem::path& dir = temp.path();
  // Both paths are missing, but dir exists and "nope" does not, so the same errno gives two
  // answers. Without a path there is no parent to look at, and the file is taken as missing.
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT, (dir / "missing.txt").string()), kErrorFileNotFound);
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT, (dir / "nope" / "missing.txt").string()), kErrorPathNotFound);
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT), kErrorFileNotFound);
}

TEST(Win32ErrorFromErrno, MapsTheTable) {
  const std::pair<int, DWORD> table[] = {
      {ENOTDIR, 3},
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EBUSY, 32},
      {ETXTBSY, 32},
      {EEXIST, 183},
      {ENOTEMPTY, 145},
      {ENOSPC, 112},
      {EDQUOT, 112},
      {ENAMETOOLONG, 206},
      {EINVAL, 87},
      {EXDEV, 17},
      {EPIPE, 109},
      {ECONNRESET, 232},
      {ECANCELED, 995},
      {0, 0},
      {EPROTO, 1},
      {EMFILE, kErrorTooManyOpenFiles},
      {ENFILE, kErrorTooManyOpenFiles},
  };
  // EPROTO shows what an errno without a number of its own becomes: 1.
  for (const auto& [err, expected] : table) {
    EXPECT_EQ(Win32ErrorFromErrno(err), expected) << "errno " << err;
  }
}

TEST(SystemMessageText, KnownAndUnknownNumbers) {
  EXPECT_EQ(SystemMessageText(5), L"Access is denied.");
  EXPECT_EQ(SystemMessageText(123456), L"Unknown error (123456).");
}

// Errors without a Win32 number of their own would all read "Incorrect function."; the errno says why.
TEST(SystemMessageText, NamesTheSystemReasonOfAnUnmappedError) {
  EXPECT_EQ(SystemMessageText(1, ELOOP), L"Too many levels of symbolic links (ELOOP).");
  EXPECT_EQ(SystemMessageText(1, EMFILE), L"Too many open files (EMFILE).");
  EXPECT_EQ(SystemMessageText(1), L"Incorrect function.");
  EXPECT_EQ(SystemMessageText(112, ENOSPC), L"There is not enough space on the disk.");  // mapped: Windows' text
}

TEST(LastErrno, IsKeptPerThread) {
  SetLastErrno(ELOOP);
  int other = -1;
  // The new thread has set nothing and reads 0; the -1 beforehand shows that it really read.
  std::thread([&] { other = LastErrno(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(LastErrno(), ELOOP);
  SetLastErrno(0);
}

}  // namespace
}  // namespace Platform
