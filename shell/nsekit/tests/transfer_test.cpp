// Cut, copy and paste, drops and the data objects of the kit's folders, over the test namespace.

#include <sstream>

#include "shell/com/Clipboard.h"
#include "shell/com/ContextMenu.h"
#include "shell/com/DropSource.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/WindowRegistry.h"
#include "shell/nsekit/tests/KitFixture.h"

namespace NSEKitTest {
namespace {

// Takes the kit's folders through cut, copy, paste, drag and drop, and checks what became of the
// items. The helpers get a menu, a data object or a drop target from a folder through its COM
// interface; a test acts on these and then reads m_store, which holds the tree and also records
// the drops, the effects the source heard and the calls. Two sides meet in most tests: the target
// folder adds the items, and the source folder hears the effect and removes what was moved. The
// clipboard and the UI service outlive a test, so the destructor clears both.
class TransferTest : public KitFixture {
 protected:
  ~TransferTest() override {
    Com::OleSetClipboard(nullptr);
    Com::Site().InstallUi(nullptr);
  }

  std::vector<Com::ItemIdList> Ids(Com::IShellFolder& folder, const std::vector<std::wstring>& names) {
    std::vector<Com::ItemIdList> ids;
    for (const std::wstring& name : names) {
      ids.push_back(Id(folder, name));
    }
    return ids;
  }
  // Runs a verb the way a host would. Without names it asks for the menu of the folder's
  // background, which is where the tests paste; with names it asks for the menu of those items,
  // for cut and copy. If no menu can be had, that error is returned in place of the verb's own
  // result.
  Com::HRESULT Invoke(Com::IShellFolder& folder, const std::vector<std::wstring>& names, const std::wstring& verb) {
    Com::ComRef<Com::IFolderMenu> menu;
    const Com::HRESULT hr =
        names.empty() ? folder.CreateViewObject(nullptr, Com::IID_IFolderMenu, reinterpret_cast<void**>(menu.Put()))
                      : folder.GetUIObjectOf(nullptr, Ids(folder, names), Com::IID_IFolderMenu,
                                             reinterpret_cast<void**>(menu.Put()));
    if (Com::Failed(hr)) {
      return hr;
    }
    Com::FolderMenuCommand info;
    info.verb = verb;
    return menu->InvokeCommand(info);
  }
  Com::ComRef<Com::IDataObject> DataOf(Com::IShellFolder& folder, const std::vector<std::wstring>& names) {
    Com::ComRef<Com::IDataObject> object;
    // A gtest ASSERT works only in functions that return void, so a failure here is recorded and
    // the helper still returns.
    EXPECT_EQ(
        folder.GetUIObjectOf(nullptr, Ids(folder, names), Com::IID_IDataObject, reinterpret_cast<void**>(object.Put())),
        Com::S_OK);
    return object;
  }
  Com::ComRef<Com::IDropTarget> TargetOf(Com::IShellFolder& folder) {
    Com::ComRef<Com::IDropTarget> target;
    EXPECT_EQ(folder.CreateViewObject(nullptr, Com::IID_IDropTarget, reinterpret_cast<void**>(target.Put())),
              Com::S_OK);
    return target;
  }
  // Gives the names in the store's own order, which the tests compare as well. The folder has to
  // exist, because the result of Children is dereferenced directly.
  std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const Entry& entry : *m_store.Children(folder)) {
      names.push_back(entry.name);
    }
    return names;
  }
};

