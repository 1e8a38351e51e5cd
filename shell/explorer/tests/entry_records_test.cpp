// The entry's persisted byte forms, the rename request and the name check, and the upload staging folder.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "shell/explorer/EntryRecords.h"
#include "shell/explorer/UploadStaging.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using HVXClient::Records::DirEntry;

// Bytes written in order: helpers for the expected forms.
struct Expected {
  Bytes bytes;
  // Each helper returns the object itself, so a whole record can be written as one chain in the
  // order of its bytes.
  Expected& Byte(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  // Writes the low byte first, whatever the byte order of the machine: Int(5, 8) gives 05 followed
  // by seven zero bytes.
  Expected& Int(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
  }
  // An archive string of ASCII text shorter than 255 units.
  Expected& String(const std::string& text) {
    // Three marker bytes, a one-byte length in units, then two bytes per unit with the low byte
    // first. "a" becomes FF FE FF 01 61 00, six bytes, and an empty string is the four leading
    // bytes alone. A length byte of FF would announce a longer length field, hence the limit.
    bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFF, static_cast<std::uint8_t>(text.size())});
    for (char c : text) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    }
    return *this;
  }
  // Seven fields of four bytes each, so a date takes 28 bytes.
  Expected& Date(int year, int month, int day, int hour, int minute, int second, int fraction) {
    for (int field : {year, month, day, hour, minute, second, fraction}) {
      Int(static_cast<std::uint32_t>(field), 4);
    }
    return *this;
  }
};

// The entry most tests build on. The fields not set here keep their defaults and show up in the
// record as zero bytes and empty strings, so changing a value here also changes the sizes 114 and
// 148 and the byte offsets used below.
DirEntry SmallFile() {
  DirEntry entry;
  entry.type = DirEntry::kFile;
  entry.entryName = L"a";
  entry.size = 5;
  entry.versionable = true;
  entry.createTime = Common::DateTime(Common::Date(2024, 5, 6), Common::Time(7, 8, 9, 0));
  // Both dates are equal here, so an exchange of the two would go unnoticed with this entry; the
  // round trip test gives them different values.
  entry.modifyTime = entry.createTime;
  return entry;
}

TEST(EntryArchiveTest, ASmallFilesRecordIs114BytesInFieldOrder) {
  NSEKit::ArchiveWriter writer;
  DirEntryArchive::Write(writer, SmallFile());
  // The sum is 4 single bytes, 6 for "a", 32 for eight empty strings, 56 for two dates and 16 for
  // two eight-byte numbers, which makes 114. The last number is the count of aspects, here 0.
  const Bytes expected = Expected()
                             .Byte(0)
                             .String("a")
                             .Int(5, 8)
                             .String("")
                             .Byte(1)
                             .Byte(0)
                             .Date(2024, 5, 6, 7, 8, 9, 0)
                             .String("")
                             .String("")
                             .Date(2024, 5, 6, 7, 8, 9, 0)
                             .String("")
                             .String("")
                             .Byte(0)
                             .String("")
                             .String("")
                             .String("")
                             .Int(0, 8)
                             .bytes;
  EXPECT_EQ(expected.size(), 114u);
  EXPECT_EQ(writer.Bytes(), expected);
}

// Each field gets a value that differs from its default, so that a field left out or swapped with
// a neighbour on the way through the bytes makes the comparison fail.
TEST(EntryArchiveTest, ARebuiltEntryKeepsCheckOutDataAspectsAndDatesButNotItsIdOrChildren) {
  DirEntry entry = SmallFile();
  entry.entryId = L"id-1";
  entry.mimetype = L"text/plain";
  entry.notifications = true;
  entry.createMember = L"m1";
  entry.createMemberDisplayName = L"Ann";
  // The last second of a year with a six-digit fraction, so that each part of the date has to
  // survive with its full range.
  entry.modifyTime = Common::DateTime(Common::Date(2025, 12, 31), Common::Time(23, 59, 58, 999999));
  entry.modifyMember = L"m2";
  entry.modifyMemberdisplayname = L"Bo";
  entry.workingcopy = true;
  entry.checkoutmemberid = L"m3";
  entry.checkoutmemberdisplayname = L"Cy";
  entry.checkedoutPairPath = L"/home/u/a (checked out)";
  entry.aspects = {L"geoable", L"red"};
  entry.childrenNotListed = true;
  entry.entries.push_back(SmallFile());

  NSEKit::ArchiveWriter writer;
  DirEntryArchive::Write(writer, entry);
  NSEKit::ArchiveReader reader(writer.Bytes());
  const DirEntry rebuilt = DirEntryArchive::Read(reader);
  // Nothing may be left over, because in a node other data could follow the record and the next
  // read would start at the wrong byte.
  EXPECT_EQ(reader.Remaining(), 0u);

  // The id, the children and the flag about unlisted children are not part of the bytes, so a
  // rebuilt entry has them in their empty state. Everything else must compare equal.
  DirEntry expected = entry;
  expected.entryId.clear();
  expected.entries.clear();
  expected.childrenNotListed = false;
  EXPECT_EQ(rebuilt, expected);
  // Aspects are compared with regard to case. The record has a null location, which HasAspect does
  // not need.
  EXPECT_TRUE(HasAspect(DirEntryRecord{nullptr, rebuilt}, L"geoable"));
  EXPECT_FALSE(HasAspect(DirEntryRecord{nullptr, rebuilt}, L"Geoable"));
}

