// The archive byte forms the nodes persist themselves in, byte for byte, and a reader that holds every
// length and count against the bytes that remain.

#include <gtest/gtest.h>

#include "shell/nsekit/Archive.h"
#include "shell/nsekit/ItemFraming.h"

namespace NSEKit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The return is by value, so the bytes outlive the local writer that made them.
Bytes Written(const std::wstring& text) {
  ArchiveWriter writer;
  writer.WriteString(text);
  return writer.Bytes();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each character is written as a little-endian 16-bit unit whose high byte is zero, so this serves
// characters below 0x100: Units(2, 'w') gives 77 00 77 00.
Bytes Units(std::size_t count, std::uint8_t low) {
  Bytes bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(low);
    bytes.push_back(0x00);
  }
  return bytes;
}

// Runs `read` and hands back the reason it was refused for. An exception of another type passes
// through and fails the test in GoogleTest. When nothing is thrown, ADD_FAILURE has already marked
// the test failed, so the EndOfData returned after it cannot turn a missing refusal into a pass,
// even where the caller expects EndOfData.
ExArchive::Reason ReasonOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const ExArchive& error) {
    return error.GetReason();
  }
  ADD_FAILURE() << "the read was not refused";
  return ExArchive::EndOfData;
}

TEST(ArchiveString, TheLengthTakesOneTwoOrFourBytesAfterTheWideMarker) {
  struct Case {
    std::size_t length;
    std::size_t size;
    Bytes header;
  };
  // The lengths stand on both sides of each change of form. One byte holds up to 254; 0xFF there
  // announces two bytes, and 0xFFFF in those announces four. 0xFFFE already takes the four-byte
  // form, since FF followed by FE FF is how the wide marker itself begins. The sizes are header
  // plus two bytes a unit: 254 gives 4 + 508 = 512, 255 gives 6 + 510 = 516.
  const Case cases[] = {
      {0, 4, {0xFF, 0xFE, 0xFF, 0x00}},
      {1, 6, {0xFF, 0xFE, 0xFF, 0x01}},
      {254, 512, {0xFF, 0xFE, 0xFF, 0xFE}},
      {255, 516, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
      {256, 518, {0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01}},
      {0xFFFD, 6 + 2 * 0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
      {0xFFFE, 10 + 2 * 0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const std::wstring text(c.length, L'x');
    const Bytes bytes = Written(text);
    EXPECT_EQ(bytes.size(), c.size) << c.length;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header) << c.length;
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(c.header.size()), bytes.end()), Units(c.length, 'x'))
        << c.length;
    // Reading back must use up exactly what was written; a header read one byte short or long
    // would show in the text or in what remains.
    ArchiveReader reader(bytes);
    EXPECT_EQ(reader.ReadString(), text) << c.length;
    EXPECT_EQ(reader.Remaining(), 0u) << c.length;
  }
}

TEST(ArchiveString, ACharacterOutsideTheBasicPlaneCountsTwoUnits) {
  // The middle character becomes the surrogate pair D83D DE00, so the stored length is 4 although
  // the text names three characters. Writing the count of characters instead would make a reader
  // stop before the last unit.
  const std::wstring text = L"a\U0001F600\xE9";
  const Bytes bytes = Written(text);
  EXPECT_EQ(bytes, (Bytes{0xFF, 0xFE, 0xFF, 0x04, 0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00}));
  ArchiveReader reader(bytes);
  EXPECT_EQ(reader.ReadString(), text);
}

