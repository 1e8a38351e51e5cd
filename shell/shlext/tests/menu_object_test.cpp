// The folder menu's object and the overlay identifiers as a shell calls them, in this process: the
// selection it accepts, the help texts per request type, the commands it refuses, the popup's image, and
// the icons the identifiers name.

#include <gtest/gtest.h>

#include <cstring>

#include "ipc/Edition.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/tests/TestSupport.h"
#include "platform/TextCodec.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/testing/FakeManager.h"
#include "shell/shlext/OverlayIdentifiers.h"
#include "shell/shlext/PlusShlExt.h"
#include "shell/shlext/ShellExtClientManager.h"
#include "shell/shlext/ShlextModule.h"

namespace ShlextTest {
namespace {

using ShellTesting::FakeManager;
using Shlext::CHVXPlusShlExt;

// A failure here is only recorded with EXPECT, since ASSERT needs a function returning void.
// Callers pass Get() of the temporary result, whose reference lives until the end of the full
// expression, so through the whole Initialize call.
Com::ComRef<Com::DataObject> Selection(const std::vector<std::wstring>& paths) {
  Com::ComRef<Com::DataObject> selection = Com::DataObject::Create();
  EXPECT_EQ(Com::SetDropFiles(selection.Get(), paths), Com::S_OK);
  return selection;
}

// AnswerMenu has to come before a Query that expects items, because building the menu asks the
// manager. The menu objects reach it through the process's one client, while the fake manager and
// the menu model are new for each test.
class ShlextMenuObjectTest : public ::testing::Test {
 protected:
  // A menu object initialized with `folder`, asked for its items with ids from 10 on; returns the count.
  Com::HRESULT Query(CHVXPlusShlExt& menu, const std::wstring& folder, Com::UINT flags = Com::CMF_NORMAL) {
    EXPECT_EQ(menu.Initialize(nullptr, Selection({folder}).Get(), nullptr), Com::S_OK);
    // Ids start at 10, but GetCommandString and InvokeCommand take offsets from that first id:
    // offset 0 is the item with id 10, offset 1 the one with id 11.
    return menu.QueryContextMenu(&m_menu, 0, 10, 0x7FFF, flags);
  }
  void AnswerMenu(CHVXResCanSync canSync, CHVXResIsPathInMirror state, bool server = false) {
    m_manager.AnswerAlways<CHVXReqCanSync>(canSync);
    m_manager.AnswerAlways<CHVXReqIsPathInMirror>(state);
    // This answer is given explicitly because the client takes a failed question to mean a
    // read-only organization.
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsCurrentOrganizationReadOnly>>(
        CHVXResBool<PipeTag::CheckIsCurrentOrganizationReadOnly>(false));
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::CheckIsQuillonApplication>>(
        CHVXResBool<PipeTag::CheckIsQuillonApplication>(server));
    // Started last, so that each answer is in place before the first question can arrive.
    m_manager.Start();
  }
  // The buffer is filled with 'x' and is one element longer than the size passed on, so the NUL
  // that ends the returned text has to come from GetCommandString. On failure the buffer is not
  // read and the result is empty.
  static std::string Ansi(CHVXPlusShlExt& menu, std::uintptr_t command, Com::UINT type, Com::HRESULT* hr,
                          Com::UINT size = 256) {
    std::vector<char> buffer(size + 1, 'x');
    *hr = menu.GetCommandString(command, type, nullptr, buffer.data(), size);
    return Com::Succeeded(*hr) ? std::string(buffer.data()) : std::string();
  }
  // As Ansi, but `size` counts wide characters, not bytes.
  static std::wstring Wide(CHVXPlusShlExt& menu, std::uintptr_t command, Com::UINT type, Com::HRESULT* hr,
                           Com::UINT size = 256) {
    std::vector<wchar_t> buffer(size + 1, L'x');
    *hr = menu.GetCommandString(command, type, nullptr, buffer.data(), size);
    return Com::Succeeded(*hr) ? std::wstring(buffer.data()) : std::wstring();
  }

