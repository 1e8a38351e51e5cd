// Filespace, folder and file nodes as items of their folder's view: attributes, classes, icons, columns
// and order, the descriptors a drop target is handed, info tips, and rename.

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <set>

#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"
#include "shell/explorer/ExplorerModule.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/tests/NodeFixture.h"
#include "shell/explorer/tests/TestNodes.h"
#include "testing/support/ScopedEnvironment.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using HVXClient::Records::DirEntry;
using Reply = ShellTesting::FakeManager::Reply;

// Builds the listing entry that most tests start from. Its values are repeated in the
// expectations: 5 bytes appears as "5" in the size column, and the two times appear in the tips
// and the packed descriptor, so changing one here means changing those as well.
DirEntry Entry(std::wstring name, int type = DirEntry::kFile) {
  DirEntry entry;
  entry.type = type;
  entry.entryName = std::move(name);
  entry.size = 5;
  entry.modifyTime = Common::DateTime("2020-01-01 00:00:00");
  entry.createTime = Common::DateTime("2019-12-31 23:59:59");
  return entry;
}

// The folder path has to end in a slash, because the node's full path is that path followed by the
// entry name: "/docs/" and "a.txt" give "/docs/a.txt".
template <class Node>
Com::ComRef<Node> MakeNode(const DirEntry& entry, std::wstring folderPath = L"/docs/") {
  return Com::ComRef<Node>(new Node(L"fs-1", std::move(folderPath), entry));
}

// The descriptor's bytes as a FILEGROUPDESCRIPTORW holds them, after its count.
std::vector<std::uint8_t> DescriptorBytes(const Com::FileDescriptor& descriptor) {
  // The packed block starts with a four-byte count. Dropping it makes offset 0 the start of the
  // descriptor, so the tests can use the structure's own field offsets. A failed pack is recorded
  // as a failure and yields an empty vector.
  const auto block = Com::PackFileGroupDescriptor({descriptor});
  EXPECT_TRUE(block.has_value());
  return block ? std::vector<std::uint8_t>(block->begin() + 4, block->end()) : std::vector<std::uint8_t>{};
}

