// The commands of filespace and folder views against the fake manager: new folders and files under names
// the folder does not hold yet, delete, the check commands, deleted files, links, versions and properties.
// The fake keeps the folders' listings as a service would: a new folder or an uploaded file is listed
// afterwards.

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/Clipboard.h"
#include "shell/com/GlobalMemory.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/NewFileContent.h"
#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/RootNode.h"
#include "shell/explorer/UniqueNames.h"
#include "shell/explorer/tests/NodeFixture.h"
#include "shell/explorer/tests/TestNodes.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using HVXClient::Records::DirEntry;
using Reply = ShellTesting::FakeManager::Reply;
using Paths = std::vector<std::wstring>;

// Handed over as the owner window with each command. The tests look for the literal 0x5A17 in the
// boxes, questions and requests that follow, so the pointer and those literals must change
// together.
const void* const kOwner = reinterpret_cast<const void*>(0x5A17);

// Sets the type and the name and leaves every other field at its default; a test that needs
// check-out fields fills them in through CheckedOut.
DirEntry Entry(const std::wstring& name, int type = DirEntry::kFile) {
  DirEntry entry;
  entry.type = type;
  entry.entryName = name;
  return entry;
}

// The service's folders as the fake keeps them, by full path ("/", "/docs"), shared with the fake's
// handlers (which may outlive the test).
struct ServiceFolders {
  // A plain, non-recursive mutex: a handler that holds it must let go before it calls Add, which
  // takes it again.
  std::mutex lock;
  std::map<std::wstring, std::vector<DirEntry>> listings;  // guarded by lock
  std::vector<std::string> uploadedContents;               // guarded by lock: each staged file when uploaded

  // Takes the lock itself and starts a listing for a folder not seen before. It does not look for
  // duplicates, so a name made twice would be listed twice.
  void Add(const std::wstring& folder, DirEntry entry) {
    std::lock_guard guard(lock);
    listings[folder].push_back(std::move(entry));
  }
};

// The folder path of a service path, as the listings are keyed: "/docs/a" -> "/docs", "/a" -> "/".
std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  // A slash at position 0 has to give "/" here, since the text before it is empty and no listing
  // is kept under an empty key. A trailing slash is cut as well: "/docs/" gives "/docs".
  return slash == 0 || slash == std::wstring::npos ? L"/" : path.substr(0, slash);
}

// For requests whose reply carries no result: every request of the type gets the same default-made
// answer. The tests then judge such a command by the requests received, because the fake's
// listings do not change.
template <class Request, class Answer>
void AnswerNothing(ShellTesting::FakeManager& manager) {
  manager.AnswerAlways<Request>(Answer());
}

