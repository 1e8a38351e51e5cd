// The children of filespace and folder views: the listing and its modes, children rebuilt from their
// bytes, the details columns, the default action on a file (the local copy's access, then its opener),
// link commands in names, and the choice made in a common file dialog.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ipc/messages/MirrorMessages.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "platform/TextCodec.h"
#include "shell/com/ModuleLock.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/com/WindowRegistry.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/tests/NodeFixture.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using HVXClient::Records::DirEntry;
using MirrorRequest = CHVXReqFSpacePath<PipeTag::MirrorFile>;

// Fields not given here keep their defaults; tests that need a check-out holder, a working copy
// flag or a size set them afterwards. The type is a plain int so that a test can pass a value such
// as 7, which is neither a file nor a folder.
DirEntry Entry(int type, std::wstring name) {
  DirEntry entry;
  entry.type = type;
  entry.entryName = std::move(name);
  return entry;
}

// "D name" for a folder node, "F name" for a file node, with the folder its location names.
std::vector<std::wstring> Describe(const NSEKit::CNSEItemList& list) {
  // The folder path of a location ends in a slash, so plain concatenation gives the full path:
  // "/docs/" and "sub" become "D /docs/sub". The order of the list is kept, so comparisons check
  // the order too.
  std::vector<std::wstring> lines;
  for (const NSEKit::ItemRef& item : list.Items()) {
    if (auto* folder = dynamic_cast<ChvxnsextFolder*>(item.Get())) {
      lines.push_back(L"D " + folder->GetLocation().folderPath + folder->GetDisplayName());
    } else if (auto* file = dynamic_cast<ChvxnsextFile*>(item.Get())) {
      lines.push_back(L"F " + file->GetLocation().folderPath + file->GetDisplayName());
    } else {
      // A node of another class gets its own mark, so an unexpected kind shows up in the failed
      // comparison instead of being dropped.
      lines.push_back(L"? " + item->GetDisplayName());
    }
  }
  return lines;
}

