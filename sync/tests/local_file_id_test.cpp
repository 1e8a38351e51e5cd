/*
 * Checks the record that `LocalFileID` attaches to a downloaded file: its exact bytes, when none
 * is written, and which failures throw and which are merely logged. `Downloaded` makes a file with
 * a fixed old time, `LocalFileID::Create(path)->Write(id, log)` writes the record, and `Record`
 * reads it back with a plain `getxattr`, independently of the class under test. File contents and
 * modification time must come through unchanged. Failures are simulated with injected faults, a
 * file system that refuses the record, and a mounted volume without extended attributes.
 */
#include "sync/LocalFileID.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>

#include "common/File.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "common/tests/mounted_volume.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/tests/RecordingLogReceiver.h"
#include "testing/support/ExpectThrows.h"

namespace HVXSync {
namespace {

using TestSupport::ExpectThrows;

using Common::Date;
using Common::DateTime;
using Common::Time;

const std::wstring kEntryId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
// Long past, so a write that moved the file's time to the present would show.
const DateTime kDownloaded(Date(2018, 7, 6), Time(5, 4, 3, 0));

class LocalFileIdTest : public Common::Testing::TempFolderTest {
 protected:
  // The record's bytes as the file holds them; empty with `error` set when there is none.
  static std::string Record(const std::string& file, int* error = nullptr) {
    // A record above 4096 bytes would make `getxattr` fail and look like a missing one; `error`
    // tells the cases apart.
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(file.c_str(), "user.hvxid", value.data(), value.size());
    if (error != nullptr) *error = n < 0 ? errno : 0;
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
  }

  // A downloaded file with a known time.
  std::wstring Downloaded(const std::string& name) {
    WriteBytes(name, "contents");
    // Set after the contents are written, since writing them moves the time.
    Common::File(Path(name), Common::File::WriteAccess).SetModificationTime(kDownloaded);
    return Path(name);
  }

  static DateTime TimeOf(const std::wstring& path) {
    return Common::File(path, Common::File::ReadAccess).GetModificationTime();
  }

