#include "sync/LocalContents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/tests/file_test_support.h"

namespace HVXSync {
namespace {

class LocalContentsTest : public Common::Testing::TempFolderTest {
 protected:
  std::shared_ptr<Common::File> Open(const std::string& name) {
    return std::make_shared<Common::File>(
        Path(name), Common::File::ReadAccess | Common::File::ShareRead | Common::File::ShareWrite);
  }
  // Reads the body in pieces of `piece` bytes to its size, as a transport does; `between` runs after the
  // first piece.
  static std::string ReadBody(GuardedFileBody& body, std::size_t piece, const std::function<void()>& between = {}) {
    std::string read;
    std::vector<char> buffer(piece);
    while (read.size() < body.GetSize()) {
      const std::size_t got = body.Read(buffer.data(), buffer.size());
      read.append(buffer.data(), got);
      if (read.size() == got && between) between();
    }
    return read;
  }
};

// An upload's body is the file as it was opened, read whole, with the digest of what was read.
TEST_F(LocalContentsTest, ABodyReadWholeFromOneStateOfTheFileHasTheDigestOfItsBytes) {
  const std::string contents(100000, 'a');
  WriteBytes("f.bin", contents);
  GuardedFileBody body(Open("f.bin"));
  EXPECT_EQ(body.GetSize(), contents.size());
  EXPECT_FALSE(body.Digest());
  EXPECT_EQ(ReadBody(body, 16384), contents);
  ASSERT_TRUE(body.Digest());
  EXPECT_EQ(*body.Digest(), Common::ContentDigest::Of(contents));

  // A piece sent again is read again; the digest stays that of the file.
  GuardedFileBody again(Open("f.bin"));
  std::vector<char> buffer(40000);
  again.Read(buffer.data(), buffer.size());
  again.Seek(20000);
  for (std::size_t done = 20000; done < contents.size();) done += again.Read(buffer.data(), buffer.size());
  ASSERT_TRUE(again.Digest());
  EXPECT_EQ(*again.Digest(), Common::ContentDigest::Of(contents));

  // One that skipped bytes read none of them: no digest.
  GuardedFileBody skipped(Open("f.bin"));
  skipped.Seek(50000);
  for (std::size_t done = 50000; done < contents.size();) done += skipped.Read(buffer.data(), buffer.size());
  EXPECT_FALSE(skipped.Digest());
}

// A program writes the file while its body is read: with other bytes of its size and its time set back (the
// same size and time), longer, or cut shorter. The read of the last byte fails: the request never ends, and
// no version of bytes from two states is stored anywhere.
TEST_F(LocalContentsTest, ABodyWhoseFileChangesWhileItIsReadFailsAtItsEnd) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const struct stat& before)> write;
  };
  const Case cases[] = {
      {"the same size, its time set back",
       [](const std::string& path, const struct stat& before) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "bbbb", 4, 70000), 4);
         ::close(fd);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"longer",
       [](const std::string& path, const struct stat&) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       }},
      {"cut shorter",
       [](const std::string& path, const struct stat&) { ASSERT_EQ(::truncate(path.c_str(), 50000), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("f.bin", std::string(100000, 'a'));
    struct stat before {};
    ASSERT_EQ(::stat(Bytes("f.bin").c_str(), &before), 0);
    GuardedFileBody body(Open("f.bin"));
    EXPECT_THROW(ReadBody(body, 16384, [&] { c.write(Bytes("f.bin"), before); }), ExChangedWhileRead);
    EXPECT_FALSE(body.Digest());
  }
}

// A file read whole as one state of it (a set of small files reads each before it goes), and the digest of
// a file's contents where one is to be compared: none for a file that cannot be read.
TEST_F(LocalContentsTest, AFileReadWholeIsOneStateOfIt) {
  WriteBytes("small.txt", "small contents");
  const auto file = Open("small.txt");
  const WholeContents whole = ReadWholeContents(*file);
  EXPECT_EQ(whole.bytes, "small contents");
  EXPECT_EQ(whole.digest, Common::ContentDigest::Of(std::string("small contents")));
  EXPECT_EQ(whole.opened.Stamp().size, 14u);

  const std::optional<ContentsDigest> digest = DigestContents(Path("small.txt"));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->digest, whole.digest);
  EXPECT_TRUE(digest->read.IsSameUnchanged(whole.opened));
  EXPECT_FALSE(DigestContents(Path("missing.txt")));
}

}  // namespace
}  // namespace HVXSync