// Below the root: organization A, its filespace a1 (fs-1) and the folder docs in it.
class FolderCommandsTest : public NodeFixture {
 protected:
  // Builds the tree from the root downwards and gives the fake a default answer for the requests
  // these commands send. A test may register another handler for the same request later, which
  // then takes the place of the one set here.
  FolderCommandsTest() {
    // The base that the link test expects in front of a file's web link. The accessor is one
    // shared instance, so the destructor deletes the value again.
    CRegistryAccessor::instance()->WriteMachineString(L"URL", L"https://files.example/");
    Com::Site().InstallUi(m_ui);
    Com::Site().Notices().InstallSink(m_notices);
    m_org = Place(*m_root.Get(), new TestFolder(L"A"));
    m_filespace = Place(*m_org.Get(), new ChvxnsextFileSpace(L"fs-1", L"Space", L"a1", L"", L""));
    // The second argument is the path of the folder that holds the node, ending in a slash. With
    // "/" and the name docs the full path is "/docs"; things inside docs are given "/docs/".
    m_docs = Place(*m_filespace.Get(), new ChvxnsextFolder(L"fs-1", L"/", Entry(L"docs", DirEntry::kFolder)));

    // The handlers capture this shared pointer and not the fixture, so the folders stay alive for
    // as long as a handler does.
    const std::shared_ptr<ServiceFolders> service = m_service;
    m_manager.On<CHVXReqDir>([service](const CHVXRequestBase& request) {
      std::lock_guard guard(service->lock);
      // Indexing the map makes an empty listing for a path it does not know, so an unknown folder
      // is answered as empty and not with an error.
      HVXClient::Records::DirEntryList list{service->listings[dynamic_cast<const CHVXReqDir&>(request).m_path]};
      return Reply::Answer(std::make_shared<CHVXResAPIMethod<PipeTag::DirMethod>>(std::move(list)));
    });
    m_manager.On<CHVXReqFSpacePath<PipeTag::MkDirMethod>>([service](const CHVXRequestBase& request) {
      const std::wstring path = dynamic_cast<const CHVXReqFSpacePath<PipeTag::MkDirMethod>&>(request).m_path;
      // For "/docs/NewFolder (3)" this lists a folder named "NewFolder (3)" under "/docs", which
      // is what lets the command find it in its second listing.
      service->Add(ParentOf(path), Entry(path.substr(path.find_last_of(L'/') + 1), DirEntry::kFolder));
      return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::MkDirMethod>>());
    });
    m_manager.On<CHVXReqUploadFiles>([service](const CHVXRequestBase& request) {
      const TUploadData& data = dynamic_cast<const CHVXReqUploadFiles&>(request).m_data;
      // The contents are read while the request is being handled, since the command removes its
      // staged file after the upload and a test could no longer open it.
      for (const std::wstring& file : data.m_files) {
        std::ifstream staged(Common::ToUtf8(file), std::ios::binary);
        {
          // The inner block ends the lock before Add is called below; holding it across that call
          // would lock the same mutex twice on one thread.
          std::lock_guard guard(service->lock);
          service->uploadedContents.emplace_back(std::istreambuf_iterator<char>(staged),
                                                 std::istreambuf_iterator<char>());
        }
        // Listed in the target folder ("/docs/" is listed as "/docs").
        service->Add(ParentOf(data.m_folderPath + L"x"), Entry(file.substr(file.find_last_of(L'/') + 1)));
      }
      return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::UploadFiles>>());
    });
    // Without a mirror, free names are decided by the service's listing alone. Tests that need a
    // mirror folder call SetMirror again.
    SetMirror(std::nullopt);
    AnswerNothing<CHVXReqFSpacePath<PipeTag::RefreshFolders>, CHVXResNoResult<PipeTag::RefreshFolders>>(m_manager);
    AnswerNothing<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>, CHVXResNoResult<PipeTag::DelMethod>>(m_manager);
    AnswerNothing<CHVXReqFSpacePath<PipeTag::CheckoutMethod>, CHVXResNoResult<PipeTag::CheckoutMethod>>(m_manager);
    AnswerNothing<CHVXReqFSpacePath<PipeTag::CheckinMethod>, CHVXResNoResult<PipeTag::CheckinMethod>>(m_manager);
    AnswerNothing<CHVXReqFSpacePath<PipeTag::CancelCheckoutMethod>, CHVXResNoResult<PipeTag::CancelCheckoutMethod>>(
        m_manager);
    AnswerNothing<CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>, CHVXResNoResult<PipeTag::ShowDeletedFiles>>(
        m_manager);
    AnswerNothing<CHVXReqShowFileVersions, CHVXResNoResult<PipeTag::ShowFileVersions>>(m_manager);
    AnswerNothing<CHVXReqFSpacePath<PipeTag::ShowFileProperties>, CHVXResNoResult<PipeTag::ShowFileProperties>>(
        m_manager);
  }
  // Waits for pending notices before the sink is taken out, so that none is lost or reaches the
  // next test's sink. The site is shared by the whole process, hence nothing of this fixture may
  // stay installed in it.
  ~FolderCommandsTest() override {
    Com::Site().Notices().WaitUntilDelivered();
    Com::Site().Notices().InstallSink(nullptr);
    Com::Site().InstallUi(nullptr);
    CRegistryAccessor::instance()->DeleteMachineValue(L"URL");
  }

  // `node` placed into `parent` as the kit places children.
  template <class Node>
  static Com::ComRef<Node> Place(NSEKit::CNSEFolder& parent, Node* node) {
    // Holds the new node before it is shared with the list, and gives the caller a reference of
    // its own to keep.
    Com::ComRef<Node> kept(node);
    // A list built on the parent makes what is added to it a child of that parent; the lists made
    // by Selection have no parent and merely name nodes.
    NSEKit::CNSEItemList list(parent);
    list.Add(NSEKit::ItemRef::Share(node));
    return kept;
  }
  // A file of docs, placed there.
  NSEKit::ItemRef DocsFile(DirEntry entry) {
    // Placed as a plain CNSEItem so that files and folders have the same reference type and fit
    // into one selection.
    return Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFile(L"fs-1", L"/docs/", entry));
  }
  // Keeps the order given, and that order matters: getlink, showdeleted and showversions go by the
  // first item, and the check commands send their requests in this order.
  static NSEKit::CNSEItemList Selection(std::initializer_list<NSEKit::ItemRef> items) {
    NSEKit::CNSEItemList selection;
    for (const NSEKit::ItemRef& item : items) {
      selection.Add(item);
    }
    return selection;
  }
  // The local folder the manager names as the mirror of every folder; none: it knows no mirror.
  void SetMirror(std::optional<std::wstring> folder) {
    // The answer does not depend on the folder asked about. An absent value is answered with an
    // error, not with an empty path.
    if (folder) {
      m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>(CHVXResPath<PipeTag::GetMirrorPath>(*folder));
    } else {
      m_manager.On<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>(
          [](const CHVXRequestBase&) { return Reply::Error(L"no mirror"); });
    }
  }
  // Runs a command by its verb alone, with no menu item. In these tests the result is true also
  // when there was nothing to do, such as showversions with a folder first, and false when the
  // manager refused the request.
  bool Run(NSEKit::CNSEFolder& folder, const std::wstring& verb, const NSEKit::CNSEItemList& selection = {}) {
    NSEKit::MenuCommand command{nullptr, verb, selection, kOwner};
    return folder.OnMenuCommand(command);
  }
  // Waits for delivery before reading, as notices may still be on their way when a command
  // returns. The list is never cleared, so a second call in the same test returns the earlier
  // events too.
  std::vector<Com::LONG> Events() {
    Com::Site().Notices().WaitUntilDelivered();
    std::vector<Com::LONG> events;
    for (const Com::ChangeNotice& notice : m_notices->Notices()) {
      events.push_back(notice.event);
    }
    return events;
  }
  const std::vector<IpcTest::RecordingDesktopServices::Box>& ErrorBoxes() const {
    return m_desktop.desktop->errorBoxes;
  }

  IpcTest::ScopedRecordingDesktop m_desktop;
  // Declared before m_ui, which writes to it through a pointer, so that it is made first and
  // destroyed last.
  std::ostringstream m_uiLines;
  // The script holds no answers, so a prompt for a new name ends with "-> none" and the item keeps
  // the name it was made with.
  std::shared_ptr<Com::TerminalUi> m_ui =
      std::make_shared<Com::TerminalUi>(&m_uiLines, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{}));
  std::shared_ptr<Com::RecordingChangeSink> m_notices = std::make_shared<Com::RecordingChangeSink>();
  std::shared_ptr<ServiceFolders> m_service = std::make_shared<ServiceFolders>();
  Com::ComRef<ChvxnsextRoot> m_root{new ChvxnsextRoot()};
  Com::ComRef<TestFolder> m_org;
  Com::ComRef<ChvxnsextFileSpace> m_filespace;
  Com::ComRef<ChvxnsextFolder> m_docs;
};