class FolderListingTest : public NodeFixture {
 protected:
  FolderListingTest() {
    // Answers with the path a copy would have in the mirror, without creating or checking that
    // file. A test that looks at the copy's access must make it first with LocalCopy.
    m_manager.On<MirrorRequest>([this](const CHVXRequestBase& request) {
      const auto& asked = dynamic_cast<const MirrorRequest&>(request);
      // This one name stands for a file the service cannot deliver; tests use it to get a failed
      // download.
      if (asked.m_path.ends_with(L"missing.txt")) {
        return ShellTesting::FakeManager::Reply::Error(L"No such file");
      }
      // Keeps what follows the last slash: "/docs/report.txt" gives "report.txt". Without a slash,
      // rfind returns npos, npos + 1 wraps to 0, and the whole path is the name.
      const std::string name = Platform::FileNameToBytes(asked.m_path.substr(asked.m_path.rfind(L'/') + 1));
      return ShellTesting::FakeManager::Reply::Answer(
          std::make_shared<CHVXResPath<PipeTag::MirrorFile>>(Platform::FileNameFromBytes((m_mirror / name).string())));
    });
    fs::create_directories(m_mirror);
    fs::create_directories(m_temp.path() / "bin");
    const fs::path opener = m_temp.path() / "bin" / "xdg-open";
    // The script appends each of its arguments as one line to the file named by HVX_TEST_OPENED.
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before its access is changed.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HVX_TEST_OPENED\"\n";
    // The execute bit is needed for the script to be started by name through PATH.
    fs::permissions(opener, fs::perms::owner_all);
    // The UI writes into m_shown, where a test can look for progress text. Its script of answers
    // is empty.
    Com::Site().InstallUi(
        std::make_shared<Com::TerminalUi>(&m_shown, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{})));
  }
  // The installed UI holds a pointer to m_shown. The destructor body runs before the members are
  // destroyed, so the UI is taken out while that stream still exists.
  ~FolderListingTest() override { Com::Site().InstallUi(nullptr); }

  // Gives the same entries for every directory request, whatever its path or mode. Any difference
  // between the listed children therefore comes from the node code and not from the answer.
  void SetListing(std::vector<DirEntry> entries) {
    m_manager.AnswerAlways<CHVXReqDir>(
        CHVXResAPIMethod<PipeTag::DirMethod>(HVXClient::Records::DirEntryList{std::move(entries)}));
  }
  // The folder "/docs/" of filespace fs-1.
  static Com::ComRef<ChvxnsextFolder> Docs() {
    // The folder node is made from its parent's path "/" and its own entry "docs", so its
    // children's locations start with "/docs/".
    return Com::ComRef<ChvxnsextFolder>(new ChvxnsextFolder(L"fs-1", L"/", Entry(DirEntry::kFolder, L"docs")));
  }
  // A local copy in the mirror with `mode`.
  fs::path LocalCopy(const std::string& name, fs::perms mode) {
    const fs::path path = m_mirror / name;
    // The content is written before the mode is set, because a mode without owner write would keep
    // an ordinary user from opening the file for writing. For the same reason a test should not
    // write a read-only copy a second time.
    std::ofstream(path) << "content";
    fs::permissions(path, mode);
    return path;
  }
  // The lines the opener was started with so far (one argument a line).
  std::string Opened() const {
    // If the opener has not run, the log does not exist, the stream fails to open and the result
    // is an empty string.
    std::ifstream in(m_opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The opener is a process of its own and may write after the call that started it has returned,
  // so the log is polled. The whole log is compared, so `expected` must also contain the lines of
  // earlier starts in the same test.
  bool WaitOpened(const std::string& expected) {
    return TestSupport::Eventually([&] { return Opened() == expected; });
  }
  const IpcTest::RecordingDesktopServices& Desktop() const { return *m_desktop.desktop; }

  // Must stay the first of these members: the mirror path, the log path and both environment
  // values are built from it, and members are initialized in the order of their declaration.
  TestSupport::TempFolder m_temp;
  const fs::path m_mirror = m_temp.path() / "mirror";
  const fs::path m_opened = m_temp.path() / "opened";
  // The folder with the script comes first, so its xdg-open is found before one installed on the
  // system; the usual folders remain for other programs.
  TestSupport::ScopedEnv m_path{"PATH", (m_temp.path() / "bin").string() + ":/usr/bin:/bin"};
  TestSupport::ScopedEnv m_openedLog{"HVX_TEST_OPENED", m_opened.string()};
  IpcTest::ScopedRecordingDesktop m_desktop;
  std::ostringstream m_shown;
};

// ---- listing ----

TEST_F(FolderListingTest, TheFlagsChooseTheModeAndWhichEntriesBecomeNodes) {
  // The entry of type 7 is expected in no case below. The colon, the backslash and the leading
  // dash are ordinary characters in a name here, so those entries do become nodes.
  SetListing({Entry(DirEntry::kFile, L"b.txt"), Entry(DirEntry::kFolder, L"sub"), Entry(7, L"odd"),
              Entry(DirEntry::kFile, L"a:b\\c"), Entry(DirEntry::kFolder, L"-x")});
  // Flag 0x20 lets folders through and 0x40 files. Only 0x60, both without 0x80, is expected to
  // ask in the fast mode; adding 0x80 (0xE0) lists the same four children but asks with mode 1.
  const struct {
    Com::DWORD flags;
    int mode;
    std::vector<std::wstring> listed;
  } cases[] = {
      {0x20, 1, {L"D /docs/sub", L"D /docs/-x"}},
      {0x40, 1, {L"F /docs/b.txt", L"F /docs/a:b\\c"}},
      {0x60, CHVXReqDir::kFastDir, {L"F /docs/b.txt", L"D /docs/sub", L"F /docs/a:b\\c", L"D /docs/-x"}},
      {0xE0, 1, {L"F /docs/b.txt", L"D /docs/sub", L"F /docs/a:b\\c", L"D /docs/-x"}},
  };
  for (const auto& c : cases) {
    // Drops the requests of the case before, so that exactly one directory request can be expected
    // for each case.
    m_manager.ClearJournal();
    const auto docs = Docs();
    NSEKit::CNSEItemList list(*docs);
    ASSERT_TRUE(docs->EnumChildren(c.flags, list, nullptr)) << c.flags;
    EXPECT_EQ(Describe(list), c.listed) << c.flags;
    const auto asked = Received<CHVXReqDir>();
    ASSERT_EQ(asked.size(), 1u) << c.flags;
    EXPECT_EQ(asked[0]->m_filespaceId, L"fs-1");
    // The request names the folder without its closing slash, while the locations of the children
    // carry "/docs/".
    EXPECT_EQ(asked[0]->m_path, L"/docs");
    EXPECT_EQ(asked[0]->m_mode, c.mode) << c.flags;
    for (const NSEKit::ItemRef& child : list.Items()) {
      // The parent must be this very object and not an equal copy. The cast brings both sides to
      // the same base class pointer before they are compared.
      EXPECT_EQ(child->GetParentFolder().Get(), static_cast<NSEKit::CNSEFolder*>(docs.Get()));
    }
  }
}

TEST_F(FolderListingTest, AFilespaceListsItsTopFolder) {
  SetListing({Entry(DirEntry::kFolder, L"docs"), Entry(DirEntry::kFile, L"top.txt")});
  // The "/ftp" given here appears neither in the requested path nor in the children's locations.
  const Com::ComRef<ChvxnsextFileSpace> filespace(new ChvxnsextFileSpace(L"fs-9", L"T", L"fs", L"/ftp", L"D"));
  NSEKit::CNSEItemList list(*filespace);
  ASSERT_TRUE(filespace->EnumChildren(0x60, list, nullptr));
  EXPECT_EQ(Describe(list), (std::vector<std::wstring>{L"D /docs", L"F /top.txt"}));
  const auto asked = Received<CHVXReqDir>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->m_filespaceId, L"fs-9");
  // The top folder is the one path that keeps its slash; cutting it as for "/docs" would leave an
  // empty path.
  EXPECT_EQ(asked[0]->m_path, L"/");
}