TEST(ArchiveString, OtherWritersFormsAreReadToo) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::wstring text;
  };
  // Without the marker the length counts bytes, not characters: the two bytes C3 A9 become one
  // character. A byte that cannot be decoded is kept as 0xDC00 plus its value, so 0xFE turns into
  // 0xDCFE. Length forms wider than the number needs are accepted, and four bytes of FF in the
  // four-byte place lead on to an eight-byte length.
  const Case cases[] = {
      {"bytes without the marker", {0x03, 'a', 'b', 'c'}, L"abc"},
      {"UTF-8 without the marker", {0x02, 0xC3, 0xA9}, L"\xE9"},
      {"a byte that is not UTF-8 stays that byte", {0x02, 'a', 0xFE}, L"a\xDCFE"},
      {"bytes with a two-byte length", Concat({0xFF, 0x02, 0x00}, Bytes{'h', 'i'}), L"hi"},
      {"bytes with a four-byte length", Concat({0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, Bytes{'z'}), L"z"},
      {"wide with a longer length than needed", Concat({0xFF, 0xFE, 0xFF, 0xFF, 0x02, 0x00}, Units(2, 'w')), L"ww"},
      {"wide with an eight-byte length",
       Concat({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0}, Units(1, 'q')),
       L"q"},
  };
  for (const Case& c : cases) {
    ArchiveReader reader(c.bytes);
    EXPECT_EQ(reader.ReadString(), c.text) << c.what;
    EXPECT_EQ(reader.Remaining(), 0u) << c.what;
  }
}

TEST(ArchiveNumbers, NumbersAndDateTimesAreLittleEndianOneAfterTheOther) {
  ArchiveWriter writer;
  writer.WriteByte(0x7F);
  writer.WriteBool(true);
  writer.WriteInt32(-2);
  writer.WriteInt64(0x0102030405060708);
  // A date and time takes seven 32-bit numbers from year to microsecond, 28 bytes: 2014 is 0x07DE
  // and becomes DE 07 00 00, 500000 is 0x07A120 and becomes 20 A1 07 00.
  writer.WriteDateTime(Common::DateTime({2014, 3, 29}, {19, 13, 30, 500000}));
  const Bytes expected = {0x7F, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                          0xDE, 0x07, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x13, 0x00,
                          0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00};
  EXPECT_EQ(writer.Bytes(), expected);

  ArchiveReader reader(writer.Bytes());
  EXPECT_EQ(reader.ReadByte(), 0x7F);
  EXPECT_TRUE(reader.ReadBool());
  EXPECT_EQ(reader.ReadInt32(), -2);
  EXPECT_EQ(reader.ReadInt64(), 0x0102030405060708);
  EXPECT_EQ(reader.ReadDateTime(), Common::DateTime({2014, 3, 29}, {19, 13, 30, 500000}));
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(ArchiveReader, ANonZeroByteIsTrue) {
  // 0x02 tells a test for non-zero from a comparison with 1, which would read it as false.
  const Bytes bytes = {0x00, 0x02};
  ArchiveReader reader(bytes);
  EXPECT_FALSE(reader.ReadBool());
  EXPECT_TRUE(reader.ReadBool());
}

TEST(ArchiveReader, EveryCutOfAnArchiveIsRefused) {
  ArchiveWriter writer;
  writer.WriteString(L"name \U0001F600");
  writer.WriteInt64(42);
  writer.WriteString(std::wstring(300, L'n'));
  writer.WriteDateTime(Common::DateTime({2020, 1, 2}, {3, 4, 5, 6}));
  // The reference stays good because the writer lives to the end of the test and nothing more is
  // written to it.
  const Bytes& whole = writer.Bytes();
  // The whole size is left out, as the four reads succeed there. They follow the order of the
  // writes and together need every byte, so any shorter cut must leave one of them without enough;
  // the longest cut lacks just the last byte of the date and time.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    ArchiveReader reader(cut);
    EXPECT_THROW(
        {
          reader.ReadString();
          reader.ReadInt64();
          reader.ReadString();
          reader.ReadDateTime();
        },
        ExArchive)
        << size;
  }
}