// Reads four bytes, lowest first: 64 40 00 00 gives 0x4064. The top byte is widened to unsigned
// before its shift, since a byte promotes to signed int and a shift by 24 could reach the sign
// bit. There is no range check, so at + 3 must lie inside the vector.
std::uint32_t Dword(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
// Takes the low half first, which suits a FILETIME. The descriptor's file size is stored high half
// first, so the tests read that as two separate Dwords.
std::uint64_t Qword(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return Dword(bytes, at) | static_cast<std::uint64_t>(Dword(bytes, at + 4)) << 32;
}

// Adds a recording desktop to the node fixture, so a test can check which boxes were shown.
class EntryNodesTest : public NodeFixture {
 protected:
  EntryNodesTest() {
    // The module installs the shell's boxes when it is first made; the recording desktop comes after it.
    Explorer::ExplorerModule();
    m_desktop.emplace();
  }
  // Optional so that it can be filled in the constructor body. A plain member would be built
  // before the body runs, and so before the module installs its own boxes over it.
  std::optional<IpcTest::ScopedRecordingDesktop> m_desktop;
};

TEST_F(EntryNodesTest, AttributesClassesAndIconsOfTheThreeKinds) {
  const Com::ComRef<ChvxnsextFileSpace> filespace(new ChvxnsextFileSpace(L"fs-1", L"t", L"fs", L"/ftp", L"d"));
  const auto folder = MakeNode<ChvxnsextFolder>(Entry(L"sub", DirEntry::kFolder));
  const auto file = MakeNode<ChvxnsextFile>(Entry(L"a.txt"));
  // The attribute words are compared whole, so a flag gained or lost by one of the three kinds
  // shows up here.
  EXPECT_EQ(filespace->GetAttributes(), 0xA8000124u);
  EXPECT_EQ(folder->GetAttributes(), 0xA8000133u);
  EXPECT_EQ(file->GetAttributes(), 0x73u);
  Com::CLSID clsid{};
  ASSERT_EQ(folder->GetClassID(&clsid), Com::S_OK);
  EXPECT_EQ(clsid, Com::GuidLiteral("{5E224701-E86E-4A4E-A4AD-803D9EA91DC4}"));
  // The same variable is used again, so the filespace's call must overwrite the folder's class id
  // for the next check to hold.
  ASSERT_EQ(filespace->GetClassID(&clsid), Com::S_OK);
  EXPECT_EQ(clsid, Com::GuidLiteral("{1166B0A2-E3A1-4B7C-8581-16F3D22BCB8F}"));
  // Every filespace shows one icon of the library's; every folder the desktop's own folder icon.
  EXPECT_EQ(filespace->GetIconLocation().kind, NSEKit::IconLocation::Kind::Key);
  EXPECT_EQ(filespace->GetIconLocation().text, L"Filespace");
  EXPECT_EQ(folder->GetIconLocation().kind, NSEKit::IconLocation::Kind::None);
  EXPECT_TRUE(folder->WantsViewHook());
  EXPECT_TRUE(filespace->WantsViewHook());
  // A filespace stands for its top folder.
  EXPECT_EQ(filespace->GetLocation().GetFullPath(), L"/");
  EXPECT_EQ(filespace->GetLocation().GetChildFolderPath(), L"/");
  // A folder adds its own name and a closing slash to the path it lies in, which gives the path
  // its children are created with.
  EXPECT_EQ(folder->GetLocation().GetChildFolderPath(), L"/docs/sub/");
}

TEST_F(EntryNodesTest, FoldersShowNoSizeAndComeBeforeFilesWhateverTheColumn) {
  DirEntry big = Entry(L"b", DirEntry::kFolder);
  // Folder A keeps the default 5 bytes. The sizes differ so that the comparison by size below has
  // something to decide, although the column shows no text for a folder.
  big.size = 9;
  const auto folderA = MakeNode<ChvxnsextFolder>(Entry(L"A", DirEntry::kFolder));
  const auto folderB = MakeNode<ChvxnsextFolder>(big);
  // By name "0.txt" would come before "A", and its size and times equal those of folder A, so only
  // the rule that folders come first can give the expected order.
  const auto file = MakeNode<ChvxnsextFile>(Entry(L"0.txt"));
  // Starting from a non-empty text shows that the call really writes an empty string and does not
  // merely leave the variable alone.
  std::wstring text = L"unset";
  ASSERT_TRUE(folderB->GetColumnText(1, &text));
  EXPECT_EQ(text, L"");
  ASSERT_TRUE(file->GetColumnText(1, &text));
  EXPECT_EQ(text, L"5");
  ASSERT_TRUE(folderB->GetColumnText(0, &text));
  EXPECT_EQ(text, L"b");
  for (int column : {0, 1, 2, 5, 9}) {
    SCOPED_TRACE(column);
    EXPECT_LT(folderA->Compare(*file, column), 0);
    // Checked in both directions, because a sort needs the two answers to have opposite signs.
    EXPECT_GT(file->Compare(*folderA, column), 0);
  }
  // Between folders: the entry's column, then the name without regard to case.
  EXPECT_LT(folderA->Compare(*folderB, 0), 0);
  EXPECT_LT(folderA->Compare(*folderB, 1), 0);  // 5 bytes before 9
  EXPECT_LT(folderA->Compare(*folderB, 3), 0);  // equal times: by name
}

TEST_F(EntryNodesTest, TheFileDescriptorGivesNameSizeAndWriteTime) {
  DirEntry entry = Entry(L"report.pdf");
  // One more than 32 bits can hold, plus four: 0x100000005 splits into a high half of 1 and a low
  // half of 5, so a truncated size would be noticed.
  entry.size = 0x100000005;
  const auto file = MakeNode<ChvxnsextFile>(entry);
  Com::FileDescriptor descriptor;
  ASSERT_TRUE(file->GetFileDescriptor(&descriptor));
  const std::vector<std::uint8_t> bytes = DescriptorBytes(descriptor);
  // 72 bytes of fixed fields and a name buffer of 260 UTF-16 units: 72 + 260 * 2 = 592. Asserted
  // first because the reads below do not check their range.
  ASSERT_EQ(bytes.size(), 592u);
  EXPECT_EQ(Dword(bytes, 0), 0x4064u);               // dwFlags
  EXPECT_EQ(Dword(bytes, 36), 0x20u);                // dwFileAttributes
  // The entry does have a creation time, but the descriptor leaves the field at zero.
  EXPECT_EQ(Qword(bytes, 40), 0u);                   // ftCreationTime
  // Counted in 100-nanosecond steps from 1601-01-01: 153036 days of 864000000000 steps each.
  EXPECT_EQ(Qword(bytes, 56), 132223104000000000u);  // ftLastWriteTime: 2020-01-01
  EXPECT_EQ(Dword(bytes, 64), 1u);                   // nFileSizeHigh
  EXPECT_EQ(Dword(bytes, 68), 5u);                   // nFileSizeLow
  EXPECT_EQ(bytes[72], 'r');
  EXPECT_EQ(descriptor.name, L"report.pdf");
}

TEST_F(EntryNodesTest, TheFolderDescriptorGivesOnlyNameAndAttributes) {
  DirEntry entry = Entry(L"sub", DirEntry::kFolder);
  const auto folder = MakeNode<ChvxnsextFolder>(entry);
  Com::FileDescriptor descriptor;
  ASSERT_TRUE(folder->GetFileDescriptor(&descriptor));
  const std::vector<std::uint8_t> bytes = DescriptorBytes(descriptor);
  EXPECT_EQ(Dword(bytes, 0), 0x4004u);
  EXPECT_EQ(Dword(bytes, 36), 0x30u);
  // The entry carries a modification time and 5 bytes, yet neither is passed on. The read at 64
  // covers both halves of the size at once.
  EXPECT_EQ(Qword(bytes, 56), 0u);
  EXPECT_EQ(Qword(bytes, 64), 0u);
}

// A file without a modification time, or with one no FILETIME holds, is still described, without a time.
TEST_F(EntryNodesTest, AFileWithoutAUsableModifyTimeIsDescribedWithoutTime) {
  for (const char* time : {"", "1500-06-01 00:00:00"}) {
    SCOPED_TRACE(time);
    DirEntry entry = Entry(L"a.txt");
    // The empty string stands for a default DateTime. The year 1500 is a real date, but it lies
    // before 1601, where FILETIME starts counting.
    entry.modifyTime = *time == 0 ? Common::DateTime() : Common::DateTime(time);
    Com::FileDescriptor descriptor;
    ASSERT_TRUE(MakeNode<ChvxnsextFile>(entry)->GetFileDescriptor(&descriptor));
    // Against the 0x4064 of a file with a usable time, only bit 0x20 is gone. The bit must go
    // together with the value, or a receiver would take the zero for a real time.
    EXPECT_EQ(descriptor.flags, 0x4044u);
    EXPECT_EQ(descriptor.writeTime, 0u);
    EXPECT_EQ(descriptor.size, 5u);
  }
}

// A drop target makes a file of the descriptor's name inside its folder: only a name that is one last
// component, and that fits the descriptor whole, is handed over.
TEST_F(EntryNodesTest, OnlyNamesThatFitAsOneLastComponentGetADescriptor) {
  const std::wstring astral = L"\U0001F600";  // two UTF-16 units
  // The name buffer holds 260 UTF-16 units including the terminator, so 259 is the longest name.
  // The astral character counts as two: 257 + 2 = 259 fits, while 258 + 2 = 260 does not and is
  // refused instead of being cut. The last case shows that a colon and a backslash do not make a
  // name unfit, unlike a slash.
  const struct {
    std::wstring name;
    bool described;
  } cases[] = {
      {std::wstring(259, L'x'), true},
      {std::wstring(260, L'x'), false},
      {std::wstring(257, L'x') + astral, true},
      {std::wstring(258, L'x') + astral, false},
      {L"..", false},
      {L".", false},
      {L"a/b", false},
      {L"-a:b\\c", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name.size());
    Com::FileDescriptor descriptor;
    EXPECT_EQ(MakeNode<ChvxnsextFile>(Entry(test.name))->GetFileDescriptor(&descriptor), test.described);
    // The folder is held to the same rule as the file, though it fills its descriptor differently.
    EXPECT_EQ(MakeNode<ChvxnsextFolder>(Entry(test.name, DirEntry::kFolder))->GetFileDescriptor(&descriptor),
              test.described);
  }
}

TEST_F(EntryNodesTest, TheFileIconShowsItsCheckOutState) {
  // The working copy flag outranks the member: it gives state 2 with or without a member id. State
  // 1 needs a member id and no working copy flag. The case with state 0 has to stay first, since
  // the others are compared with its picture.
  const struct {
    bool workingCopy;
    const wchar_t* checkOutMember;
    int state;
  } cases[] = {{false, L"", 0}, {false, L"member-2", 1}, {true, L"member-1", 2}, {true, L"", 2}};
  std::optional<std::pair<Com::IconImage, Com::IconImage>> plain;
  std::set<std::uint32_t> overlayColours;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.state);
    DirEntry entry = Entry(L"a.txt");
    entry.workingcopy = test.workingCopy;
    entry.checkoutmemberid = test.checkOutMember;
    const auto file = MakeNode<ChvxnsextFile>(entry);
    EXPECT_EQ(file->GetIconState(), test.state);
    const NSEKit::IconLocation location = file->GetIconLocation();
    EXPECT_EQ(location.kind, NSEKit::IconLocation::Kind::Key);
    EXPECT_EQ(location.text, L"a.txt");
    // The key is the file name and the index carries the state, so one name can stand for three
    // different pictures.
    EXPECT_EQ(location.index, test.state);
    Com::IconHandle large, small;
    ASSERT_TRUE(file->ExtractIcon(48, 16, &large, &small));
    ASSERT_EQ(large->width, 48);
    ASSERT_EQ(small->width, 16);
    if (test.state == 0) {
      // The images are copied, because the handles end with this pass of the loop and the later
      // cases still need the pixels.
      plain.emplace(*large, *small);
      continue;
    }
    // The overlay covers the lower left of the plain icon, at both sizes, and leaves the rest.
    ASSERT_TRUE(plain.has_value());
    // Pixels are stored row by row, so an index is row * width + column. Column 2 of the bottom
    // row is 47 * 48 + 2 = 2258 in the large icon and 15 * 16 + 2 = 242 in the small one.
    const std::size_t lowerLeftLarge = 47 * 48 + 2, lowerLeftSmall = 15 * 16 + 2;
    EXPECT_NE(large->pixels[lowerLeftLarge], plain->first.pixels[lowerLeftLarge]);
    EXPECT_NE(small->pixels[lowerLeftSmall], plain->second.pixels[lowerLeftSmall]);
    // Index 47 is the last pixel of the top row, the corner farthest from the overlay; index 15 is
    // the same corner of the small icon.
    EXPECT_EQ(large->pixels[47], plain->first.pixels[47]);
    EXPECT_EQ(small->pixels[15], plain->second.pixels[15]);
    overlayColours.insert(large->pixels[lowerLeftLarge]);
  }
  // Three cases add a colour, but two of them are working copies and must share one, which leaves
  // two distinct values.
  EXPECT_EQ(overlayColours.size(), 2u) << "checked out and working copy look alike";
}