TEST_F(FolderListingTest, NamesThatAreNoSingleComponentNeverBecomeNodes) {
  // Left out are the empty name, the two dot names, and names holding a slash or a NUL character,
  // since joined to "/docs/" they would not name one direct child. Three dots or a leading dot are
  // ordinary names and stay.
  SetListing({Entry(DirEntry::kFile, L""), Entry(DirEntry::kFolder, L"."), Entry(DirEntry::kFolder, L".."),
              Entry(DirEntry::kFile, L"../../etc/passwd"), Entry(DirEntry::kFile, L"a/b"),
              Entry(DirEntry::kFile, std::wstring(L"nul\0x", 5)), Entry(DirEntry::kFile, L"..."),
              Entry(DirEntry::kFolder, L".hidden")});
  const auto docs = Docs();
  NSEKit::CNSEItemList list(*docs);
  // These flags let both files and folders through, so an entry missing from the list was refused
  // for its name and not for its type.
  ASSERT_TRUE(docs->EnumChildren(0xE0, list, nullptr));
  EXPECT_EQ(Describe(list), (std::vector<std::wstring>{L"F /docs/...", L"D /docs/.hidden"}));
}

TEST_F(FolderListingTest, AFailedListingIsShownAndAManagerWithoutLoginListsNothing) {
  m_manager.On<CHVXReqDir>(
      [](const CHVXRequestBase&) { return ShellTesting::FakeManager::Reply::Error(L"Folder gone"); });
  const auto docs = Docs();
  int owner = 0;
  NSEKit::CNSEItemList list(*docs);
  EXPECT_FALSE(docs->EnumChildren(0x60, list, &owner));
  EXPECT_EQ(list.GetCount(), 0u);
  ASSERT_EQ(Desktop().errorBoxes.size(), 1u);
  EXPECT_EQ(Desktop().errorBoxes[0].text, L"Folder gone");
  // The address of the local variable serves as the owner window; its value plays no part. The box
  // must belong to the owner passed to EnumChildren.
  EXPECT_EQ(Desktop().errorBoxes[0].owner, OwnerHandle(&owner));

  m_manager.ClearJournal();
  // Without a login the call must fail before any request is sent. The count of one box below is
  // the one from the failed listing above, which clearing the journal does not remove.
  LogIn(false);
  EXPECT_FALSE(docs->EnumChildren(0x60, list, &owner));
  EXPECT_TRUE(Received<CHVXReqDir>().empty());
  EXPECT_EQ(Desktop().errorBoxes.size(), 1u) << "no login is no failure to show";
}

// ---- rebuilding ----

