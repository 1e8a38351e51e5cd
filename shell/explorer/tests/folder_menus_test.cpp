// The context menus of filespace and folder views, item by item, and the dispatch of their verbs.

#include <filesystem>
#include <fstream>

#include "common/Text.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "platform/Registry.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/WindowRegistry.h"
#include "shell/explorer/ExplorerModule.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FileTypesLoader.h"
#include "shell/explorer/FolderCommon.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/tests/NodeFixture.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using HVXClient::Records::DirEntry;
using Lines = std::vector<std::wstring>;

// The member the item menus are built for. It is compared as spelled: a check-out by "Member-1"
// gives the menu of a file held by someone else.
constexpr wchar_t kMember[] = L"member-1";

// One line per item: its text and verb ("-" for a separator, "*" before the default item), a submenu's
// items indented below it.
void AppendLines(const NSEKit::CShellMenu& menu, const std::wstring& indent, Lines& lines) {
  for (std::size_t i = 0; i < menu.GetCount(); ++i) {
    const NSEKit::CShellMenuItem& item = menu.GetItem(i);
    // A separator is settled first and the loop moves on, so its text and verb are not read and it
    // shows up as a bare "-" at the current indent.
    if (item.IsSeparator()) {
      lines.push_back(indent + L"-");
      continue;
    }
    // The text keeps its "&" mnemonic, so a moved access key fails a test as well. A default item
    // with text "&Open" and verb "open" gives "*&Open [open]".
    lines.push_back(indent + (item.IsDefault() ? L"*" : L"") + item.GetText() + L" [" + item.GetVerb() + L"]");
    if (item.GetSubMenu() != nullptr) {
      AppendLines(*item.GetSubMenu(), indent + L"  ", lines);
    }
  }
}
Lines MenuLines(const NSEKit::CShellMenu& menu) {
  Lines lines;
  AppendLines(menu, L"", lines);
  return lines;
}

// A file of the selection: checked out by `member` (none when empty), a working copy, versionable.
struct FileWanted {
  // The defaults describe a plain checked-in file, so MakeFile({}) is the base case and a test
  // names just the fields in which its file differs.
  const wchar_t* member = L"";
  bool workingCopy = false;
  bool versionable = false;
};

// Name, folder and filespace are fixed, so two files made here differ in their check-out state and
// versionable flag alone. The node is a bare new; the tests hand it straight to a selection and do
// not delete it.
NSEKit::CNSEItem* MakeFile(const FileWanted& wanted) {
  DirEntry entry;
  entry.entryName = L"a.txt";
  entry.checkoutmemberid = wanted.member;
  entry.workingcopy = wanted.workingCopy;
  entry.versionable = wanted.versionable;
  return new ChvxnsextFile(L"fs-1", L"/", entry);
}
// The entry's type is set explicitly to folder. The result comes back as the item base class, so a
// test that wants to send commands to the folder casts it down and holds it in a ComRef.
NSEKit::CNSEItem* MakeFolder() {
  DirEntry entry;
  entry.type = DirEntry::kFolder;
  entry.entryName = L"sub";
  return new ChvxnsextFolder(L"fs-1", L"/", entry);
}

// The clipboard is a hidden input of these menus, because a data object on it adds a Paste item.
// The fixture therefore empties it on both sides of a test.
class FolderMenusTest : public NodeFixture {
 protected:
  FolderMenusTest() {
    Explorer::ExplorerModule();
    // The recording desktop is an optional so that it can be put in place here, after the module
    // call above, and not during member initialisation.
    m_desktop.emplace();
    Com::OleSetClipboard(nullptr);
  }
  // Runs before the members are destroyed, so the clipboard lets go of a test's data object while
  // the recording desktop still exists.
  ~FolderMenusTest() override { Com::OleSetClipboard(nullptr); }

  // Builds the menu into an empty CShellMenu, so the lines returned are those of BuildItemMenu
  // alone. The order of `items` is the order of the selection.
  static Lines ItemMenu(const std::vector<NSEKit::CNSEItem*>& items) {
    NSEKit::CNSEItemList selection;
    for (NSEKit::CNSEItem* item : items) {
      selection.Add(item);
    }
    NSEKit::CShellMenu menu;
    ChvxnsextFolderCommon::BuildItemMenu(menu, selection, kMember);
    return MenuLines(menu);
  }