  // One pipe root for the whole suite: the process's client, made by the first test, keeps a listener
  // thread that looks the root up again whenever it reconnects, so the root must not change under it.
  static void SetUpTestSuite() { s_pipes = new IpcTest::ScopedPipeRoot; }
  static void TearDownTestSuite() {
    // The order matters: the listener thread may look the pipe root up until WaitForEnd returns,
    // so the root is deleted only after that. The shared pointer keeps the client alive meanwhile.
    const std::shared_ptr<CHVXShellExtClientManager> client = CHVXShellExtClientManager::Instance();
    client->Stop();
    client->WaitForEnd();
    delete s_pipes;
    s_pipes = nullptr;
  }

  static inline IpcTest::ScopedPipeRoot* s_pipes = nullptr;
  // Members are made for each test after SetUpTestSuite has run, so the suite's pipe root is
  // already in place when the name is formed.
  FakeManager m_manager{GetManagerPipeName()};
  Com::MenuModel m_menu;
};

TEST_F(ShlextMenuObjectTest, AcceptsExactlyOneNamedItem) {
  Com::ComRef<CHVXPlusShlExt> menu(new CHVXPlusShlExt);
  EXPECT_EQ(menu->Initialize(nullptr, nullptr, nullptr), Com::E_INVALIDARG);
  EXPECT_EQ(menu->Initialize(nullptr, Com::DataObject::Create().Get(), nullptr), Com::E_INVALIDARG) << "no file list";
  EXPECT_EQ(menu->Initialize(nullptr, Selection({}).Get(), nullptr), Com::E_INVALIDARG);
  EXPECT_EQ(menu->Initialize(nullptr, Selection({L"/a", L"/b"}).Get(), nullptr), Com::E_INVALIDARG);
  // The same object accepts a selection after four refusals, so a failed Initialize must not leave
  // it unusable. No manager is started in this test.
  EXPECT_EQ(menu->Initialize(nullptr, Selection({L"/home/u/docs"}).Get(), nullptr), Com::S_OK);
}

TEST_F(ShlextMenuObjectTest, HelpTextsAnswerPerRequestType) {
  AnswerMenu({true, false, false, true}, {1, false, false});
  Com::ComRef<CHVXPlusShlExt> menu(new CHVXPlusShlExt);
  // Two items make offsets 0 and 1 valid; the table's offset 2 is the first one past the end.
  ASSERT_EQ(Query(*menu, L"/home/u/docs"), 2);
  struct Case {
    std::uintptr_t command;
    Com::UINT type;
    Com::HRESULT hr;
    std::string text;
  };
  const Case cases[] = {
      {0, Com::GCS_HELPTEXTA, Com::S_OK, "Syncronize folder to HVX filespace"},
      {0, Com::GCS_HELPTEXTW, Com::S_OK, "Syncronize folder to HVX filespace"},
      {1, Com::GCS_HELPTEXTA, Com::S_OK, "Sync only remote changes to the local folder"},
      // A Unicode verb or validation request gets the help text too; an ANSI one is refused.
      {1, Com::GCS_VERBW, Com::S_OK, "Sync only remote changes to the local folder"},
      {0, Com::GCS_VALIDATEW, Com::S_OK, "Syncronize folder to HVX filespace"},
      {1, Com::GCS_VERBA, Com::E_INVALIDARG, ""},
      {0, Com::GCS_VALIDATEA, Com::E_INVALIDARG, ""},
      {2, Com::GCS_HELPTEXTW, Com::E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    Com::HRESULT hr = Com::S_OK;
    // The GCS_UNICODE bit tells which character width the method writes, so it also picks the
    // buffer: GCS_HELPTEXTW has the bit, GCS_HELPTEXTA has not. Wide texts are turned into UTF-8
    // to compare both kinds with one expected string.
    const std::string text = (c.type & Com::GCS_UNICODE) != 0
                                 ? Platform::EncodeUtf8(Wide(*menu, c.command, c.type, &hr))
                                 : Ansi(*menu, c.command, c.type, &hr);
    EXPECT_EQ(hr, c.hr) << c.command << " type " << c.type;
    EXPECT_EQ(text, c.text) << c.command << " type " << c.type;
  }
  // A short buffer gets the text cut to its size, ended by a NUL.
  Com::HRESULT hr = Com::S_OK;
  // Size 5 leaves room for four characters and the NUL, hence "Sync". The wide call gives the same
  // because its size is in characters too.
  EXPECT_EQ(Ansi(*menu, 0, Com::GCS_HELPTEXTA, &hr, 5), "Sync");
  EXPECT_EQ(Wide(*menu, 0, Com::GCS_HELPTEXTW, &hr, 5), L"Sync");
}

TEST_F(ShlextMenuObjectTest, RefusesVerbTextsAndUnknownOffsetsAndTheDefaultOnlyMenu) {
  AnswerMenu({true, false, false, true}, {1, false, false});
  Com::ComRef<CHVXPlusShlExt> menu(new CHVXPlusShlExt);
  EXPECT_EQ(Query(*menu, L"/home/u/docs", Com::CMF_DEFAULTONLY), 0);
  EXPECT_EQ(Query(*menu, L"/home/u/docs", Com::CMF_VERBSONLY), 0);
  // The manager is running and would answer, so an empty journal shows that the flags are checked
  // before any question is sent.
  EXPECT_EQ(m_manager.Journal().size(), 0u) << "nothing asked for a default-only menu";
  EXPECT_EQ(m_menu.ItemCount(), 0u);

  Com::CMINVOKECOMMANDINFO command;
  command.verb = "open";
  EXPECT_EQ(menu->InvokeCommand(&command), Com::E_INVALIDARG);
  // The verb field holds either a text or a command offset packed into the pointer; both forms
  // must be told apart before the value is read as a string.
  command.verb = Com::CommandOffsetVerb(2);
  EXPECT_EQ(menu->InvokeCommand(&command), Com::E_INVALIDARG);
  EXPECT_EQ(menu->InvokeCommand(nullptr), Com::E_INVALIDARG);
}

TEST_F(ShlextMenuObjectTest, ThePopupsImageIsTheEditionsIconOverTheMenuColour) {
  for (bool server : {false, true}) {
    SCOPED_TRACE(server ? "server" : "desktop");
    // The second round needs other answers, so the manager is stopped before AnswerMenu starts it
    // again. The client lives on across both rounds, so the edition must be asked anew for the
    // server's icon to appear.
    m_manager.Stop();
    AnswerMenu({true, false, false, true}, {1, false, false}, server);
    // A model of its own for each round, so that item 0 is the popup just inserted.
    Com::MenuModel menuModel;
    Com::ComRef<CHVXPlusShlExt> menu(new CHVXPlusShlExt);
    ASSERT_EQ(menu->Initialize(nullptr, Selection({L"/home/u/docs"}).Get(), nullptr), Com::S_OK);
    ASSERT_EQ(menu->QueryContextMenu(&menuModel, 0, 1, 0x7FFF, Com::CMF_NORMAL), 2);
    const auto& image = menuModel.ItemAt(0)->uncheckedBitmap;
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, Com::kMenuBitmapSize);
    const Com::IconImage* icon = Shlext::ShlextModule().Resources().LoadIcon(
        server ? Shlext::kServerMenuIcon : Shlext::kMenuIcon, Com::kMenuBitmapSize);
    ASSERT_NE(icon, nullptr);
    // Row 8, column 8 in rows of 16 pixels: index 136.
    const std::size_t centre = 8 * 16 + 8;
    EXPECT_EQ(image->pixels[centre], icon->pixels[centre]) << "an opaque pixel of the icon";
    EXPECT_EQ(image->pixels[0], 0xFFF0F0F0u) << "the menu's colour where the icon is transparent";
  }
}

TEST(ShlextOverlayIconTest, EachIdentifierNamesItsIconGroupByTheGroupsPositionAndHasPriorityZero) {
  const Com::ResourceTable& resources = Shlext::ShlextModule().Resources();
  struct Case {
    int index;
    unsigned group;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {Shlext::CHVXPlusSynced::GetIconIndex(), Shlext::kSyncedIcon, {256, 48, 24, 16}},
      {Shlext::CHVXPlusSyncing::GetIconIndex(), Shlext::kSyncingIcon, {256, 48, 24, 16}},
      {Shlext::CHVXPlusError::GetIconIndex(), Shlext::kErrorIcon, {256, 48, 24, 16}},
      {Shlext::CHVXPlusWarning::GetIconIndex(), Shlext::kWarningIcon, {256, 48, 24, 16}},
      {Shlext::CHVXPlusCheckedOut::GetIconIndex(), Shlext::kCheckedOutIcon, {256, 48, 24, 16}},
      {Shlext::CHVXPlusRoot::GetIconIndex(), Shlext::kRootIcon, {128}},
  };
  for (const Case& c : cases) {
    // The index is handed out together with the library's path, so it must be the group's position
    // in the library: reordering the icon groups without changing GetIconIndex would draw the
    // wrong overlay.
    EXPECT_EQ(resources.IconIndex(c.group), c.index) << c.group;
    for (int size : c.sizes) {
      const Com::IconImage* image = resources.LoadIcon(c.group, size);
      ASSERT_NE(image, nullptr);
      // The width must match exactly; an image of a neighbouring size would fail here.
      EXPECT_EQ(image->width, size) << c.group;
    }
  }
  // The menu's two icons follow the six overlay groups, which hold positions 0 to 5.
  EXPECT_EQ(resources.IconIndex(Shlext::kServerMenuIcon), 6);
  EXPECT_EQ(resources.IconIndex(Shlext::kMenuIcon), 7);

  Com::ComRef<Shlext::CHVXPlusRoot> root(new Shlext::CHVXPlusRoot);
  // Starts at -1 so that a 0 can only come from the call.
  int priority = -1;
  EXPECT_EQ(root->GetPriority(&priority), Com::S_OK);
  EXPECT_EQ(priority, 0);
  // A buffer shorter than the library's path gets the start of it.
  wchar_t file[8];
  int index = -1;
  Com::DWORD flags = 0;
  EXPECT_EQ(root->GetOverlayInfo(file, 8, &index, &flags), Com::S_OK);
  // Eight characters hold seven of the path and the NUL.
  EXPECT_EQ(std::wstring(file), Com::ModuleFileName().substr(0, 7));
  EXPECT_EQ(index, 5);
  // Both flags are needed: one says that the file name is filled in, the other that the index is.
  EXPECT_EQ(flags, Com::ISIOI_ICONFILE | Com::ISIOI_ICONINDEX);
}

TEST(ShlextStringsTest, TheServerEditionNamesItsProductInTheMenusTitleOnly) {
  {
    // The inner block ends this override before the desktop one below begins.
    ScopedQuillonEditionForTest server(true);
    EXPECT_EQ(Shlext::ShlextModule().LoadString(Shlext::kMenuTitle), L"&HVX Quillon");
    EXPECT_EQ(Shlext::ShlextModule().LoadString(Shlext::kTwoWayItem), L"2 way &sync: with folder and HVX filespace...");
  }
  ScopedQuillonEditionForTest desktop(false);
  EXPECT_EQ(Shlext::ShlextModule().LoadString(Shlext::kMenuTitle), L"&HVX Dazozuvi");
}

}  // namespace
}  // namespace ShlextTest
