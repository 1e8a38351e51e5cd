/*
 * Checks how a folder is listed and how names are compared. A FileList stands on its first entry
 * as soon as it is built, so a walk asks IsEnd() before it reads an entry and then calls Next().
 * The listing tests create real entries in a temporary folder and look at details, masks, errors
 * and identities. The rest holds PathLess, PathEqual and ToLower to one shared idea of which names
 * are the same.
 */
#include "common/FileList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/DateTime.h"
#include "common/NtfsId.h"
#include "common/PathCompare.h"
#include "file_test_support.h"
#include "platform/FileId.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Testing::TempFolderTest;
namespace fs = std::filesystem;

class FileListTest : public TempFolderTest {};

// Uses the list up: it is taken by reference and stands at its end afterwards. A set is returned
// because a folder yields its entries in no fixed order.
std::set<std::wstring> Names(FileList& list) {
  std::set<std::wstring> names;
  for (; !list.IsEnd(); list.Next()) names.insert(list.GetName());
  return names;
}

TEST_F(FileListTest, AnEmptyFolderIsFinishedAtOnce) {
  FileList list(Path());
  // The "." and ".." entries that every folder has are not reported, or this list would not be
  // empty.
  EXPECT_TRUE(list.IsEnd());
  EXPECT_EQ(list.GetPath(), Path());
}

TEST_F(FileListTest, ListsEntriesWithTheirDetails) {
  WriteBytes("a.txt", "12345");
  fs::create_directory(Bytes("sub"));
  WriteBytes(".hidden", "");  // hidden by its name, as Linux hides it
  WriteBytes("marked", "");
  // The first element is the access time and the second the modification time. Only the second has
  // the 250000 microseconds, so reading the wrong one would fail the check against 12:26:40.25
  // UTC.
  struct timeval times[2] = {{1600000000, 0}, {1600000000, 250000}};
  ASSERT_EQ(::utimes(Bytes("a.txt").c_str(), times), 0);
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("marked"), 0x2), 0u);

  std::map<std::wstring, std::pair<DWORD, std::uint64_t>> seen;
  FileList list(Path());
  for (; !list.IsEnd(); list.Next()) {
    seen[list.GetName()] = {list.GetAttributes(), list.GetSize()};
    if (list.GetName() == L"a.txt") {
      EXPECT_FALSE(list.IsDirectory());
      EXPECT_EQ(DateTimeFromFileTime(list.GetLastWriteTime()), DateTime(Date(2020, 9, 13), Time(12, 26, 40, 250000)));
    }
    if (list.GetName() == L"sub") {
      EXPECT_TRUE(list.IsDirectory());
    }
  }
  // Hidden by name or hidden by attribute gives the same 0x2, which replaces the 0x80 of a plain
  // file. A folder reports size 0, whatever its entry takes up on disk.
  const std::map<std::wstring, std::pair<DWORD, std::uint64_t>> expected = {
      {L"a.txt", {0x80, 5}}, {L"sub", {0x10, 0}}, {L".hidden", {0x2, 0}}, {L"marked", {0x2, 0}}};
  EXPECT_EQ(seen, expected);

  // Going past the end is an error of the caller, not of the system, so the exception has neither
  // an error number nor a path.
  ExpectThrows<ExFileList>([&] { list.Next(); },
                           [&](const ExFileList& e) {
                             EXPECT_EQ(e.GetOperation(), ExFileList::NextAtTheEnd);
                             EXPECT_EQ(e.GetError(), 0u);
                             EXPECT_TRUE(e.GetPath().empty());
                             EXPECT_STREQ(e.what(), "ExFileList");
                           });
}