TEST_F(EntryNodesTest, FilesOfOneExtensionShareTheirPicture) {
  auto icon = [](const wchar_t* name) {
    Com::IconHandle large, small;
    EXPECT_TRUE(MakeNode<ChvxnsextFile>(Entry(name))->ExtractIcon(32, 16, &large, &small));
    return std::make_pair(large->pixels, small->pixels);
  };
  // Both the base name and the case of the extension differ here, so neither may influence the
  // picture.
  EXPECT_EQ(icon(L"a.txt"), icon(L"other.TXT"));
  // Without this check, a single picture used for every file would pass the line above.
  EXPECT_NE(icon(L"a.txt"), icon(L"a.pdf"));
}

// Pins the time zone to UTC and the locale to "C", so that the dates in a tip come out the same on
// any machine, and puts both back afterwards.
class FileTipTest : public EntryNodesTest {
 protected:
  FileTipTest() {
    // Copied into a string, because the pointer setlocale returns may be overwritten by the next
    // call.
    m_savedLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
  }
  ~FileTipTest() override {
    std::setlocale(LC_ALL, m_savedLocale.c_str());
    // The override has to end before tzset runs. Left to the member's own destruction it would end
    // after the body, and the C library would keep working with UTC.
    m_zone.reset();
    ::tzset();
  }
  // Only the total is filled in; the list itself stays empty, which is enough for the tip's
  // version line.
  void Versions(int total) {
    HVXClient::Records::FileVersionList list;
    list.total = total;
    m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>>(CHVXResGetFileVersions(list));
  }
  void Metadata(std::map<std::wstring, std::wstring, HVXClient::Records::Utf16Less> values) {
    m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>>(
        CHVXResGetFileMetaData(HVXClient::Records::FileMetadata{std::move(values)}));
  }
  // Set before the constructor body runs. Changing the variable alone need not reach the C
  // library, so the tests that compare dates call tzset themselves.
  std::optional<TestSupport::ScopedEnv> m_zone{std::in_place, "TZ", std::string("UTC")};
  std::string m_savedLocale;
};