// ---- names ----

TEST(UniqueNamesTest, TheFirstFreeCandidateComparedExactly) {
  // The extension is given without its dot, and `copy` chooses between the two pairs of name
  // patterns.
  struct Case {
    std::vector<std::wstring> listed;
    std::wstring base, extension;
    bool copy;
    std::wstring expected;
  };
  // Numbering starts at 2: with NewFolder and NewFolder (2) listed the result is NewFolder (3). A
  // listed (2) does not matter while the plain name is free. The base "%d" shows that a name is
  // put in as text and is not read as a format itself.
  for (const Case& test : std::vector<Case>{
           {{}, L"NewFolder", L"", false, L"NewFolder"},
           {{L"NewFolder", L"NewFolder (2)"}, L"NewFolder", L"", false, L"NewFolder (3)"},
           {{L"NewFolder (2)"}, L"NewFolder", L"", false, L"NewFolder"},
           {{L"newfolder", L"NEWFOLDER"}, L"NewFolder", L"", false, L"NewFolder"},
           {{L"Report.txt"}, L"Report", L"txt", true, L"Report - copy.txt"},
           {{L"Report.txt", L"Report - copy.txt"}, L"Report", L"txt", true, L"Report - copy (2).txt"},
           {{L"Report - copy"}, L"Report", L"", true, L"Report - copy (2)"},
           {{L"%d"}, L"%d", L"", false, L"%d (2)"},
       }) {
    std::vector<DirEntry> listing;
    for (const std::wstring& name : test.listed) {
      listing.push_back(Entry(name, name.find(L'.') == std::wstring::npos ? DirEntry::kFolder : DirEntry::kFile));
    }
    // The first pattern of a pair is tried once, without a number; the second is used with rising
    // numbers until a name is not in the listing.
    const std::wstring name =
        test.copy ? MakeUniqueName(listing, test.base, test.extension, kStrCopyName, kStrCopyNameNumbered)
                  : MakeUniqueName(listing, test.base, test.extension, kStrPlainName, kStrPlainNameNumbered);
    EXPECT_EQ(name, test.expected) << Common::ToUtf8(test.base);
  }
}

// The folder is listed (the ordinary listing of its full path), the first free name made, listed again and
// handed to the shell as a new item whose name the user edits in place.
TEST_F(FolderCommandsTest, ANewFolderTakesTheFirstFreeNameAndIsEditedInPlace) {
  m_service->Add(L"/docs", Entry(L"NewFolder", DirEntry::kFolder));
  // Listed as a file, and still it blocks the name for a folder: the kinds share one set of names,
  // so docs gets NewFolder (3).
  m_service->Add(L"/docs", Entry(L"NewFolder (2)"));
  // Differs in case alone, so it does not count as taken and the filespace's top gets plain
  // NewFolder.
  m_service->Add(L"/", Entry(L"newfolder", DirEntry::kFolder));
  EXPECT_TRUE(Run(*m_docs.Get(), L"addfolder"));
  EXPECT_TRUE(Run(*m_filespace.Get(), L"addfolder"));

  const auto made = Received<CHVXReqFSpacePath<PipeTag::MkDirMethod>>();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->m_filespaceId, L"fs-1");
  EXPECT_EQ(made[0]->m_path, L"/docs/NewFolder (3)");
  EXPECT_EQ(made[1]->m_path, L"/NewFolder");
  const auto listings = Received<CHVXReqDir>();
  // Two listings for each command: one to choose the name, and one after the folder was made to
  // find the new entry.
  ASSERT_EQ(listings.size(), 4u);
  for (const auto& [index, path] : {std::pair<int, const wchar_t*>{0, L"/docs"}, {1, L"/docs"}, {2, L"/"}, {3, L"/"}}) {
    EXPECT_EQ(listings[index]->m_filespaceId, L"fs-1");
    EXPECT_EQ(listings[index]->m_path, path);
    EXPECT_EQ(listings[index]->m_mode, 1);
  }
  EXPECT_EQ(Events(), (std::vector<Com::LONG>{Com::SHCNE_MKDIR, Com::SHCNE_MKDIR}));
  EXPECT_EQ(m_uiLines.str(), "[rename] NewFolder (3)\n  new name? -> none\n[rename] NewFolder\n  new name? -> none\n");
  EXPECT_TRUE(ErrorBoxes().empty());
}