TEST(EntryArchiveTest, FlagsReadBackAsZeroOrOneAndBadBytesAreRefused) {
  NSEKit::ArchiveWriter writer;
  DirEntryArchive::Write(writer, SmallFile());
  Bytes bytes = writer.Bytes();
  // The index is the type byte, six bytes for the name "a", eight for the size and four for an
  // empty string: 1 + 6 + 8 + 4 = 19.
  bytes[1 + 6 + 8 + 4] = 7;  // versionable
  {
    NSEKit::ArchiveReader reader(bytes);
    // A stored 7 reads as true, so a flag byte other than 0 or 1 is accepted and does not make the
    // record invalid.
    EXPECT_TRUE(DirEntryArchive::Read(reader).versionable);
  }

  // An aspect count no remaining bytes can hold, and a record cut short.
  Bytes huge = writer.Bytes();
  // The record ends with its aspect count, so these are the eight bytes of that number. With 7F in
  // each it is huge but still positive when read as signed, and must be refused before space is
  // set aside for that many strings.
  for (std::size_t i = huge.size() - 8; i < huge.size(); ++i) {
    huge[i] = 0x7F;
  }
  // The second record lacks its last byte, so the aspect count has only seven bytes to be read
  // from.
  for (const Bytes& bad : {huge, Bytes(writer.Bytes().begin(), writer.Bytes().end() - 1)}) {
    NSEKit::ArchiveReader reader(bad);
    TestSupport::ExpectThrows<NSEKit::ExArchive>([&] { DirEntryArchive::Read(reader); },
                                                 [](const NSEKit::ExArchive&) {});
  }
}

TEST(EntryArchiveTest, ALocationIsThreeArchiveStrings) {
  const EntryLocation location{L"fs", L"/d/", L"x"};
  NSEKit::ArchiveWriter writer;
  location.Write(writer);
  // The strings follow each other with no count or version in front: 8, 10 and 6 bytes, 24 in all.
  EXPECT_EQ(writer.Bytes(), Expected().String("fs").String("/d/").String("x").bytes);
  NSEKit::ArchiveReader reader(writer.Bytes());
  const EntryLocation rebuilt = EntryLocation::Read(reader);
  EXPECT_EQ(rebuilt.filespaceId, L"fs");
  EXPECT_EQ(rebuilt.folderPath, L"/d/");
  EXPECT_EQ(rebuilt.name, L"x");
  EXPECT_EQ(rebuilt.GetFullPath(), L"/d/x");
  // The path of the entry as a folder is its full path with a slash added, which is the form
  // folderPath has for its children.
  EXPECT_EQ(rebuilt.GetChildFolderPath(), L"/d/x/");
  // The root is the folder "/" with an empty name. Both paths are then "/", so the child form must
  // not add a second slash.
  EXPECT_EQ((EntryLocation{L"fs", L"/", L""}).GetFullPath(), L"/");
  EXPECT_EQ((EntryLocation{L"fs", L"/", L""}).GetChildFolderPath(), L"/");
}

// The bytes of SmallFile's record.
Bytes SmallFileRecord() {
  NSEKit::ArchiveWriter writer;
  DirEntryArchive::Write(writer, SmallFile());
  return writer.Bytes();
}