TEST_F(TransferTest, CopyPutsTheItemsOnTheClipboardAndPasteAddsThemWithThePastingFlag) {
  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  ASSERT_EQ(Invoke(Root(), {L"a.txt", L"B.txt"}, L"copy"), Com::S_OK);
  Com::ComRef<Com::IDataObject> onClipboard;
  ASSERT_EQ(Com::OleGetClipboard(onClipboard.Put()), Com::S_OK);
  // The last argument is what comes back when the format is missing; 0 differs from the copy
  // effect, so a missing format cannot pass.
  EXPECT_EQ(Com::GetDropEffect(onClipboard.Get(), Com::CFSTR_PREFERREDDROPEFFECT, 0), Com::DROPEFFECT_COPY);

  ASSERT_EQ(Invoke(*docs, {}, L"paste"), Com::S_OK);
  // The pasted items follow the three that were there, in the order in which they were copied.
  EXPECT_EQ(Names(L"docs"), (std::vector<std::wstring>{L"deep", L"c.md", L"throwing", L"a.txt", L"B.txt"}));
  ASSERT_EQ(m_store.drops.size(), 1u);
  EXPECT_TRUE(m_store.drops[0].pasting);
  EXPECT_EQ(m_store.drops[0].effect, Com::DROPEFFECT_COPY);
  EXPECT_FALSE(Kit(*docs).IsPasting());  // only while the paste runs
  // The source heard the copy, and keeps its items.
  EXPECT_EQ(m_store.performed, (std::vector<Com::DWORD>{Com::DROPEFFECT_COPY}));
  EXPECT_EQ(Com::GetDropEffect(onClipboard.Get(), Com::CFSTR_PASTESUCCEEDED, 0), Com::DROPEFFECT_COPY);
  EXPECT_TRUE(m_store.Exists(L"a.txt"));
}

TEST_F(TransferTest, ACutPastedIsRemovedByTheSourceUnlessTheTargetMovedItItself) {
  struct Case {
    bool targetMoves;
    Com::DWORD performed;  // what the source hears
  };
  // In the first round the target only adds the item, so the source hears a move and deletes its
  // own. In the second the target has already taken the item away, and the source hears no effect,
  // which keeps it from deleting again.
  for (const Case& c : {Case{false, Com::DROPEFFECT_MOVE}, Case{true, Com::DROPEFFECT_NONE}}) {
    m_store.Add(L"", L"moved.txt", false, 1);
    m_store.targetMoves = c.targetMoves;
    m_store.performed.clear();
    m_store.calls.clear();
    // An id is relative to the folder that made it, so the path to docs/deep joins the root's id
    // for docs with the id docs gives for deep.
    const Com::ComRef<Com::IShellFolder> deep = Bind(Id(Root(), L"docs") + Id(*Bind(Id(Root(), L"docs")), L"deep"));
    ASSERT_EQ(Invoke(Root(), {L"moved.txt"}, L"cut"), Com::S_OK);
    ASSERT_EQ(Invoke(*deep, {}, L"paste"), Com::S_OK);
    // The drops are not cleared between the rounds, so only the last one belongs to this paste.
    EXPECT_EQ(m_store.drops.back().effect, Com::DROPEFFECT_MOVE);
    EXPECT_EQ(m_store.performed, std::vector<Com::DWORD>{c.performed}) << c.targetMoves;
    // Either way the item lies in the target only: moved once, never deleted twice nor left behind.
    EXPECT_FALSE(m_store.Exists(L"moved.txt")) << c.targetMoves;
    EXPECT_TRUE(m_store.Exists(L"docs/deep/moved.txt")) << c.targetMoves;
    m_store.Remove(L"docs/deep", L"moved.txt");
  }
}

// The kit's data object is its drag's source: the drag drops once the buttons are up, and the folder hears
// it before the target reads anything; at the end it hears which of its items went.
TEST_F(TransferTest, TheDataObjectIsItsDragsSourceAndTellsTheFolderBeforeTheDrop) {
  const Com::ComRef<Com::IDataObject> object = DataOf(Root(), {L"a.txt", L"B.txt"});
  Com::ComRef<Com::IDropSource> source;
  ASSERT_EQ(object->QueryInterface(Com::IID_IDropSource, reinterpret_cast<void**>(source.Put())), Com::S_OK);
  m_store.calls.clear();
  // With the button still down the drag goes on; the next call passes the escape flag, which
  // cancels it. Neither of them may tell the folder anything.
  EXPECT_EQ(source->QueryContinueDrag(0, Com::MK_LBUTTON | Com::MK_SHIFT), Com::S_OK);
  EXPECT_EQ(source->QueryContinueDrag(1, 0), Com::DRAGDROP_S_CANCEL);
  EXPECT_TRUE(m_store.calls.empty());
  EXPECT_EQ(source->GiveFeedback(Com::DROPEFFECT_COPY), Com::DRAGDROP_S_USEDEFAULTCURSORS);
  EXPECT_TRUE(Com::SourceLetsDrop(object.Get(), Com::MK_LBUTTON));  // the user lets go
  EXPECT_EQ(m_store.calls, (std::vector<std::wstring>{L"sourcedrop /:"}));

  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  // Cleared so that the next comparison shows only what the drop itself causes: one call that
  // names both items, as both went.
  m_store.calls.clear();
  Com::DWORD effect = Com::DROPEFFECT_COPY;
  ASSERT_EQ(TargetOf(*docs)->Drop(object.Get(), Com::MK_LBUTTON, {1, 1}, &effect), Com::S_OK);
  EXPECT_EQ(m_store.calls, (std::vector<std::wstring>{L"dropdone /: a.txt B.txt"}));
  EXPECT_EQ(m_store.performed, (std::vector<Com::DWORD>{Com::DROPEFFECT_COPY}));
}