// The lines a file built by Entry shows in any case; the tests append what a flag or an aspect
// adds.
constexpr wchar_t kDates[] = L"Date modified: 2020-01-01 00:00:00\nSize: 5 bytes\nDate created: 2019-12-31 23:59:59";

TEST_F(FileTipTest, TheTipShowsDatesCheckOutVersionsAndPlace) {
  ::tzset();
  Versions(3);
  // "other" must not reach the tip, and the absent longitude must simply leave out its line.
  Metadata({{L"latitude", L"48.1"}, {L"speed", L"3"}, {L"dateTaken", L"2019-07-14 12:30:00"}, {L"other", L"x"}});
  // Both answers above are ready for every case, so it is the entry's own flags that decide what
  // is shown. A working copy without a member id gets no extra line at all, not even "WORKING
  // COPY".
  const struct {
    const char* name;
    bool workingCopy;
    const wchar_t* member;
    bool versionable;
    bool geo;
    std::wstring tip;
  } cases[] = {
      {"plain", false, L"", false, false, kDates},
      {"checked out", false, L"member-2", false, false, kDates + std::wstring(L"\nCheckouted by: Member Two")},
      {"working copy", true, L"member-2", false, false,
       kDates + std::wstring(L"\nWORKING COPY\nCheckouted by: Member Two")},
      {"working copy of nobody", true, L"", false, false, kDates},
      {"versions", false, L"", true, false, kDates + std::wstring(L"\nVersions: 3")},
      {"photo", false, L"", false, true,
       kDates + std::wstring(L"\nDate taken: 2019-07-14 12:30:00\nLatitude: 48.1\nSpeed: 3")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    DirEntry entry = Entry(L"a.jpg");
    entry.workingcopy = test.workingCopy;
    entry.checkoutmemberid = test.member;
    // Set in every case, so the "plain" case shows that the member id, not the display name,
    // decides whether the line appears.
    entry.checkoutmemberdisplayname = L"Member Two";
    entry.versionable = test.versionable;
    if (test.geo) {
      entry.aspects.insert(L"geoable");
    }
    std::wstring tip;
    ASSERT_TRUE(MakeNode<ChvxnsextFile>(entry)->GetInfoTip(&tip));
    EXPECT_EQ(tip, test.tip);
  }
  const auto asked = Received<CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>>();
  // Six tips were built, but only the entry with the aspect may cost a metadata request.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->m_path, L"/docs/a.jpg");
  // The second path field carries the name of the aspect here, not a path.
  EXPECT_EQ(asked[0]->m_path2, L"geoable");
}

// A single version gets no line. A date taken that cannot be parsed drops all the metadata, so the
// valid longitude of 11.5 does not appear either.
TEST_F(FileTipTest, OneVersionAndABadDateTakenShortenTheTip) {
  ::tzset();
  Versions(1);
  Metadata({{L"dateTaken", L"yesterday"}, {L"longitude", L"11.5"}});
  DirEntry entry = Entry(L"a.jpg");
  entry.versionable = true;
  entry.aspects.insert(L"geoable");
  std::wstring tip;
  ASSERT_TRUE(MakeNode<ChvxnsextFile>(entry)->GetInfoTip(&tip));
  EXPECT_EQ(tip, kDates);
}

TEST_F(FileTipTest, AnErrorAnswerLeavesNoTip) {
  m_manager.On<CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>>(
      [](const CHVXRequestBase&) { return Reply::Error(L"refused"); });
  DirEntry entry = Entry(L"a.jpg");
  // Needed for the request to be made at all; without it the refusal would never be met.
  entry.versionable = true;
  std::wstring tip;
  // The refusal leaves as an exception; the caller does not get a tip reduced to the dates.
  EXPECT_THROW(MakeNode<ChvxnsextFile>(entry)->GetInfoTip(&tip), ExErrorResponse);
}

// The entry has a size of 5 bytes, but a folder's tip has no size line.
TEST_F(FileTipTest, TheFolderTipShowsItsDates) {
  ::tzset();
  std::wstring tip;
  ASSERT_TRUE(MakeNode<ChvxnsextFolder>(Entry(L"sub", DirEntry::kFolder))->GetInfoTip(&tip));
  EXPECT_EQ(tip, L"Date modified: 2020-01-01 00:00:00\nDate created: 2019-12-31 23:59:59");
}

// After a rename the node names the entry by its new name (a second rename starts from it) and the view
// of its folder is refreshed, so that it lists the entry anew.
TEST_F(EntryNodesTest, ARenamedNodeTakesItsNewNameAndItsFolderIsRefreshed) {
  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(CHVXResNoResult<PipeTag::RenMethod>());
  const auto notices = std::make_shared<Com::RecordingChangeSink>();
  Com::Site().Notices().InstallSink(notices);
  const Com::ComRef<TestFolder> parent(new TestFolder(L"docs"));
  for (const bool isFile : {true, false}) {
    SCOPED_TRACE(isFile);
    // The journal is emptied for each kind so that two renames are counted per pass. The recorded
    // notices are not emptied and add up over both passes.
    m_manager.ClearJournal();
    NSEKit::ItemRef node = isFile
                               ? parent->Add(new ChvxnsextFile(L"fs-1", L"/docs/", Entry(L"old")))
                               : parent->Add(new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"old", DirEntry::kFolder)));
    ASSERT_TRUE(node->SetName(L"new", nullptr));
    // The second rename is what proves the node's path has changed: its request must start from
    // "/docs/new", not "/docs/old".
    ASSERT_TRUE(node->SetName(L"newer", nullptr));
    EXPECT_EQ(node->GetDisplayName(), L"newer");
    // The display name and the name used to build paths are checked separately, since updating
    // just one of them would break later requests or the view.
    EXPECT_EQ(AsPathComponent(node.Get())->GetName(kShellPathName), L"newer");
    const auto renames = Received<CHVXReqFSpacePathPath<PipeTag::RenMethod>>();
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0]->m_path, L"/docs/old");
    EXPECT_EQ(renames[0]->m_path2, L"/docs/new");
    EXPECT_EQ(renames[1]->m_path, L"/docs/new");
    EXPECT_EQ(renames[1]->m_path2, L"/docs/newer");
  }
  // Notices may still be on their way when SetName returns, so counting without waiting could come
  // out short.
  Com::Site().Notices().WaitUntilDelivered();
  std::size_t refreshes = 0;
  for (const Com::ChangeNotice& notice : notices->Notices()) {
    refreshes += notice.event == Com::SHCNE_UPDATEDIR ? 1 : 0;
  }
  // Two kinds of node, each renamed twice, with one refresh per rename. Other events are not
  // counted.
  EXPECT_EQ(refreshes, 4u);
  // The site is shared beyond this test, so the recorder is taken out again.
  Com::Site().Notices().InstallSink(nullptr);
  EXPECT_TRUE(m_desktop->desktop->errorBoxes.empty());
}