TEST(ArchiveReader, ALengthOrCountLargerThanWhatRemainsIsRefusedBeforeAnythingIsMade) {
  // The length is 2^62 units with one unit behind it. Doubled to bytes it is 2^63, which no longer
  // fits a signed 64-bit number, so a check that multiplies first in such a type would overflow.
  const Bytes hugeWide = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x61, 0x00};
  EXPECT_EQ(ReasonOf([&] { ArchiveReader(hugeWide).ReadString(); }), ExArchive::LengthPastEnd);
  // Two units need four bytes and three remain.
  const Bytes oddWide = {0xFF, 0xFE, 0xFF, 0x02, 0x61, 0x00, 0x62};
  EXPECT_EQ(ReasonOf([&] { ArchiveReader(oddWide).ReadString(); }), ExArchive::LengthPastEnd);
  // The four-byte length is 0xFFFFFFFE, against a single byte that follows.
  const Bytes hugeBytes = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 'a'};
  EXPECT_EQ(ReasonOf([&] { ArchiveReader(hugeBytes).ReadString(); }), ExArchive::LengthPastEnd);
  const Bytes empty;
  EXPECT_EQ(ReasonOf([&] { ArchiveReader(empty).ReadByte(); }), ExArchive::EndOfData);

  struct CountCase {
    std::int64_t count;
    std::size_t elementSize;
    std::size_t following;
    bool accepted;
  };
  // A count is accepted when its elements fit in the bytes behind it: 2 of 4 bytes fit in 8, 3
  // need 12 and find 11. A negative count is refused however much follows. Elements of size 0 are
  // held to one byte each, so 5 pass with 5 bytes left and 6 do not; otherwise such a count would
  // have no bound.
  const CountCase counts[] = {
      {0, 4, 0, true},           {2, 4, 8, true}, {3, 4, 11, false}, {-1, 4, 100, false},
      {1LL << 40, 1, 16, false}, {5, 0, 5, true}, {6, 0, 5, false},
  };
  for (const CountCase& c : counts) {
    ArchiveWriter writer;
    writer.WriteInt64(c.count);
    for (std::size_t i = 0; i < c.following; ++i) writer.WriteByte(0);
    ArchiveReader reader(writer.Bytes());
    if (c.accepted) {
      EXPECT_EQ(reader.ReadCount(c.elementSize), static_cast<std::size_t>(c.count)) << c.count;
    } else {
      EXPECT_EQ(ReasonOf([&] { reader.ReadCount(c.elementSize); }), ExArchive::CountPastEnd) << c.count;
    }
  }
}

TEST(ItemFraming, AnItemIsTheSignatureTheCrcAndTheNodesBytes) {
  // The leading 0x0D is the item's size and counts its own two bytes: 2 + 4 for the signature + 4
  // for the CRC + 3 node bytes = 13.
  const Com::ItemIdList id = FrameItem(Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(id.Bytes(), (Bytes{0x0D, 0x00, 'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02, 0x03}));
  const auto nodeBytes = UnframeItem(id.ItemData(0));
  ASSERT_TRUE(nodeBytes.has_value());
  EXPECT_EQ(Bytes(nodeBytes->begin(), nodeBytes->end()), (Bytes{0x01, 0x02, 0x03}));

  // 65525 node bytes and 10 of size and frame make 65535, the most a 16-bit size can say. One byte
  // more has to throw, as the size would wrap round to 0.
  EXPECT_EQ(FrameItem(Bytes(65525, 0)).Bytes().size(), 65535u);
  EXPECT_THROW(FrameItem(Bytes(65526, 0)), std::length_error);
}

TEST(ItemFraming, ForeignAndDamagedItemsAreRefused) {
  // The item data starts at the signature, without the two size bytes. It is first shown to be
  // accepted, so that the refusals below come from the damage and not from a faulty sample.
  const Bytes good = {'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02, 0x03};
  ASSERT_TRUE(UnframeItem(good).has_value());
  struct Case {
    const char* what;
    Bytes data;
  };
  // Seven bytes cannot hold the 8-byte frame. The last three cases keep signature and CRC and
  // alter the node bytes, so it is the CRC that no longer matches.
  const Case cases[] = {
      {"nothing", {}},
      {"shorter than the frame", {'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC}},
      {"another signature", {'N', 'S', 'E', 'X', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02, 0x03}},
      {"a changed byte", {'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02, 0x04}},
      {"a byte missing", {'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02}},
      {"a byte more", {'N', 'S', 'E', 'K', 0x1D, 0x80, 0xBC, 0x55, 0x01, 0x02, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(UnframeItem(c.data).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace NSEKit