TEST_F(FolderCommandsTest, ANewFolderTheSecondListingLacksIsMadeButNotSelected) {
  // Replaces the fixture's handler with one that reports success but lists nothing, so the second
  // listing lacks the new folder. There is then no item to announce or to rename, yet the command
  // still counts as done.
  m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::MkDirMethod>>(CHVXResNoResult<PipeTag::MkDirMethod>());
  EXPECT_TRUE(Run(*m_docs.Get(), L"addfolder"));
  EXPECT_EQ(Received<CHVXReqFSpacePath<PipeTag::MkDirMethod>>().size(), 1u);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(m_uiLines.str(), "");
  // The service refuses: its text is shown, nothing is selected.
  m_manager.On<CHVXReqFSpacePath<PipeTag::MkDirMethod>>([](const CHVXRequestBase&) { return Reply::Error(L"Quota"); });
  // Unlike the case above this one returns false, and the service's text appears in a box owned by
  // the window the command came with.
  EXPECT_FALSE(Run(*m_docs.Get(), L"addfolder"));
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, L"Quota");
  EXPECT_EQ(ErrorBoxes()[0].owner, 0x5A17);
}

// ---- new files ----

class NewFileTest : public FolderCommandsTest {
 protected:
  // Picks an item of the New menu: the verb is the extension, while the kind itself travels as the
  // item's data pointer. Nothing is copied here, so `type` must live until OnMenuCommand returns;
  // a temporary passed as the argument does.
  bool Create(NSEKit::CNSEFolder& folder, const FileType& type) {
    NSEKit::CShellMenuItem item(type.name, type.extension, L"");
    item.SetData(const_cast<FileType*>(&type));
    NSEKit::MenuCommand command{&item, type.extension, {}, kOwner};
    return folder.OnMenuCommand(command);
  }
  // Keeps data and dataSize in step and copies by range, so null bytes inside the data survive.
  // With no data the kind stands for an empty file.
  static FileType TextDocument(std::string data = "") {
    FileType type;
    type.extension = L".txt";
    type.name = L"Text Document";
    type.data = std::make_shared<std::vector<std::uint8_t>>(data.begin(), data.end());
    type.dataSize = data.size();
    return type;
  }
  // Returns a copy made under the lock, because the upload handler may add to the list from
  // elsewhere.
  std::vector<std::string> Uploaded() {
    std::lock_guard guard(m_service->lock);
    return m_service->uploadedContents;
  }

  TestSupport::TempFolder m_temp;
};

// A name the service's folder holds already is never taken, even when the local mirror does not hold it
// (an upload would replace the service's file); without a known mirror the listing alone decides.
TEST_F(NewFileTest, TheNameIsFreeOnTheServiceAndInTheMirror) {
  const std::filesystem::path mirror = m_temp.path() / "mirror";
  std::filesystem::create_directories(mirror);
  const FileType type = TextDocument();
  struct Case {
    const char* name;
    std::vector<std::wstring> listed;
    std::vector<std::string> local;
    bool mirrorKnown;
    std::wstring expected;
  };
  // Numbering starts at 1 for files, not at 2 as for folders. In "both, by turns" the mirror holds
  // the plain name and the service holds (1), so (2) is the first name free in both places.
  for (const Case& test : std::vector<Case>{
           {"the service has it", {L"Text Document.txt"}, {}, true, L"Text Document (1).txt"},
           {"the mirror has it", {}, {"Text Document.txt"}, true, L"Text Document (1).txt"},
           {"both, by turns", {L"Text Document (1).txt"}, {"Text Document.txt"}, true, L"Text Document (2).txt"},
           {"no mirror", {L"Text Document.txt", L"Text Document (1).txt"}, {}, false, L"Text Document (2).txt"},
           {"exact names", {L"text document.txt"}, {"TEXT DOCUMENT.txt"}, true, L"Text Document.txt"},
       }) {
    SCOPED_TRACE(test.name);
    // Emptied for each case, or a file left from the case before would take a name.
    std::filesystem::remove_all(mirror);
    std::filesystem::create_directories(mirror);
    for (const std::string& file : test.local) {
      std::ofstream(mirror / file) << "local";
    }
    std::vector<DirEntry> listing;
    for (const std::wstring& name : test.listed) {
      listing.push_back(Entry(name));
    }
    // An empty mirror path means that no mirror is known, and then the listing alone is checked.
    EXPECT_EQ(MakeUniqueLocalFileName(test.mirrorKnown ? mirror.wstring() : L"", listing, type), test.expected);
  }
}

