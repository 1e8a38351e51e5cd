/*
 * Checks the records that describe one file or folder on the local side and on the service: how
 * they are compared, linked, sorted and created. The first tests work on records in memory, and
 * the sorting ones compare SortById with std::stable_sort or with an order written out by hand.
 * Tests on the LocalRecordTest fixture read real files from a temporary folder. The comparisons
 * differ on purpose in how strict they are: IsSameAs heeds the case of a path, PathDiffers and the
 * path hash do not.
 */
#include "sync/FileInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <map>
#include <random>

#include "common/File.h"
#include "common/FileList.h"
#include "common/tests/file_test_support.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "testing/support/ExpectThrows.h"

namespace HVXSync {
namespace {

using TestSupport::ExpectThrows;

using Common::Date;
using Common::DateTime;
using Common::NtfsId;
using Common::Time;

const DateTime kNoon(Date(2021, 6, 1), Time(12, 0, 0, 0));

// Leaves both ids and the synced flag at their defaults; tests that depend on them set them
// afterwards.
LocalFileInfo Local(const std::wstring& path, std::int64_t size, const DateTime& mtime, bool directory = false) {
  LocalFileInfo record;
  record.path = path;
  record.size = size;
  record.mtime = mtime;
  record.isDirectory = directory;
  return record;
}

NtfsId IdOf(const wchar_t* text) { return NtfsId::FromText(text); }

TEST(FileInfoTest, ContentAndPathComparisons) {
  const DateTime later(Date(2021, 6, 1), Time(12, 0, 1, 0));
  // In the folder row only `a` has the folder flag. Size (0 against 4096) and time differ as well,
  // and the content still counts as equal, so one folder among the two is enough.
  struct Case {
    LocalFileInfo a, b;
    bool contentDiffers, pathDiffers;
  } cases[] = {
      {Local(L"/a.txt", 5, kNoon), Local(L"/a.txt", 5, kNoon), false, false},
      {Local(L"/a.txt", 5, kNoon), Local(L"/a.txt", 6, kNoon), true, false},
      {Local(L"/a.txt", 5, kNoon), Local(L"/a.txt", 5, later), true, false},
      // A folder's content never differs, whatever its size or time.
      {Local(L"/d", 0, kNoon, true), Local(L"/d", 4096, later), false, false},
      // Case alone is no path difference; a backslash is a name character like any other.
      {Local(L"/Docs/A.txt", 5, kNoon), Local(L"/docs/a.TXT", 5, kNoon), false, false},
      {Local(L"/Docs/a.txt", 5, kNoon), Local(L"/Docs\\a.txt", 5, kNoon), false, true},
      {Local(L"/\u00c4.txt", 5, kNoon), Local(L"/\u00e4.txt", 5, kNoon), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << testing::PrintToString(c.a.path));
    EXPECT_EQ(c.a.ContentDiffers(c.b), c.contentDiffers);
    EXPECT_EQ(c.a.PathDiffers(c.b), c.pathDiffers);
  }
}

TEST(FileInfoTest, IsSameAsComparesIdsPathWithCaseSizeAndTime) {
  LocalFileInfo base = Local(L"/a.txt", 5, kNoon);
  base.localId = IdOf(L"0100000000000000");
  base.remoteId = L"r1";
  EXPECT_TRUE(base.IsSameAs(base));

  LocalFileInfo other = base;
  // Changes two fields at once, which is enough because neither may have an effect.
  other.isDirectory = true;
  other.synced = true;
  EXPECT_TRUE(base.IsSameAs(other)) << "folder flag and synced are not compared";

  other = base;
  // The same pair gives two answers: a change of case makes the records unequal and yet is no path
  // difference. Code that looks for renames of case alone needs both calls.
  other.path = L"/A.txt";
  EXPECT_FALSE(base.IsSameAs(other));
  EXPECT_FALSE(base.PathDiffers(other));
  other = base;
  other.localId = IdOf(L"0200000000000000");
  EXPECT_FALSE(base.IsSameAs(other));
  other = base;
  other.remoteId = L"r2";
  EXPECT_FALSE(base.IsSameAs(other));

  RemoteFileInfo remote;
  remote.path = L"/a.txt";
  remote.remoteId = L"r1";
  RemoteFileInfo remoteOther = remote;
  // The remote record has no local id to compare; a size of 1 against the default must be enough
  // to tell the two apart.
  remoteOther.size = 1;
  EXPECT_TRUE(remote.IsSameAs(remote));
  EXPECT_FALSE(remote.IsSameAs(remoteOther));
}

TEST(FileInfoTest, ReplacePrefixMovesOnlyPathsStrictlyBelowThePrefix) {
  struct Case {
    std::wstring path;
    bool replaced;
    std::wstring after;
  } cases[] = {
      {L"/Old/a", true, L"/New/a"},      {L"/old/sub/b", true, L"/New/sub/b"},  // the prefix is found without case
      {L"/Old", false, L"/Old"},         {L"/Old/", false, L"/Old/"},           // nothing below the prefix
      {L"/Older/a", false, L"/Older/a"}, {L"/Old\\a", false, L"/Old\\a"},  // "Old\a" is one name, not a child of "Old"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    RemoteFileInfo record;
    record.path = c.path;
    // The new prefix comes first, the old one second. For "/old/sub/b" the four characters of the
    // prefix are replaced and the rest keeps its spelling; where the result is false the path must
    // be unchanged.
    EXPECT_EQ(record.ReplacePrefix(L"/New", L"/Old"), c.replaced);
    EXPECT_EQ(record.path, c.after);
  }
}

TEST(FileInfoTest, LinkIdsGivesBothVersionsTheSameIds) {
  LocalFileInfo current, older;
  older.localId = IdOf(L"0100000000000000");
  older.remoteId = L"old-remote";
  // The current record has no ids yet, so it takes those of the older one. The call can write to
  // either side, which is why the argument is not const here.
  current.LinkIds(older);
  EXPECT_EQ(current.localId, older.localId);
  EXPECT_EQ(current.remoteId, L"old-remote");

  // With ids on both sides the direction turns round, and the older record is overwritten.
  current.localId = IdOf(L"0200000000000000");
  current.remoteId = L"new-remote";
  current.LinkIds(older);
  EXPECT_EQ(older.localId, IdOf(L"0200000000000000")) << "the newer record's ids win";
  EXPECT_EQ(older.remoteId, L"new-remote");

  RemoteFileInfo remote, remoteOlder;
  remoteOlder.remoteId = L"kept";
  remote.LinkIds(remoteOlder);
  EXPECT_EQ(remote.remoteId, L"kept");
  remote.remoteId = L"newer";
  remote.LinkIds(remoteOlder);
  EXPECT_EQ(remoteOlder.remoteId, L"newer");
}

TEST(FileInfoTest, ValidityCopyAndTextClearing) {
  LocalFileInfo record = Local(L"/a", 1, kNoon);
  record.remoteId = L"r";
  EXPECT_TRUE(record.IsValid());
  // Clears path and remote id, after which the record no longer counts as valid.
  record.ClearTexts();
  EXPECT_TRUE(record.path.empty());
  EXPECT_TRUE(record.remoteId.empty());
  EXPECT_FALSE(record.IsValid());

  RemoteFileInfo source;
  source.remoteId = L"id";
  source.size = 9;
  source.mtime = kNoon;
  source.isDirectory = true;
  source.synced = true;
  LocalFileInfo target = Local(L"/keep", 1, DateTime());
  // Takes over id, size, time and kind but not the path, and leaves `synced` alone: it is true in
  // the source and must remain false in the target.
  target.CopyAttributes(source);
  EXPECT_EQ(target.path, L"/keep");
  EXPECT_EQ(target.remoteId, L"id");
  EXPECT_EQ(target.size, 9);
  EXPECT_EQ(target.mtime, kNoon);
  EXPECT_TRUE(target.isDirectory);
  EXPECT_FALSE(target.synced);
}

TEST(FileInfoTest, RecordsKeepEachEntryIdOnceHoweverTheyGotIt) {
  // Read apart (a listing, the database, a copy from the other side), held by four records: one text.
  RemoteFileInfo scanned;
  // Each id is built from its own string, so equal addresses further down can only come from
  // shared storage, not from one record having been copied from the other.
  scanned.remoteId = std::wstring(L"0123456789abcdef0123456789abcdef0123");
  RemoteFileInfo stored;
  stored.remoteId = std::wstring(L"0123456789abcdef0123456789abcdef0123");
  LocalFileInfo linked = Local(L"/a", 1, kNoon);
  linked.CopyAttributes(scanned);
  LocalFileInfo storedLocal = linked;
  // Compares the addresses of the texts, not their characters: equal ids in separate strings would
  // fail here.
  EXPECT_EQ(&scanned.remoteId.Text(), &stored.remoteId.Text());
  EXPECT_EQ(&linked.remoteId.Text(), &stored.remoteId.Text());
  EXPECT_EQ(&storedLocal.remoteId.Text(), &scanned.remoteId.Text());

  // Letting go of it in some records leaves the others theirs; another text is another id.
  scanned.ClearTexts();
  // Assigning a new id must point this record to another text and not write into the shared one,
  // or the linked records would change with it.
  stored.remoteId = L"other";
  EXPECT_TRUE(scanned.remoteId.empty());
  EXPECT_EQ(linked.remoteId, L"0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(storedLocal.remoteId, linked.remoteId);
  EXPECT_FALSE(stored.remoteId == linked.remoteId);
}

TEST(FileInfoTest, PathHashIgnoresCase) {
  const LocalFileInfo upper = Local(L"/Docs/Report.TXT", 0, kNoon);
  const LocalFileInfo lower = Local(L"/docs/report.txt", 0, kNoon);
  EXPECT_EQ(upper.GetPathHash(), lower.GetPathHash());
  // One more character at the end. Different paths may share a hash in principle; this pair is
  // known not to.
  EXPECT_NE(upper.GetPathHash(), Local(L"/docs/report.txt2", 0, kNoon).GetPathHash());
}

TEST(FileInfoTest, LocalIdsOrderAsSignedNumbersRemoteIdsByUtf16Units) {
  std::vector<LocalFileInfo> locals(3);
  // The first byte of the text is the lowest, so this is 1, while FF in the last place sets the
  // sign bit. As signed numbers the order is negative, 1, then 1 in the high half; compared as
  // unsigned, the FF id would come last instead of first.
  locals[0].localId = IdOf(L"0100000000000000");  // 1
  locals[1].localId = IdOf(L"00000000000000FF");  // high half negative
  locals[2].localId = IdOf(L"0000000001000000");  // high half 1
  SortById(locals);
  EXPECT_EQ(locals[0].localId, IdOf(L"00000000000000FF"));
  EXPECT_EQ(locals[1].localId, IdOf(L"0100000000000000"));
  EXPECT_EQ(locals[2].localId, IdOf(L"0000000001000000"));

  // U+1F600 is the surrogate pair D83D DE00 in UTF-16, which orders before U+E000.
  std::vector<RemoteFileInfo> remotes(4);
  remotes[0].remoteId = L"\uE000";
  // Where wchar_t has 32 bits a plain comparison would put U+E000 first, since 0xE000 is less than
  // 0x1F600. The expected order is that of UTF-16, in which D83D is less than E000.
  remotes[1].remoteId = L"\U0001F600";
  remotes[2].remoteId = L"ab";
  remotes[3].remoteId = L"a";
  remotes[0].path = L"/first";
  SortById(remotes);
  EXPECT_EQ(remotes[0].remoteId, L"a");
  EXPECT_EQ(remotes[1].remoteId, L"ab");
  EXPECT_EQ(remotes[2].remoteId, L"\U0001F600");
  EXPECT_EQ(remotes[3].remoteId, L"\uE000");

  // Equal ids keep their order.
  std::vector<RemoteFileInfo> same(2);
  // Equal ids with different paths: the path shows which record is which after sorting.
  same[0].remoteId = same[1].remoteId = L"x";
  same[0].path = L"/one";
  same[1].path = L"/two";
  SortById(same);
  EXPECT_EQ(same[0].path, L"/one");
  EXPECT_TRUE(IdEqual(same[0], same[1]));
}

// Lists with long cycles, fixed points and runs of equal ids end as a stable sort leaves them, every
// record whole.
TEST(FileInfoTest, SortingMovesEachRecordToItsPlaceAndKeepsEqualIdsInOrder) {
  // A fixed seed, so that a failure can be repeated with the same lists.
  std::mt19937 random(7);
  for (const std::size_t count : {0u, 1u, 2u, 17u, 1000u}) {
    std::vector<RemoteFileInfo> remotes(count);
    std::vector<LocalFileInfo> locals(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Draws from about a third as many ids as there are records, which forces repeats: 1000
      // records share at most 334 ids, 17 records at most 6.
      const unsigned id = random() % (count / 3 + 1);
      remotes[i].remoteId = L"id-" + std::to_wstring(id);
      // The starting position goes into the path, so records with equal ids can be told apart and
      // a lost order shows up in IsSameAs.
      remotes[i].path = L"/" + std::to_wstring(i);
      // Sixteen hexadecimal digits and the terminator.
      wchar_t text[17];
      std::swprintf(text, 17, L"%016X", id);
      locals[i].localId = IdOf(text);
      locals[i].path = L"/" + std::to_wstring(i);
    }
    std::vector<RemoteFileInfo> expectedRemotes = remotes;
    // The reference uses the same IdLess on an untouched copy, so the comparison tests how records
    // are moved, not how ids are ordered.
    std::stable_sort(expectedRemotes.begin(), expectedRemotes.end(),
                     [](const auto& a, const auto& b) { return IdLess(a, b); });
    std::vector<LocalFileInfo> expectedLocals = locals;
    std::stable_sort(expectedLocals.begin(), expectedLocals.end(),
                     [](const auto& a, const auto& b) { return IdLess(a, b); });
    SortById(remotes);
    SortById(locals);
    // Ends the test if the size is wrong, because the loop below indexes up to `count`.
    ASSERT_EQ(remotes.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(remotes[i].IsSameAs(expectedRemotes[i])) << count << " records, place " << i;
      EXPECT_TRUE(locals[i].IsSameAs(expectedLocals[i])) << count << " records, place " << i;
    }
  }
}

TEST(FileInfoTest, RemoteRecordsFromListingsAndFromTheLocalSide) {
  HVXClient::Records::DirEntry entry;
  entry.type = HVXClient::Records::DirEntry::kFolder;
  entry.entryId = L"e-1";
  // The slash in the name is joined to the parent path as it is, so "/Root" and "A/B" give
  // "/Root/A/B".
  entry.entryName = L"A/B";
  entry.size = 0;
  entry.modifyTime = DateTime(Date(2020, 2, 29), Time(23, 59, 58, 750000));
  RemoteFileInfo record = RemoteFileInfo::FromDirEntry(entry, L"/Root");
  EXPECT_EQ(record.path, L"/Root/A/B");
  EXPECT_EQ(record.remoteId, L"e-1");
  EXPECT_TRUE(record.isDirectory);
  EXPECT_TRUE(record.synced);
  EXPECT_EQ(record.mtime, DateTime(Date(2020, 2, 29), Time(23, 59, 58, 0))) << "the fraction is dropped";
  // Removes the root and keeps the slash after it, the form in which relative paths are stored.
  record.MakeRelative(L"filespace", L"/Root");
  EXPECT_EQ(record.path, L"/A/B");

  LocalFileInfo local = Local(L"/x.txt", 3, kNoon);
  local.remoteId = L"linked";
  const RemoteFileInfo counterpart = RemoteFileInfo::FromOtherSide(L"/x.txt", local);
  EXPECT_EQ(counterpart.path, L"/x.txt");
  EXPECT_EQ(counterpart.remoteId, L"linked");
  EXPECT_EQ(counterpart.size, 3);
  // A record read from a listing is marked synced, one derived from the other side is not, even
  // though it has the same id and size.
  EXPECT_FALSE(counterpart.synced);
}

TEST(FileInfoTest, LinkedRecordsOfAFirstRunRefuseAFolderAgainstAFile) {
  LocalFileInfo own = Local(L"/Docs/a.txt", 1, DateTime());
  own.localId = IdOf(L"0500000000000000");
  own.synced = true;
  RemoteFileInfo other;
  other.path = L"/docs/A.TXT";
  other.remoteId = L"r";
  other.size = 7;
  other.mtime = kNoon;

  // The paths differ in case alone, which is no obstacle to linking. Own path and local id are
  // kept, id and size come from the other side, and the synced flag of `own` is not carried over.
  const LocalFileInfo linked = LocalFileInfo::Linked(own, other);
  EXPECT_EQ(linked.path, L"/Docs/a.txt");
  EXPECT_EQ(linked.localId, own.localId);
  EXPECT_EQ(linked.remoteId, L"r");
  EXPECT_EQ(linked.size, 7);
  EXPECT_FALSE(linked.synced);

  // Now one is a folder and the other a file. The refusal is tested in both directions, since each
  // record type has its own Linked.
  other.isDirectory = true;
  EXPECT_THROW(LocalFileInfo::Linked(own, other), Common::ExAbort);
  RemoteFileInfo ownRemote = other;
  EXPECT_THROW(RemoteFileInfo::Linked(ownRemote, own), Common::ExAbort);
}

class LocalRecordTest : public Common::Testing::TempFolderTest {};

TEST_F(LocalRecordTest, RecordsFromAFolderEnumerationCarryTheDiskState) {
  WriteBytes("file.txt", "12345");
  std::filesystem::create_directory(Bytes("sub"));
  const DateTime when(Date(2019, 5, 4), Time(3, 2, 1, 0));
  { Common::File(Path("file.txt"), 0x102).SetModificationTime(when); }

  std::map<std::wstring, LocalFileInfo> found;
  for (Common::FileList list(Path()); !list.IsEnd(); list.Next()) {
    // Reads the entry at which the enumeration stands, so it has to happen before Next.
    found[list.GetName()] = LocalFileInfo::FromListEntry(list);
  }
  // Stops here if an entry is missing; otherwise the lookups by [] below would quietly add empty
  // records.
  ASSERT_EQ(found.size(), 2u);
  const LocalFileInfo& file = found[L"file.txt"];
  EXPECT_EQ(file.path, Path("file.txt"));
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.mtime, when);
  EXPECT_TRUE(file.synced);
  EXPECT_EQ(file.localId, NtfsId::FromFile(Path("file.txt")));
  EXPECT_TRUE(found[L"sub"].isDirectory);

  LocalFileInfo relative = file;
  // Cuts off the folder and leaves the leading slash, so the path fits the relative form used
  // elsewhere.
  relative.MakeRelative(Path());
  EXPECT_EQ(relative.path, L"/file.txt");
}

TEST_F(LocalRecordTest, ARecordFromAPathTakesExactlyThatName) {
  // Names that the lookup's mask would also match: other case, and wildcard characters in the name.
  WriteBytes("a.txt", "lower");
  // Needs a file system that tells case apart. The five files have different sizes, so the size
  // alone shows which one a lookup really found.
  WriteBytes("A.txt", "upper!");
  WriteBytes("x*y", "1");
  WriteBytes("xzzy", "22");
  WriteBytes("back\\slash", "333");
  const struct {
    const char* name;
    std::int64_t size;
  } cases[] = {{"a.txt", 5}, {"A.txt", 6}, {"x*y", 1}, {"xzzy", 2}, {"back\\slash", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalFileInfo record = LocalFileInfo::FromPath(Path(c.name));
    EXPECT_EQ(record.path, Path(c.name));
    EXPECT_EQ(record.size, c.size);
    EXPECT_EQ(record.localId, NtfsId::FromFile(Path(c.name)));
  }

  // A missing name is answered without reading the folder: a download of many new files into one folder
  // looks each of them up first.
  Platform::Testing::ScopedFileFaultsForTest faults;
  // As masks these could hit existing files: "A.TXT" without regard to case, "x?y" by its
  // wildcard. Taken as exact names, none of them exists.
  for (const char* missing : {"b.txt", "A.TXT", "x?y"}) {
    SCOPED_TRACE(missing);
    ExpectThrows<Common::ExFileList>([&] { LocalFileInfo::FromPath(Path(missing)); },
                                     [&](const Common::ExFileList& e) {
                                       EXPECT_EQ(e.GetOperation(), Common::ExFileList::FindFailed);
                                       EXPECT_EQ(e.GetPath(), Path(missing));
                                       EXPECT_EQ(e.GetError(), 2u);
                                     });
  }
  // Counts the folder searches since `faults` was created, so the lookups of existing names above
  // are not included.
  EXPECT_EQ(faults.CountCalls(Platform::Testing::FileCall::Find, Platform::Testing::PathMatch::Any()), 0);
  EXPECT_THROW(LocalFileInfo::FromPath(Path("no-folder/a.txt")), Common::ExFileList);

  RemoteFileInfo other;
  other.remoteId = L"r";
  other.size = 99;
  // The file on disk has 5 bytes, yet the size is 99: values of the other record win, while the
  // local id still comes from the disk.
  const LocalFileInfo withOther = LocalFileInfo::FromPath(Path("a.txt"), other);
  EXPECT_EQ(withOther.remoteId, L"r");
  EXPECT_EQ(withOther.size, 99);
  EXPECT_FALSE(withOther.localId.IsNull());
}

}  // namespace
}  // namespace HVXSync