TEST(PersistedFolderNodesTest, AFilespaceRebuildsWithItsTextsAndTopFolder) {
  const Com::ComRef<ChvxnsextFileSpace> filespace(new ChvxnsextFileSpace(L"f", L"T", L"S", L"P", L"D"));
  NSEKit::ArchiveWriter writer;
  filespace->Serialize(writer);
  // The archive form of a one-character text: the marker FF FE FF, a length of one byte counted in
  // characters, then UTF-16 with the low byte first. 'f' becomes FF FE FF 01 66 00.
  auto text = [](char c) { return std::vector<std::uint8_t>{0xFF, 0xFE, 0xFF, 1, static_cast<std::uint8_t>(c), 0}; };
  // The second byte is the kind, 2 for a filespace. The texts follow in a fixed order: id, top
  // folder, an empty name that is only a marker and length 0, then the constructor's other four
  // arguments.
  std::vector<std::uint8_t> expected{1, 2};
  for (const auto& part : {text('f'), text('/'), std::vector<std::uint8_t>{0xFF, 0xFE, 0xFF, 0}, text('T'), text('S'),
                           text('P'), text('D')}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(writer.Bytes(), expected);

  const Com::ComRef<ChvxnsextOrgs> org(new ChvxnsextOrgs(L"o", L"O", L"O", false, false));
  NSEKit::ArchiveReader reader(writer.Bytes());
  // The organisation reads the kind from the data and builds the matching node. Its own id is "o",
  // so the "f" found below can only come from the archive.
  const NSEKit::ItemRef rebuilt = org->CreateChildFromData(reader);
  auto* again = dynamic_cast<ChvxnsextFileSpace*>(rebuilt.Get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetLocation().filespaceId, L"f");
  EXPECT_EQ(again->GetLocation().folderPath, L"/");
  EXPECT_EQ(again->GetLocation().name, L"");
  std::wstring columns;
  for (int column = 0; column < 4; ++column) {
    std::wstring value;
    ASSERT_TRUE(again->GetColumnText(column, &value));
    columns += value;
  }
  // The columns do not follow the constructor's order: T, S, P, D go in, and columns 0 to 3 show
  // S, T, D, P.
  EXPECT_EQ(columns, L"STDP");
}

// A folder is kind 1 and a file kind 0, each followed by its location and its listing entry.
TEST(PersistedFolderNodesTest, FoldersAndFilesBeginWithTheirKindAndLocation) {
  // Filespace id, folder path and entry name, six bytes each, so 18 bytes in all.
  const std::vector<std::uint8_t> head{0xFF, 0xFE, 0xFF, 1,    'f',  0,    0xFF, 0xFE, 0xFF,
                                       1,    '/',  0,    0xFF, 0xFE, 0xFF, 1,    'n',  0};
  const Com::ComRef<ChvxnsextFolder> folder(new ChvxnsextFolder(L"f", L"/", Entry(L"n", DirEntry::kFolder)));
  const Com::ComRef<ChvxnsextFile> file(new ChvxnsextFile(L"f", L"/", Entry(L"n")));
  for (const auto& [node, kind] : {std::pair<NSEKit::CNSEItem*, std::uint8_t>{folder.Get(), 1}, {file.Get(), 0}}) {
    NSEKit::ArchiveWriter writer;
    node->Serialize(writer);
    // Makes sure the slice below stays inside the buffer. It must be strictly more, because the
    // listing entry follows the location.
    ASSERT_GT(writer.Bytes().size(), 2 + head.size());
    EXPECT_EQ(writer.Bytes()[0], 1);
    EXPECT_EQ(writer.Bytes()[1], kind);
    EXPECT_EQ(std::vector<std::uint8_t>(writer.Bytes().begin() + 2, writer.Bytes().begin() + 2 + head.size()), head);
    NSEKit::ArchiveReader reader(writer.Bytes());
    // The reader starts at the first byte, so Read has to take in the two leading bytes and the
    // location before it reaches the entry.
    const auto persisted = EntryNodeArchive::Read(reader);
    ASSERT_TRUE(persisted.has_value());
    EXPECT_EQ(persisted->entry.entryName, L"n");
    EXPECT_EQ(persisted->entry.modifyTime, Common::DateTime("2020-01-01 00:00:00"));
  }
}

TEST_F(EntryNodesTest, AFilesPropertiesAreShownByTheManager) {
  using Request = CHVXReqFSpacePath<PipeTag::ShowFileProperties>;
  // The space in the name must arrive in the request as it is, without escaping.
  const auto file = MakeNode<ChvxnsextFile>(Entry(L"a b.txt"));
  m_manager.AnswerAlways<Request>(CHVXResNoResult<PipeTag::ShowFileProperties>());
  file->ShowProperties();
  const auto asked = Received<Request>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->m_filespaceId, L"fs-1");
  EXPECT_EQ(asked[0]->m_path, L"/docs/a b.txt");
  m_manager.On<Request>([](const CHVXRequestBase&) { return Reply::Error(L"no browser"); });
  EXPECT_THROW(file->ShowProperties(), ExErrorResponse);
  // An answer that belongs to another request is not accepted as success. It raises a different
  // exception from a refusal by the manager.
  m_manager.AnswerAlways<Request>(CHVXResNoResult<PipeTag::RefreshFolders>());
  EXPECT_THROW(file->ShowProperties(), ExInternalError);
}