TEST(PersistedEntryNodeTest, AFileNodeIsVersionKindLocationAndRecord148BytesForASmallFile) {
  NSEKit::ArchiveWriter writer;
  EntryNodeArchive::Write(writer, EntryNodeArchive::kFileKind, EntryLocation{L"fs1", L"/docs/", L"a"}, SmallFile());
  // The head is a version byte 1 and a kind byte 0 for a file, then the strings of 10, 16 and 6
  // bytes. These 34 bytes and the record's 114 give 148.
  Bytes expected = Expected().Byte(1).Byte(0).String("fs1").String("/docs/").String("a").bytes;
  const Bytes record = SmallFileRecord();
  expected.insert(expected.end(), record.begin(), record.end());
  EXPECT_EQ(expected.size(), 148u);
  EXPECT_EQ(writer.Bytes(), expected);

  NSEKit::ArchiveReader reader(writer.Bytes());
  // Read reports trouble in two ways: an empty optional when the bytes are complete but their
  // content is not acceptable, and ExArchive when they end early or claim too much. A caller has
  // to handle both.
  const std::optional<PersistedEntryNode> node = EntryNodeArchive::Read(reader);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(node->kind, EntryNodeArchive::kFileKind);
  EXPECT_EQ(node->location.GetFullPath(), L"/docs/a");
  EXPECT_EQ(node->entry, SmallFile());
}

TEST(PersistedEntryNodeTest, OtherVersionsKindsAndNamesNoListingGivesRebuildNothing) {
  // Writes the parts by hand, because EntryNodeArchive::Write takes no version and the cases need
  // other ones. The name goes into both the location and the entry, so the two agree in each case.
  const auto persisted = [](std::uint8_t version, std::uint8_t kind, const std::wstring& folderPath,
                            const std::wstring& name) {
    DirEntry entry = SmallFile();
    entry.entryName = name;
    NSEKit::ArchiveWriter writer;
    writer.WriteByte(version);
    writer.WriteByte(kind);
    EntryLocation{L"fs", folderPath, name}.Write(writer);
    DirEntryArchive::Write(writer, entry);
    return writer.Bytes();
  };
  struct Case {
    const char* what;
    Bytes bytes;
    bool rebuilt;
  };
  const std::vector<Case> cases{
      {"a folder", persisted(1, 1, L"/", L"docs"), true},
      {"a file deep down", persisted(1, 0, L"/a/b c/", L"x.txt"), true},
      {"version 2", persisted(2, 0, L"/", L"x"), false},
      {"version 0", persisted(0, 1, L"/", L"x"), false},
      {"kind 2", persisted(1, 2, L"/", L"x"), false},
      {"name ..", persisted(1, 1, L"/", L".."), false},
      {"name .", persisted(1, 0, L"/", L"."), false},
      {"empty name", persisted(1, 0, L"/", L""), false},
      {"name with a slash", persisted(1, 0, L"/", L"a/b"), false},
      {"name with NUL", persisted(1, 0, L"/", std::wstring(L"a\0b", 3)), false},
      {"folder path climbing", persisted(1, 0, L"/a/../", L"x"), false},
      {"folder path without its slashes", persisted(1, 0, L"a", L"x"), false},
      {"folder path with an empty name", persisted(1, 0, L"/a//", L"x"), false},
  };
  // Every case is a complete record, so a refusal comes from its version, kind, name or folder
  // path and not from bytes running out.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    NSEKit::ArchiveReader reader(test.bytes);
    EXPECT_EQ(EntryNodeArchive::Read(reader).has_value(), test.rebuilt);
  }
}

TEST(PersistedEntryNodeTest, LengthsAndCountsAreHeldAgainstTheBytesLeft) {
  NSEKit::ArchiveWriter writer;
  EntryNodeArchive::Write(writer, EntryNodeArchive::kFolderKind, EntryLocation{L"fs1", L"/", L"d"}, SmallFile());
  const Bytes good = writer.Bytes();
  // The filespace id claims 0xFFFFFFFE units (FF FF then four bytes), far more than the id holds.
  Bytes longString(good.begin(), good.begin() + 2);
  // After the marker FF FE FF comes the length byte FF, then the two-byte length FF FF, then four
  // bytes with the low one first: FE FF FF FF. Only one unit, 41 00, follows, so the length must
  // be checked against what is left before anything is reserved for it.
  longString.insert(longString.end(), {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0x00});
  // The second record is cut inside the aspect count at its end; the third stops right after the
  // version and kind bytes, before the location.
  for (const Bytes& bad : {longString, Bytes(good.begin(), good.end() - 3), Bytes(good.begin(), good.begin() + 2)}) {
    NSEKit::ArchiveReader reader(bad);
    TestSupport::ExpectThrows<NSEKit::ExArchive>([&] { EntryNodeArchive::Read(reader); },
                                                 [](const NSEKit::ExArchive&) {});
  }
}

