// Paste, drop and drag of the tree's folders, through the kit's data objects and drop targets as the shell
// uses them: what a data object of a folder's items carries, the effect a drag proposes, the right-button
// menu, what a drop or paste asks of the manager, and what the source does after its items landed
// elsewhere. The fake manager keeps a small service (the paths of its entries), so a test sees what the
// copies, moves and deletes it was sent leave behind.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/WebApiMessages.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/DropSource.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/explorer/EntriesText.h"
#include "shell/explorer/ExplorerModule.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/UniqueNames.h"
#include "shell/explorer/tests/NodeFixture.h"
#include "shell/host/LocalDropTarget.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using HVXClient::Records::DirEntry;
using Reply = ShellTesting::FakeManager::Reply;
using DelRequest = CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>;
using MirrorRequest = CHVXReqFSpacePath<PipeTag::MirrorFile>;

// A made-up window handle whose value is merely passed along. The upload test finds it again as
// the owner window 0x7001.
const void* const kWindow = reinterpret_cast<const void*>(0x7001);
// What a source allows in most of these drags. With both effects open, the choice is left to the
// target, the keys and the data.
constexpr Com::DWORD kEither = Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE;

// An entry with a fixed size and time, so that tests differ in names and types alone. The type is
// a file unless the caller says otherwise.
DirEntry Entry(std::wstring name, int type = DirEntry::kFile, std::int64_t size = 5) {
  DirEntry entry;
  entry.type = type;
  entry.entryName = std::move(name);
  entry.size = size;
  entry.modifyTime = Common::DateTime("2020-01-01 00:00:00");
  return entry;
}

// The service as the fake manager keeps it: "filespace:path" of every entry; a folder's path ends in "/".
class Service {
 public:
  // Adding an entry that is already there changes nothing, so tests can restore the starting state
  // without checking it first. A file's key looks like "fs-1:/docs/a.txt".
  void Add(const std::wstring& filespaceId, const std::wstring& path) {
    std::lock_guard lock(m_lock);
    m_entries.insert(filespaceId + L":" + path);
  }
  void Remove(const std::wstring& filespaceId, const std::wstring& path) {
    std::lock_guard lock(m_lock);
    m_entries.erase(filespaceId + L":" + path);
  }
  // Carries out the copy and move jobs received so far: what is still at its source arrives.
  void RunJobs() {
    // Held for the whole run, so no request sees a job half carried out.
    std::lock_guard lock(m_lock);
    for (const TCopyMoveData& data : m_jobs) {
      for (const auto& entry : data.m_entries) {
        // Folder paths end in "/", so they join directly with the name: "fs-1", "/docs/" and
        // "a.txt" give "fs-1:/docs/a.txt".
        const std::wstring source = data.m_sourceFilespaceId + L":" + data.m_sourceFolderPath + entry.m_name;
        // An entry that was deleted before the job ran does not arrive anywhere. This is how a
        // source that wrongly deletes moved items becomes visible to a test.
        if (m_entries.contains(source)) {
          // The entry arrives under its new name, which differs from the old one when a copy into
          // the same folder had to be renamed.
          m_entries.insert(data.m_targetFilespaceId + L":" + data.m_targetFolderPath + entry.m_newName);
          if (data.m_operation == TCopyMoveData::Move) {
            m_entries.erase(source);
          }
        }
      }
    }
    // Jobs run once; a second call carries out just what was received since.
    m_jobs.clear();
  }
  bool Has(const std::wstring& filespaceId, const std::wstring& path) const {
    // The lock is not recursive, so Has must not be called by code that already holds it. The
    // existence handler below therefore takes no lock of its own.
    std::lock_guard lock(m_lock);
    return m_entries.contains(filespaceId + L":" + path);
  }

  // Serves the requests that read or change entries.
  void Serve(ShellTesting::FakeManager& manager) {
    // As the manager does, a copy or move is a job that runs after the answer (RunJobs).
    manager.On<CHVXReqCopyMove>([this](const CHVXRequestBase& request) {
      std::lock_guard lock(m_lock);
      // The job is only noted down. Between the answer and RunJobs the entries are still at their
      // source, which gives a test the moment at which a premature delete would do harm.
      m_jobs.push_back(dynamic_cast<const CHVXReqCopyMove&>(request).m_data);
      return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::CopyMove>>());
    });
    // Unlike a copy or move, a delete takes effect before the answer is given. Paths that are not
    // there are passed over.
    manager.On<DelRequest>([this](const CHVXRequestBase& request) {
      const auto& del = dynamic_cast<const DelRequest&>(request);
      std::lock_guard lock(m_lock);
      for (const std::wstring& path : del.m_paths) {
        m_entries.erase(del.m_filespaceId + L":" + path);
      }
      return Reply::Answer(std::make_shared<CHVXResNoResult<PipeTag::DelMethod>>());
    });
    manager.On<CHVXReqCheckPathExistence>([this](const CHVXRequestBase& request) {
      const auto& check = dynamic_cast<const CHVXReqCheckPathExistence&>(request);
      return Reply::Answer(
          std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(Has(check.m_filespaceId, check.m_path)));
    });
    manager.On<CHVXReqDir>([this](const CHVXRequestBase& request) {
      const auto& dir = dynamic_cast<const CHVXReqDir&>(request);
      // A folder is listed by its path with or without the closing "/".
      const std::wstring prefix = dir.m_filespaceId + L":" + dir.m_path + (dir.m_path.ends_with(L'/') ? L"" : L"/");
      HVXClient::Records::DirEntryList list;
      std::lock_guard lock(m_lock);
      for (const std::wstring& entry : m_entries) {
        // Keeps the files directly in the folder. For the prefix "fs-1:/docs/", "fs-1:/docs/a.txt"
        // passes; the folder's own key is no longer than the prefix, and "fs-1:/docs/sub/" has
        // another "/" after it, so subfolders are not listed.
        if (entry.starts_with(prefix) && entry.size() > prefix.size() &&
            entry.find(L'/', prefix.size()) == std::wstring::npos) {
          // The name is what follows the prefix. Size and time are the defaults of Entry, since
          // the service stores paths and nothing else.
          list.entries.push_back(Entry(entry.substr(prefix.size())));
        }
      }
      return Reply::Answer(std::make_shared<CHVXResAPIMethod<PipeTag::DirMethod>>(std::move(list)));
    });
  }

 private:
  // Mutable so that Has can lock while staying const.
  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::set<std::wstring> m_entries;
  std::vector<TCopyMoveData> m_jobs;
};