// An example: the service holds "Text Document.txt", the mirror folder nothing. The staged file is
// uploaded with the data of its kind, silently, and goes once uploaded; the new file is edited in place.
TEST_F(NewFileTest, ANewFileIsUploadedUnderAFreeNameAndEditedInPlace) {
  const std::filesystem::path mirror = m_temp.path() / "mirror";
  std::filesystem::create_directories(mirror);
  SetMirror(mirror.wstring());
  m_service->Add(L"/docs", Entry(L"Text Document.txt"));
  EXPECT_TRUE(Create(*m_docs.Get(), TextDocument("abc")));

  const auto mirrors = Received<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>();
  ASSERT_EQ(mirrors.size(), 1u);
  // The mirror is asked for with "/docs", while the upload names its target as "/docs/" with the
  // slash at the end.
  EXPECT_EQ(mirrors[0]->m_path, L"/docs");
  const auto uploads = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(uploads.size(), 1u);
  const TUploadData& data = uploads[0]->m_data;
  ASSERT_EQ(data.m_files.size(), 1u);
  // Taken from the request, as the test cannot know beforehand where the file is staged; the name
  // at its end is checked separately below.
  const std::wstring staged = data.m_files[0];
  EXPECT_EQ(data, TUploadData(0x5A17, L"fs-1", L"/docs/", L"HVX://A/a1/docs", false, {staged}, L"", true));
  EXPECT_EQ(staged.substr(staged.find_last_of(L'/')), L"/Text Document (1).txt");
  // Compared through the fake's copy, since the staged file no longer exists at this point.
  EXPECT_EQ(Uploaded(), std::vector<std::string>{"abc"});
  // Cuts the file name off the path: the folder that held the staged file must be gone too, not
  // just the file.
  EXPECT_FALSE(std::filesystem::exists(Common::ToUtf8(staged.substr(0, staged.find_last_of(L'/')))));
  EXPECT_EQ(Events(), std::vector<Com::LONG>{Com::SHCNE_CREATE});
  EXPECT_EQ(m_uiLines.str(), "[rename] Text Document (1).txt\n  new name? -> none\n");
  EXPECT_TRUE(ErrorBoxes().empty());
  // The mirror is consulted for names but not written to.
  EXPECT_TRUE(std::filesystem::is_empty(mirror));
}

TEST_F(NewFileTest, AFileAtTheTopOfAFilespaceIsUploadedThere) {
  EXPECT_TRUE(Create(*m_filespace.Get(), TextDocument()));
  const auto uploads = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]->m_data.m_folderPath, L"/");
  EXPECT_EQ(uploads[0]->m_data.m_location, L"HVX://A/a1");
  // One upload with empty contents. An empty list would mean that nothing had been uploaded at
  // all.
  EXPECT_EQ(Uploaded(), std::vector<std::string>{""});
}

// A kind whose name cannot be a file name: "Can't create file", nothing uploaded.
TEST_F(NewFileTest, AFileThatCannotBeMadeIsNotUploaded) {
  FileType type = TextDocument();
  // The slash is a path separator, so no single file can bear this name.
  type.name = L"Letter/Fax";
  // The command returns true although it failed, so the error box and the lack of an upload are
  // what show the failure.
  EXPECT_TRUE(Create(*m_docs.Get(), type));
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, L"Can't create file");
  EXPECT_EQ(ErrorBoxes()[0].owner, 0x5A17);
  EXPECT_TRUE(Received<CHVXReqUploadFiles>().empty());
}

TEST_F(NewFileTest, TheContentIsTheTemplateOrTheDataOfTheKind) {
  const std::filesystem::path folder = m_temp.path() / "staged";
  std::filesystem::create_directories(folder);
  std::ofstream(m_temp.path() / "memo.odt") << "template bytes";
  struct Case {
    const char* name;
    std::string data;
    std::string templateFile;  // in the temporary folder
    bool leftInTheWay;         // a folder lies at the file's place
    std::optional<std::string> content;
  };
  // A template wins over the data of the kind, and one that is gone yields an empty file, not a
  // failure. The explicit length 3 keeps the null byte, at which the string would otherwise end.
  // No expected content means that the write must report false.
  for (const Case& test : std::vector<Case>{
           {"data", std::string("a\0b", 3), "", false, std::string("a\0b", 3)},
           {"no data", "", "", false, ""},
           {"a template", "ignored", "memo.odt", false, "template bytes"},
           {"a template that is gone", "ignored", "gone.odt", false, ""},
           {"a folder in the way", "x", "", true, std::nullopt},
       }) {
    SCOPED_TRACE(test.name);
    const std::filesystem::path path = folder / "New.txt";
    std::filesystem::remove_all(path);
    // Old content of another length, which shows that the file is replaced and not appended to or
    // partly overwritten.
    std::ofstream(path) << "stale";
    if (test.leftInTheWay) {
      std::filesystem::remove(path);
      // With something inside, the folder cannot be cleared away by removing a single entry, so
      // the file's place stays blocked.
      std::filesystem::create_directories(path / "inside");
    }
    FileType type = TextDocument(test.data);
    if (!test.templateFile.empty()) {
      type.templatePath = (m_temp.path() / test.templateFile).wstring();
    }
    ASSERT_EQ(WriteNewFileContent(path.wstring(), type), test.content.has_value());
    if (test.content) {
      std::ifstream written(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()), *test.content);
    }
  }
}

// ---- delete ----