TEST_F(EntryNodesTest, EachNodeAsksWhetherItsOwnKindOfEntryExists) {
  // The answer is the same for all three nodes; what differs, and is checked, is the question each
  // one asks.
  m_manager.AnswerAlways<CHVXReqCheckPathExistence>(CHVXResBool<PipeTag::CheckPathExistence>(true));
  const Com::ComRef<ChvxnsextFileSpace> filespace(new ChvxnsextFileSpace(L"fs-1", L"t", L"fs", L"/ftp", L"d"));
  EXPECT_TRUE(MakeNode<ChvxnsextFile>(Entry(L"a.txt"))->Validate());
  EXPECT_TRUE(MakeNode<ChvxnsextFolder>(Entry(L"sub", DirEntry::kFolder))->Validate());
  EXPECT_TRUE(filespace->Validate());
  // The requests come in the order of the Validate calls: file, folder, filespace.
  const auto asked = Received<CHVXReqCheckPathExistence>();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]->m_path, L"/docs/a.txt");
  EXPECT_TRUE(asked[0]->m_isFile);
  // The folder asks for its own path without a closing slash, unlike the path it gives its
  // children.
  EXPECT_EQ(asked[1]->m_path, L"/docs/sub");
  EXPECT_FALSE(asked[1]->m_isFile);
  EXPECT_EQ(asked[2]->m_path, L"/");
  EXPECT_FALSE(asked[2]->m_isFile);
}

}  // namespace
}  // namespace ExplorerTest