TEST(UsableEntryNameTest, NamesThatCannotBeAPathComponentAreRefused) {
  for (const std::wstring name : {L"", L".", L"..", L"a/b", L"/", L"a/"}) {
    EXPECT_FALSE(IsUsableEntryName(name)) << Common::ToUtf8(name);
  }
  // The length is given explicitly. Built from the literal alone, the string would end at the NUL
  // and be "a", which is a usable name.
  EXPECT_FALSE(IsUsableEntryName(std::wstring(L"a\0", 2)));
  // This check is only about being a single path component. "a:b" and "a\b" pass here although
  // HasInvalidNameSymbols refuses them, and so do a line break, a lone space and an unpaired
  // surrogate.
  for (const std::wstring name : {L"...", L".hidden", L"a:b", L"a\\b", L"-x", L"a\nb", L" ", L"\xDCFF"}) {
    EXPECT_TRUE(IsUsableEntryName(name)) << Common::ToUtf8(name);
  }
}

// Creation days fall in January 2024 and modification days in February, so a test can order the
// two date columns independently by choosing the days.
DirEntry Entry(std::wstring name, std::int64_t size, std::wstring mimetype, int createDay, std::wstring creator,
               int modifyDay, std::wstring modifier) {
  DirEntry entry;
  entry.entryName = std::move(name);
  entry.size = size;
  entry.mimetype = std::move(mimetype);
  entry.createTime = Common::DateTime(Common::Date(2024, 1, createDay), Common::Time(12, 0, 0, 0));
  entry.createMemberDisplayName = std::move(creator);
  entry.modifyTime = Common::DateTime(Common::Date(2024, 2, modifyDay), Common::Time(12, 0, 0, 0));
  entry.modifyMemberdisplayname = std::move(modifier);
  return entry;
}

TEST(EntryColumnsTest, ColumnsOrderByTheirValueThenByNameWithoutCase) {
  // The three records are chosen to tie on purpose. Names of a and c differ only in case, a and b
  // have the same size, and their types and modifiers differ only in case, so a tie must fall
  // through to the name.
  const DirEntryRecord a{nullptr, Entry(L"alpha", 10, L"text/plain", 1, L"ann", 9, L"Zed")};
  const DirEntryRecord b{nullptr, Entry(L"Beta", 10, L"TEXT/PLAIN", 2, L"Bob", 8, L"zed")};
  const DirEntryRecord c{nullptr, Entry(L"ALPHA", 9, L"image/png", 3, L"ANN", 7, L"amy")};
  struct Case {
    int column;
    int ab;  // sign of the order of a and b
    int ac;
  };
  // Column 1 shows both steps: a and b are both 10 in size, so "alpha" before "Beta" decides and
  // gives -1, while 10 against 9 gives 1 for a and c. Column 4 gives 0 for a and c, since creator
  // and name both match without case. Columns 7 and -1 order by name alone.
  for (const Case& test : std::vector<Case>{{0, -1, 0},
                                            {1, -1, 1},
                                            {2, -1, 1},
                                            {3, -1, -1},
                                            {4, -1, 0},
                                            {5, 1, 1},
                                            {6, -1, 1},
                                            {7, -1, 0},
                                            {-1, -1, 0}}) {
    SCOPED_TRACE(test.column);
    // Only the sign of the result is part of the contract, so the comparison may return any
    // magnitude.
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    EXPECT_EQ(sign(CompareEntries(a, b, test.column)), test.ab);
    // Exchanging the arguments must turn the sign round, since a sort needs a consistent order.
    EXPECT_EQ(sign(CompareEntries(b, a, test.column)), -test.ab);
    EXPECT_EQ(sign(CompareEntries(a, c, test.column)), test.ac);
  }

  std::wstring text;
  EXPECT_TRUE(GetEntryColumnText(a, 0, text));
  EXPECT_EQ(text, L"alpha");
  EXPECT_TRUE(GetEntryColumnText(a, 1, text));
  EXPECT_EQ(text, L"10");
  EXPECT_TRUE(GetEntryColumnText(a, 2, text));
  EXPECT_EQ(text, L"text/plain");
  EXPECT_TRUE(GetEntryColumnText(a, 3, text));
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(GetEntryColumnText(a, 4, text));
  EXPECT_EQ(text, L"ann");
  EXPECT_TRUE(GetEntryColumnText(a, 6, text));
  EXPECT_EQ(text, L"Zed");
  // The columns 7 and -1 have no text, although CompareEntries accepts the same numbers and orders
  // by name.
  EXPECT_FALSE(GetEntryColumnText(a, 7, text));
  EXPECT_FALSE(GetEntryColumnText(a, -1, text));
}