TEST_F(FileListTest, MasksMatchWithoutRegardToCase) {
  for (const char* name : {"Report.TXT", "notes.txt", "data.bin", "README"}) WriteBytes(name, "x");
  struct Case {
    const wchar_t* mask;
    std::set<std::wstring> names;
  };
  const Case cases[] = {
      {L"*.txt", {L"Report.TXT", L"notes.txt"}},
      {L"*.*", {L"Report.TXT", L"notes.txt", L"data.bin", L"README"}},
      {L"????.bin", {L"data.bin"}},
      {L"readme", {L"README"}},      // found by reading the folder
      {L"data.bin", {L"data.bin"}},  // found directly
      {L"README.*", {L"README"}},
      {L"*.doc", {}},
  };
  for (const Case& c : cases) {
    FileList list(Path(), c.mask);
    EXPECT_EQ(Names(list), c.names) << ToUtf8(c.mask);
  }
}

TEST_F(FileListTest, AMissingFolderThrows) {
  for (const std::string& missing : {std::string("missing"), std::string("missing/deeper")}) {
    ExpectThrows<ExFileList>([&] { FileList list(Path(missing)); },
                             [&](const ExFileList& e) {
                               EXPECT_EQ(e.GetOperation(), ExFileList::FindFailed);
                               // The result is 3 whether only the last folder is missing or its
                               // parent as well.
                               EXPECT_EQ(e.GetError(), 3u);
                               EXPECT_EQ(e.GetPath(), Path(missing));
                             });
  }
}

TEST_F(FileListTest, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  // The byte FF cannot occur in UTF-8, so the wide name has to carry it in a form that
  // ToFileNameBytes can turn back into the same byte.
  WriteBytes(
      "bad\xff"
      "name",
      "x");
  FileList list(Path());
  ASSERT_FALSE(list.IsEnd());
  const std::wstring name = list.GetName();
  EXPECT_EQ(ToFileNameBytes(name),
            "bad\xff"
            "name");
  EXPECT_EQ(list.GetSize(), 1u);
}

// A walk asks each entry for its kind, size, times and identity from one look at it: the hidden and
// system bits kept apart are left for GetAttributes, and the identity is the entry's own (a link is not
// followed), the same that a look at its path gives.
TEST_F(FileListTest, OneLookGivesKindAndIdentityAndTheHiddenBitsComeWhenAsked) {
  WriteBytes("a.txt", "12345");
  fs::create_directory(Bytes("sub"));
  WriteBytes(".dot", "");
  WriteBytes("marked", "");
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("marked"), 0x2), 0u);
  // The link points to a folder, so a look that followed it would report 0x10 and the identity of
  // "sub". The expected 0x410 is that folder bit plus 0x400 for the link.
  fs::create_directory_symlink(Bytes("sub"), Bytes("link"));
  // Opening a FIFO for reading normally waits for a writer, so a listing that opened its entries
  // to learn about them would hang here.
  ASSERT_EQ(::mkfifo(Bytes("fifo").c_str(), 0600), 0);

  // The first value holds until GetAttributes() has been called, the second from then on. Only
  // "marked" differs, going from 0x80 to 0x2; for ".dot" the name alone is enough to tell at once.
  struct Expected {
    DWORD withoutHiddenBits;
    DWORD attributes;
  };
  const std::map<std::wstring, Expected> expected = {{L"a.txt", {0x80, 0x80}},  {L"sub", {0x10, 0x10}},
                                                     {L".dot", {0x2, 0x2}},     {L"marked", {0x80, 0x2}},
                                                     {L"link", {0x410, 0x410}}, {L"fifo", {0x40, 0x40}}};
  std::set<std::wstring> seen;
  for (FileList list(Path()); !list.IsEnd(); list.Next()) {
    const std::wstring name = list.GetName();
    SCOPED_TRACE(ToFileNameBytes(name));
    // Stops on an unknown name, because expected.at() below would throw for it.
    ASSERT_EQ(expected.count(name), 1u);
    seen.insert(name);
    // Has to come before GetAttributes(), which fetches the hidden bits and so changes what this
    // call returns.
    EXPECT_EQ(list.GetAttributesWithoutHiddenBits(), expected.at(name).withoutHiddenBits);
    EXPECT_EQ(list.GetAttributes(), expected.at(name).attributes);
    EXPECT_EQ(list.GetAttributesWithoutHiddenBits(), expected.at(name).attributes);  // read once, kept

    Platform::FileIdentity listed, looked;
    ASSERT_EQ(list.GetIdentity(listed), 0u);
    ASSERT_EQ(Platform::ReadFileIdentity(Bytes(ToFileNameBytes(name)), looked), 0u);
    EXPECT_EQ(listed.device, looked.device);
    EXPECT_EQ(listed.inode, looked.inode);
    EXPECT_EQ(listed.hasGeneration, looked.hasGeneration);
    EXPECT_EQ(listed.generation, looked.generation);
    // The two start out different, so the comparison below fails if neither call fills them in.
    std::uint64_t listedDevice = 0, lookedDevice = 1;
    EXPECT_EQ(NtfsId::FromListEntry(list, &listedDevice), NtfsId::FromFile(Path(ToFileNameBytes(name)), &lookedDevice));
    EXPECT_EQ(listedDevice, lookedDevice);
  }
  // Every name seen was a known one, so equal counts mean that no entry was left out.
  EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(FileListTest, AnEntryGoneSinceTheFolderWasReadHasNoIdentity) {
  WriteBytes("gone", "x");
  FileList list(Path());
  ASSERT_FALSE(list.IsEnd());
  // Removed after the list has read the folder: the entry is still listed, but a later look at it
  // finds nothing.
  fs::remove(Bytes("gone"));
  Platform::FileIdentity identity;
  EXPECT_EQ(list.GetIdentity(identity), Platform::kErrorFileNotFound);
  EXPECT_THROW(NtfsId::FromListEntry(list, nullptr), ExNtfsIdReadError);
  EXPECT_EQ(list.GetAttributes(), 0x80u);  // a plain file without details, as before
}