TEST_F(FolderListingTest, PersistedChildrenAreRebuiltByVersionAndKind) {
  // The entry and the stored location carry different names, which shows which of the two the
  // rebuilt node uses. The member id and the size are set so that the comparison of entries covers
  // more than defaults.
  DirEntry entry = Entry(DirEntry::kFile, L"new name.txt");
  entry.checkoutmemberid = L"member-2";
  entry.size = 42;
  // Only version 1 with kind 0 or 1 is accepted. The entry is of type file in every case, so the
  // folder case also shows that the kind byte and not the entry's type chooses the class.
  const struct {
    const char* name;
    std::uint8_t version;
    std::uint8_t kind;
    const char* rebuilt;  // "file", "folder" or nothing
  } cases[] = {
      {"a file", 1, 0, "file"},     {"a folder", 1, 1, "folder"},          {"version 2", 2, 0, nullptr},
      {"version 0", 0, 1, nullptr}, {"a filespace's kind", 1, 2, nullptr},
  };
  const auto docs = Docs();
  for (const auto& c : cases) {
    NSEKit::ArchiveWriter writer;
    // The order of the writes is the format CreateChildFromData reads: version, kind, location,
    // entry. A change of the format must be made here as well.
    writer.WriteByte(c.version);
    writer.WriteByte(c.kind);
    EntryLocation{L"fs-1", L"/docs/", L"old name.txt"}.Write(writer);
    DirEntryArchive::Write(writer, entry);
    NSEKit::ArchiveReader reader(writer.Bytes());
    const NSEKit::ItemRef child = docs->CreateChildFromData(reader);
    if (c.rebuilt == nullptr) {
      EXPECT_FALSE(child) << c.name;
      continue;
    }
    ASSERT_TRUE(child) << c.name;
    EXPECT_EQ(child->GetDisplayName(), L"new name.txt") << c.name << ": the name is the entry's";
    if (std::string(c.rebuilt) == "file") {
      auto* file = dynamic_cast<ChvxnsextFile*>(child.Get());
      ASSERT_NE(file, nullptr) << c.name;
      EXPECT_EQ(file->GetLocation().GetFullPath(), L"/docs/new name.txt");
      EXPECT_EQ(file->GetEntry(), entry);
    } else {
      auto* folder = dynamic_cast<ChvxnsextFolder*>(child.Get());
      ASSERT_NE(folder, nullptr) << c.name;
      EXPECT_EQ(folder->GetLocation().GetChildFolderPath(), L"/docs/new name.txt/");
    }
  }
}

TEST_F(FolderListingTest, TheViewHasSevenColumnsAndOnlyTheNameCarriesAProperty) {
  const std::vector<std::wstring> titles{L"Filename",      L"File Size",   L"MIME Type",    L"Create Time",
                                         L"Create Member", L"Modify Time", L"Modify Member"};
  const auto docs = Docs();
  for (int column = 0; column < 7; ++column) {
    NSEKit::ColumnInfo info;
    // The key is filled beforehand, so a column without a property passes only if GetColumnInfo
    // clears it; leaving it untouched would fail for columns 1 to 6.
    info.key = Com::PropertyKey{};
    ASSERT_TRUE(docs->GetColumnInfo(column, &info)) << column;
    EXPECT_EQ(info.title, titles[column]);
    EXPECT_EQ(info.key.has_value(), column == 0) << column;
  }
  NSEKit::ColumnInfo info;
  EXPECT_EQ(docs->GetColumnInfo(0, &info) ? info.key : std::nullopt, NSEKit::kItemNameKey);
  // Valid columns are 0 to 6; the index just past the end and a negative one are both refused.
  EXPECT_FALSE(docs->GetColumnInfo(7, &info));
  EXPECT_FALSE(docs->GetColumnInfo(-1, &info));
}

// ---- opening ----

