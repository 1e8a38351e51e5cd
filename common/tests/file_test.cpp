/*
 * Exercises File against a real temporary folder: opening with its dispositions, access and share
 * modes, then reading, writing, seeking, file times and named streams. Tests prepare content with
 * the fixture's byte helpers, act through File, and compare the outcome with what those helpers or
 * plain system calls see. Where only the outcome of an open matters, two small probes turn the
 * exception into a number, so flags can be set against errors in a table. The numbers are Win32
 * errors, such as 2 for a missing file, 5 for denied access and 32 for a sharing violation. A File
 * holds its share mode while it is open, so the braces around the objects decide what a later open
 * meets.
 */
#include "common/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/FileImpl.h"
#include "common/FileUtils.h"
#include "file_test_support.h"
#include "mounted_volume.h"
#include "platform/FileSystem.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Testing::TempFolderTest;

constexpr unsigned kReadExisting = 0x101;       // read, share read, open existing
constexpr unsigned kWriteCreateAlways = 0x112;  // write, share read, create always
constexpr unsigned kLogWriter = 0x143;          // read and write, share read, open always
constexpr unsigned kLogViewer = 0x341;          // read, share read and write, open always

// Gives 0 when the open succeeds and the exception's number otherwise. The file is closed again
// before the return, so the probe leaves no share mode behind, but flags that create or truncate
// still have their effect on disk. The exception must carry the caller's path unchanged.
DWORD OpenError(const std::wstring& path, unsigned flags) {
  try {
    File file(path, flags);
    return 0;
  } catch (const ExFile& e) {
    EXPECT_EQ(e.GetOperation(), ExFile::Open);
    EXPECT_EQ(e.GetPath(), path);
    return e.GetError();
  }
}

// The same probe for a named stream. The path expected in the exception is that of the file alone,
// without the stream name.
DWORD StreamOpenError(const std::wstring& path, const std::wstring& stream, unsigned flags) {
  try {
    File file(path, stream, flags);
    return 0;
  } catch (const ExFile& e) {
    EXPECT_EQ(e.GetOperation(), ExFile::Open);
    EXPECT_EQ(e.GetPath(), path);
    return e.GetError();
  }
}

// Gives these tests a suite name of their own. GoogleTest builds a new fixture object for every
// test, so each one starts with an empty folder and may reuse short names such as "f".
class FileTest : public TempFolderTest {};

TEST_F(FileTest, WritesAndReadsBack) {
  {
    // The block closes the writer before the file is opened again: kReadExisting does not share
    // writing, so a writer still open would make that second open fail with 32.
    File file(Path("a.bin"), kWriteCreateAlways);
    file.Write("hello world", 11);
    EXPECT_EQ(file.GetPosition(), 11);
    file.Finish();
    EXPECT_TRUE(file.IsFinished());
  }
  File file(Path("a.bin"), kReadExisting);
  EXPECT_EQ(file.GetSize(), 11u);
  char buffer[16] = {};
  EXPECT_TRUE(file.ReadFull(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "hello");
  file.Seek(std::uint64_t{6});
  // Asks for 16 bytes with only 5 left after offset 6. Read returns the short count, and 0 on the
  // next call at the end, without throwing.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.GetPath(), Path("a.bin"));
}

// A positioned write leaves the position alone, on a file and on a named stream (which has no descriptor).
TEST_F(FileTest, WriteAtPutsTheBytesAtTheOffsetAndKeepsThePosition) {
  WriteBytes("doc.txt", "main content");
  struct Case {
    const char* label;
    std::wstring stream;
  };
  for (const Case& c : {Case{"file", L""}, Case{"named stream", L"hvxid"}}) {
    SCOPED_TRACE(c.label);
    // The read bit is added because the same object reads its own output back at the end of the
    // pass.
    constexpr unsigned kReadWrite = File::ReadAccess | kWriteCreateAlways;
    auto file = c.stream.empty() ? std::make_unique<File>(Path("a.bin"), kReadWrite)
                                 : std::make_unique<File>(Path("doc.txt"), c.stream, kReadWrite);
    file->Write("0123456789", 10);
    file->WriteAt("ab", 2, 3);
    EXPECT_EQ(file->GetPosition(), 10);
    file->WriteAt("XY", 2, 12);  // past the end: the gap reads as zero bytes
    EXPECT_EQ(file->GetPosition(), 10);
    // The position is still 10, so this byte lands inside the gap left by the previous write.
    // Offset 11 stays zero, and the size stays 12 + 2 = 14.
    file->Write("!", 1);
    EXPECT_EQ(file->GetSize(), 14u);
    file->Seek(std::uint64_t{0});
    std::string read(14, '-');
    EXPECT_TRUE(file->ReadFull(read.data(), read.size()));
    // Offsets 3 and 4 hold "ab", offset 10 the "!", offset 11 the remaining zero and offsets 12
    // and 13 "XY". The length is given because the literal contains a zero byte, where the string
    // would otherwise end.
    EXPECT_EQ(read, std::string("012ab56789!\0XY", 14));
  }
  EXPECT_EQ(ReadBytes("doc.txt"), "main content");

  File reader(Path("a.bin"), kReadExisting);
  ExpectThrows<ExFile>([&] { reader.WriteAt("x", 1, 0); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Write);
                         EXPECT_EQ(e.GetError(), 5u);
                       });
}