TEST_F(FolderCommandsTest, DeleteAsksAboutTheSelectionThenDeletesAndRefreshes) {
  const NSEKit::ItemRef file = DocsFile(Entry(L"a.txt"));
  const NSEKit::ItemRef other = DocsFile(Entry(L"b.txt"));
  const NSEKit::ItemRef folder =
      Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
  struct Case {
    const char* name;
    NSEKit::CNSEItemList selection;
    bool yes;
    std::wstring question;
  };
  for (const Case& test : std::vector<Case>{
           {"one file, declined", Selection({file}), false, L"Are you sure you want to delete 'a.txt'?"},
           {"three items", Selection({file, folder, other}), true, L"Are you sure you want to delete 3 items?"},
           {"one folder", Selection({folder}), true, L"Are you sure you want to delete 'sub'?"},
       }) {
    SCOPED_TRACE(test.name);
    // The journal and the questions start anew for each case, so the counts below are per case.
    // The change events are not reset and are checked once, after the loop.
    m_manager.ClearJournal();
    m_desktop.desktop->questions.clear();
    m_desktop.desktop->answer = test.yes;
    // Declining makes the verb return false, with neither a delete nor a refresh sent.
    EXPECT_EQ(m_docs->InvokeVerb(L"delete", test.selection, kOwner), test.yes);
    ASSERT_EQ(m_desktop.desktop->questions.size(), 1u);
    EXPECT_EQ(m_desktop.desktop->questions[0].text, test.question);
    EXPECT_EQ(m_desktop.desktop->questions[0].owner, 0x5A17);
    const auto deletes = Received<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>();
    const auto refreshes = Received<CHVXReqFSpacePath<PipeTag::RefreshFolders>>();
    ASSERT_EQ(deletes.size(), test.yes ? 1u : 0u);
    ASSERT_EQ(refreshes.size(), test.yes ? 1u : 0u);
    if (test.yes) {
      Paths expected;
      // One request carries all the paths, in the order of the selection.
      for (const NSEKit::ItemRef& item : test.selection.Items()) {
        expected.push_back(L"/docs/" + item->GetDisplayName());
      }
      EXPECT_EQ(deletes[0]->m_filespaceId, L"fs-1");
      EXPECT_EQ(deletes[0]->m_paths, expected);
      EXPECT_EQ(refreshes[0]->m_filespaceId, L"fs-1");
      EXPECT_EQ(refreshes[0]->m_path, L"/docs/");
    }
  }
  // From the second case come a file, a folder and a file, from the third a folder. The declined
  // case adds nothing.
  EXPECT_EQ(Events(),
            (std::vector<Com::LONG>{Com::SHCNE_DELETE, Com::SHCNE_RMDIR, Com::SHCNE_DELETE, Com::SHCNE_RMDIR}));
  // A refused delete removes nothing from the views, and the refresh follows all the same.
  m_manager.On<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>(
      [](const CHVXRequestBase&) { return Reply::Error(L"No"); });
  m_manager.ClearJournal();
  // InvokeVerb returns true although the service refused, and no box appears; the unchanged count
  // of four events is the sign that no item was removed.
  EXPECT_TRUE(m_docs->InvokeVerb(L"delete", Selection({file}), kOwner));
  EXPECT_EQ(Received<CHVXReqFSpacePath<PipeTag::RefreshFolders>>().size(), 1u);
  EXPECT_EQ(Events().size(), 4u);
  EXPECT_TRUE(ErrorBoxes().empty());
}

// ---- check-out, check-in ----

DirEntry CheckedOut(const std::wstring& name, bool workingCopy = false, const std::wstring& pair = L"") {
  // The member id marks the entry as checked out. `pair` gives a working copy the full path of the
  // file it belongs to, by which the two are matched within a selection.
  DirEntry entry = Entry(name);
  entry.checkoutmemberid = L"member-1";
  entry.workingcopy = workingCopy;
  entry.checkedoutPairPath = pair;
  return entry;
}

// A working copy goes with its checked-out file when that is selected too; alone, it goes by its own
// path. Folders are no targets.
TEST_F(FolderCommandsTest, CheckCommandsSendOneRequestPerTargetFileInSelectionOrder) {
  const NSEKit::ItemRef copy = DocsFile(CheckedOut(L"a (working copy).txt", true, L"/docs/a.txt"));
  const NSEKit::ItemRef original = DocsFile(CheckedOut(L"a.txt"));
  const NSEKit::ItemRef plain = DocsFile(Entry(L"b.txt"));
  const NSEKit::ItemRef folder =
      Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
  using Checkin = CHVXReqFSpacePath<PipeTag::CheckinMethod>;
  using Checkout = CHVXReqFSpacePath<PipeTag::CheckoutMethod>;
  using Cancel = CHVXReqFSpacePath<PipeTag::CancelCheckoutMethod>;
  struct Case {
    const char* name;
    std::wstring verb;
    NSEKit::CNSEItemList selection;
    // A function and not a value, because the table is built before any command has run; the
    // journal must be read after Run.
    std::function<Paths()> sent;
    Paths expected;
  };
  // Generic, since the check-in, check-out and cancel requests are different types that share the
  // same two fields.
  const auto paths = [](auto requests) {
    Paths sent;
    for (const auto& request : requests) {
      EXPECT_EQ(request->m_filespaceId, L"fs-1");
      sent.push_back(request->m_path);
    }
    return sent;
  };
  // In the first and third cases the copy's pair path "/docs/a.txt" is also selected, so one
  // request goes out for both, whichever comes first. Alone, the copy is sent under its own path.
  for (const Case& test : std::vector<Case>{
           {"a working copy with its file",
            L"checkin",
            Selection({copy, original}),
            [&] { return paths(Received<Checkin>()); },
            {L"/docs/a.txt"}},
           {"a working copy alone",
            L"checkin",
            Selection({copy}),
            [&] { return paths(Received<Checkin>()); },
            {L"/docs/a (working copy).txt"}},
           {"cancel, the file first",
            L"cancelcheckout",
            Selection({original, copy}),
            [&] { return paths(Received<Cancel>()); },
            {L"/docs/a.txt"}},
           {"folders are skipped",
            L"checkout",
            Selection({folder, plain, original}),
            [&] { return paths(Received<Checkout>()); },
            {L"/docs/b.txt", L"/docs/a.txt"}},
       }) {
    SCOPED_TRACE(test.name);
    // Needed because two cases check files in, and the second would otherwise see the first one's
    // request as well.
    m_manager.ClearJournal();
    EXPECT_TRUE(Run(*m_docs.Get(), test.verb, test.selection));
    EXPECT_EQ(test.sent(), test.expected);
  }
  // Each target is updated in its view, then the folder and its contents.
  const std::vector<Com::LONG> events = Events();
  // The events of all cases are in one list, so just the last four are compared. They belong to
  // the final case: b.txt, a.txt, the folder docs, then its contents. The list is kept in a
  // variable because both iterators must come from the same vector.
  EXPECT_EQ(std::vector<Com::LONG>(events.end() - 4, events.end()),
            (std::vector<Com::LONG>{Com::SHCNE_UPDATEITEM, Com::SHCNE_UPDATEITEM, Com::SHCNE_UPDATEITEM,
                                    Com::SHCNE_UPDATEDIR}));
  EXPECT_TRUE(ErrorBoxes().empty());
}