TEST_F(FolderListingTest, OpeningAFileSetsTheCopysAccessByItsCheckOutThenStartsItsOpener) {
  const fs::perms writable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
  const fs::perms executable =
      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_exec;
  // The copy ends up writable if nobody holds the entry, or if the logged-in member, "member-1",
  // holds it as a working copy. That member's check-out without the working copy flag gives a
  // read-only copy, and ids are compared with case. Apart from the executable rows, each copy
  // starts with the opposite access, so doing nothing would fail.
  const struct {
    const char* name;
    const wchar_t* checkedOutBy;
    bool workingCopy;
    fs::perms before;
    bool readOnlyAfter;
  } cases[] = {
      {"nobody holds it", L"", false, readOnly, false},
      {"nobody holds it, a working copy", L"", true, readOnly, false},
      {"checked out by another member", L"member-2", false, writable, true},
      {"another member's working copy", L"member-2", true, writable, true},
      {"the member's working copy", L"member-1", true, readOnly, false},
      {"the member's checked-out entry", L"member-1", false, writable, true},
      {"an executable copy, nobody holds it", L"", false, executable, false},
      {"an executable copy, another member's", L"member-2", false, executable, true},
      {"a member id differing in case", L"Member-1", true, writable, true},
  };
  // The view lists the folder before anything in it is opened, which keeps who is logged in.
  const auto docs = Docs();
  NSEKit::CNSEItemList listed(*docs);
  ASSERT_TRUE(docs->EnumChildren(0x60, listed, nullptr));
  std::string opened;
  int index = 0;
  for (const auto& c : cases) {
    // Each case has a file of its own, file0.txt, file1.txt and so on, so no case meets the access
    // bits left by another, and each adds a distinct line to the opener's log.
    const std::string name = "file" + std::to_string(index++) + ".txt";
    const fs::path local = LocalCopy(name, c.before);
    DirEntry entry = Entry(DirEntry::kFile, Platform::FileNameFromBytes(name));
    entry.checkoutmemberid = c.checkedOutBy;
    entry.workingcopy = c.workingCopy;
    NSEKit::CNSEItemList selection(*docs);
    selection.Add(new ChvxnsextFile(L"fs-1", L"/docs/", entry));
    m_manager.ClearJournal();
    ASSERT_TRUE(docs->OnOpen(selection, nullptr)) << c.name;

    // The access is read before waiting for the opener, so it must already be set when OnOpen
    // returns.
    const fs::perms after = fs::status(local).permissions();
    EXPECT_EQ((after & fs::perms::owner_write) == fs::perms::none, c.readOnlyAfter) << c.name;
    EXPECT_EQ(after & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none)
        << c.name << ": a cached file never runs";
    const auto mirrored = Received<MirrorRequest>();
    ASSERT_EQ(mirrored.size(), 1u) << c.name;
    EXPECT_EQ(mirrored[0]->m_filespaceId, L"fs-1");
    EXPECT_EQ(mirrored[0]->m_path, L"/docs/" + Platform::FileNameFromBytes(name));
    // The log grows over the cases, so the expected text is collected in the same way: after the
    // third case it holds three paths.
    opened += local.string() + "\n";
    ASSERT_TRUE(WaitOpened(opened)) << c.name << ": " << Opened();
  }
  EXPECT_NE(m_shown.str().find("[progress] HVX Dazozuvi - Downloading"), std::string::npos) << m_shown.str();
  EXPECT_TRUE(Desktop().errorBoxes.empty());
}

TEST_F(FolderListingTest, OnlyOneSelectedFileIsOpened) {
  const auto docs = Docs();
  // An empty selection, a single folder and two files. OnOpen returns true for them all, so having
  // no single file to open counts as no failure, yet nothing is fetched.
  const std::vector<std::function<void(NSEKit::CNSEItemList&)>> selections{
      [](NSEKit::CNSEItemList&) {},
      [](NSEKit::CNSEItemList& list) {
        list.Add(new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(DirEntry::kFolder, L"sub")));
      },
      [](NSEKit::CNSEItemList& list) {
        list.Add(new ChvxnsextFile(L"fs-1", L"/docs/", Entry(DirEntry::kFile, L"a.txt")));
        list.Add(new ChvxnsextFile(L"fs-1", L"/docs/", Entry(DirEntry::kFile, L"b.txt")));
      },
  };
  for (const auto& select : selections) {
    NSEKit::CNSEItemList selection(*docs);
    select(selection);
    EXPECT_TRUE(docs->OnOpen(selection, nullptr));
  }
  EXPECT_TRUE(Received<MirrorRequest>().empty());
  EXPECT_TRUE(Desktop().errorBoxes.empty());
}

TEST_F(FolderListingTest, AFailedDownloadIsShownAndNothingIsOpened) {
  const auto docs = Docs();
  NSEKit::CNSEItemList selection(*docs);
  selection.Add(new ChvxnsextFile(L"fs-1", L"/docs/", Entry(DirEntry::kFile, L"missing.txt")));
  int owner = 0;
  EXPECT_FALSE(docs->OnOpen(selection, &owner));
  ASSERT_EQ(Desktop().errorBoxes.size(), 1u);
  EXPECT_EQ(Desktop().errorBoxes[0].owner, OwnerHandle(&owner));
  EXPECT_EQ(Opened(), "");
}

// ---- names ----