// ReadFull tells two kinds of end apart. With 5 of 8 bytes available it throws "Eof", since the
// data breaks off in the middle; with nothing left at all it returns false, so a caller can read
// records until the file ends.
TEST_F(FileTest, ReadFullPastTheEndThrowsEof) {
  WriteBytes("five", "12345");
  WriteBytes("empty", "");
  char buffer[8];
  File five(Path("five"), kReadExisting);
  ExpectThrows<std::runtime_error>([&] { five.ReadFull(buffer, 8); },
                                   [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Eof"); });
  File empty(Path("empty"), kReadExisting);
  EXPECT_FALSE(empty.ReadFull(buffer, 8));
}

TEST_F(FileTest, DispositionsFollowTheFlagTable) {
  struct Case {
    unsigned flags;
    bool existing;
    DWORD error;
    std::string contentAfter;  // of an existing file holding "old"
  };
  // The flags are 0x102 (write, share read) plus disposition bits: 0x10 create always, 0x20 create
  // new, 0x40 open always, and none of them for open existing. Where two are set the lower bit
  // wins: 0x132 has 0x10 and 0x20, so an existing file is emptied instead of refused with 80.
  const Case cases[] = {
      {0x112, true, 0, ""},      // create always truncates
      {0x112, false, 0, ""},     // and creates
      {0x122, true, 80, "old"},  // create new refuses an existing file
      {0x122, false, 0, ""},     // and creates a missing one
      {0x142, true, 0, "old"},   // open always keeps the content
      {0x142, false, 0, ""},     // and creates
      {0x102, true, 0, "old"},   // open existing
      {0x102, false, 2, ""},     // refuses a missing file
      {0x132, true, 0, ""},      // create always is tested first
      {0x162, true, 80, "old"},  // create new before open always
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, so that a file created by one case does not count as existing in
    // the next.
    const std::string name = "d" + std::to_string(n++);
    if (c.existing) WriteBytes(name, "old");
    EXPECT_EQ(OpenError(Path(name), c.flags), c.error) << "flags " << std::hex << c.flags;
    // The file should be there if it existed before or the open succeeded. The other branch is for
    // a refused open of a missing file, which must not leave an empty file behind.
    if (c.existing || c.error == 0) {
      EXPECT_EQ(ReadBytes(name), c.contentAfter) << "flags " << std::hex << c.flags;
    } else {
      EXPECT_FALSE(std::filesystem::exists(Bytes(name)));
    }
  }
}

TEST_F(FileTest, OpenFailuresCarryTheCallersPathAndTheError) {
  // The error depends on which part of the path is missing: 2 when the folder exists and only the
  // name does not, 3 when a folder on the way is absent.
  EXPECT_EQ(OpenError(Path("missing.txt"), kReadExisting), 2u);
  EXPECT_EQ(OpenError(Path("no/such/folder.txt"), kReadExisting), 3u);
  std::filesystem::create_directory(Bytes("folder"));
  EXPECT_EQ(OpenError(Path("folder"), kReadExisting), 5u);  // folders are not files
}

TEST_F(FileTest, SeekWithOrigin) {
  WriteBytes("f", "0123456789");
  File file(Path("f"), kReadExisting);
  // The second argument is the origin: 0 the start, 1 the current position, 2 the end. On ten
  // bytes that gives 0 + 3 = 3, then 3 + 2 = 5, then 10 - 4 = 6.
  EXPECT_EQ(file.Seek(3, 0), 3u);
  EXPECT_EQ(file.Seek(2, 1), 5u);
  EXPECT_EQ(file.Seek(-4, 2), 6u);
  char c = 0;
  EXPECT_EQ(file.Read(&c, 1), 1u);
  EXPECT_EQ(c, '6');
  // Reading one byte moved the position to 7, so this would lead to -13. A target before the start
  // is refused with 87, an invalid parameter.
  ExpectThrows<ExFile>([&] { file.Seek(-20, 1); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::SeekWithOrigin);
                         EXPECT_EQ(e.GetError(), 87u);
                       });
}

TEST_F(FileTest, WrongAccessFailsWithTheOperation) {
  WriteBytes("f", "abc");
  File reader(Path("f"), kReadExisting);
  ExpectThrows<ExFile>([&] { reader.Write("x", 1); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Write);
                         EXPECT_EQ(e.GetError(), 5u);
                         EXPECT_STREQ(e.what(), "ExFile");
                       });
  // Write access does not imply reading, not even for the File that has just created the file.
  File writer(Path("g"), kWriteCreateAlways);
  char c;
  ExpectThrows<ExFile>([&] { writer.Read(&c, 1); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::Read);
                         EXPECT_EQ(e.GetError(), 5u);
                       });
}