  Testing::RecordingLogReceiver m_log;
};

TEST_F(LocalFileIdTest, TheRecordHoldsTheIdThePathLengthAndThePathInUtf16) {
  const std::string name = "f\xF0\x9F\x98\x80.txt";  // U+1F600: two UTF-16 units
  const std::wstring path = Downloaded(name);
  const auto id = LocalFileID::Create(path);
  EXPECT_EQ(id->GetStreamPath(), path + L":hvxid");
  id->Write(kEntryId, &m_log);

  // Written out by hand: every character of the id and of the folder is ASCII.
  std::string expected;
  // Little-endian UTF-16: an ASCII character is its own byte followed by a zero.
  for (const char c : Common::ToUtf8(kEntryId)) expected += std::string{c, '\0'};
  const std::string folder = Bytes("");  // ends with "/"
  // The folder, then "f" (1 unit), U+1F600 (2) and ".txt" (4).
  const std::size_t units = folder.size() + 1 + 2 + 4;
  // The length field is four bytes, low byte first; below 256 the count fits in the first and the
  // other three are zero.
  ASSERT_LT(units, 256u);
  expected += std::string{static_cast<char>(units), '\0', '\0', '\0'};
  for (const char c : folder) expected += std::string{c, '\0'};
  // U+1F600 is the pair D83D DE00, stored low byte first. The explicit lengths keep the embedded
  // zeros, at which a plain literal would end.
  expected += std::string{'f', '\0'} + std::string("\x3D\xD8\x00\xDE", 4) + std::string(".\0t\0x\0t\0", 8);
  ASSERT_EQ(expected.size(), 72 + 4 + 2 * units);
  EXPECT_EQ(Record(Bytes(name)), expected);

  EXPECT_EQ(TimeOf(path), kDownloaded) << "the download's time stays";
  EXPECT_EQ(ReadBytes(name), "contents");
  EXPECT_TRUE(m_log.Events().empty());
}

TEST_F(LocalFileIdTest, AnIdOfAnotherLengthWritesNothing) {
  const std::wstring path = Downloaded("f");
  // One unit short, one too long, and empty. The third has 36 wide characters but 37 UTF-16 units,
  // so the length that counts is the one in UTF-16.
  for (const std::wstring& id :
       {kEntryId.substr(1), kEntryId + L"0", kEntryId.substr(1) + L"\U0001F600", std::wstring()}) {
    LocalFileID::Create(path)->Write(id);
    int error = 0;
    EXPECT_EQ(Record(Bytes("f"), &error), "");
    // ENODATA means that no attribute exists, which an empty one would not give.
    EXPECT_EQ(error, ENODATA);
  }
}

TEST_F(LocalFileIdTest, WritingAgainReplacesTheRecord) {
  const std::wstring path = Downloaded("f");
  LocalFileID::Create(path)->Write(kEntryId);
  const std::wstring second(36, L'z');
  LocalFileID::Create(path)->Write(second);
  const std::string record = Record(Bytes("f"));
  ASSERT_GE(record.size(), 76u);
  EXPECT_EQ(record.substr(0, 4), std::string("z\0z\0", 4));
  // 72 bytes of id, 4 of length and one path, so nothing of the first record remains. One wide
  // character counts as one unit because the path is ASCII.
  EXPECT_EQ(record.size(), 76 + 2 * path.size());
  EXPECT_EQ(TimeOf(path), kDownloaded);
}

TEST_F(LocalFileIdTest, AMissingFileOrAFailingWriteThrows) {
  EXPECT_THROW(LocalFileID::Create(Path("missing"))->Write(kEntryId), Common::ExFile);
  // The failed write must not leave a new, empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Bytes("missing")));

  const std::wstring path = Downloaded("f");
  Platform::Testing::ScopedFileFaultsForTest faults;
  faults.Fail(Platform::Testing::FileCall::Write, path, Platform::kErrorDiskFull, ENOSPC);
  ExpectThrows<Common::ExFile>([&] { LocalFileID::Create(path)->Write(kEntryId, &m_log); },
                               [&](const Common::ExFile& e) { EXPECT_EQ(e.GetError(), Platform::kErrorDiskFull); });
  // This failure reaches the caller as an exception and is not logged as well.
  EXPECT_TRUE(m_log.Events().empty());
}

// A file system that refuses extended attributes to this file, as some volumes do with EPERM.
class StreamRefusingFileSystem final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  using FaultInjectionFileSystem::FaultInjectionFileSystem;
  DWORD OpenNamedStream(const std::wstring&, const std::wstring&, DWORD, DWORD, DWORD, DWORD,
                        std::unique_ptr<Platform::FileHandle>&) override {
    // Sets errno along with the returned error, so the caller sees both as it would from a real
    // refusal.
    Platform::SetLastErrno(EPERM);
    return Platform::kErrorAccessDenied;
  }
};

TEST_F(LocalFileIdTest, AFileThatRefusesTheRecordIsLoggedAndKept) {
  const std::wstring path = Downloaded("f");
  // Wraps the current file system, so calls other than opening the stream still work. It is
  // declared before the scope that installs it and therefore outlives it.
  StreamRefusingFileSystem refusing(Platform::CurrentFileSystem());
  Platform::ScopedFileSystemForTest installed(refusing);
  EXPECT_NO_THROW(LocalFileID::Create(path)->Write(kEntryId, &m_log));
  const auto events = m_log.Events();
  ASSERT_EQ(events.size(), 1u);
  // Unlike a full disk, a refusal costs just the record: one debug event and no exception.
  EXPECT_EQ(events[0].m_level, CHVXReqLogEvent::Event::Debug);
  EXPECT_EQ(events[0].m_path, path);
  EXPECT_EQ(ReadBytes("f"), "contents");
}

// ramfs keeps no extended attributes at all.
TEST_F(LocalFileIdTest, AVolumeWithoutExtendedAttributesGetsNoRecordAndNoError) {
  std::filesystem::create_directory(Bytes("ramfs"));
  // The callback reports through its result: 1 for a record or an unexpected errno, 2 for the log,
  // 3 for changed contents or time. The final check then shows which step failed.
  const int status = Common::Testing::RunOnMountedVolume(Bytes("ramfs"), "ramfs", nullptr, [&] {
    const std::wstring path = Downloaded("ramfs/f");
    Testing::RecordingLogReceiver log;
    LocalFileID::Create(path)->Write(kEntryId, &log);
    int error = 0;
    if (!Record(Bytes("ramfs/f"), &error).empty() || (error != ENOTSUP && error != ENODATA)) return 1;
    const auto events = log.Events();
    if (events.size() != 1 || events[0].m_level != CHVXReqLogEvent::Event::Debug) return 2;
    if (ReadBytes("ramfs/f") != "contents" || TimeOf(path) != kDownloaded) return 3;
    return 0;
  });
  if (status == Common::Testing::kNoMountedVolume) GTEST_SKIP() << "cannot mount a volume here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace HVXSync