TEST_F(FolderListingTest, AnOpenLinkAsksDownloadsOpensAndEndsTheResolution) {
  // A read-only, executable copy: a link leaves its access to the check-out, and it never runs.
  LocalCopy("report.txt", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec);
  SetListing({Entry(DirEntry::kFile, L"report.txt")});
  // Only report.txt exists for the service; the reply for any other path is an ordinary "no" and
  // not an error.
  m_manager.On<CHVXReqCheckPathExistence>([](const CHVXRequestBase& request) {
    const auto& asked = dynamic_cast<const CHVXReqCheckPathExistence&>(request);
    return ShellTesting::FakeManager::Reply::Answer(
        std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(asked.m_path == L"/docs/report.txt"));
  });
  // The command word is matched without regard to case. The file is fetched when it exists and the
  // person agrees; the second case refuses, and the last agrees in vain because the check comes
  // before the question.
  const struct {
    const wchar_t* name;
    bool yes;
    bool fetched;
  } cases[] = {
      {L"report.txt?open", true, true},
      {L"report.txt?OPEN", false, false},
      {L"report.txt?Open", true, true},
      // A file the service does not have: said so, and nobody is asked about it.
      {L"gone.txt?OPEN", true, false},
  };
  std::string opened;
  for (const auto& c : cases) {
    m_desktop.desktop->answer = c.yes;
    m_manager.ClearJournal();
    const auto docs = Docs();
    int owner = 0;
    NSEKit::NameContext context{&owner, c.name, false};
    NSEKit::ItemRef item;
    // The result is false and no item is returned even when the link was carried out, since a
    // command gives no child to go on to. The missing directory request shows that the name was
    // not looked up among the children either.
    EXPECT_FALSE(docs->ResolveDisplayName(context, &item)) << c.name;
    EXPECT_FALSE(item);
    EXPECT_TRUE(Received<CHVXReqDir>().empty()) << c.name << ": the resolution ends here";
    const auto mirrored = Received<MirrorRequest>();
    ASSERT_EQ(mirrored.size(), c.fetched ? 1u : 0u) << c.name;
    if (c.fetched) {
      EXPECT_EQ(mirrored[0]->m_path, L"/docs/report.txt");
      opened += (m_mirror / "report.txt").string() + "\n";
      // Exactly the owner's read bit is left: the execute bits are gone, but write access was not
      // added, although opening the same unheld entry from the folder view would add it.
      EXPECT_EQ(fs::status(m_mirror / "report.txt").permissions(), fs::perms::owner_read);
    }
    ASSERT_TRUE(WaitOpened(opened)) << c.name;
  }
  // Four cases give three questions, because the file that does not exist is reported in an error
  // box instead.
  ASSERT_EQ(Desktop().questions.size(), 3u);
  EXPECT_EQ(Desktop().questions[0].text, L"Do you want to download 'report.txt' and open it with its program?");
  ASSERT_EQ(Desktop().errorBoxes.size(), 1u);
  EXPECT_EQ(Desktop().errorBoxes[0].text, L"Directory entry not found\ngone.txt");
  // The journal holds the last case's requests: the check alone.
  const auto checked = Received<CHVXReqCheckPathExistence>();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0]->m_path, L"/docs/gone.txt");
  EXPECT_TRUE(checked[0]->m_isFile);
}

TEST_F(FolderListingTest, OtherCommandsAndPlainNamesAreLeftToTheChildrenByName) {
  SetListing({Entry(DirEntry::kFile, L"report.txt"), Entry(DirEntry::kFolder, L"Sub")});
  // The person would agree to anything, so a question asked by mistake would also lead to a
  // download and be noticed twice.
  m_desktop.desktop->answer = true;
  // An unknown command, an empty one, extra text after OPEN, or a file part that is empty or ".."
  // makes the text a plain name, and no child has such a name. Names are found without regard to
  // case, but the node keeps the spelling of the listing: "sub" finds "Sub".
  const struct {
    const wchar_t* name;
    const wchar_t* resolved;  // the child found by name, or none
  } cases[] = {
      {L"report.txt?OPEN&x", nullptr},
      {L"report.txt?DEL", nullptr},
      {L"report.txt?", nullptr},
      {L"..?OPEN", nullptr},
      {L"?OPEN", nullptr},
      {L"REPORT.TXT", L"report.txt"},
      {L"sub", L"Sub"},
  };
  const auto docs = Docs();
  for (const auto& c : cases) {
    NSEKit::NameContext context{nullptr, c.name, false};
    NSEKit::ItemRef item;
    EXPECT_EQ(docs->ResolveDisplayName(context, &item), c.resolved != nullptr) << c.name;
    EXPECT_EQ(item ? item->GetDisplayName() : L"", c.resolved != nullptr ? c.resolved : L"") << c.name;
  }
  EXPECT_TRUE(Received<MirrorRequest>().empty());
  EXPECT_TRUE(Desktop().questions.empty());
}