// Ties real folder nodes to the small service above. The nodes and the service's paths are set up
// separately, so a test that changes one has to keep the other in step where it matters.
class FolderTransfersTest : public NodeFixture {
 protected:
  FolderTransfersTest() {
    Explorer::ExplorerModule();
    m_desktop.emplace();
    Com::OleSetClipboard(nullptr);
    // The handlers hold a pointer to m_service, while the manager belongs to the base fixture and
    // outlives it. No request may come in once this class's members are gone.
    m_service.Serve(m_manager);
    m_manager.AnswerAlways<CHVXReqUploadFiles>(CHVXResNoResult<PipeTag::UploadFiles>());
    // The same mirror path whichever file is asked for. It is an answer alone: no file is created
    // there.
    m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>(
        CHVXResPath<PipeTag::GetMirrorPath>(Local(m_mirror.path() / "a.txt")));
    Common::Progress progress;
    progress.done = 1;
    progress.total = 2;
    m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetProgressInfo>>(CHVXResGetProgressInfo(true, progress));
    // The stream is made from the requested path and does not consult the service, so a file
    // removed from the service can still be read.
    m_manager.On<CHVXReqGetFileStream>([](const CHVXRequestBase& request) {
      return Reply::Stream(Content(dynamic_cast<const CHVXReqGetFileStream&>(request).m_path),
                           std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>());
    });
    for (const wchar_t* path : {L"/docs/", L"/docs/a.txt", L"/docs/b.txt", L"/docs/sub/", L"/other/"}) {
      m_service.Add(L"fs-1", path);
    }
    m_service.Add(L"fs-2", L"/inbox/");
    // The nodes' entries match the paths added above. They are kept as members because their refs
    // are used again and again to build selections and data objects.
    m_a = Place(m_docs, new ChvxnsextFile(L"fs-1", L"/docs/", Entry(L"a.txt")));
    m_b = Place(m_docs, new ChvxnsextFile(L"fs-1", L"/docs/", Entry(L"b.txt")));
    m_sub = Place(m_docs, new ChvxnsextFolder(L"fs-1", L"/docs/", Entry(L"sub", DirEntry::kFolder)));
    // Installs a terminal without any answers, so m_shown is valid from the start even for tests
    // that expect no menu.
    Answers({});
  }
  ~FolderTransfersTest() override {
    Com::OleSetClipboard(nullptr);
    // The installed terminal writes to the stream owned by m_shown through a plain pointer, so it
    // has to be taken out before the members are destroyed.
    Com::Site().InstallUi(nullptr);
  }

