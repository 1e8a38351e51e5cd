// Files a drop writes into a local folder: the names they get and how they are written.

#include "shell/com/DroppedFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/com/ReadOnceStream.h"
#include "testing/support/TempFolder.h"

namespace Com {
namespace {

// A file that cannot be opened also reads as an empty string, so whether a file exists is checked
// through Names.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory gives its entries in no fixed order. Hidden entries are included, so a leftover
  // temporary file would show up too.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DroppedFileName, ANameBecomesItsLastComponentOrIsRefused) {
  struct Case {
    std::wstring name;
    std::optional<std::wstring> local;
  };
  // Only the slash separates components here; a backslash and a colon are ordinary characters of a
  // name. A name is refused when its last component is empty, "." or "..", or when it contains a
  // zero, which would cut it short in system calls.
  const std::vector<Case> cases = {
      {L"a.txt", L"a.txt"},    {L"../x", L"x"},
      {L"a/b", L"b"},          {L"/etc/passwd", L"passwd"},
      {L"..", std::nullopt},   {L".", std::nullopt},
      {L"", std::nullopt},     {L"a/", std::nullopt},
      {L"x/..", std::nullopt}, {L"..\\x", L"..\\x"},
      {L"c:x", L"c:x"},        {L"-n", L"-n"},
      {L"...", L"..."},        {std::wstring(L"a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DroppedFileName(c.name), c.local) << Platform::EncodeUtf8(c.name);
  }
}

// A stream that gives some bytes, then fails.
class FailingStream final : public ReadOnceStream<FailingStream> {
 public:
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // The first read delivers up to four bytes and each later one fails, so the error arrives when
    // part of the content has already been handed over.
    if (m_reads++ > 0) {
      return E_FAIL;
    }
    const ULONG n = std::min<ULONG>(count, 4);
    std::memset(buffer, 'x', n);
    *read = n;
    return S_OK;
  }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

 private:
  int m_reads = 0;
};

class WriteTest : public ::testing::Test {
 protected:
  std::wstring Folder() const { return Platform::FileNameFromBytes(m_temp.path().string()); }
  static ComRef<IStream> Stream(const std::string& bytes) {
    return ComRef<IStream>(CreateMemoryStream({bytes.begin(), bytes.end()}));
  }
  TestSupport::TempFolder m_temp;
};

TEST_F(WriteTest, AStreamIsWrittenWholeAndAnExistingFileOnlyReplacedWhenAsked) {
  std::uint64_t written = 0;
  // The result is an errno value, with 0 for success. The byte count is optional, as the calls
  // below show.
  EXPECT_EQ(WriteStreamToFolder(Folder(), L"a.txt", Stream("first").Get(), false, &written), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(WriteStreamToFolder(Folder(), L"a.txt", Stream("second").Get(), false), EEXIST);
  EXPECT_EQ(Read(m_temp.path() / "a.txt"), "first");
  EXPECT_EQ(WriteStreamToFolder(Folder(), L"a.txt", Stream("second").Get(), true), 0);
  EXPECT_EQ(Read(m_temp.path() / "a.txt"), "second");
  // The listing shows that replacing the file left no second file beside it.
  EXPECT_EQ(Names(m_temp.path()), std::vector<std::string>{"a.txt"});
}

TEST_F(WriteTest, AFailedWriteLeavesNothingBehindAndTheOldFileAsItWas) {
  // The temporary stream closes at the end of this statement, so "old" is on disk before the write
  // is tried.
  std::ofstream(m_temp.path() / "kept.txt") << "old";
  ComRef<IStream> failing(new FailingStream());
  EXPECT_EQ(WriteStreamToFolder(Folder(), L"new.txt", failing.Get(), false), EIO);
  // A second stream is needed because the first has used up its one good read and would fail
  // before giving any data.
  ComRef<IStream> failingAgain(new FailingStream());
  EXPECT_EQ(WriteStreamToFolder(Folder(), L"kept.txt", failingAgain.Get(), true), EIO);
  EXPECT_EQ(Names(m_temp.path()), std::vector<std::string>{"kept.txt"});
  // Four bytes were delivered before the failure and yet the old text is whole, so the target may
  // not be touched until the stream has been read to its end.
  EXPECT_EQ(Read(m_temp.path() / "kept.txt"), "old");
}

TEST_F(WriteTest, ANameThatIsNotOneComponentOrAMissingFolderIsRefused) {
  // DroppedFileName turns "../x" into "x", but the write itself takes no such name and refuses it.
  // A caller has to reduce the name first.
  for (const std::wstring name : {L"../x", L"a/b", L"..", L""}) {
    EXPECT_EQ(WriteStreamToFolder(Folder(), name, Stream("x").Get(), true), EINVAL) << Platform::EncodeUtf8(name);
  }
  EXPECT_EQ(WriteStreamToFolder(Folder() + L"/missing", L"a", Stream("x").Get(), true), ENOENT);
  EXPECT_TRUE(Names(m_temp.path()).empty());
}

TEST_F(WriteTest, ALocalFileIsCopiedButALinkOrAFolderIsNot) {
  std::filesystem::create_directories(m_temp.path() / "from");
  std::ofstream(m_temp.path() / "from" / "f") << "data";
  // The link points to a readable file, so ELOOP comes from its being a link and not from a broken
  // target.
  std::filesystem::create_symlink(m_temp.path() / "from" / "f", m_temp.path() / "from" / "link");
  const std::wstring from = Folder() + L"/from/";
  std::filesystem::create_directories(m_temp.path() / "to");
  const std::wstring to = Folder() + L"/to";
  EXPECT_EQ(CopyFileToFolder(from + L"f", to, L"f", false), 0);
  EXPECT_EQ(Read(m_temp.path() / "to" / "f"), "data");
  EXPECT_EQ(CopyFileToFolder(from + L"link", to, L"link", false), ELOOP);
  EXPECT_EQ(CopyFileToFolder(Folder() + L"/from", to, L"from", false), EISDIR);
  EXPECT_EQ(Names(m_temp.path() / "to"), std::vector<std::string>{"f"});
}

TEST(DropEffects, AnEffectIsReadBackAndAMissingOneGivesTheFallback) {
  ComRef<DataObject> object = DataObject::Create();
  // The fallback 7 differs from DROPEFFECT_MOVE, which is 2, so the two checks cannot be confused.
  EXPECT_EQ(GetDropEffect(object.Get(), CFSTR_PERFORMEDDROPEFFECT, 7), 7u);
  ASSERT_EQ(SetDropEffect(object.Get(), CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE), S_OK);
  EXPECT_EQ(GetDropEffect(object.Get(), CFSTR_PERFORMEDDROPEFFECT, 7), DROPEFFECT_MOVE);
  std::vector<std::uint8_t> bytes;
  // Registering the same name again gives the same number, which is how the effect's raw bytes are
  // found here.
  ASSERT_TRUE(GetFormatBytes(object.Get(), RegisterClipboardFormatW(CFSTR_PERFORMEDDROPEFFECT), -1, &bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{2, 0, 0, 0}));  // a DWORD, little-endian
}

}  // namespace
}  // namespace Com