TEST_F(FolderListingTest, ANameTypedForANewItemBecomesAFileOfTheFolder) {
  const auto docs = Docs();
  // The last field marks the name as one for a new item. The folder then builds a file node
  // directly from the name, without asking the service whether it exists; a name such as ".." is
  // still refused.
  NSEKit::NameContext context{nullptr, L"new.txt", true};
  NSEKit::ItemRef item;
  ASSERT_TRUE(docs->ResolveDisplayName(context, &item));
  auto* file = dynamic_cast<ChvxnsextFile*>(item.Get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetLocation().GetFullPath(), L"/docs/new.txt");
  EXPECT_EQ(file->GetEntry().type, DirEntry::kFile);
  EXPECT_EQ(item->GetParentFolder().Get(), static_cast<NSEKit::CNSEFolder*>(docs.Get()));
  EXPECT_TRUE(Received<CHVXReqDir>().empty());

  NSEKit::NameContext dots{nullptr, L"..", true};
  NSEKit::ItemRef none;
  EXPECT_FALSE(docs->ResolveDisplayName(dots, &none));
  EXPECT_FALSE(none);
}

// ---- common file dialogs ----

TEST_F(FolderListingTest, TheFileChosenInAFileDialogIsMadeLocal) {
  LocalCopy("picked.txt", fs::perms::owner_all);
  const auto docs = Docs();
  NSEKit::CNSEItemList picked(*docs);
  picked.Add(new ChvxnsextFile(L"fs-1", L"/docs/", Entry(DirEntry::kFile, L"picked.txt")));
  // A selected file wins over the typed text in both dialogs. With nothing selected, an Open
  // dialog fetches nothing, while a Save dialog turns the typed name into a path in the folder:
  // "typed.txt" becomes "/docs/typed.txt". Kind 2 is neither dialog and fetches nothing, even with
  // a selection.
  const struct {
    const char* name;
    int kind;
    bool selected;
    const wchar_t* typed;
    const wchar_t* fetched;  // the path made local, or none
  } cases[] = {
      {"open dialog, a file selected", ChvxnsextFolderCommon::kOpenDialog, true, L"x", L"/docs/picked.txt"},
      {"open dialog, nothing selected", ChvxnsextFolderCommon::kOpenDialog, false, L"typed.txt", nullptr},
      {"save dialog, a file selected", ChvxnsextFolderCommon::kSaveDialog, true, L"x", L"/docs/picked.txt"},
      {"save dialog, a new name typed", ChvxnsextFolderCommon::kSaveDialog, false, L"typed.txt", L"/docs/typed.txt"},
      {"save dialog, a name unknown to the service", ChvxnsextFolderCommon::kSaveDialog, false, L"missing.txt",
       L"/docs/missing.txt"},
      {"save dialog, a name that is no component", ChvxnsextFolderCommon::kSaveDialog, false, L"..", nullptr},
      {"no dialog", 2, true, L"x", nullptr},
  };
  for (const auto& c : cases) {
    // The selection is reported first because OnFileDialogSelection receives only the typed text,
    // the folder and the kind; it relies on the selection kept from this call.
    docs->Common().OnSelectionChanged(c.selected ? picked : NSEKit::CNSEItemList{}, *docs);
    m_manager.ClearJournal();
    docs->Common().OnFileDialogSelection(c.typed, *docs, c.kind);
    const auto mirrored = Received<MirrorRequest>();
    ASSERT_EQ(mirrored.size(), c.fetched != nullptr ? 1u : 0u) << c.name;
    if (c.fetched != nullptr) {
      EXPECT_EQ(mirrored[0]->m_path, c.fetched) << c.name;
    }
  }
  docs->Common().OnSelectionChanged({}, *docs);  // the selected items hold their folder
  EXPECT_TRUE(Desktop().errorBoxes.empty()) << "an unknown name in a Save dialog is no failure";
  EXPECT_EQ(Opened(), "") << "a file dialog's choice is never started";
  // The copy began with all owner bits; it keeps read and write, as nobody holds the entry, and
  // loses execute.
  EXPECT_EQ(fs::status(m_mirror / "picked.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The person picks a file in the folder's view inside an Open dialog and confirms: the file is made local
// and the dialog receives its local path. A view in no dialog has no choice to confirm.
TEST_F(FolderListingTest, AnOpenDialogsViewGivesTheLocalPathOfThePickedFile) {
  LocalCopy("picked.txt", fs::perms::owner_all);
  SetListing({Entry(DirEntry::kFolder, L"sub"), Entry(DirEntry::kFile, L"picked.txt")});
  // The window class is what makes a view count as one inside a dialog; the second window has
  // another class and serves as the counterexample.
  const std::shared_ptr<Com::HostWindow> dialog = Com::ProcessWindows().CreateWindow(Com::kDialogWindowClass, L"Open");
  const std::shared_ptr<Com::HostWindow> plain = Com::ProcessWindows().CreateWindow(L"Shell", L"Files");
  {
    // The inner block releases the folder and both views before their windows are destroyed below.
    const auto docs = Docs();
    const auto open = [&](Com::HostWindow& window) {
      Com::ComRef<Com::IShellView> view;
      EXPECT_EQ(docs->CreateViewObject(&window, Com::IID_IShellView, reinterpret_cast<void**>(view.Put())), Com::S_OK);
      EXPECT_EQ(view->CreateViewWindow(&window), Com::S_OK);
      return view;
    };
    const Com::ComRef<Com::IShellView> inDialog = open(*dialog);
    std::vector<Com::ItemIdList> items;
    ASSERT_EQ(inDialog->GetItems(&items), Com::S_OK);
    ASSERT_EQ(items.size(), 2u);
    // Starts with old text to show that confirming without a choice empties the path as well as
    // returning S_FALSE.
    std::wstring path = L"stale";
    EXPECT_EQ(inDialog->ConfirmFileDialog(Com::FDK_OPEN, L"", &path), Com::S_FALSE) << "nothing picked yet";
    EXPECT_EQ(path, L"");
    // The listing puts the folder first, so the second item is picked.txt.
    ASSERT_EQ(inDialog->SelectItem(items[1], Com::SVSI_SELECT | Com::SVSI_DESELECTOTHERS), Com::S_OK);
    m_manager.ClearJournal();
    EXPECT_EQ(inDialog->ConfirmFileDialog(Com::FDK_OPEN, L"", &path), Com::S_OK);
    EXPECT_EQ(path, Platform::FileNameFromBytes((m_mirror / "picked.txt").string()));
    const auto mirrored = Received<MirrorRequest>();
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0]->m_path, L"/docs/picked.txt");
    inDialog->DestroyViewWindow();

    const Com::ComRef<Com::IShellView> outside = open(*plain);
    // Both views show the same folder, so the item taken from the first can be selected in the
    // second. The refusal below therefore comes from the window and not from a lack of selection.
    ASSERT_EQ(outside->SelectItem(items[1], Com::SVSI_SELECT), Com::S_OK);
    m_manager.ClearJournal();
    EXPECT_EQ(outside->ConfirmFileDialog(Com::FDK_OPEN, L"", &path), Com::E_UNEXPECTED);
    EXPECT_TRUE(Received<MirrorRequest>().empty());
    outside->DestroyViewWindow();
  }
  Com::ProcessWindows().DestroyWindow(*dialog);
  Com::ProcessWindows().DestroyWindow(*plain);
  EXPECT_TRUE(Desktop().errorBoxes.empty());
}

TEST_F(FolderListingTest, AClosedViewLeavesNoSelectionThatKeepsItsFolderAlive) {
  SetListing({Entry(DirEntry::kFile, L"a.txt")});
  // Taken before any node of this test exists. The inner block must release everything it made for
  // the count to return to this value.
  const long before = Com::ModuleLockCount();
  {
    const auto docs = Docs();
    Com::ComRef<Com::IShellView> view;
    ASSERT_EQ(docs->CreateViewObject(nullptr, Com::IID_IShellView, reinterpret_cast<void**>(view.Put())), Com::S_OK);
    ASSERT_EQ(view->CreateViewWindow(nullptr), Com::S_OK);
    std::vector<Com::ItemIdList> items;
    ASSERT_EQ(view->GetItems(&items), Com::S_OK);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(view->SelectItem(items[0], Com::SVSI_SELECT), Com::S_OK);
    EXPECT_EQ(docs->Common().GetSelection().GetCount(), 1u);
    view->DestroyViewWindow();
    // Selected items hold their folder, and the folder's common part holds the selection. Unless
    // closing the view empties it, that ring would keep both alive after the last outside
    // reference is gone.
    EXPECT_EQ(docs->Common().GetSelection().GetCount(), 0u);
  }
  EXPECT_EQ(Com::ModuleLockCount(), before) << "the folder and its listed file are gone";
}

}  // namespace
}  // namespace ExplorerTest