  static std::wstring Local(const fs::path& path) { return Platform::FileNameFromBytes(path.string()); }
  // The bytes the service holds for the file at `path`: its path, repeated.
  static std::string Content(const std::wstring& path) {
    std::string content;
    // The content differs by path, so files that were mixed up are noticed. The repetition makes
    // it long enough to reveal a cut-off transfer: "/docs/a.txt" has 11 bytes and gives 33000.
    for (int i = 0; i < 3000; ++i) {
      content += Platform::EncodeUtf8(path);
    }
    return content;
  }
  static std::string FileBytes(const fs::path& path) {
    // Binary, so that the comparison is byte for byte. A file that cannot be opened reads as
    // empty, which fails against any Content.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The user's answers to the menus and dialogs to come, in order.
  void Answers(std::vector<std::string> answers) {
    // A fresh stream with each call, so m_shown holds just what was displayed since the answers
    // were last set.
    m_shown = std::make_shared<std::ostringstream>();
    Com::Site().InstallUi(
        std::make_shared<Com::TerminalUi>(m_shown.get(), std::make_shared<Com::ScriptAnswers>(std::move(answers))));
  }

  static NSEKit::ItemRef Place(Com::ComRef<ChvxnsextFolder>& folder, NSEKit::CNSEItem* item) {
    // The item passes through a list built on its folder, and the list's ref to it is what the
    // tests keep. The list itself ends with this function.
    NSEKit::CNSEItemList list(*folder.Get());
    list.Add(item);
    return list.Items().at(0);
  }
  NSEKit::CNSEItemList Selection(std::initializer_list<NSEKit::ItemRef> items) {
    NSEKit::CNSEItemList selection;
    for (const NSEKit::ItemRef& item : items) {
      selection.Add(item);
    }
    return selection;
  }
  Com::ComRef<Com::IDataObject> DataOf(std::initializer_list<NSEKit::ItemRef> items) {
    // The source is always m_docs, whose items these are; the data object has to come from the
    // folder that holds the selection.
    return m_docs->CreateDataObject(Selection(items));
  }
  static Com::ComRef<Com::IDropTarget> TargetOf(NSEKit::CNSEFolder& folder) {
    Com::ComRef<Com::IDropTarget> target;
    // The target is asked for with kWindow, which is how that handle ends up as the owner window
    // of an upload.
    EXPECT_EQ(folder.CreateViewObject(kWindow, Com::IID_IDropTarget, reinterpret_cast<void**>(target.Put())),
              Com::S_OK);
    return target;
  }
  // A drag as the shell runs it: enter, over, the source told the buttons went up, drop. The effect the
  // target carried out.
  static Com::DWORD Drag(Com::IDataObject* object, Com::IDropTarget& target, Com::DWORD keys,
                         Com::DWORD allowed = kEither) {
    const Com::POINTL point{10, 10};
    // The effect goes in as what the source allows and comes out as what the target chose. It is
    // therefore set back before every call; otherwise the choice of one step would narrow the
    // next.
    Com::DWORD effect = allowed;
    EXPECT_EQ(target.DragEnter(object, keys, point, &effect), Com::S_OK);
    if (effect != Com::DROPEFFECT_NONE) {
      effect = allowed;
      EXPECT_EQ(target.DragOver(keys, point, &effect), Com::S_OK);
    }
    // After DragEnter the target gets either DragLeave or Drop, not both. Leaving is the path for
    // a refusal by the target as well as by the source, and both report no effect.
    if (effect == Com::DROPEFFECT_NONE || !Com::SourceLetsDrop(object, keys)) {
      target.DragLeave();
      return Com::DROPEFFECT_NONE;
    }
    effect = allowed;
    EXPECT_EQ(target.Drop(object, keys, point, &effect), Com::S_OK);
    return effect;
  }
  // Reduces the manager's journal to file transfers, in the order received. Other requests are
  // left out, so an empty result means that no content was fetched, not that nothing was sent.
  std::vector<std::wstring> Journal() const {
    std::vector<std::wstring> names;
    for (const auto& request : m_manager.Journal()) {
      if (dynamic_cast<const MirrorRequest*>(request.get()) != nullptr) {
        names.push_back(L"mirror");
      } else if (const auto* stream = dynamic_cast<const CHVXReqGetFileStream*>(request.get())) {
        names.push_back(L"stream " + stream->m_path);
      }
    }
    return names;
  }

  std::optional<IpcTest::ScopedRecordingDesktop> m_desktop;
  std::shared_ptr<std::ostringstream> m_shown;
  Service m_service;
  TestSupport::TempFolder m_mirror;
  // The three folders cover the cases that matter to a drop: the source folder itself, another
  // folder of the same filespace, and a folder of another filespace.
  Com::ComRef<ChvxnsextFolder> m_docs{new ChvxnsextFolder(L"fs-1", L"/", Entry(L"docs", DirEntry::kFolder))};
  Com::ComRef<ChvxnsextFolder> m_other{new ChvxnsextFolder(L"fs-1", L"/", Entry(L"other", DirEntry::kFolder))};
  Com::ComRef<ChvxnsextFolder> m_inbox{new ChvxnsextFolder(L"fs-2", L"/", Entry(L"inbox", DirEntry::kFolder))};
  NSEKit::ItemRef m_a, m_b, m_sub;
};

// ---- what a data object of the folder's items carries ----

TEST_F(FolderTransfersTest, TheDataObjectCarriesTheEntriesADragIdAndTheFilesAsVirtualFiles) {
  struct Case {
    const char* name;
    std::vector<NSEKit::ItemRef> items;
    std::vector<std::wstring> names;
    bool localPath;  // one file: its mirror path as CF_HDROP
  };
  const std::vector<Case> cases{
      {"one file", {m_a}, {L"a.txt"}, true},
      {"two files", {m_a, m_b}, {L"a.txt", L"b.txt"}, false},
      {"a folder", {m_sub}, {L"sub"}, false},
  };
  // Lives outside the loop because the ids have to differ between the data objects of all rows.
  std::set<std::wstring> ids;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    NSEKit::CNSEItemList selection;
    for (const NSEKit::ItemRef& item : test.items) {
      selection.Add(item);
    }
    const Com::ComRef<Com::IDataObject> object = m_docs->CreateDataObject(selection);
    std::wstring text;
    ASSERT_TRUE(Com::GetFormatText(object.Get(), Com::RegisterClipboardFormatW(Explorer::kEntriesFormatName), &text));
    // The shell path of the folder, its filespace and its path come first, then the names, with a
    // bar after the last one too. Two files give "...|fs-1|/docs/|a.txt|b.txt|".
    std::wstring expected = m_docs->GetFullPath(kShellPathName) + L"|fs-1|/docs/|";
    for (const std::wstring& name : test.names) {
      expected += name + L"|";
    }
    EXPECT_EQ(text, expected);
    std::wstring id;
    ASSERT_TRUE(Com::GetFormatText(object.Get(), Com::RegisterClipboardFormatW(Explorer::kDragIdFormatName), &id));
    // The test for emptiness is needed: a search for a non-digit finds nothing in an empty string
    // and would let it pass.
    EXPECT_TRUE(!id.empty() && id.find_first_not_of(L"0123456789") == std::wstring::npos) << Platform::EncodeUtf8(id);
    EXPECT_TRUE(ids.insert(id).second) << "each data object gets an id of its own";
    std::vector<std::wstring> paths;
    EXPECT_EQ(Com::GetDropFiles(object.Get(), &paths), test.localPath);
    if (test.localPath) {
      // The path is offered although nothing has been put into the mirror yet. Its file is fetched
      // later, when the drag ends in a drop.
      EXPECT_EQ(paths, std::vector<std::wstring>{Local(m_mirror.path() / "a.txt")});
    }
    std::vector<Com::FileDescriptor> files;
    // Folders are offered here as well as files, as a descriptor with a name.
    ASSERT_TRUE(Com::GetVirtualFiles(object.Get(), &files));
    ASSERT_EQ(files.size(), test.names.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].name, test.names[i]);
    }
    // The fallback 0 differs from the copy effect, so an object that carries no preferred effect
    // at all would fail here.
    EXPECT_EQ(Com::GetDropEffect(object.Get(), Com::CFSTR_PREFERREDDROPEFFECT, 0), Com::DROPEFFECT_COPY);
  }
  // Nothing selected: nothing offered.
  const Com::ComRef<Com::IDataObject> empty = m_docs->CreateDataObject(NSEKit::CNSEItemList());
  EXPECT_FALSE(Com::OffersFormat(empty.Get(), Com::RegisterClipboardFormatW(Explorer::kEntriesFormatName)));
}