TEST_F(FolderCommandsTest, ACheckOutThatFailsPartWayKeepsWhatWasDoneAndShowsTheError) {
  const NSEKit::ItemRef first = DocsFile(Entry(L"a.txt"));
  const NSEKit::ItemRef second = DocsFile(Entry(L"b.txt"));
  const NSEKit::ItemRef third = DocsFile(Entry(L"c.txt"));
  m_manager.On<CHVXReqFSpacePath<PipeTag::CheckoutMethod>>([](const CHVXRequestBase& request) {
    if (dynamic_cast<const CHVXReqFSpacePath<PipeTag::CheckoutMethod>&>(request).m_path == L"/docs/b.txt") {
      return Reply::Error(L"b.txt is locked");
    }
    return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::CheckoutMethod>>());
  });
  EXPECT_FALSE(Run(*m_docs.Get(), L"checkout", Selection({first, second, third})));
  // a.txt succeeds, b.txt is refused and c.txt is never asked for: the command stops at the first
  // error.
  EXPECT_EQ(Received<CHVXReqFSpacePath<PipeTag::CheckoutMethod>>().size(), 2u);
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, L"b.txt is locked");
  // One item event for a.txt, which was done, and one for the folder, followed by the folder's
  // contents. Neither b.txt nor c.txt is updated.
  EXPECT_EQ(Events(), (std::vector<Com::LONG>{Com::SHCNE_UPDATEITEM, Com::SHCNE_UPDATEITEM, Com::SHCNE_UPDATEDIR}));
  // Failing at the first file, nothing was done: the views stay as they are.
  m_notices = std::make_shared<Com::RecordingChangeSink>();
  // A fresh sink, as the earlier one still holds the three events checked above.
  Com::Site().Notices().InstallSink(m_notices);
  EXPECT_FALSE(Run(*m_docs.Get(), L"checkout", Selection({second})));
  EXPECT_TRUE(Events().empty());
}

// ---- deleted files, links, versions, properties ----