TEST(NameCheckTest, TheNineSymbolsTheServiceRefusesAreFound) {
  for (const wchar_t* name : {L"a/b", L"a\\b", L"a:b", L"a*b", L"a?b", L"a\"b", L"a<b", L"a>b", L"a|b"}) {
    EXPECT_TRUE(HasInvalidNameSymbols(name)) << Common::ToUtf8(name);
  }
  // Only the nine symbols count here. "." and a name with a line break pass, so this check does
  // not replace IsUsableEntryName, which refuses ".".
  for (const wchar_t* name : {L"a b", L"-a", L"a.b", L"é", L"a\nb", L"."}) {
    EXPECT_FALSE(HasInvalidNameSymbols(name)) << Common::ToUtf8(name);
  }
}

class RenameRequestTest : public ExplorerFixture {};

TEST_F(RenameRequestTest, SendsTheOldAndNewPathsAndNamesNoMethodOnAnotherClass) {
  m_manager.Start();
  const auto client = MakeClient();
  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(CHVXResNoResult<PipeTag::RenMethod>());
  // At this level the client sends both paths just as given. Joining folder and name, the name
  // check and the login question belong to RenameEntry, which is tested in the entry operations.
  client->Rename(L"fs", L"/d/old.txt", L"/d/new.txt");
  const auto request = OnlyRequest<CHVXReqFSpacePathPath<PipeTag::RenMethod>>();
  EXPECT_EQ(request->m_filespaceId, L"fs");
  EXPECT_EQ(request->m_path, L"/d/old.txt");
  EXPECT_EQ(request->m_path2, L"/d/new.txt");

  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(CHVXResIsPathInMirror());
  TestSupport::ExpectThrows<ExInternalError>([&] { client->Rename(L"fs", L"/a", L"/b"); },
                                             [](const ExInternalError& e) {
                                               EXPECT_EQ(e.GetReason(), 6);
                                               // A rename leaves the detail empty, unlike
                                               // GetFileStream, whose internal error carries the
                                               // method's name.
                                               EXPECT_EQ(e.GetDetail(), "");
                                             });
}

TEST(UploadStagingTest, EachCallGivesANewPrivateFolderBesideTheOthers) {
  TestSupport::TempFolder temp;
  // The temporary folder is redirected to one of the test's own, so neither folders from earlier
  // runs nor the real temporary path affect the result.
  TestSupport::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const fs::path first(Common::ToFileNameBytes(GetUploadStagingFolder()));
  const fs::path second(Common::ToFileNameBytes(GetUploadStagingFolder()));
  // Two calls share the parent folder but not the last component, so two uploads at once cannot
  // mix their files.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), second.parent_path());
  EXPECT_EQ(first.parent_path().filename(), "HVX");
  EXPECT_EQ(first.parent_path().parent_path().filename(), "Orvane");
  for (const fs::path& folder : {first, second}) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder would fail the directory check
    // below.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask also keeps the set-id and sticky bits, so the mode has to be exactly 0700, with
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST(UploadStagingTest, AFolderPlantedInTheWayIsRefused) {
  TestSupport::TempFolder temp;
  TestSupport::TempFolder elsewhere;
  TestSupport::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  // The link takes the per-user name directly under the temporary folder, for example hvx-1000 for
  // the effective user id 1000. Its target is an existing folder, so the refusal is due to the
  // link and not to a target that cannot be reached.
  fs::create_directory_symlink(elsewhere.path(), temp.path() / ("hvx-" + std::to_string(::geteuid())));
  TestSupport::ExpectThrows<ExErrorResponse>(
      [] { GetUploadStagingFolder(); },
      [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"Cannot get the system temporary path"); });
  // The refusal must come before anything is created, otherwise the new folder would have ended up
  // behind the link.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace ExplorerTest