// ---- the effect of a drag ----

TEST_F(FolderTransfersTest, TheKeysDecideTheEffectOverWhatTheDataProposes) {
  const Com::ComRef<Com::DataObject> localFiles = Com::DataObject::Create();
  // The path need not exist, since this test leaves each target without dropping.
  ASSERT_EQ(Com::SetDropFiles(localFiles.Get(), {L"/tmp/x.txt"}), Com::S_OK);
  const Com::ComRef<Com::IDataObject> entries = DataOf({m_a});
  struct Case {
    const char* name;
    Com::IDataObject* object;
    NSEKit::CNSEFolder* target;
    Com::DWORD keys;
    Com::DWORD effect;
  };
  const Com::DWORD shift = Com::MK_SHIFT, ctrl = Com::MK_CONTROL;
  // Without keys the data decides: move within a filespace, copy into another one and copy for
  // local files. Shift turns this into a move and Ctrl into a copy, and with both held Ctrl wins.
  const std::vector<Case> cases{
      {"entries in their filespace", entries.Get(), m_other.Get(), 0, Com::DROPEFFECT_MOVE},
      {"... with Shift", entries.Get(), m_other.Get(), shift, Com::DROPEFFECT_MOVE},
      {"... with Ctrl", entries.Get(), m_other.Get(), ctrl, Com::DROPEFFECT_COPY},
      {"... with both", entries.Get(), m_other.Get(), shift | ctrl, Com::DROPEFFECT_COPY},
      {"entries into another filespace", entries.Get(), m_inbox.Get(), 0, Com::DROPEFFECT_COPY},
      {"... with Shift", entries.Get(), m_inbox.Get(), shift, Com::DROPEFFECT_MOVE},
      {"... with both", entries.Get(), m_inbox.Get(), shift | ctrl, Com::DROPEFFECT_COPY},
      {"local files", localFiles.Get(), m_other.Get(), 0, Com::DROPEFFECT_COPY},
      {"... with Shift", localFiles.Get(), m_other.Get(), shift, Com::DROPEFFECT_MOVE},
      {"... with Ctrl", localFiles.Get(), m_other.Get(), ctrl, Com::DROPEFFECT_COPY},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name) + " keys " + std::to_string(test.keys));
    const Com::ComRef<Com::IDropTarget> target = TargetOf(*test.target);
    Com::DWORD effect = kEither;
    ASSERT_EQ(target->DragEnter(test.object, test.keys | Com::MK_LBUTTON, {10, 10}, &effect), Com::S_OK);
    EXPECT_EQ(effect, test.effect);
    // Set back because DragEnter has overwritten it. DragOver has to reach the same effect from
    // the keys by itself.
    effect = kEither;
    ASSERT_EQ(target->DragOver(test.keys | Com::MK_LBUTTON, {12, 12}, &effect), Com::S_OK);
    EXPECT_EQ(effect, test.effect);
    target->DragLeave();
  }
  // Data that no format takes is refused.
  const Com::ComRef<Com::DataObject> nothing = Com::DataObject::Create();
  Com::DWORD effect = kEither;
  // A refusal is still a successful call; it is the effect that says no. Testing the result code
  // alone would miss it.
  ASSERT_EQ(TargetOf(*m_other.Get())->DragEnter(nothing.Get(), Com::MK_LBUTTON, {10, 10}, &effect), Com::S_OK);
  EXPECT_EQ(effect, Com::DROPEFFECT_NONE);
}