TEST_F(FolderCommandsTest, DeletedFilesOfAFolderNameItsPathAndItsParentsShellPath) {
  using Request = CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>;
  const NSEKit::ItemRef folder =
      Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
  EXPECT_TRUE(Run(*m_docs.Get(), L"showdeletedself"));
  EXPECT_TRUE(Run(*m_filespace.Get(), L"showdeletedself"));
  EXPECT_TRUE(Run(*m_docs.Get(), L"showdeleted", Selection({folder, DocsFile(Entry(L"a.txt"))})));
  // With the file first nothing is asked, even though a folder is selected too, so five commands
  // lead to four requests.
  EXPECT_TRUE(Run(*m_docs.Get(), L"showdeleted", Selection({DocsFile(Entry(L"a.txt")), folder})));
  // The organization's view: its selected filespace.
  NSEKit::MenuCommand command{nullptr, L"showdeleted", Selection({NSEKit::ItemRef::Share(m_filespace.Get())}), kOwner};
  const Com::ComRef<ChvxnsextOrgs> org(new ChvxnsextOrgs(L"o-1", L"Org A", L"A", false, false));
  EXPECT_TRUE(org->OnMenuCommand(command));
  const auto asked = Received<Request>();
  ASSERT_EQ(asked.size(), 4u);
  const std::vector<std::pair<std::wstring, std::wstring>> expected{
      {L"/docs", L"HVX://A/a1"}, {L"/", L"HVX://A"}, {L"/docs/sub", L"HVX://A/a1/docs"}, {L"/", L"HVX://A"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(asked[i]->m_filespaceId, L"fs-1");
    EXPECT_EQ(asked[i]->m_path, expected[i].first) << i;
    EXPECT_EQ(asked[i]->m_path2, expected[i].second) << i;
  }
}

// The clipboard gets the text in UTF-16 with its terminating null: a file's web link, a folder's shell path.
TEST_F(FolderCommandsTest, LinksGoToTheClipboardAsText) {
  // The blank in the name shows that a web link is percent-encoded: it becomes %20.
  const NSEKit::ItemRef file = DocsFile(Entry(L"a b.txt"));
  const NSEKit::ItemRef folder =
      Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
  // The bytes are copied out before the clipboard is closed, and it must be closed so that the
  // next case's command can open it.
  const auto clipboardText = [] {
    EXPECT_TRUE(Com::OpenClipboard(nullptr));
    const std::vector<std::uint8_t> bytes = Com::GlobalBytes(Com::GetClipboardData(Com::CF_UNICODETEXT));
    Com::CloseClipboard();
    return bytes;
  };
  // Writes each 16-bit unit with its low byte first and ends with two zero bytes, so "a" becomes
  // 61 00 00 00 in hexadecimal.
  const auto utf16 = [](const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : Common::ToUtf16(text)) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::wstring link;
  };
  // Of a mixed selection the first item decides the kind of link: the same two nodes give a web
  // link with the file first and a shell path with the folder first.
  for (const Case& test : std::vector<Case>{
           {"a file",
            [&] {
              return Run(*m_docs.Get(), L"getlink", Selection({file, folder}));
            },
            L"https://files.example/files/A/a1/docs/a%20b.txt"},
           {"a folder",
            [&] {
              return Run(*m_docs.Get(), L"getlink", Selection({folder, file}));
            },
            L"HVX://A/a1/docs/sub"},
           {"the folder itself", [&] { return Run(*m_docs.Get(), L"getlinkself"); }, L"HVX://A/a1/docs"},
           {"a filespace in its organization",
            [&] {
              NSEKit::MenuCommand command{nullptr, L"getlink", Selection({NSEKit::ItemRef::Share(m_filespace.Get())}),
                                          kOwner};
              const Com::ComRef<ChvxnsextOrgs> org(new ChvxnsextOrgs(L"o-1", L"Org A", L"A", false, false));
              return org->OnMenuCommand(command);
            },
            L"HVX://A/a1"},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_TRUE(test.run());
    EXPECT_EQ(clipboardText(), utf16(test.link));
  }
}

TEST_F(FolderCommandsTest, VersionsOfTheFirstSelectedFile) {
  const NSEKit::ItemRef file = DocsFile(Entry(L"a.txt"));
  const NSEKit::ItemRef folder =
      Place<NSEKit::CNSEItem>(*m_docs.Get(), new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
  EXPECT_TRUE(Run(*m_docs.Get(), L"showversions", Selection({folder, file})));
  // With a folder first nothing is asked, although a file follows it, and the command still
  // returns true.
  EXPECT_TRUE(Received<CHVXReqShowFileVersions>().empty());
  EXPECT_TRUE(Run(*m_docs.Get(), L"showversions", Selection({file, folder})));
  const auto asked = Received<CHVXReqShowFileVersions>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->m_filespaceId, L"fs-1");
  EXPECT_EQ(asked[0]->m_folderPath, L"/docs");
  EXPECT_EQ(asked[0]->m_fileName, L"a.txt");
  EXPECT_EQ(asked[0]->m_location, L"HVX://A/a1/docs/");
  EXPECT_EQ(asked[0]->m_ownerWindow, 0x5A17);
}

TEST_F(FolderCommandsTest, PropertiesOfExactlyOneFileAskNoLogin) {
  using Request = CHVXReqFSpacePath<PipeTag::ShowFileProperties>;
  LogIn(false);
  const NSEKit::ItemRef file = DocsFile(Entry(L"a.txt"));
  // Two files are one too many: the verb returns true but sends nothing.
  EXPECT_TRUE(m_docs->InvokeVerb(L"properties", Selection({file, DocsFile(Entry(L"b.txt"))}), kOwner));
  EXPECT_TRUE(Received<Request>().empty());
  EXPECT_TRUE(m_docs->InvokeVerb(L"properties", Selection({file}), kOwner));
  const auto asked = Received<Request>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->m_path, L"/docs/a.txt");
  // Not even the question whether a member is logged in is sent, which is why the verb works after
  // LogIn(false).
  EXPECT_TRUE(Received<CHVXReqNoParams<PipeTag::IsLogged>>().empty());
  m_manager.On<Request>([](const CHVXRequestBase&) { return Reply::Error(L"no browser"); });
  EXPECT_FALSE(m_docs->InvokeVerb(L"properties", Selection({file}), kOwner));
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, L"no browser");
}

// While no member is logged in, every command but properties does nothing and shows nothing.
TEST_F(FolderCommandsTest, WithoutALoggedInMemberTheCommandsDoNothing) {
  LogIn(false);
  const NSEKit::ItemRef file = DocsFile(Entry(L"a.txt"));
  // The clipboard may still hold text from an earlier test, so it is emptied here for the count of
  // zero at the end to say something about these commands.
  Com::OpenClipboard(nullptr);
  Com::EmptyClipboard();
  Com::CloseClipboard();
  for (const wchar_t* verb : {L"addfolder", L"checkout", L"checkin", L"cancelcheckout", L"showdeleted",
                              L"showdeletedself", L"getlink", L"getlinkself", L"showversions"}) {
    EXPECT_TRUE(Run(*m_docs.Get(), verb, Selection({file}))) << Common::ToUtf8(verb);
  }
  // Delete differs from the commands above by returning false; its question is not asked either.
  EXPECT_FALSE(m_docs->InvokeVerb(L"delete", Selection({file}), kOwner));
  // The commands may ask whether a member is logged in, so those requests are allowed in the
  // journal; a request of another type would mean that a command had gone ahead.
  for (const auto& request : m_manager.Journal()) {
    EXPECT_EQ(typeid(*request), typeid(CHVXReqNoParams<PipeTag::IsLogged>)) << typeid(*request).name();
  }
  EXPECT_TRUE(m_desktop.desktop->questions.empty());
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_EQ(Com::CountClipboardFormats(), 0);
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace ExplorerTest