  std::optional<IpcTest::ScopedRecordingDesktop> m_desktop;
};

// Pieces shared by the menus of a single file. The separators are part of the pieces: the head
// closes with one and the tail opens with one, so the middle part must not bring its own at either
// end.
const Lines kOneFileHead{L"*&Open [open]", L"-"};
// Versionable files cannot use this tail, since "Show versions" stands between Properties and Get
// link; their cases spell the block out.
const Lines kOneFileTail{L"-", L"&Properties [properties]", L"Get &link [getlink]"};

// Plain concatenation that adds no separator: {"a"} and {"-", "b"} give "a", "-", "b". A missing
// or doubled "-" in a piece shows up directly in the comparison.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Each row pairs a selection with its whole menu, so an extra item fails as surely as a missing
// one. Among single files, Rename needs one that is not checked out, Cut and Delete also go with a
// working copy, and the check-in block needs the member's own check-out.
TEST_F(FolderMenusTest, TheItemMenuFollowsTheSelectionsCheckOuts) {
  // Rename stands before Copy and depends on more than these three do, so it is kept out of the
  // block and added by the rows that expect it.
  const Lines copyCutDelete{L"&Copy [copy]", L"C&ut [cut]", L"&Delete [delete]"};
  const Lines checkIn{L"-", L"C&heck In [checkin]", L"C&ancel Check Out [cancelcheckout]"};
  const struct {
    const char* name;
    // A function and not a ready list, so a row's nodes are created when its turn comes and go
    // directly into the selection that uses them.
    std::function<std::vector<NSEKit::CNSEItem*>()> selection;
    Lines menu;
  } cases[] = {
      {"a checked-in file", [] { return std::vector{MakeFile({})}; },
       Join({kOneFileHead, {L"&Rename [rename]"}, copyCutDelete, {L"-", L"C&heck Out [checkout]"}, kOneFileTail})},
      {"a versionable file", [] { return std::vector{MakeFile({.versionable = true})}; },
       Join({kOneFileHead,
             {L"&Rename [rename]"},
             copyCutDelete,
             {L"-", L"C&heck Out [checkout]"},
             {L"-", L"&Properties [properties]", L"&Show versions [showversions]", L"Get &link [getlink]"}})},
      {"a file checked out by another member", [] { return std::vector{MakeFile({.member = L"member-2"})}; },
       Join({kOneFileHead, {L"&Copy [copy]"}, kOneFileTail})},
      {"checked out by another member, versionable",
       [] { return std::vector{MakeFile({.member = L"member-2", .versionable = true})}; },
       Join({kOneFileHead,
             {L"&Copy [copy]"},
             {L"-", L"&Properties [properties]", L"&Show versions [showversions]", L"Get &link [getlink]"}})},
      {"a file checked out by the member", [] { return std::vector{MakeFile({.member = kMember})}; },
       Join({kOneFileHead, {L"&Copy [copy]"}, checkIn, kOneFileTail})},
      {"the member's check-out in another case", [] { return std::vector{MakeFile({.member = L"Member-1"})}; },
       Join({kOneFileHead, {L"&Copy [copy]"}, kOneFileTail})},
      {"a working copy checked out by the member",
       [] { return std::vector{MakeFile({.member = kMember, .workingCopy = true})}; },
       Join({kOneFileHead, copyCutDelete, checkIn, kOneFileTail})},
      {"a checked-in file and the member's check-out",
       [] {
         // One file could be checked out and the other checked in, but neither verb fits both, and
         // Cut and Delete do not fit the second. Copy is left, without a stray separator behind
         // it.
         return std::vector{MakeFile({}), MakeFile({.member = kMember})};
       },
       Lines{L"&Copy [copy]"}},
      {"two checked-in files",
       [] {
         return std::vector{MakeFile({}), MakeFile({})};
       },
       Join({copyCutDelete, {L"-", L"C&heck Out [checkout]"}})},
      {"two of the member's working copies",
       [] {
         // The second file names no member. Its working-copy flag is enough for the pair to get
         // the check-in block, as well as Cut and Delete.
         return std::vector{MakeFile({.member = kMember, .workingCopy = true}), MakeFile({.workingCopy = true})};
       },
       Join({copyCutDelete, checkIn})},
      {"a folder and a checked-in file",
       [] {
         // The file alone would offer Check Out; with a folder beside it that block disappears,
         // and so does the folder's own "Show deleted files", which belongs to a single folder.
         return std::vector{MakeFolder(), MakeFile({})};
       },
       copyCutDelete},
      {"one folder", [] { return std::vector{MakeFolder()}; },
       Join({{L"&Rename [rename]"}, copyCutDelete, {L"-", L"Show &deleted files [showdeleted]"}})},
      {"one filespace",
       [] { return std::vector<NSEKit::CNSEItem*>{new ChvxnsextFileSpace(L"fs", L"", L"fs", L"", L"")}; },
       Join({{L"&Rename [rename]"}, copyCutDelete, {L"-", L"Show &deleted files [showdeleted]"}})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // EXPECT and not ASSERT, so a failing row does not hide the ones after it; the trace above
    // says which row it was.
    EXPECT_EQ(ItemMenu(test.selection()), test.menu);
  }
}

TEST_F(FolderMenusTest, AnyDataObjectOnTheClipboardOffersPasteIntoOneFolder) {
  // With the clipboard empty the six lines are Rename, Copy, Cut, Delete, a separator and Show
  // deleted files. Paste would make it seven.
  EXPECT_EQ(ItemMenu({MakeFolder()}).size(), 6u);
  // Text of another program, put there without a data object, is no data object.
  ASSERT_TRUE(Com::OpenClipboard(nullptr));
  Com::EmptyClipboard();
  Com::CloseClipboard();
  EXPECT_FALSE(ClipboardHasDataObject());
  // The object carries nothing but a format registered for this test. What counts for the menu is
  // that a data object is there, not that the folder could use its contents.
  const Com::ComRef<Com::DataObject> unrelated = Com::DataObject::Create();
  ASSERT_EQ(Com::SetFormatText(unrelated.Get(), Com::RegisterClipboardFormatW(L"Other Program"), L"x"), Com::S_OK);
  ASSERT_EQ(Com::OleSetClipboard(unrelated.Get()), Com::S_OK);
  EXPECT_TRUE(ClipboardHasDataObject());
  // Paste goes between Copy and Cut, so the order of the list matters here and not just its
  // length.
  EXPECT_EQ(ItemMenu({MakeFolder()}), (Lines{L"&Rename [rename]", L"&Copy [copy]", L"Paste [paste]", L"C&ut [cut]",
                                             L"&Delete [delete]", L"-", L"Show &deleted files [showdeleted]"}));
  // Files and several items are never pasted into.
  EXPECT_EQ(ItemMenu({MakeFolder(), MakeFolder()}), (Lines{L"&Copy [copy]", L"C&ut [cut]", L"&Delete [delete]"}));
}

// Adds a Templates folder and a private registry, from which the loader derives the kinds of file
// that the New submenu offers.
class BackgroundMenuTest : public FolderMenusTest {
 protected:
  // The kinds of file of a Templates folder holding `files`.
  FileTypesLoader Types(const std::vector<std::string>& files) {
    const std::filesystem::path templates = m_temp.path() / "Templates";
    // The folder is created even for an empty list, so "no file types" means an empty folder and
    // not an absent one. Files of an earlier call in the same test would still be there.
    std::filesystem::create_directories(templates);
    for (const std::string& file : files) {
      // The temporary stream is closed at the end of the statement, so the file is complete on
      // disk before the loader looks at the folder.
      std::ofstream(templates / file) << "x";
    }
    Com::ShellRegistry registry(m_hives);
    return FileTypesLoader(registry, {templates.wstring()});
  }

  // Must stay declared before m_hives: the hives' paths are built from it during initialisation,
  // and in reverse order of destruction the folder outlives this fixture's reference to them.
  TestSupport::TempFolder m_temp;
  std::shared_ptr<Platform::Registry> m_hives =
      Platform::CreateRegistry({(m_temp.path() / "machine.db").string(), Platform::HiveSharing::Machine},
                               {(m_temp.path() / "user.db").string(), Platform::HiveSharing::User});
};

// The background's version of the item: same text as in a folder's item menu, but a verb of its
// own, because it concerns the open folder and not a selected one.
const Lines kShowDeletedSelf{L"-", L"Show &deleted files [showdeletedself]"};

// The separator between Folder and the file types must not appear when there are no types, or the
// submenu would end in one.
TEST_F(BackgroundMenuTest, WithoutFileTypesTheNewSubmenuHoldsOnlyAFolder) {
  NSEKit::CShellMenu menu;
  ChvxnsextFolderCommon::BuildBackgroundMenu(menu, Types({}));
  EXPECT_EQ(MenuLines(menu), Join({{L"-", L"&New [&New]", L"  &Folder [addfolder]"}, kShowDeletedSelf}));
  // Index 0 is the separator, so the New item is at 1. Text, verb and help text of this item are
  // all the same string.
  EXPECT_EQ(menu.GetItem(1).GetHelpText(), L"&New");
}

TEST_F(BackgroundMenuTest, FileTypesFollowTheFolderAfterASeparatorWithTheirRecordsAttached) {
  // Kept in a named variable because the menu items hold plain pointers to the loader's records; a
  // temporary would be gone by the time they are compared below.
  const FileTypesLoader types = Types({"A memo.txt", "B sheet.ods"});
  NSEKit::CShellMenu menu;
  // The view's own items that do not belong to a background go.
  menu.AddItem(L"Get &link", L"getlink", L"");
  menu.AddItem(L"View", L"view", L"");
  // Added twice on purpose: both have to go, so the removal may not stop at the first match.
  // "View" is there to show that other items stay.
  menu.AddItem(L"Show &deleted files", L"showdeleted", L"");
  menu.AddItem(L"Show &deleted files", L"showdeleted", L"");
  ChvxnsextFolderCommon::BuildBackgroundMenu(menu, types);
  // A type's text is the file name without its extension and its verb is the extension: "A
  // memo.txt" becomes "A memo" with the verb ".txt".
  EXPECT_EQ(MenuLines(menu), Join({{L"View [view]", L"-", L"&New [&New]", L"  &Folder [addfolder]", L"  -",
                                    L"  A memo [.txt]", L"  B sheet [.ods]"},
                                   kShowDeletedSelf}));
  // View is at 0 and the separator at 1, which puts New at 2. Inside the submenu Folder and a
  // separator come first, so the types start at 2 as well.
  const NSEKit::CShellMenu& submenu = *menu.GetItem(2).GetSubMenu();
  EXPECT_EQ(submenu.GetItem(2).GetData(), types.Types()[0].get());
  EXPECT_EQ(submenu.GetItem(3).GetData(), types.Types()[1].get());
  EXPECT_EQ(submenu.GetItem(3).GetHelpText(), L"");
}

// An item with the verb "copy" stops the whole step: nothing is added, and "Get link", which would
// otherwise be taken out, stays where it is.
TEST_F(BackgroundMenuTest, AViewThatAlreadyOffersCopyGetsNothing) {
  NSEKit::CShellMenu menu;
  menu.AddItem(L"&Copy", L"copy", L"");
  menu.AddItem(L"Get &link", L"getlink", L"");
  ChvxnsextFolderCommon::BuildBackgroundMenu(menu, Types({"A memo.txt"}));
  EXPECT_EQ(MenuLines(menu), (Lines{L"&Copy [copy]", L"Get &link [getlink]"}));
}

// Verbs are matched exactly; each known one reaches its command (here each command's first request is
// answered with an error that names it, which is shown and answered false; the link commands put text on
// the clipboard), any other does nothing and answers true.
TEST_F(FolderMenusTest, VerbsReachTheirCommandsOnlyWhenSpelledExactly) {
  using Reply = ShellTesting::FakeManager::Reply;
  // The request type appears in no parameter and so cannot be deduced, hence the spelled-out
  // operator() in the calls below. The text is captured by value because the handler runs long
  // after this call has returned.
  const auto refuse = [this]<class Request>(std::wstring text) {
    m_manager.On<Request>([text](const CHVXRequestBase&) { return Reply::Error(text); });
  };
  refuse.operator()<CHVXReqDir>(L"listing");
  refuse.operator()<CHVXReqFSpacePath<PipeTag::CheckoutMethod>>(L"checkout");
  refuse.operator()<CHVXReqFSpacePath<PipeTag::CheckinMethod>>(L"checkin");
  refuse.operator()<CHVXReqFSpacePath<PipeTag::CancelCheckoutMethod>>(L"cancelcheckout");
  refuse.operator()<CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>>(L"deleted files");
  refuse.operator()<CHVXReqShowFileVersions>(L"versions");
  // This folder receives the commands. It is a different node from the file or folder that a row
  // puts into the selection.
  const Com::ComRef<ChvxnsextFolder> folder(static_cast<ChvxnsextFolder*>(MakeFolder()));
  // The typed item keeps the address of this local, so it has to live as long as the loop that
  // uses the item.
  FileType type;
  type.extension = L".txt";
  type.name = L"Text";
  NSEKit::CShellMenuItem typed(L"Text", L".txt", L"");
  typed.SetData(&type);
  // Same text and verb as the typed item but no record attached: the verb ".txt" then runs
  // nothing, just as it does with no item at all.
  NSEKit::CShellMenuItem untyped(L"Text", L".txt", L"");
  const struct {
    std::wstring verb;
    const NSEKit::CShellMenuItem* item;
    const char* shown;  // null: nothing runs, or nothing is shown
    // "showdeleted" works on the selected folder, so its row selects one; the other rows select a
    // checked-in file.
    bool folderSelected = false;
    bool linkCopied = false;
  } cases[] = {
      {L"addfolder", nullptr, "listing"},
      {L".txt", &typed, "listing"},
      {L".txt", &untyped, nullptr},
      {L".txt", nullptr, nullptr},
      {L"checkout", nullptr, "checkout"},
      {L"checkin", nullptr, "checkin"},
      {L"cancelcheckout", nullptr, "cancelcheckout"},
      {L"showdeleted", nullptr, "deleted files", true},
      {L"showdeletedself", nullptr, "deleted files"},
      {L"getlink", nullptr, nullptr, false, true},
      {L"getlinkself", nullptr, nullptr, false, true},
      {L"showversions", nullptr, "versions"},
      {L"showselected", nullptr, nullptr},  // a file selected: no folder to show
      {L"CheckOut", nullptr, nullptr},
      {L"checkout ", nullptr, nullptr},
      {L"GETLINK", nullptr, nullptr},
      {L"AddFolder", nullptr, nullptr},
      {L"", nullptr, nullptr},
      {L"nonsense", nullptr, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Common::ToUtf8(test.verb));
    // The recording and the clipboard outlast a row, so both are emptied first. Otherwise an error
    // box or a link from an earlier verb would be counted for this one.
    m_desktop->desktop->errorBoxes.clear();
    ASSERT_TRUE(Com::OpenClipboard(nullptr));
    Com::EmptyClipboard();
    Com::CloseClipboard();
    NSEKit::CNSEItemList selection;
    selection.Add(test.folderSelected ? MakeFolder() : MakeFile({}));
    NSEKit::MenuCommand command{test.item, test.verb, selection, nullptr};
    // False means that the command failed and said so. An unknown verb and a link command that
    // worked both answer true, which is why the clipboard is checked as well.
    EXPECT_EQ(folder->OnMenuCommand(command), test.shown == nullptr);
    EXPECT_EQ(Com::IsClipboardFormatAvailable(Com::CF_UNICODETEXT), test.linkCopied);
    if (test.shown == nullptr) {
      EXPECT_TRUE(m_desktop->desktop->errorBoxes.empty());
      continue;
    }
    ASSERT_EQ(m_desktop->desktop->errorBoxes.size(), 1u);
    // The reply's text is searched for inside the box, so the message may say more around it.
    EXPECT_NE(m_desktop->desktop->errorBoxes[0].text.find(Common::FromUtf8(test.shown)), std::wstring::npos)
        << Common::ToUtf8(m_desktop->desktop->errorBoxes[0].text);
  }
}

// The kit routes its own verbs before the folder is asked: they never reach the folder's commands.
TEST_F(FolderMenusTest, TheKitsOwnVerbsNeverReachTheFoldersCommands) {
  const Com::ComRef<ChvxnsextFolder> folder(static_cast<ChvxnsextFolder*>(MakeFolder()));
  // No reply has been set up for a command at this point. The answer is true, and the box count at
  // the end confirms that nothing was shown.
  for (const wchar_t* verb : {L"Explore"}) {
    EXPECT_TRUE(folder->InvokeVerb(verb, NSEKit::CNSEItemList(), nullptr));
  }
  m_manager.On<CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>>(
      [](const CHVXRequestBase&) { return ShellTesting::FakeManager::Reply::Error(L"deleted files"); });
  // The counterpart: a verb of the folder's own passes through the same InvokeVerb, reaches its
  // command and fails with the error set above. The single box is therefore this one.
  EXPECT_FALSE(folder->InvokeVerb(L"showdeletedself", NSEKit::CNSEItemList(), nullptr));
  EXPECT_EQ(m_desktop->desktop->errorBoxes.size(), 1u);
}

// Inside a common file dialog the user's pick stays selected when the dialog clears the view's selection.
TEST_F(FolderMenusTest, TheFolderKeepsTheViewsLatestSelectionAndAFileDialogsPick) {
  const Com::ComRef<ChvxnsextFolder> folder(static_cast<ChvxnsextFolder*>(MakeFolder()));
  NSEKit::CNSEItemList selection;
  selection.Add(MakeFile({}));
  folder->OnSelectionChanged(selection);
  ASSERT_EQ(folder->Common().GetSelection().GetCount(), 1u);
  // The folder keeps the selected item itself, not another node that happens to look the same.
  EXPECT_EQ(folder->Common().GetSelection().GetAt(0), selection.GetAt(0));
  // Outside a file dialog an empty selection is a selection like any other.
  folder->OnSelectionChanged(NSEKit::CNSEItemList());
  EXPECT_EQ(folder->Common().GetSelection().GetCount(), 0u);

  const std::shared_ptr<Com::HostWindow> dialog = Com::ProcessWindows().CreateWindow(Com::kDialogWindowClass, L"Open");
  // The view's parent is a child of a window of the dialog class, the nesting that a common file
  // dialog has. It has to exist before the view window is created in it.
  const std::shared_ptr<Com::HostWindow> inside = dialog->AddChild(L"SHELLDLL_DefView");
  Com::ComRef<Com::IShellView> view;
  ASSERT_EQ(folder->CreateViewObject(nullptr, Com::IID_IShellView, reinterpret_cast<void**>(view.Put())), Com::S_OK);
  ASSERT_EQ(view->CreateViewWindow(inside.get()), Com::S_OK);
  folder->OnSelectionChanged(selection);
  // The same empty selection that cleared the folder's a few lines above; now that the view sits
  // in a dialog, the pick survives it.
  folder->OnSelectionChanged(NSEKit::CNSEItemList());
  EXPECT_EQ(folder->Common().GetSelection().GetCount(), 1u);
  NSEKit::CNSEItemList other;
  other.Add(MakeFile({}));
  // Only the empty selection is held back. A new pick replaces the old one, so the count stays at
  // one while the item changes.
  folder->OnSelectionChanged(other);
  ASSERT_EQ(folder->Common().GetSelection().GetCount(), 1u);
  EXPECT_EQ(folder->Common().GetSelection().GetAt(0), other.GetAt(0));
  // The view's window goes before the dialog that contains it. The dialog lives in the
  // process-wide window registry, so it has to be removed for the tests that follow.
  view->DestroyViewWindow();
  Com::ProcessWindows().DestroyWindow(*dialog);
}

}  // namespace
}  // namespace ExplorerTest