TEST_F(FolderTransfersTest, AFolderUnderADragOfTheTreeKnowsItUntilTheDragLeaves) {
  const Com::ComRef<Com::IDataObject> object = DataOf({m_a});
  std::wstring id;
  ASSERT_TRUE(Com::GetFormatText(object.Get(), Com::RegisterClipboardFormatW(Explorer::kDragIdFormatName), &id));
  CHVXClientManager& client = *CHVXClientManager::Instance();
  const Com::ComRef<Com::IDropTarget> target = TargetOf(*m_other.Get());
  // Creating the data object is not enough to make its id known. It is DragEnter that registers
  // it.
  EXPECT_FALSE(client.DragIds().Contains(id));
  Com::DWORD effect = kEither;
  ASSERT_EQ(target->DragEnter(object.Get(), Com::MK_LBUTTON, {10, 10}, &effect), Com::S_OK);
  EXPECT_TRUE(client.DragIds().Contains(id));
  target->DragLeave();
  // Leaving takes the id out again, so the set holds it just while the drag is over the folder.
  EXPECT_FALSE(client.DragIds().Contains(id));
}

// ---- the right button, and paste ----

TEST_F(FolderTransfersTest, TheRightButtonsMenuCopiesMovesOrDropsNothing) {
  struct Case {
    const char* answer;
    Com::DWORD effect;
    // Compared with the request that was sent. Without a value the test also demands that no
    // request went out.
    std::optional<int> operation;  // of the CopyMove sent; none: nothing sent
  };
  const std::vector<Case> cases{
      {"Copy here", Com::DROPEFFECT_COPY, TCopyMoveData::Copy},
      {"Move here", Com::DROPEFFECT_MOVE, TCopyMoveData::Move},
      {"Cancel", Com::DROPEFFECT_NONE, std::nullopt},
      {"none", Com::DROPEFFECT_NONE, std::nullopt},  // the menu dismissed
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.answer);
    // The requests of the previous answer would otherwise be counted again, and the size check
    // below would fail.
    m_manager.ClearJournal();
    Answers({test.answer});
    const Com::ComRef<Com::IDataObject> object = DataOf({m_b});
    // The right button replaces the rule of the keys with a menu. The target is in another
    // filespace, where a drag with the left button would copy, so "Move here" shows that the
    // answer decides.
    EXPECT_EQ(Drag(object.Get(), *TargetOf(*m_inbox.Get()).Get(), Com::MK_RBUTTON), test.effect);
    EXPECT_NE(m_shown->str().find("Copy here\n"), std::string::npos) << m_shown->str();
    EXPECT_NE(m_shown->str().find("Move here\n"), std::string::npos);
    EXPECT_NE(m_shown->str().find("Cancel\n"), std::string::npos);
    const auto sent = Received<CHVXReqCopyMove>();
    ASSERT_EQ(sent.size(), test.operation ? 1u : 0u);
    if (test.operation) {
      EXPECT_EQ(sent[0]->m_data.m_operation, *test.operation);
      EXPECT_EQ(sent[0]->m_data.m_targetFolderPath, L"/inbox/");
    }
    // Holds for "Move here" too: the move is one request to the manager, and the source adds no
    // delete of its own.
    EXPECT_TRUE(Received<DelRequest>().empty());
  }
}

TEST_F(FolderTransfersTest, APasteAsksNoMenuAndEmptiesTheClipboardOnceDone) {
  ASSERT_TRUE(m_docs->PutOnClipboard(Selection({m_a}), Com::DROPEFFECT_COPY));
  Answers({"Move here"});  // would be taken by a menu; none may show
  // The right button is passed on purpose: in a drop it would bring up the menu, in a paste it
  // must not. The effect comes from the data object, which was put on the clipboard as a copy.
  ASSERT_TRUE(m_other->Paste(kWindow, Com::MK_RBUTTON));
  EXPECT_EQ(m_shown->str().find("[menu]"), std::string::npos) << m_shown->str();
  auto sent = Received<CHVXReqCopyMove>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->m_data.m_operation, TCopyMoveData::Copy);
  EXPECT_TRUE(ClipboardHasDataObject()) << "the kit's own paste leaves the clipboard alone";

  // The folder's paste verb empties it after the paste.
  ASSERT_TRUE(m_other->InvokeVerb(L"paste", NSEKit::CNSEItemList(), kWindow));
  // The journal has not been cleared, so this counts both pastes.
  EXPECT_EQ(Received<CHVXReqCopyMove>().size(), 2u);
  EXPECT_FALSE(ClipboardHasDataObject());
}

// ---- moves and what the source deletes ----

