/*
 * Runs the asynchronous reader and writer of File against real files in a temporary folder. A
 * transfer names its memory with SetBuffer, runs through RunSync, and then reports its byte count
 * or offset. Reader and writer each keep their own position, so a following request continues
 * where the last one ended. The tests cover a large copy, starting over with Reset, and reading up
 * to the end.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/AsyncIo.h"
#include "common/File.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/TempFolder.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// CreateAlways matters to Reset(), which opens the file again: the test that leaves it out sees
// that reopen fail.
constexpr unsigned kOverlappedCreate = File::WriteAccess | File::CreateAlways | File::ShareRead | File::OverlappedIo;
constexpr unsigned kOverlappedRead = File::ReadAccess | File::ShareRead | File::OverlappedIo;

std::wstring Wide(const std::filesystem::path& path) { return FromFileNameBytes(path.string()); }

std::vector<unsigned char> Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares two files in large pieces (a byte-wise walk of 64 MiB is slow under the sanitizers).
bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
  // With equal sizes settled first, both streams run out in the same round of the loop below.
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> left(1 << 20);
  std::vector<char> right(1 << 20);
  while (first && second) {
    first.read(left.data(), static_cast<std::streamsize>(left.size()));
    second.read(right.data(), static_cast<std::streamsize>(right.size()));
    // Only the bytes just read are compared, since the rest of each buffer is left over from the
    // round before. At 64 MiB the loop makes 64 full rounds and a last one of zero bytes, which
    // compares as equal.
    if (first.gcount() != second.gcount() ||
        std::memcmp(left.data(), right.data(), static_cast<std::size_t>(first.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

void WriteChunk(AsyncWrite& write, const unsigned char* bytes, std::size_t size) {
  // The size is narrowed to 32 bits, so one chunk must stay below 4 GiB.
  write.SetBuffer(bytes, static_cast<std::uint32_t>(size));
  RunSync(write);
}

TEST(FileAsyncIo, RandomFileOf64MiBCopiedThroughTheAsyncReaderAndWriterIsByteIdentical) {
  TestSupport::TempFolder folder;
  const auto source = folder.path() / "source";
  const auto copy = folder.path() / "copy";
  {
    std::vector<std::uint64_t> random(64 * 1024 * 1024 / sizeof(std::uint64_t));
    // A fixed seed gives the same 8,388,608 words on every run, so a failure can be repeated.
    std::mt19937_64 generator(20261213);
    for (auto& word : random) word = generator();
    // The end of this block flushes and closes the stream; otherwise the reader below could meet
    // an incomplete source.
    std::ofstream out(source, std::ios::binary);
    out.write(reinterpret_cast<const char*>(random.data()), static_cast<std::streamsize>(random.size() * 8));
  }

  File in(Wide(source), kOverlappedRead);
  File out(Wide(copy), kOverlappedCreate);
  std::shared_ptr<SysHandleAsyncRead> read = in.CreateAsyncRead(0);
  std::shared_ptr<ResettableAsyncWrite> write = out.CreateAsyncWrite();
  std::vector<unsigned char> chunk(4 * 1024 * 1024);
  std::int64_t copied = 0;
  for (;;) {
    read->SetBuffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    RunSync(*read);
    // Zero bytes mean the end of the file, not an error.
    if (read->GetBytesRead() == 0) break;
    // Passes the count actually read: writing the whole chunk after a short read would append
    // stale bytes.
    WriteChunk(*write, chunk.data(), read->GetBytesRead());
    copied += read->GetBytesRead();
    EXPECT_EQ(write->GetOffset(), copied);
  }
  EXPECT_EQ(copied, 64 * 1024 * 1024);
  // Both files are still open here, so the written data must be visible to other readers without a
  // close.
  EXPECT_TRUE(SameContents(copy, source)) << "the copy differs from its source";
}

TEST(FileAsyncIo, ResetEmptiesTheFileAndTheNextWriteLandsAtOffsetZero) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "target";
  File file(Wide(path), kOverlappedCreate);
  std::shared_ptr<ResettableAsyncWrite> write = file.CreateAsyncWrite();
  const std::vector<unsigned char> megabyte(1000 * 1000, 0x5A);
  WriteChunk(*write, megabyte.data(), megabyte.size());
  // Makes sure there is something to empty; otherwise the size of 0 after Reset() would prove
  // nothing.
  ASSERT_EQ(std::filesystem::file_size(path), megabyte.size());

  write->Reset();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(write->GetOffset(), 0);
  WriteChunk(*write, reinterpret_cast<const unsigned char*>("fresh"), 5);
  EXPECT_EQ(Contents(path), (std::vector<unsigned char>{'f', 'r', 'e', 's', 'h'}));
  EXPECT_EQ(write->GetOffset(), 5);
}

TEST(FileAsyncIo, ResetOfAFileOpenedAsExistingFailsOnTheReopenAndLeavesAWriterThatFails) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "existing";
  std::ofstream(path) << "old";
  File file(Wide(path), File::WriteAccess | File::OverlappedIo);
  std::shared_ptr<ResettableAsyncWrite> write = file.CreateAsyncWrite();
  // Error 2 means file not found: the old file is gone by the time of the reopen, and these flags
  // do not create a new one.
  ExpectThrows<ExFile>([&] { write->Reset(); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Open);
                         EXPECT_EQ(e.GetError(), 2u);
                         EXPECT_EQ(e.GetPath(), Wide(path));
                       });
  write->SetBuffer("x", 1);
  EXPECT_THROW(RunSync(*write), ExSysHandleAsyncWrite);
}

TEST(FileAsyncIo, ReaderStartsAtItsOffsetAndEndsWithZeroBytes) {
  TestSupport::TempFolder folder;
  const auto path = folder.path() / "f";
  std::ofstream(path) << "0123456789";
  File file(Wide(path), kOverlappedRead);
  std::shared_ptr<SysHandleAsyncRead> read = file.CreateAsyncRead(6);
  char buffer[8] = {};
  read->SetBuffer(buffer, sizeof buffer);
  RunSync(*read);
  // Starting at 6 of 10 bytes leaves four, so a buffer of eight is filled only in part and the
  // read still succeeds.
  EXPECT_EQ(std::string(buffer, read->GetBytesRead()), "6789");
  // The same buffer serves again, and the position now stands at 10, the end.
  RunSync(*read);
  EXPECT_EQ(read->GetBytesRead(), 0u);
}

}  // namespace
}  // namespace Common
