/*
 * Checks hexadecimal text conversion and the 64-bit file identifier whose text form is
 * hexadecimal. The first tests are pure conversions and comparisons, while the NtfsIdFromFile
 * fixture creates real entries in a temporary folder and reads their identifiers. Bad digits
 * surface as ExHexadecimal even when parsing an identifier, so both groups use HexCodeOf to get at
 * the code carried by the exception.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Hex.h"
#include "common/NtfsId.h"
#include "common/Text.h"
#include "file_test_support.h"
#include "platform/FileId.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// The handler runs with the caught exception and copies its code out. A result of -1 means that
// the handler did not run.
int HexCodeOf(const std::function<void()>& action) {
  int code = -1;
  ExpectThrows<ExHexadecimal>(action, [&](const ExHexadecimal& e) { code = e.GetCode(); });
  return code;
}

TEST(Hexadecimal, BytesToTextAndBack) {
  // The length is passed because the first byte is NUL: without it the constructor would stop
  // there and give an empty string.
  const std::string bytes("\x00\x7F\x80\xFF\x2B\x0A", 6);
  EXPECT_EQ(ToHex(bytes), L"007F80FF2B0A");
  EXPECT_EQ(FromHex(L"007F80FF2B0A"), bytes);
  EXPECT_EQ(FromHex(L"007f80ff2b0a"), bytes);
  EXPECT_EQ(ToHex(""), L"");
  EXPECT_EQ(FromHex(L""), "");
}

TEST(Hexadecimal, BadTextRaisesItsCode) {
  EXPECT_EQ(HexCodeOf([] { FromHex(L"ABC"); }), ExHexadecimal::OddLength);
  // Most of these characters sit directly beside an accepted range: '/' and ':' around the digits,
  // '@' before 'A', '`' before 'a', and G and g after F and f. The space shows that blanks are not
  // skipped, and U+0661 that a digit of another script is refused.
  for (const wchar_t* text : {L"0G", L"g0", L" 1", L"1/", L"1:", L"@1", L"`1", L"\u0661\u0661"}) {
    EXPECT_EQ(HexCodeOf([&] { FromHex(text); }), ExHexadecimal::BadDigit) << ToUtf8(text);
  }
}

TEST(Hexadecimal, DigitHelpers) {
  EXPECT_EQ(HexDigitChar(0x1A), L'A');  // the low 4 bits only
  EXPECT_EQ(HexDigitChar(9), L'9');
  EXPECT_EQ(HexDigitValue(L'f'), 15);
  EXPECT_EQ(HexDigitValue(L'F'), 15);
  EXPECT_EQ(HexDigitValue(L'0'), 0);
  EXPECT_TRUE(IsHexDigit(L'a'));
  EXPECT_FALSE(IsHexDigit(L'G'));
  EXPECT_EQ(HexCodeOf([] { HexDigitValue(L'x'); }), ExHexadecimal::BadDigit);
}

TEST(NtfsIdText, IsTheBytesLeastSignificantFirst) {
  // The id 0x0001000000000A2B.
  const NtfsId id = NtfsId::FromText(L"2B0A000000000100");
  EXPECT_EQ(id.ToText(), L"2B0A000000000100");
  EXPECT_EQ(NtfsId::FromText(L"2b0a000000000100"), id);
  EXPECT_FALSE(id.IsNull());
  EXPECT_EQ(NtfsId().ToText(), L"0000000000000000");
  EXPECT_TRUE(NtfsId::FromText(L"0000000000000000").IsNull());
  EXPECT_EQ(NtfsId::FromText(L"FFFFFFFFFFFFFFFF").ToText(), L"FFFFFFFFFFFFFFFF");
}

TEST(NtfsIdText, WrongLengthOrBadDigitIsRefused) {
  // The lengths are 0, 15 and 17, around the required 16 digits.
  for (const wchar_t* text : {L"", L"2B0A00000000010", L"2B0A0000000001000"}) {
    EXPECT_THROW(NtfsId::FromText(text), ExNtfsIdParseError) << ToUtf8(text);
  }
  // This text has 16 characters, so it passes the length rule and fails on its last digit, with
  // the hexadecimal exception instead of ExNtfsIdParseError.
  EXPECT_EQ(HexCodeOf([] { NtfsId::FromText(L"2B0A00000000010G"); }), ExHexadecimal::BadDigit);
  EXPECT_STREQ(ExNtfsIdParseError().what(), "ExNtfsIdParseError");
  EXPECT_STREQ(ExNtfsIdReadError().what(), "ExNtfsIdReadError");
}

TEST(NtfsIdOrder, IsSigned64Bit) {
  // The last two digits are the most significant byte, so this is 0x8000000000000000, the smallest
  // signed value.
  const NtfsId negative = NtfsId::FromText(L"0000000000000080");  // high half 0x80000000
  const NtfsId one = NtfsId::FromText(L"0100000000000000");
  const NtfsId lowHalfBig = NtfsId::FromText(L"FFFFFFFF00000000");  // 0x00000000FFFFFFFF
  const NtfsId minusOne = NtfsId::FromText(L"FFFFFFFFFFFFFFFF");
  const NtfsId zero;
  // In order: most negative, -1, 0, 1, 0xFFFFFFFF (the low half compares unsigned).
  const std::vector<NtfsId> ascending = {negative, minusOne, zero, one, lowHalfBig};
  // Every ordered pair is compared, including each value with itself, so the order is checked in
  // both directions and for strictness.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
      EXPECT_EQ(ascending[i] != ascending[j], i != j) << i << " " << j;
    }
  }
  NtfsId cleared = one;
  cleared.Clear();
  EXPECT_TRUE(cleared.IsNull());
}

// Files from Make have identical content, so a difference between their identifiers cannot come
// from what they hold.
class NtfsIdFromFile : public Testing::TempFolderTest {
 protected:
  std::wstring Make(const std::string& name) {
    WriteBytes(name, "content");
    return Path(name);
  }
  std::wstring Dir() const { return Path(); }
};

TEST_F(NtfsIdFromFile, StableForAnEntryAndDistinctBetweenEntries) {
  const std::wstring a = Make("a.txt");
  const std::wstring b = Make("b.txt");
  const NtfsId idA = NtfsId::FromFile(a);
  EXPECT_FALSE(idA.IsNull());
  EXPECT_EQ(NtfsId::FromFile(a), idA);
  EXPECT_NE(NtfsId::FromFile(b), idA);
  EXPECT_FALSE(NtfsId::FromFile(Dir()).IsNull());
  EXPECT_NE(NtfsId::FromFile(Dir()), idA);
  // The id follows the file through a rename, as the engine's move detection expects.
  std::filesystem::rename(m_root + "/a.txt", m_root + "/renamed.txt");
  EXPECT_EQ(NtfsId::FromFile(Dir() + L"/renamed.txt"), idA);
  // Stored and read back through the text form.
  EXPECT_EQ(NtfsId::FromText(idA.ToText()), idA);
}

TEST_F(NtfsIdFromFile, NameThatIsNotUtf8) {
  // The byte 0xFF occurs in no valid UTF-8 text, so the wide path must carry it in a form that
  // leads back to the same file name.
  const std::string name = "bad\xFF.txt";
  std::ofstream(m_root + "/" + name) << "x";
  EXPECT_FALSE(NtfsId::FromFile(FromFileNameBytes(m_root + "/" + name)).IsNull());
}

TEST_F(NtfsIdFromFile, SymbolicLinkGivesTheLinkItself) {
  const std::wstring target = Make("target");
  ASSERT_EQ(::symlink((m_root + "/target").c_str(), (m_root + "/link").c_str()), 0);
  // If the link were followed, both calls would read the same entry and the identifiers would be
  // equal.
  EXPECT_NE(NtfsId::FromFile(Dir() + L"/link"), NtfsId::FromFile(target));
}

TEST_F(NtfsIdFromFile, MissingEntryThrowsReadError) {
  EXPECT_THROW(NtfsId::FromFile(Dir() + L"/missing"), ExNtfsIdReadError);
  EXPECT_THROW(NtfsId::FromFile(Dir() + L"/missing/deeper"), ExNtfsIdReadError);
}

TEST_F(NtfsIdFromFile, NewFileOnAReusedInodeGetsANewId) {
  // ext4 gives the inode of a deleted file to the next new one at once. Where the inode is reused and the
  // file system keeps generations, the ids must still differ. Files are created and deleted until a reuse
  // is seen (at once on ext4); on a file system that never reuses, there is nothing to check.
  Platform::FileIdentity folder;
  ASSERT_EQ(Platform::ReadFileIdentity(m_root, folder), 0u);
  if (!folder.hasGeneration) GTEST_SKIP() << "the temporary folder's file system keeps no inode generations";
  std::map<std::wstring, NtfsId> deleted;
  // Round n compares its new identifier with those of the n files deleted before it. The file is
  // removed only after its identifier is recorded, which frees the inode for the next round.
  for (int round = 0; round < 20; ++round) {
    const std::wstring path = Make("f" + std::to_string(round));
    const NtfsId id = NtfsId::FromFile(path);
    for (const auto& [oldPath, oldId] : deleted) EXPECT_NE(id, oldId) << "reused by " << ToUtf8(path);
    deleted[path] = id;
    std::filesystem::remove(ToUtf8(path));
  }
}

}  // namespace
}  // namespace Common
