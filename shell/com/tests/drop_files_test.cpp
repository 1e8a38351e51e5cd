/*
 * Checks two byte layouts that carry files between programs: the drop list of paths and the group
 * descriptor with one fixed-size record per file. Blocks are compared with bytes written out by
 * hand as well as read back, because a round trip alone would not notice packer and parser sharing
 * the same mistake. Damaged and overlong input follows, to fix what the parsers refuse and what
 * they still accept. The last tests carry both layouts through a DataObject.
 */
#include "shell/com/DropFiles.h"

#include <gtest/gtest.h>

#include "shell/com/DataObject.h"

namespace Com {
namespace {

// U+1F600 (a surrogate pair in UTF-16: D83D DE00) in a name.
const std::wstring kSmile(1, static_cast<wchar_t>(0x1F600));

// Low byte first: the unit 0xD83D becomes 3D D8.
std::vector<std::uint8_t> Utf16Le(std::initializer_list<char16_t> units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The range is not checked: at + count must not pass the end of the block, so callers check its
// size first.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

TEST(DropFiles, TwoPathsArePackedAsUtf16LeAfterTheTwentyByteHeader) {
  const std::vector<std::wstring> paths{L"/a", L"/" + kSmile + L"b"};
  const auto block = PackDropFiles(paths);
  ASSERT_TRUE(block);
  // Header, "/a" + 0, "/" D83D DE00 "b" + 0, the closing 0.
  std::vector<std::uint8_t> expected{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (auto units : {Utf16Le({u'/', u'a', 0}), Utf16Le({u'/', 0xD83D, 0xDE00, u'b', 0}), Utf16Le({0})}) {
    expected.insert(expected.end(), units.begin(), units.end());
  }
  EXPECT_EQ(*block, expected);
  // "/a" with its zero takes 3 units or 6 bytes, the second path 5 units or 10 bytes, and the
  // closing zero 2 bytes: 38 in all.
  EXPECT_EQ(block->size(), 20u + 6 + 10 + 2);
  EXPECT_EQ(ParseDropFiles(*block), paths);
}

TEST(DropFiles, NamesThatAreNotUtf8AndAnEmptyListSurviveTheRoundTrip) {
  // The unit DCFF stands for the single byte FF, which is not valid UTF-8 on its own. An empty
  // list must come back as an empty list, not as a failed parse.
  const std::vector<std::vector<std::wstring>> lists{
      {},
      {L"/tmp/\xDCFF-raw byte", L"/tmp/-leading dash", L"/tmp/back\\slash:colon\nnewline"},
  };
  for (const auto& paths : lists) {
    const auto block = PackDropFiles(paths);
    ASSERT_TRUE(block);
    EXPECT_EQ(ParseDropFiles(*block), paths);
  }
}

// An empty path would be written as a lone zero, which is also the end of the list, and "/b" would
// be lost.
TEST(DropFiles, AnEmptyPathIsRefusedRatherThanEndingTheListEarly) { EXPECT_FALSE(PackDropFiles({L"/a", L"", L"/b"})); }

TEST(DropFiles, ANarrowListIsReadAsTheBytesOfFileNames) {
  std::vector<std::uint8_t> block{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The length is given because the text contains zeros: 6 bytes and a zero, 2 bytes and a zero,
  // then the closing zero make 11. C3 A9 is valid UTF-8 for one character, while FF is not and
  // becomes DCFF.
  for (char c : std::string("/caf\xc3\xa9\0/\xff\0\0", 11)) {
    block.push_back(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(ParseDropFiles(block), (std::vector<std::wstring>{L"/caf\u00e9", L"/\xDCFF"}));
}

TEST(DropFiles, MalformedBlocksGiveNothingOrOnlyTheirWholeNames) {
  // Only the low byte of the offset is stored, so it must stay below 256. The 1 at byte 16 marks
  // the names as wide.
  auto header = [](std::uint32_t offset) {
    return std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(offset), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  };
  EXPECT_FALSE(ParseDropFiles(std::vector<std::uint8_t>(19, 0)));  // shorter than the header
  EXPECT_FALSE(ParseDropFiles(header(8)));                         // names inside the header
  EXPECT_FALSE(ParseDropFiles(header(21)));                        // names past the end
  // A last name without its zero is not taken.
  std::vector<std::uint8_t> cut = header(20);
  for (auto units : {Utf16Le({u'/', u'a', 0}), Utf16Le({u'/', u'b'})}) {
    cut.insert(cut.end(), units.begin(), units.end());
  }
  // The names already complete are kept although the list is cut off. The group descriptor parser
  // below is stricter and gives nothing for a short block.
  EXPECT_EQ(ParseDropFiles(cut), std::vector<std::wstring>{L"/a"});
}

TEST(DropFiles, DragQueryFileCountsAndCopiesPaths) {
  GlobalHolder drop(GlobalFromBytes(*PackDropFiles({L"/one", L"/tw" + kSmile})));
  // The index 0xFFFFFFFF asks for the number of paths instead of for one of them.
  EXPECT_EQ(DragQueryFileW(drop.Get(), 0xFFFFFFFF, nullptr, 0), 2u);
  // Without a buffer the result is the length needed, not counting the terminating zero, so a
  // caller must allocate one more.
  EXPECT_EQ(DragQueryFileW(drop.Get(), 1, nullptr, 0), 4u);  // characters, the pair is one
  wchar_t buffer[260];
  EXPECT_EQ(DragQueryFileW(drop.Get(), 1, buffer, 260), 4u);
  EXPECT_EQ(std::wstring(buffer), L"/tw" + kSmile);
  EXPECT_EQ(DragQueryFileW(drop.Get(), 0, buffer, 3), 2u);  // cut to size - 1 and terminated
  EXPECT_EQ(std::wstring(buffer), L"/o");
  EXPECT_EQ(DragQueryFileW(drop.Get(), 2, buffer, 260), 0u);
  EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

FileDescriptor Descriptor(std::wstring name, std::uint64_t size) {
  FileDescriptor file;
  // The flags add up to 0x80004064, which gives the bytes 64 40 00 80 checked below.
  file.flags = FD_FILESIZE | FD_WRITESTIME | FD_ATTRIBUTES | FD_PROGRESSUI | FD_UNICODE;
  file.attributes = FILE_ATTRIBUTE_NORMAL;
  // All eight bytes differ, so a swapped or shifted byte in the packed time shows up.
  file.writeTime = 0x01D9A1B2C3D4E5F6ull;
  file.size = size;
  file.name = std::move(name);
  return file;
}

TEST(FileGroupDescriptor, TwoFilesTake592BytesEachAfterTheCount) {
  // The second size does not fit in 32 bits: it splits into a high half of 1 and a low half of 2.
  const std::vector<FileDescriptor> files{Descriptor(L"report.txt", 5), Descriptor(kSmile + L"x.bin", 0x100000002ull)};
  const auto block = PackFileGroupDescriptor(files);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), 4u + 2 * 592);
  EXPECT_EQ(Slice(*block, 0, 4), (std::vector<std::uint8_t>{2, 0, 0, 0}));
  // Most checks look at the second record, at offset 596, so a wrong record size would shift each
  // of them.
  const std::size_t second = 4 + 592;
  EXPECT_EQ(Slice(*block, second, 4), (std::vector<std::uint8_t>{0x64, 0x40, 0x00, 0x80}));  // flags
  EXPECT_EQ(Slice(*block, second + 36, 4), (std::vector<std::uint8_t>{0x80, 0, 0, 0}));      // attributes
  EXPECT_EQ(Slice(*block, second + 56, 8), (std::vector<std::uint8_t>{0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0xD9, 0x01}));
  // nFileSizeHigh before nFileSizeLow.
  EXPECT_EQ(Slice(*block, second + 64, 8), (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
  // cFileName: the pair as two units, then "x.bin", then zeros to the end of the record.
  EXPECT_EQ(Slice(*block, second + 72, 16), Utf16Le({0xD83D, 0xDE00, u'x', u'.', u'b', u'i', u'n', 0}));
  // The name with its zero takes 8 units or 16 bytes from offset 72, so the padding starts at 88.
  EXPECT_EQ(Slice(*block, second + 88, 592 - 88), std::vector<std::uint8_t>(592 - 88, 0));
  EXPECT_EQ(Slice(*block, 4 + 72, 22), Utf16Le({u'r', u'e', u'p', u'o', u'r', u't', u'.', u't', u'x', u't', 0}));
  EXPECT_EQ(ParseFileGroupDescriptor(*block), files);
}

TEST(FileGroupDescriptor, ABlockShorterThanItsCountGivesNothing) {
  auto block = *PackFileGroupDescriptor({Descriptor(L"a", 1), Descriptor(L"b", 2)});
  // One missing byte makes the last record incomplete, and then the first record is not given
  // either.
  block.pop_back();
  EXPECT_FALSE(ParseFileGroupDescriptor(block));
  EXPECT_FALSE(ParseFileGroupDescriptor({1, 0, 0}));
  // A count no block could hold.
  EXPECT_FALSE(ParseFileGroupDescriptor({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  // An empty group, and bytes after the last record.
  EXPECT_EQ(ParseFileGroupDescriptor({0, 0, 0, 0}), std::vector<FileDescriptor>{});
  auto longer = *PackFileGroupDescriptor({Descriptor(L"a", 1)});
  longer.resize(longer.size() + 16, 0xEE);
  // The count decides how many records are read; the 16 extra bytes are ignored.
  EXPECT_EQ(ParseFileGroupDescriptor(longer), std::vector<FileDescriptor>{Descriptor(L"a", 1)});
}

TEST(FileGroupDescriptor, ANameMustLeaveRoomForItsTerminatingZero) {
  // The name field has 260 units, one of them for the zero: 259 characters fit and 260 do not.
  EXPECT_TRUE(PackFileGroupDescriptor({Descriptor(std::wstring(259, L'n'), 0)}));
  EXPECT_FALSE(PackFileGroupDescriptor({Descriptor(std::wstring(260, L'n'), 0)}));
  // 258 units and a pair would be 260 units.
  EXPECT_FALSE(PackFileGroupDescriptor({Descriptor(std::wstring(258, L'n') + kSmile, 0)}));
  // A record whose name fills all 260 units without a zero is read to its end, never beyond.
  auto block = *PackFileGroupDescriptor({Descriptor(L"x", 0), Descriptor(L"next", 0)});
  for (std::size_t unit = 0; unit < 260; ++unit) {
    // Only the low bytes are set; the high bytes are already zero, so each unit reads as 'z'. The
    // field ends at 4 + 72 + 520 = 596, exactly where the second record begins, so reading on
    // would run into it.
    block[4 + 72 + unit * 2] = 'z';
  }
  const auto files = ParseFileGroupDescriptor(block);
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].name, std::wstring(260, L'z'));
  EXPECT_EQ((*files)[1].name, L"next");
}

TEST(FileGroupDescriptor, ADataObjectCarriesTheDescriptorsAndPerFileContents) {
  ComRef<DataObject> object = DataObject::Create();
  const CLIPFORMAT descriptorFormat = 0xC101;
  const CLIPFORMAT contentsFormat = 0xC102;
  ASSERT_EQ(SetFormatBytes(object.Get(), descriptorFormat,
                           *PackFileGroupDescriptor({Descriptor(L"one", 3), Descriptor(L"two", 0)})),
            S_OK);
  // One offer with index -1 serves the requests for single files: the callback receives the index
  // that was asked for, 0 or 1 below. Its error reaches the reader as a failed read for that file
  // alone.
  object->Offer({contentsFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM},
                [](const FORMATETC& format, STGMEDIUM* medium) {
                  if (format.lindex != 0) {
                    return E_FAIL;  // the second file's content cannot be read
                  }
                  medium->tymed = TYMED_ISTREAM;
                  // The new stream's reference passes to the medium, and whoever receives the
                  // medium releases it.
                  medium->pstm = CreateMemoryStream({'a', 'b', 'c'});
                  return S_OK;
                });
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(GetFormatBytes(object.Get(), descriptorFormat, -1, &bytes));
  const auto files = ParseFileGroupDescriptor(bytes);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_TRUE(GetFormatBytes(object.Get(), contentsFormat, 0, &bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_FALSE(GetFormatBytes(object.Get(), contentsFormat, 1, &bytes));
}

TEST(DropFiles, ADataObjectsFileListRoundTrips) {
  ComRef<DataObject> object = DataObject::Create();
  const std::vector<std::wstring> paths{L"/home/u/a", L"/home/u/" + kSmile};
  ASSERT_EQ(SetDropFiles(object.Get(), paths), S_OK);
  // The refused call must not disturb the list set before it, which is still read back below.
  EXPECT_EQ(SetDropFiles(object.Get(), {L""}), E_INVALIDARG);
  std::vector<std::wstring> read;
  ASSERT_TRUE(GetDropFiles(object.Get(), &read));
  EXPECT_EQ(read, paths);
  ComRef<DataObject> empty = DataObject::Create();
  EXPECT_FALSE(GetDropFiles(empty.Get(), &read));
}

}  // namespace
}  // namespace Com