// ---- Comparers and small string functions ---------------------------------------------------------------

TEST(PathCompare, EqualityIgnoresCaseButNotLength) {
  const PathEqual equal;
  EXPECT_TRUE(equal(L"C:\\Data\\File.TXT", L"c:\\data\\file.txt"));
  // All three sigmas count as one letter, so the final form at the end of a word equals the
  // capital.
  EXPECT_TRUE(equal(L"/Ärger/Σίσυφος", L"/ärger/ΣΊΣΥΦΟΣ"));
  // Paths are compared as text, so a trailing slash makes a different path.
  EXPECT_FALSE(equal(L"/a/b", L"/a/b/"));
  EXPECT_FALSE(equal(L"/a/file1.txt", L"/a/file2.txt"));
  EXPECT_FALSE(equal(L"abc", L"abd"));
  EXPECT_TRUE(equal(L"", L""));
}

TEST(PathCompare, LessIsAStrictWeakOrderThatAgreesWithEquality) {
  // The underscore and the bracket lie between "Z" and "a" in ASCII, so their order depends on the
  // case that letters are folded to. Folding differently in different places would break
  // transitivity, which the triple loop below would notice.
  const std::wstring samples[] = {L"",  L"a", L"A",  L"b", L"ab", L"aB", L"a/b", L"a-b", L"ä",  L"Ä", L"z",   L"_",
                                  L"[", L"ß", L"SS", L"Σ", L"ς",  L"σ",  L"/x",  L"/X/", L"10", L"9", L"a b", L"A B"};
  const PathLess less;
  const PathEqual equal;
  for (const auto& a : samples) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : samples) {
      // An ordered set takes two keys as the same when neither is less, so this must give the same
      // answer as PathEqual.
      const bool equivalent = !less(a, b) && !less(b, a);
      EXPECT_EQ(equivalent, equal(a, b)) << ToUtf8(a) << " ~ " << ToUtf8(b);
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a));
      }
      for (const auto& c : samples) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << ToUtf8(a) << ToUtf8(b) << ToUtf8(c);
        }
      }
    }
  }
  std::set<std::wstring, PathLess> set = {L"/Folder/File", L"/folder/file", L"/FOLDER/FILE"};
  EXPECT_EQ(set.size(), 1u);
}