// The manager moves entries inside the service with its own job: the source deleting them as well would
// race that job and lose them.
TEST_F(FolderTransfersTest, AMoveInsideTheTreeIsTheManagersAndTheSourceDeletesNothing) {
  struct Case {
    const char* name;
    // Points at the fixture's member, so the table shares the folder and does not take another
    // reference to it.
    Com::ComRef<ChvxnsextFolder>* target;
    bool paste;
    const wchar_t* filespace;
    const wchar_t* folder;
  };
  const std::vector<Case> cases{
      {"dragged within the filespace", &m_other, false, L"fs-1", L"/other/"},
      {"cut and pasted into another filespace", &m_inbox, true, L"fs-2", L"/inbox/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_manager.ClearJournal();
    // The move of the previous row has taken both files out of the folder, so they are put back.
    // For the first row this changes nothing.
    m_service.Add(L"fs-1", L"/docs/a.txt");
    m_service.Add(L"fs-1", L"/docs/b.txt");
    const Com::ComRef<Com::IDataObject> object = DataOf({m_a, m_b});
    if (test.paste) {
      // A cut is a data object whose preferred effect is a move. The object proposes a copy when
      // it is created, so the value is replaced before it goes on the clipboard.
      ASSERT_EQ(Com::SetDropEffect(object.Get(), Com::CFSTR_PREFERREDDROPEFFECT, Com::DROPEFFECT_MOVE), Com::S_OK);
      ASSERT_EQ(Com::OleSetClipboard(object.Get()), Com::S_OK);
      ASSERT_TRUE((*test.target)->InvokeVerb(L"paste", NSEKit::CNSEItemList(), kWindow));
    } else {
      EXPECT_EQ(Drag(object.Get(), *TargetOf(*test.target->Get()).Get(), Com::MK_LBUTTON), Com::DROPEFFECT_MOVE);
    }
    const auto sent = Received<CHVXReqCopyMove>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->m_data.m_operation, TCopyMoveData::Move);
    EXPECT_TRUE(Received<DelRequest>().empty());
    // The target reports a move to the drag loop but writes "none" into the data object, and so
    // tells the source to delete nothing. The fallback 99 is no effect, so a value that was never
    // written is not mistaken for "none".
    EXPECT_EQ(Com::GetDropEffect(object.Get(), Com::CFSTR_PERFORMEDDROPEFFECT, 99), Com::DROPEFFECT_NONE)
        << "an optimized move";
    // Run only now, after the source has had its chance to react. Had it deleted the files, the
    // job would find nothing to move and the checks below would fail.
    m_service.RunJobs();
    for (const wchar_t* name : {L"a.txt", L"b.txt"}) {
      EXPECT_TRUE(m_service.Has(test.filespace, std::wstring(test.folder) + name)) << Platform::EncodeUtf8(name);
      EXPECT_FALSE(m_service.Has(L"fs-1", std::wstring(L"/docs/") + name));
    }
  }
}

// A program outside the tree that moves our items got each file's content whole; a folder reached it as
// a name without what it holds, so a move of one is carried out as a copy.
TEST_F(FolderTransfersTest, AMoveOutOfTheTreeDeletesTheFilesButNeverAFolder) {
  const TestSupport::TempFolder desktop;
  const Com::ComRef<Com::IDataObject> object = DataOf({m_a, m_sub});
  std::ostringstream written;
  Com::ComRef<Com::IDropTarget> target(new Host::LocalDropTarget(Local(desktop.path()), written));
  // Shift asks for the move; without it the same target copies. Here the effect is reported as a
  // full move, which is what makes the source delete.
  EXPECT_EQ(Drag(object.Get(), *target.Get(), Com::MK_LBUTTON | Com::MK_SHIFT), Com::DROPEFFECT_MOVE);
  EXPECT_EQ(FileBytes(desktop.path() / "a.txt"), Content(L"/docs/a.txt")) << written.str();
  // The folder arrives as a bare directory under its name, so deleting its source would lose
  // whatever it holds.
  EXPECT_TRUE(fs::is_directory(desktop.path() / "sub"));
  const auto deleted = Received<DelRequest>();
  // One request that names the file alone. The folder was part of the same selection and is left
  // out of it.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]->m_paths, std::vector<std::wstring>{L"/docs/a.txt"});
  EXPECT_FALSE(m_service.Has(L"fs-1", L"/docs/a.txt"));
  EXPECT_TRUE(m_service.Has(L"fs-1", L"/docs/sub/"));
  EXPECT_TRUE(m_desktop->desktop->errorBoxes.empty());
}

TEST_F(FolderTransfersTest, AMovedFileNoLongerOnTheServiceIsNotDeletedAgain) {
  // The service alone forgets the file. Its stream is still answered, so the drop succeeds and the
  // source gets as far as wanting to delete.
  m_service.Remove(L"fs-1", L"/docs/b.txt");  // someone else deleted it meanwhile
  const TestSupport::TempFolder desktop;
  std::ostringstream written;
  Com::ComRef<Com::IDropTarget> target(new Host::LocalDropTarget(Local(desktop.path()), written));
  EXPECT_EQ(Drag(DataOf({m_b}).Get(), *target.Get(), Com::MK_LBUTTON | Com::MK_SHIFT), Com::DROPEFFECT_MOVE);
  // The source asks whether the path still exists, is told no, and therefore sends no delete.
  EXPECT_EQ(Received<CHVXReqCheckPathExistence>().size(), 1u);
  EXPECT_TRUE(Received<DelRequest>().empty());
}

// ---- dragging out ----

