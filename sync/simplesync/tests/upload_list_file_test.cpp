/*
 * Checks the bytes of the upload list file in both directions. The encoder's output is compared
 * with bytes written out by hand, and those or damaged bytes go through a real file into the
 * reader. The format is a count followed by an id and a path per entry, each text preceded by its
 * length in bytes. Structural damage refuses the whole file, while a well-formed entry with an
 * unusable key is only set aside.
 */
#include "sync/simplesync/UploadListFile.h"

#include <gtest/gtest.h>

#include "common/File.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"

namespace SimpleSync {
namespace {

// Lowest byte first: 12 gives 0C 00 00 00.
std::string Le32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// A string field of the list: its byte length, then the given bytes.
std::string Field(const std::string& utf16le) { return Le32(static_cast<std::uint32_t>(utf16le.size())) + utf16le; }

class UploadListFileTest : public Common::Testing::TempFolderTest {
 protected:
  // Reads the bytes as a list file; the failure's Win32 error, or 0 when it was read.
  DWORD Read(const std::string& bytes, std::vector<FileKey>* keys = nullptr, std::vector<FileKey>* refused = nullptr) {
    WriteBytes("uploadlist", bytes);
    Common::File file(Path("uploadlist"), Common::File::ReadAccess | Common::File::ShareRead);
    try {
      UploadListEntries read = ReadUploadList(file, Path("uploadlist"));
      // The outputs are replaced, not appended to, and stay untouched when reading fails.
      if (keys != nullptr) *keys = std::move(read.keys);
      if (refused != nullptr) *refused = std::move(read.refused);
      return 0;
    } catch (const Common::ExFile& e) {
      // A failure must name the read and the list's path, whatever its error code.
      EXPECT_EQ(e.GetOperation(), Common::ExFile::Read);
      EXPECT_EQ(e.GetPath(), Path("uploadlist"));
      return e.GetError();
    }
  }
};

TEST_F(UploadListFileTest, OneEntryIsTheseBytes) {
  // The size is passed because the text contains zero bytes, at which a plain literal would end.
  // The sum follows the fields: count, id length, id, path length and path, 26 bytes in all.
  const std::string expected(
      "\x01\x00\x00\x00"
      "\x02\x00\x00\x00"
      "\x37\x00"
      "\x0C\x00\x00\x00"
      "\x2F\x00\x61\x00\x2E\x00\x74\x00\x78\x00\x74\x00",
      4 + 4 + 2 + 4 + 12);
  EXPECT_EQ(EncodeUploadList({FileKey(L"7", L"/a.txt")}), expected);
  std::vector<FileKey> keys;
  ASSERT_EQ(Read(expected, &keys), 0u);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].filespaceId, L"7");
  EXPECT_EQ(keys[0].path, L"/a.txt");
}

TEST_F(UploadListFileTest, TextsAreUtf16CodeUnitsAndNamesComeBackUnchanged) {
  // U+1F600 is a surrogate pair: 4 bytes; the name that is no UTF-8 on disk keeps its escaped byte.
  const std::wstring smiley = L"/\U0001F600.txt";
  const std::wstring notUtf8 = Common::FromFileNameBytes("/caf\xE9.txt");
  const std::string bytes = EncodeUploadList({FileKey(L"12", smiley), FileKey(L"3", notUtf8)});
  // The id's literal is split because "\0" followed by the digit 2 would be read as one octal
  // escape. The path has 7 code units, the slash, two for the surrogate pair and four for ".txt",
  // which makes 14 bytes.
  const std::string expectedFirst = Le32(2) +
                                    Field(std::string("1\0"
                                                      "2\0",
                                                      4)) +
                                    Field(std::string("/\0\x3D\xD8\x00\xDE.\0t\0x\0t\0", 14));
  EXPECT_EQ(bytes.substr(0, expectedFirst.size()), expectedFirst);
  std::vector<FileKey> keys;
  ASSERT_EQ(Read(bytes, &keys), 0u);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].path, smiley);
  EXPECT_EQ(keys[1].path, notUtf8);
  EXPECT_EQ(Common::ToFileNameBytes(keys[1].path), "/caf\xE9.txt");
}

TEST_F(UploadListFileTest, AnEmptyListAndBytesAfterTheLastEntry) {
  std::vector<FileKey> keys{FileKey(L"x", L"/y")};
  // The vector starts with an entry, so an empty result shows that it was really replaced.
  EXPECT_EQ(Read(Le32(0), &keys), 0u);
  EXPECT_TRUE(keys.empty());
  // The count alone decides where reading ends, and what follows is ignored.
  EXPECT_EQ(Read(EncodeUploadList({FileKey(L"7", L"/a.txt")}) + "junk", &keys), 0u);
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(UploadListFileTest, EveryTruncationIsRefused) {
  const std::string whole = EncodeUploadList({FileKey(L"7", L"/a.txt"), FileKey(L"8", L"/b/c.docx")});
  // Cuts at each length from 0 up to one byte short of the whole, so an empty file is refused too,
  // and so is a cut exactly between two entries.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(Read(whole.substr(0, size)), 38u) << "cut at " << size;
  }
}

TEST_F(UploadListFileTest, DamagedCountsAndLengthsAreRefusedBeforeAnythingIsAllocated) {
  const std::string id = Field(std::string("7\0", 2));
  const std::string path = Field(std::string("/\0a\0", 4));
  struct Case {
    const char* what;
    std::string bytes;
    DWORD error;
  };
  // Odd lengths give 13, since a code unit takes two bytes; data that ends too soon gives 38. The
  // huge lengths are even, so they fail for their size and not for being odd.
  const Case cases[] = {
      {"odd id length", Le32(1) + Le32(3) + std::string("7\0\0", 3) + path, 13},
      {"odd path length", Le32(1) + id + Le32(1) + std::string("/", 1), 13},
      {"count of 4 G entries", Le32(0xFFFFFFFF) + id + path, 38},
      {"count one more than the file holds", Le32(2) + id + path, 38},
      {"id length past the end", Le32(1) + Le32(0x7FFFFFFE) + id + path, 38},
      {"path length of 4 GB", Le32(1) + id + Le32(0xFFFFFFFE), 38},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.error) << c.what;
}

TEST_F(UploadListFileTest, EntriesThatNameNoPlaceInTheCacheAreLeftOutAndTheOthersKept) {
  // An empty id, a path without a leading slash, a path that climbs out, an id that is itself
  // "..", and an empty path.
  const std::vector<FileKey> bad{FileKey(L"", L"/a"), FileKey(L"7", L"a"), FileKey(L"7", L"/../../x"),
                                 FileKey(L"..", L"/x"), FileKey(L"7", L"")};
  std::vector<FileKey> written{FileKey(L"7", L"/first.txt")};
  // The bad entries stand between two good ones, so the last good one proves that reading goes on
  // after a refusal.
  written.insert(written.end(), bad.begin(), bad.end());
  written.push_back(FileKey(L"8", L"/last.txt"));
  std::vector<FileKey> keys;
  std::vector<FileKey> refused;
  ASSERT_EQ(Read(EncodeUploadList(written), &keys, &refused), 0u);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].path, L"/first.txt");
  EXPECT_EQ(keys[1].path, L"/last.txt");
  // Refused keys come back unchanged and in file order, ready to be reported.
  ASSERT_EQ(refused.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(refused[i].filespaceId, bad[i].filespaceId);
    EXPECT_EQ(refused[i].path, bad[i].path);
  }
}

}  // namespace
}  // namespace SimpleSync