// The sync engine keys paths by their lower-cased text and compares them with PathEqual: the two must
// agree for every name, not only for ASCII ones, or one file gets two keys.
TEST(PathCompare, LowerCasedTextsAreEqualExactlyWhenThePathsAre) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
  };
  // The table mixes equal and unequal pairs without saying which is which, since the test asks
  // only that both methods give the same answer.
  const Case cases[] = {
      {L"/Ärger/Datei.TXT", L"/ärger/datei.txt"},
      {L"ΣΊΣΥΦΟΣ", L"σίσυφος"},
      {L"ΣΊΣΥΦΟΣ", L"σίσυφοσ"},
      {L"σ", L"ς"},
      {L"İstanbul", L"istanbul"},  // dotted capital I: its own fold
      {L"İ", L"I"},
      {L"ı", L"I"},  // dotless small i folds to I
      {L"K", L"K"},  // Kelvin sign
      {L"ß", L"ẞ"},
      {L"ß", L"SS"},
      {L"Ǆ", L"ǆ"},
      {L"Ǆ", L"ǅ"},
      {L"Straße", L"STRASSE"},
  };
  const PathEqual equal;
  for (const Case& c : cases) {
    std::wstring lowerA = c.a;
    std::wstring lowerB = c.b;
    ToLower(lowerA);
    ToLower(lowerB);
    EXPECT_EQ(lowerA == lowerB, equal(c.a, c.b)) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
  }
  std::wstring text = L"ÄÖÜ ΣΑΣ Ǆ";
  // Letters are lowered one by one without regard to their place in the word: the last sigma
  // becomes σ, not the final form ς, and so keeps matching the shared fold.
  ToLower(text);
  EXPECT_EQ(text, L"äöü σασ ǆ");
  std::wstring dotted = L"İ";
  ToLower(dotted);
  EXPECT_EQ(dotted, L"İ");  // lowering it to "i" would join the fold of "I"
}

TEST(PathCompare, SmallStringFunctions) {
  const NarrowEqualNoCase narrowEqual;
  EXPECT_TRUE(narrowEqual("Content-Type", "content-type"));
  EXPECT_FALSE(narrowEqual("abc", "abcd"));
  // Each "#" takes exactly one digit and other characters stand for themselves, so a one-digit
  // month fails.
  EXPECT_TRUE(MatchDigitPattern("2014-03-29", "####-##-##"));
  EXPECT_FALSE(MatchDigitPattern("2014-3-29", "####-##-##"));
  EXPECT_FALSE(MatchDigitPattern("2014/03/29", "####-##-##"));
  EXPECT_FALSE(MatchDigitPattern("20a4-03-29", "####-##-##"));
  std::wstring text = L"MiXeD Case 42";
  ToLower(text);
  EXPECT_EQ(text, L"mixed case 42");
  // Doubling a quote is how SQL writes one inside a quoted string; the function does not add the
  // outer quotes.
  EXPECT_EQ(EscapeSqlString(L"it's 'quoted'"), L"it''s ''quoted''");
  EXPECT_TRUE(IsAsciiLetter(L'q') && IsAsciiLetter(L'Q') && !IsAsciiLetter(L'ä') && !IsAsciiLetter(L'1'));
  // The last character is a decimal digit in Unicode but outside ASCII, so it is refused, as "ä"
  // is among the letters.
  EXPECT_TRUE(IsAsciiDigit(L'0') && IsAsciiDigit(L'9') && !IsAsciiDigit(L'a') && !IsAsciiDigit(L'٣'));
}

}  // namespace
}  // namespace Common