TEST_F(FileTest, ExistsIsTrueForFilesOnly) {
  WriteBytes("f", "x");
  std::filesystem::create_directory(Bytes("d"));
  EXPECT_TRUE(File::Exists(Path("f")));
  EXPECT_FALSE(File::Exists(Path("d")));
  EXPECT_FALSE(File::Exists(Path("missing")));
  // A missing parent folder gives false as well, not an exception.
  EXPECT_FALSE(File::Exists(Path("missing/deeper")));
}

TEST_F(FileTest, ModificationTimeRoundTripsAtMilliseconds) {
  WriteBytes("f", "x");
  // The last argument counts microseconds. Of 123456 only the 123 milliseconds are kept, so 123000
  // microseconds come back and 123000000 nanoseconds stand in the file's own time.
  const DateTime when(Date(2021, 6, 30), Time(23, 59, 58, 123456));
  {
    // 0x102 gives the write access that setting the time requires, and opens the existing file
    // without emptying it.
    File file(Path("f"), 0x102);
    file.SetModificationTime(when);
  }
  File file(Path("f"), kReadExisting);
  const DateTime read = file.GetModificationTime();
  EXPECT_EQ(read, DateTime(Date(2021, 6, 30), Time(23, 59, 58, 123000)));
  struct stat st {};
  ASSERT_EQ(::stat(Bytes("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);
}

TEST_F(FileTest, SettingTheTimeNeedsWriteAccess) {
  WriteBytes("f", "x");
  File file(Path("f"), kReadExisting);
  ExpectThrows<ExFile>([&] { file.SetModificationTime(DateTime(Date(2020, 1, 1), Time())); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetOperation(), ExFile::SetTime);
                         EXPECT_EQ(e.GetError(), 5u);
                       });
}

TEST_F(FileTest, InformationNamesTheFile) {
  WriteBytes("f", "12345");
  File file(Path("f"), kReadExisting);
  const Platform::FileInformation info = file.GetInformation();
  struct stat st {};
  ASSERT_EQ(::stat(Bytes("f").c_str(), &st), 0);
  // The file index is the inode number, which is what ties the information to one file whatever
  // its name.
  EXPECT_EQ(info.fileIndex, st.st_ino);
  EXPECT_EQ(info.fileSize, 5u);
  EXPECT_EQ(info.numberOfLinks, 1u);
  EXPECT_EQ(info.attributes, 0x80u);
}

TEST_F(FileTest, ReadOnlyFileRefusesWritingEvenForRoot) {
  WriteBytes("ro", "keep");
  // Root passes the kernel's check of the mode bits, so when the test runs as root the 5 has to
  // come from the file layer itself. Create always must be refused before it truncates, hence the
  // look at the content afterwards.
  ASSERT_EQ(::chmod(Bytes("ro").c_str(), 0444), 0);
  EXPECT_EQ(OpenError(Path("ro"), 0x102), 5u);
  EXPECT_EQ(OpenError(Path("ro"), kWriteCreateAlways), 5u);
  EXPECT_EQ(ReadBytes("ro"), "keep");
  EXPECT_EQ(OpenError(Path("ro"), kReadExisting), 0u);
}

TEST_F(FileTest, DescriptorsAreNotInheritedByChildPrograms) {
  WriteBytes("f", "x");
  File file(Path("f"), kReadExisting);
  const int fd = file.GetImpl().GetHandle().NativeDescriptor();
  ASSERT_GE(fd, 0);
  // The shell started by system() looks for the same descriptor number among its own. "test -e"
  // exits with 0 if it is there, so a nonzero result shows that the descriptor was closed on exec.
  const std::string command = "test -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_NE(std::system(command.c_str()), 0);
}

// ---- Sharing between our own opens ----------------------------------------------------------------------

TEST_F(FileTest, SharingViolationsFollowTheShareModes) {
  struct Case {
    unsigned first;
    unsigned second;
    DWORD error;
  };
  // Two opens go together when each shares the access the other asks for, so both directions
  // count. Example: 0x142 writes and shares reading, kReadExisting reads and shares reading. The
  // first would admit the second, but the second does not share writing, so the result is 32 in
  // either order.
  const Case cases[] = {
      {kLogWriter, kLogWriter, 32},  // a second writer of a log
      {kLogWriter, kLogViewer, 0},   // a viewer beside the writer
      {kLogViewer, kLogWriter, 0},
      {kReadExisting, kReadExisting, 0},
      {kReadExisting, 0x142, 32},  // the reader does not share writing
      {0x142, kReadExisting, 32},  // the reader would deny the writer's access
      {0x701, 0x742, 0},           // everything shared
      {0x001, kReadExisting, 32},  // no sharing at all
      {0x700, 0x003 | 0x40, 0},    // an open without data access takes part in nothing
      {0x004, 0x003 | 0x40, 0},
  };
  WriteBytes("f", "data");
  for (const Case& c : cases) {
    // This open lasts until the end of the pass, so the second one meets its share mode, and the
    // next case starts with the file closed again.
    File first(Path("f"), c.first | 0x40);
    EXPECT_EQ(OpenError(Path("f"), c.second | 0x40), c.error)
        << std::hex << "first " << c.first << " second " << c.second;
  }
}

TEST_F(FileTest, CreateAlwaysKeepsTheContentWhenSharingFails) {
  WriteBytes("f", "precious");
  // The reader does not share writing, so the open below must fail. The sharing has to be settled
  // before the truncation, or a refused open would already have destroyed the content.
  File reader(Path("f"), kReadExisting);
  EXPECT_EQ(OpenError(Path("f"), kWriteCreateAlways), 32u);
  EXPECT_EQ(ReadBytes("f"), "precious");
}

TEST_F(FileTest, SharingViolationAcrossProcesses) {
  WriteBytes("f", "data");
  // Two pipes put the processes in step: the child reports on one when it holds the file, and
  // waits on the other until the parent has finished its probes. Without them the parent could
  // probe too early or too late.
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports by exit status, where 1 to 3 name the step that failed. It leaves through
  // _exit so that it runs neither the rest of the tests nor the fixture's cleanup, which would
  // remove the folder the parent still uses.
  if (child == 0) {
    int status = 0;
    try {
      File holder(Path("f"), kLogWriter);
      char c = 'o';
      if (::write(toParent[1], &c, 1) != 1) status = 2;
      if (::read(toChild[0], &c, 1) != 1) status = 3;
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  EXPECT_EQ(OpenError(Path("f"), kLogWriter), 32u);
  EXPECT_EQ(OpenError(Path("f"), kLogViewer), 0u);
  // The holder's flags lack 0x400, the sharing of deletion, so deleting is a sharing violation
  // too, even from another process.
  ExpectThrows<ExFileUtils>([&] { FileUtils::DeleteFile(Path("f")); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 32u); });
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  // The child must be gone before the last probe, because its share mode lasts as long as its open
  // file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(OpenError(Path("f"), kLogWriter), 0u);  // the holder's locks went with it
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(FileTest, DeletionAndMovesRespectDeleteSharing) {
  WriteBytes("held", "x");
  WriteBytes("shared", "x");
  File held(Path("held"), kReadExisting);
  // 0x400 shares deletion. It is the only difference between the two opens, so it alone explains
  // why one file can be deleted while open and the other can be neither deleted nor moved.
  File shared(Path("shared"), kReadExisting | 0x400);
  EXPECT_FALSE(FileUtils::TryDeleteFile(Path("held")));
  ExpectThrows<ExFileUtils>([&] { FileUtils::MoveFile(Path("held"), Path("moved"), false, false); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 32u); });
  EXPECT_TRUE(std::filesystem::exists(Bytes("held")));
  EXPECT_TRUE(FileUtils::DeleteFile(Path("shared")));
  EXPECT_FALSE(std::filesystem::exists(Bytes("shared")));
}

// ---- Named streams ----------------------------------------------------------------------------------------

TEST_F(FileTest, NamedStreamRoundTripsAsAnExtendedAttribute) {
  WriteBytes("doc.txt", "main content");
  // The payload has a zero byte and a byte outside ASCII, to show that streams carry raw bytes;
  // the length 13 keeps the text from ending at the zero. The literal is split because "b" is a
  // hexadecimal digit and would be read as part of the \xff escape.
  const std::string payload(
      "id\0with\xff"
      "bytes",
      13);
  {
    File stream(Path("doc.txt"), L"hvxid", kWriteCreateAlways);
    stream.Write(payload.data(), payload.size());
    stream.Finish();
  }
  File stream(Path("doc.txt"), L"hvxid", kReadExisting);
  EXPECT_EQ(stream.GetSize(), payload.size());
  std::string read(payload.size(), '\0');
  EXPECT_TRUE(stream.ReadFull(read.data(), read.size()));
  EXPECT_EQ(read, payload);

  char raw[64];
  // Reads the attribute past the file layer: the stream name gets the "user." prefix that Linux
  // requires for ordinary attributes, and the value is the payload alone, with no header.
  const ssize_t got = ::getxattr(Bytes("doc.txt").c_str(), "user.hvxid", raw, sizeof raw);
  ASSERT_EQ(got, static_cast<ssize_t>(payload.size()));
  EXPECT_EQ(std::string(raw, static_cast<std::size_t>(got)), payload);
  EXPECT_EQ(ReadBytes("doc.txt"), "main content");
  EXPECT_FALSE(std::filesystem::exists(Bytes("doc.txt:hvxid")));  // no sibling file
}

TEST_F(FileTest, NamedStreamCreateAlwaysReplacesAndOpenExistingNeedsIt) {
  WriteBytes("f", "x");
  // The file exists but the stream does not, and that gives the same 2 as a missing file.
  EXPECT_EQ(StreamOpenError(Path("f"), L"hvxid", kReadExisting), 2u);
  {
    File stream(Path("f"), L"hvxid", kWriteCreateAlways);
    stream.Write("first long", 10);
  }
  {
    // Shorter than the first content on purpose: if create always did not empty the stream, the
    // size would stay 10 instead of 3.
    File stream(Path("f"), L"hvxid", kWriteCreateAlways);
    stream.Write("2nd", 3);
  }
  File stream(Path("f"), L"hvxid", kReadExisting);
  EXPECT_EQ(stream.GetSize(), 3u);
  EXPECT_EQ(StreamOpenError(Path("f"), L"hvxid", 0x122), 80u);
}

TEST_F(FileTest, StreamWriteKeepsTheFileTimeWhenSetBack) {
  WriteBytes("f", "x");
  // Whole seconds, so the comparison at the end is exact although file times are kept only to the
  // millisecond.
  const DateTime when(Date(2019, 5, 4), Time(3, 2, 1, 0));
  { File(Path("f"), 0x102).SetModificationTime(when); }
  DateTime before;
  { before = File(Path("f"), 0x701).GetModificationTime(); }
  {
    // The order matters: the time is read before the stream is written, and set back through the
    // stream's own File after the last write.
    File stream(Path("f"), L"hvxid", kWriteCreateAlways);
    stream.Write("abc", 3);
    stream.Finish();
    stream.SetModificationTime(before);
  }
  EXPECT_EQ(File(Path("f"), 0x701).GetModificationTime(), when);
}

// A volume without extended attributes has no named streams and keeps no hidden attribute: the callers see
// "not supported" (50). ramfs is such a volume; mounting it needs a mount namespace of our own (root).
TEST_F(FileTest, AVolumeWithoutExtendedAttributesRefusesStreams) {
  std::filesystem::create_directory(Bytes("ramfs"));
  // The callback reports by number: 0 for success, 1 to 5 for the step that went wrong. The stream
  // must be refused already when it is opened, not at its first write, and the refused hidden
  // attribute must leave the file at plain 0x80.
  const int result = Testing::RunOnMountedVolume(Bytes("ramfs"), "ramfs", nullptr, [&] {
    try {
      { File(Path("ramfs/f"), kWriteCreateAlways).Write("x", 1); }
      try {
        File stream(Path("ramfs/f"), L"hvxid", kWriteCreateAlways);
        return 1;
      } catch (const ExFile& e) {
        if (e.GetOperation() != ExFile::Open || e.GetError() != 50) return 2;
      }
      if (Platform::CurrentFileSystem().SetFileAttributes(Path("ramfs/f"), 0x2) != 50) return 3;
      if (FileUtils::GetAttributes(Path("ramfs/f")) != 0x80) return 4;
    } catch (...) {
      return 5;
    }
    return 0;
  });
  if (result == Testing::kNoMountedVolume) GTEST_SKIP() << "cannot mount a volume here";
  EXPECT_EQ(result, 0);
}

TEST_F(FileTest, AnExistingFileWithAColonIsOpenedAsItself) {
  WriteBytes("a:b", "real file");
  // The constructor without a stream argument takes the colon as part of the name; a stream is
  // reached only through the separate argument.
  File file(Path("a:b"), kReadExisting);
  std::string read(9, '\0');
  EXPECT_TRUE(file.ReadFull(read.data(), read.size()));
  EXPECT_EQ(read, "real file");
}

TEST_F(FileTest, ImplReopensWithTheSameFlags) {
  // The added 0x1000 shows up as an overlapped handle. Close and Open on the implementation repeat
  // the stored flags, including the disposition, so the three bytes written in between are lost.
  File file(Path("f"), kWriteCreateAlways | 0x1000);
  EXPECT_TRUE(file.GetImpl().GetHandle().IsOverlapped());
  file.Write("abc", 3);
  file.GetImpl().Close();
  EXPECT_FALSE(file.GetImpl().IsOpen());
  file.GetImpl().Open();
  EXPECT_EQ(file.GetSize(), 0u);  // create always again
}

}  // namespace
}  // namespace Common
