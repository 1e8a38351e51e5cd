// The asynchronous file reader of uploads, on real files in a temporary folder: reads that continue and
// move, the end of a file, opening a file that another program holds, aborts and misuse.

#include "webapi/transport/AsyncFileRead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "common/File.h"
#include "common/Text.h"
#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "testing/support/TempFolder.h"

namespace HVXClientTest {
namespace {

using HVXClient::AsyncFileRead;
using HVXClient::ExAsyncFileRead;
using Platform::Testing::FileCall;

class AsyncFileReadTest : public ::testing::Test {
 protected:
  std::wstring MakeFile(const std::string& name, const std::string& bytes) {
    const std::string path = (folder.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return Common::FromFileNameBytes(path);
  }

  // One read of up to `size` bytes, run to its completion on this thread.
  static std::string ReadOnce(AsyncFileRead& reader, std::size_t size) {
    std::string buffer(size, '\0');
    reader.SetBuffer(buffer.data(), static_cast<std::uint32_t>(size));
    Common::RunSync(reader);
    buffer.resize(reader.GetBytesRead());
    return buffer;
  }

  TestSupport::TempFolder folder{"async-file-read"};
};

TEST_F(AsyncFileReadTest, ReadsContinueMoveAndEndWithZeroBytes) {
  AsyncFileRead reader(MakeFile("a.bin", "0123456789"));
  EXPECT_EQ(ReadOnce(reader, 4), "0123");
  EXPECT_EQ(ReadOnce(reader, 4), "4567");
  EXPECT_EQ(ReadOnce(reader, 4), "89");
  EXPECT_EQ(ReadOnce(reader, 4), "");  // the end: no failure
  reader.SetOffset(3);
  EXPECT_EQ(ReadOnce(reader, 2), "34");
  reader.SetOffset(10);
  EXPECT_EQ(ReadOnce(reader, 4), "");
  EXPECT_EQ(reader.GetDescription(), L"path='" + Common::FromFileNameBytes(folder.path().string()) + L"/a.bin'");
  EXPECT_EQ(reader.GetProgress().done, -1);

  AsyncFileRead empty(MakeFile("empty.bin", ""));
  EXPECT_EQ(ReadOnce(empty, 4), "");
}

// A file held without sharing by another program is tried again; a missing one fails at once.
TEST_F(AsyncFileReadTest, OpeningRetriesAFileInUseAFewTimes) {
  const std::wstring path = MakeFile("held.bin", "held");
  struct Case {
    DWORD error;
    int failures;
    int expectedError;  // 0: the read succeeds
  };
  const Case cases[] = {
      {Platform::kErrorSharingViolation, 3, 0},
      {Platform::kErrorLockViolation, 1, 0},
      {Platform::kErrorAccessDenied, 3, 0},
      {Platform::kErrorSharingViolation, 4, Platform::kErrorSharingViolation},
      {Platform::kErrorFileNotFound, 1, Platform::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    Platform::Testing::ScopedFileFaultsForTest faults;
    faults.Fail(FileCall::Open, path, c.error, 0, c.failures);
    AsyncFileRead reader(path, std::chrono::milliseconds(1));
    if (c.expectedError == 0) {
      EXPECT_EQ(ReadOnce(reader, 10), "held") << c.error << " x" << c.failures;
      continue;
    }
    try {
      ReadOnce(reader, 10);
      ADD_FAILURE() << c.error << " x" << c.failures;
    } catch (const ExAsyncFileRead& e) {
      EXPECT_EQ(e.GetOperation(), ExAsyncFileRead::kOpen);
      EXPECT_EQ(e.GetError(), static_cast<DWORD>(c.expectedError));
    }
    // A later read tries to open again.
    EXPECT_EQ(ReadOnce(reader, 10), "held");
  }
}

// With the real share modes: another open that does not share reading holds the file for a while.
TEST_F(AsyncFileReadTest, AFileReleasedWhileRetryingIsRead) {
  const std::wstring path = MakeFile("locked.bin", "locked");
  auto holder = std::make_unique<Common::File>(path, Common::File::ReadAccess | Common::File::WriteAccess);
  AsyncFileRead reader(path, std::chrono::milliseconds(500));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    holder.reset();
  });
  EXPECT_EQ(ReadOnce(reader, 10), "locked");
  release.join();
}

// A regular file's read completes inside Begin (mode 0), so an Abort never finds one in flight: it
// does not fail the next read.
TEST_F(AsyncFileReadTest, AbortWithoutAReadInFlightChangesNothing) {
  AsyncFileRead reader(MakeFile("b.bin", "abcdef"));
  reader.Abort();
  EXPECT_EQ(ReadOnce(reader, 3), "abc");
  struct Noted final : Common::Completion {
    void OnComplete(Common::Operation*, int m) override { mode = m; }
    int mode = -1;
  };
  auto noted = std::make_shared<Noted>();
  std::string buffer(3, '\0');
  reader.SetBuffer(buffer.data(), 3);
  EXPECT_TRUE(reader.Begin(noted));
  EXPECT_EQ(noted->mode, Common::kCompletedInBegin);
  reader.Abort();
  EXPECT_NO_THROW(reader.End());
  EXPECT_EQ(buffer, "def");
}

}  // namespace
}  // namespace HVXClientTest