TEST_F(TransferTest, APasteWithTheRightButtonAsksNothing) {
  std::ostringstream printed;
  Com::Site().InstallUi(std::make_shared<Com::TerminalUi>(
      &printed, std::make_shared<Com::ScriptAnswers>(std::vector<std::string>{"Cancel"})));
  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  ASSERT_EQ(Invoke(Root(), {L"a.txt"}, L"copy"), Com::S_OK);
  // The scripted answer would cancel the paste if a menu came up. The file arrives and nothing is
  // printed, so the right button's menu belongs to drops and not to pastes.
  EXPECT_TRUE(Kit(*docs).Paste(nullptr, Com::MK_RBUTTON));
  EXPECT_TRUE(m_store.Exists(L"docs/a.txt"));
  EXPECT_EQ(printed.str(), "");
}

TEST_F(TransferTest, PasteWithNothingOnTheClipboardOrNothingTheFolderTakesFails) {
  // The clipboard is still empty here. The second attempt below finds an object on it, but one
  // with only text, which the folder does not take.
  EXPECT_EQ(Invoke(Root(), {}, L"paste"), Com::E_FAIL);
  const Com::ComRef<Com::DataObject> foreign = Com::DataObject::Create();
  Com::SetFormatText(foreign.Get(), Com::CF_UNICODETEXT, L"text");
  ASSERT_EQ(Com::OleSetClipboard(foreign.Get()), Com::S_OK);
  EXPECT_EQ(Invoke(Root(), {}, L"paste"), Com::E_FAIL);
  EXPECT_TRUE(m_store.drops.empty());
  // Getting the fallback 99 back shows that the failed paste wrote no performed effect into the
  // foreign object.
  EXPECT_EQ(Com::GetDropEffect(foreign.Get(), Com::CFSTR_PERFORMEDDROPEFFECT, 99), 99u);
}