TEST_F(FolderTransfersTest, FilesDraggedOutArriveThroughTheirStreamsAndOneIsFetchedFirst) {
  // The manager fetches the file into the mirror, where the offered local path names it.
  m_manager.On<MirrorRequest>([this](const CHVXRequestBase& request) {
    const std::wstring path = dynamic_cast<const MirrorRequest&>(request).m_path;
    // The file is written and closed before the reply is made, so whoever gets the path can open
    // it at once.
    std::ofstream(m_mirror.path() / "a.txt", std::ios::binary) << Content(path);
    return Reply::Answer(std::make_shared<CHVXResPath<PipeTag::MirrorFile>>(Local(m_mirror.path() / "a.txt")));
  });
  struct Case {
    const char* name;
    std::vector<NSEKit::ItemRef> items;
    // The transfers in order. A single file has to be in the mirror before it is read, because its
    // data object also offers a local path; several files offer none and are simply streamed.
    std::vector<std::wstring> journal;
  };
  const std::vector<Case> cases{
      {"one file", {m_a}, {L"mirror", L"stream /docs/a.txt"}},
      {"two files", {m_a, m_b}, {L"stream /docs/a.txt", L"stream /docs/b.txt"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_manager.ClearJournal();
    // Removes the copy left by an earlier row, so that the check at the end sees a file fetched in
    // this one.
    fs::remove(m_mirror.path() / "a.txt");
    Answers({"wait"});
    const TestSupport::TempFolder desktop;
    NSEKit::CNSEItemList selection;
    for (const NSEKit::ItemRef& item : test.items) {
      selection.Add(item);
    }
    const Com::ComRef<Com::IDataObject> object = m_docs->CreateDataObject(selection);
    std::ostringstream written;
    Com::ComRef<Com::IDropTarget> target(new Host::LocalDropTarget(Local(desktop.path()), written));
    EXPECT_EQ(Drag(object.Get(), *target.Get(), Com::MK_LBUTTON), Com::DROPEFFECT_COPY);
    // Checked for order and for number: a file that was streamed twice, or a mirror request for
    // two files, would fail here.
    EXPECT_EQ(Journal(), test.journal);
    for (const NSEKit::ItemRef& item : test.items) {
      const std::wstring name = item->GetDisplayName();
      // Compared with the content of its own path, so two streams delivered under each other's
      // names would be noticed.
      EXPECT_EQ(FileBytes(desktop.path() / Platform::EncodeUtf8(name)), Content(L"/docs/" + name)) << written.str();
    }
    if (test.items.size() == 1) {
      EXPECT_EQ(FileBytes(m_mirror.path() / "a.txt"), Content(L"/docs/a.txt")) << "the offered local path exists";
    }
  }
  // Onto a folder of the tree: the service copies the entry, nothing is fetched.
  m_manager.ClearJournal();
  // The same data object offers streams here too, but the folder prefers the entries and sends a
  // single copy request.
  EXPECT_EQ(Drag(DataOf({m_a}).Get(), *TargetOf(*m_inbox.Get()).Get(), Com::MK_LBUTTON), Com::DROPEFFECT_COPY);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(Received<CHVXReqCopyMove>().size(), 1u);
}

// ---- dropping in ----

TEST_F(FolderTransfersTest, LocalAndVirtualFilesDroppedInAreUploaded) {
  const TestSupport::TempFolder local;
  std::ofstream(local.path() / "x.txt") << "x";
  const Com::ComRef<Com::DataObject> localFiles = Com::DataObject::Create();
  ASSERT_EQ(Com::SetDropFiles(localFiles.Get(), {Local(local.path() / "x.txt")}), Com::S_OK);
  // A terminal's put waits for the upload's end.
  const Com::ComRef<Com::DataObject> waitingFiles = Com::DataObject::Create();
  ASSERT_EQ(Com::SetDropFiles(waitingFiles.Get(), {Local(local.path() / "x.txt")}), Com::S_OK);
  // The mark that makes a source wait travels in the data object like an effect value, and it is
  // the one difference from the plain local files above.
  ASSERT_EQ(Com::SetDropEffect(waitingFiles.Get(), Com::CFSTR_HVXWAITFORTRANSFER, 1), Com::S_OK);
  const Com::ComRef<Com::DataObject> virtualFiles = Com::DataObject::Create();
  Com::FileDescriptor descriptor;
  // A name that tries to climb out of its folder. The target keeps the last part alone, so the
  // file is expected directly in the staging folder as "v.txt".
  descriptor.name = L"../../v.txt";
  ASSERT_TRUE(NSEKit::AddVirtualFiles(*virtualFiles.Get(), {{descriptor, [](Com::IStream** stream) {
                                                               *stream = Com::CreateMemoryStream({'v'});
                                                               return Com::S_OK;
                                                             }}}));
  struct Case {
    const char* name;
    Com::IDataObject* object;
    Com::DWORD keys;
    bool move;
    bool staged;
    bool waits;
  };
  // Virtual files are uploaded as a move although no key was pressed: what gets moved is the
  // staged copy. Towards the source the drop remains a copy.
  const std::vector<Case> cases{
      {"local files copied", localFiles.Get(), 0, false, false, false},
      {"local files moved", localFiles.Get(), Com::MK_SHIFT, true, false, false},
      {"local files of a source that waits", waitingFiles.Get(), 0, false, false, true},
      {"virtual files", virtualFiles.Get(), 0, true, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    m_manager.ClearJournal();
    const Com::DWORD effect = Drag(test.object, *TargetOf(*m_other.Get()).Get(), test.keys | Com::MK_LBUTTON);
    const auto sent = Received<CHVXReqUploadFiles>();
    ASSERT_EQ(sent.size(), 1u);
    const TUploadData& data = sent[0]->m_data;
    EXPECT_EQ(data.m_ownerWindow, 0x7001);
    EXPECT_EQ(data.m_filespaceId, L"fs-1");
    EXPECT_EQ(data.m_folderPath, L"/other/");
    EXPECT_EQ(data.m_location, m_other->GetFullPath(kShellPathName));
    EXPECT_EQ(data.m_move, test.move);
    // The field is set just for the source that waits, whatever its name suggests.
    EXPECT_EQ(data.m_newFile, test.waits);
    ASSERT_EQ(data.m_files.size(), 1u);
    if (test.staged) {
      EXPECT_FALSE(data.m_stagingFolder.empty());
      EXPECT_EQ(data.m_files[0], data.m_stagingFolder + L"/v.txt");
      EXPECT_EQ(effect, Com::DROPEFFECT_COPY);
      // The fake manager runs no upload, so the staging folder would stay behind on disk.
      fs::remove_all(Platform::FileNameToBytes(data.m_stagingFolder));  // the manager's job would
    } else {
      EXPECT_TRUE(data.m_stagingFolder.empty());
      EXPECT_EQ(data.m_files[0], Local(local.path() / "x.txt"));
      // A move of local files is the manager's own: the source must not remove what it still uploads.
      EXPECT_EQ(effect, test.move ? Com::DROPEFFECT_MOVE : Com::DROPEFFECT_COPY);
      // A real copy reports itself as such. A move reports "none", because the files are still to
      // be read when the drop returns.
      EXPECT_EQ(Com::GetDropEffect(test.object, Com::CFSTR_PERFORMEDDROPEFFECT, 99),
                test.move ? Com::DROPEFFECT_NONE : Com::DROPEFFECT_COPY);
    }
  }
}

TEST_F(FolderTransfersTest, ADropWithoutALoggedInMemberDoesNothing) {
  // Has to come before the drag: the target then refuses from DragEnter on, or drops without
  // effect, and either way the helper returns "none".
  LogIn(false);
  const Com::ComRef<Com::DataObject> localFiles = Com::DataObject::Create();
  ASSERT_EQ(Com::SetDropFiles(localFiles.Get(), {L"/tmp/x.txt"}), Com::S_OK);
  EXPECT_EQ(Drag(localFiles.Get(), *TargetOf(*m_other.Get()).Get(), Com::MK_LBUTTON | Com::MK_SHIFT),
            Com::DROPEFFECT_NONE);
  EXPECT_TRUE(Received<CHVXReqUploadFiles>().empty());
  // 99 is the fallback passed in, so getting it back means that the performed effect was not
  // written at all.
  EXPECT_EQ(Com::GetDropEffect(localFiles.Get(), Com::CFSTR_PERFORMEDDROPEFFECT, 99), 99u)
      << "the source was told nothing, so it removes nothing";
  EXPECT_TRUE(m_desktop->desktop->errorBoxes.empty());
}

TEST_F(FolderTransfersTest, EntriesCopiedIntoTheirOwnFolderGetTheFirstFreeCopyName) {
  // Takes the first candidate for "a.txt" and leaves the one for "b.txt" free, so one drop shows
  // both outcomes.
  m_service.Add(L"fs-1", L"/docs/a - copy.txt");
  // Ctrl is needed because a drag within one filespace proposes a move, and a move would need no
  // new names.
  EXPECT_EQ(Drag(DataOf({m_a, m_b}).Get(), *TargetOf(*m_docs.Get()).Get(), Com::MK_LBUTTON | Com::MK_CONTROL),
            Com::DROPEFFECT_COPY);
  const auto sent = Received<CHVXReqCopyMove>();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]->m_data.m_entries.size(), 2u);
  // "a - copy.txt" is taken, so the number comes in, and it starts at 2. For the second entry the
  // plain form is free.
  EXPECT_EQ(sent[0]->m_data.m_entries[0].m_newName, L"a - copy (2).txt");
  EXPECT_EQ(sent[0]->m_data.m_entries[1].m_newName, L"b - copy.txt");
  EXPECT_EQ(sent[0]->m_data.m_operation, TCopyMoveData::Copy);
}

// Names are compared exactly, as the service's listing spells them.
TEST(UniqueCopyNameTest, TheFirstCopyNameNoEntryCarries) {
  struct Case {
    std::vector<std::wstring> taken;
    std::wstring name;
    std::wstring expected;
  };
  // The suffix goes before the last extension, so "archive.tar.gz" becomes "archive.tar -
  // copy.gz". A dot at the very start opens no extension, which is why ".profile" gets the suffix
  // at its end. Numbers are tried upwards until a name is free.
  const std::vector<Case> cases{
      {{}, L"Report.txt", L"Report - copy.txt"},
      {{L"report - COPY.txt"}, L"Report.txt", L"Report - copy.txt"},
      {{L"Report - copy.txt", L"Report - copy (2).txt"}, L"Report.txt", L"Report - copy (3).txt"},
      {{}, L"archive.tar.gz", L"archive.tar - copy.gz"},
      {{}, L".profile", L".profile - copy"},
      {{L"notes - copy"}, L"notes", L"notes - copy (2)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Platform::EncodeUtf8(test.name));
    std::vector<DirEntry> listing;
    // The listing holds the taken names and not the original, so the result depends on collisions
    // of the copy names alone.
    for (const std::wstring& name : test.taken) listing.push_back(Entry(name));
    EXPECT_EQ(MakeUniqueCopyName(listing, test.name), test.expected);
  }
}

}  // namespace
}  // namespace ExplorerTest