TEST_F(TransferTest, ADropTargetAnswersTheFoldersEffectWithinWhatTheSourceAllows) {
  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  const Com::ComRef<Com::IDataObject> object = DataOf(Root(), {L"a.txt"});
  const Com::ComRef<Com::IDropTarget> target = TargetOf(*docs);
  struct Case {
    Com::DWORD keys;
    Com::DWORD allowed;
    Com::DWORD effect;
  };
  // Without keys the folder copies, Shift asks for a move, and Shift with Control is a copy again.
  // In the last case Shift asks for a move while the source allows only a copy: the answer is no
  // effect, not a fall back to the copy.
  const std::vector<Case> cases = {
      {Com::MK_LBUTTON, Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE, Com::DROPEFFECT_COPY},
      {Com::MK_LBUTTON | Com::MK_SHIFT, Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE, Com::DROPEFFECT_MOVE},
      {Com::MK_LBUTTON | Com::MK_SHIFT | Com::MK_CONTROL, Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE,
       Com::DROPEFFECT_COPY},
      {Com::MK_LBUTTON | Com::MK_SHIFT, Com::DROPEFFECT_COPY, Com::DROPEFFECT_NONE},
  };
  for (const Case& c : cases) {
    Com::DWORD effect = c.allowed;
    ASSERT_EQ(target->DragEnter(object.Get(), c.keys, {}, &effect), Com::S_OK);
    EXPECT_EQ(effect, c.effect) << c.keys;
    // The effect goes in as what the source allows and comes out as the answer, so it has to be
    // set again before each call.
    effect = c.allowed;
    ASSERT_EQ(target->DragOver(c.keys, {}, &effect), Com::S_OK);
    EXPECT_EQ(effect, c.effect) << c.keys;
    ASSERT_EQ(target->DragLeave(), Com::S_OK);
  }
  // Data the folder does not take shows no effect.
  const Com::ComRef<Com::DataObject> foreign = Com::DataObject::Create();
  Com::DWORD effect = Com::DROPEFFECT_COPY;
  ASSERT_EQ(target->DragEnter(foreign.Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK);
  EXPECT_EQ(effect, Com::DROPEFFECT_NONE);
  effect = Com::DROPEFFECT_COPY;
  // A drop of data the folder does not take is no error: the call succeeds and the effect alone
  // says that nothing was done.
  ASSERT_EQ(target->Drop(foreign.Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK);
  EXPECT_EQ(effect, Com::DROPEFFECT_NONE);
}

TEST_F(TransferTest, ADropRecordsWhatItDidAndTheRightButtonMenuChoosesIt) {
  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  struct Case {
    Com::DWORD keys;
    std::vector<std::string> answers;
    Com::DWORD effect;  // what the drop did, and what the source heard
  };
  const std::vector<Case> cases = {
      {Com::MK_LBUTTON, {}, Com::DROPEFFECT_COPY},
      {Com::MK_LBUTTON | Com::MK_SHIFT, {}, Com::DROPEFFECT_MOVE},
      {Com::MK_RBUTTON, {"Move here"}, Com::DROPEFFECT_MOVE},
      {Com::MK_RBUTTON, {"Copy here"}, Com::DROPEFFECT_COPY},
      {Com::MK_RBUTTON, {"Cancel"}, Com::DROPEFFECT_NONE},
  };
  // Each round starts with a fresh dragged.txt in the root. The left button rounds script no
  // answers, as the keys alone decide there; in the right button rounds the answer picks the menu
  // item.
  for (const Case& c : cases) {
    m_store.Add(L"", L"dragged.txt", false, 1);
    m_store.performed.clear();
    std::ostringstream printed;
    Com::Site().InstallUi(std::make_shared<Com::TerminalUi>(&printed, std::make_shared<Com::ScriptAnswers>(c.answers)));
    const Com::ComRef<Com::IDataObject> object = DataOf(Root(), {L"dragged.txt"});
    Com::DWORD effect = Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE;
    ASSERT_EQ(TargetOf(*docs)->Drop(object.Get(), c.keys, {}, &effect), Com::S_OK);
    EXPECT_EQ(effect, c.effect) << c.keys;
    EXPECT_EQ(m_store.Exists(L"docs/dragged.txt"), c.effect != Com::DROPEFFECT_NONE) << c.keys;
    EXPECT_EQ(m_store.Exists(L"dragged.txt"), c.effect != Com::DROPEFFECT_MOVE) << c.keys;
    // A cancelled drop reports nothing at all to the source, so the list stays empty and does not
    // hold a DROPEFFECT_NONE.
    EXPECT_EQ(m_store.performed,
              c.effect == Com::DROPEFFECT_NONE ? std::vector<Com::DWORD>{} : std::vector<Com::DWORD>{c.effect});
    // Where the file lies depends on the case: in both folders after a copy, in docs after a move,
    // in the root after a cancel. Removing it from both covers all three.
    m_store.Remove(L"docs", L"dragged.txt");
    m_store.Remove(L"", L"dragged.txt");
  }
}

TEST_F(TransferTest, VirtualFilesGiveTheirDescriptorsAndANewStreamForEachRequest) {
  const Com::ComRef<Com::IDataObject> object = DataOf(Root(), {L"a.txt", L"B.txt"});
  std::vector<Com::FileDescriptor> files;
  ASSERT_TRUE(Com::GetVirtualFiles(object.Get(), &files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, L"a.txt");
  EXPECT_EQ(files[1].name, L"B.txt");
  EXPECT_EQ(files[1].size, std::string("contents of B.txt").size());
  // The second round reads the same file again. Were the stream shared, it would already stand at
  // its end and give no bytes.
  for (int round = 0; round < 2; ++round) {
    Com::ComRef<Com::IStream> stream;
    ASSERT_EQ(Com::OpenVirtualFile(object.Get(), 1, stream.Put()), Com::S_OK);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Com::ReadWholeStream(stream.Get(), &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "contents of B.txt") << round;
  }
  Com::ComRef<Com::IStream> none;
  // With two files the valid indexes are 0 and 1, so 2 is the first one past the end; a negative
  // index is refused in the same way.
  EXPECT_EQ(Com::OpenVirtualFile(object.Get(), 2, none.Put()), Com::DV_E_LINDEX);
  EXPECT_EQ(Com::OpenVirtualFile(object.Get(), -1, none.Put()), Com::DV_E_LINDEX);
}

TEST_F(TransferTest, AVirtualFileWhoseNameCannotBePackedOffersNothing) {
  const Com::ComRef<Com::DataObject> object = Com::DataObject::Create();
  NSEKit::VirtualFile file;
  // A Windows file descriptor has room for 260 wide characters in its name, the closing null
  // included, so 300 cannot fit.
  file.descriptor.name = std::wstring(300, L'n');
  EXPECT_FALSE(NSEKit::AddVirtualFiles(*object.Get(), {file}));
  std::vector<Com::FileDescriptor> files;
  EXPECT_FALSE(Com::GetVirtualFiles(object.Get(), &files));
  // The failure is complete: the contents are not offered either, so a target never sees contents
  // without their descriptors.
  EXPECT_FALSE(Com::OffersFormat(object.Get(), Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS)));
}

TEST_F(TransferTest, AFolderKnowsWhileAViewOfItIsOpenInAFileDialog) {
  const Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  const std::shared_ptr<Com::HostWindow> explorer = Com::ProcessWindows().CreateWindow(Com::kExplorerWindowClass);
  const std::shared_ptr<Com::HostWindow> dialog = Com::ProcessWindows().CreateWindow(Com::kDialogWindowClass, L"Open");
  // The view goes into a child of the dialog, not into the dialog itself, so the folder has to
  // find the dialog from a window inside it.
  const std::shared_ptr<Com::HostWindow> inside = dialog->AddChild(L"SHELLDLL_DefView");
  Com::ComRef<Com::IShellView> plain;
  Com::ComRef<Com::IShellView> inDialog;
  ASSERT_EQ(docs->CreateViewObject(nullptr, Com::IID_IShellView, reinterpret_cast<void**>(plain.Put())), Com::S_OK);
  ASSERT_EQ(docs->CreateViewObject(nullptr, Com::IID_IShellView, reinterpret_cast<void**>(inDialog.Put())), Com::S_OK);
  ASSERT_EQ(plain->CreateViewWindow(explorer.get()), Com::S_OK);
  EXPECT_FALSE(Kit(*docs).IsInFileDialog());
  ASSERT_EQ(inDialog->CreateViewWindow(inside.get()), Com::S_OK);
  // One view in a dialog is enough, even while another view of the same folder is open in an
  // explorer window. The next check shows that the answer belongs to the folder, as the root has
  // no such view.
  EXPECT_TRUE(Kit(*docs).IsInFileDialog());
  EXPECT_FALSE(Kit(Root()).IsInFileDialog());
  inDialog->DestroyViewWindow();
  EXPECT_FALSE(Kit(*docs).IsInFileDialog());
  plain->DestroyViewWindow();
  // A pointer that is no window of the process is no dialog.
  int notAWindow = 0;
  ASSERT_EQ(inDialog->CreateViewWindow(&notAWindow), Com::S_OK);
  EXPECT_FALSE(Kit(*docs).IsInFileDialog());
  inDialog->DestroyViewWindow();
  // The windows were made in the process's own registry, so the test takes them out again, after
  // the views in them are closed.
  Com::ProcessWindows().DestroyWindow(*dialog);
  Com::ProcessWindows().DestroyWindow(*explorer);
}

}  // namespace
}  // namespace NSEKitTest
