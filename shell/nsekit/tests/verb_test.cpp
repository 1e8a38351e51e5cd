// The kit's context menus and the routing of their verbs, over the test namespace.

#include <sstream>

#include "shell/com/ContextMenu.h"
#include "shell/com/TerminalUi.h"
#include "shell/nsekit/tests/KitFixture.h"

namespace NSEKitTest {
namespace {

class VerbTest : public KitFixture {
 protected:
  // The installed UI service prints into m_printed, which belongs to this fixture, while the site
  // is reached globally through Com::Site(). The service is taken out here because a destructor's
  // body runs before the members are destroyed, so nothing can print into a dead stream.
  ~VerbTest() override { Com::Site().InstallUi(nullptr); }

  // The context menu of the children `names` of `folder` (its background without names).
  Com::ComRef<Com::IFolderMenu> Menu(Com::IShellFolder& folder, const std::vector<std::wstring>& names) {
    // Failures are reported with EXPECT_EQ since Google Test's ASSERT macros cannot be used in a
    // function that returns a value; the function goes on and returns what it has.
    Com::ComRef<Com::IFolderMenu> menu;
    if (names.empty()) {
      EXPECT_EQ(folder.CreateViewObject(nullptr, Com::IID_IFolderMenu, reinterpret_cast<void**>(menu.Put())),
                Com::S_OK);
      return menu;
    }
    std::vector<Com::ItemIdList> ids;
    for (const std::wstring& name : names) {
      ids.push_back(Id(folder, name));
    }
    EXPECT_EQ(folder.GetUIObjectOf(nullptr, ids, Com::IID_IFolderMenu, reinterpret_cast<void**>(menu.Put())),
              Com::S_OK);
    return menu;
  }
  static Com::HRESULT Invoke(Com::IFolderMenu& menu, const std::wstring& verb) {
    Com::FolderMenuCommand info;
    info.verb = verb;
    return menu.InvokeCommand(info);
  }
  // Answers the UI service's questions from `answers`, printing into m_printed.
  void Answer(std::vector<std::string> answers) {
    // Each call replaces the service and its script, so answers left over from an earlier case
    // cannot reach the next one; the printed text, by contrast, keeps accumulating.
    Com::Site().InstallUi(
        std::make_shared<Com::TerminalUi>(&m_printed, std::make_shared<Com::ScriptAnswers>(std::move(answers))));
  }

  std::ostringstream m_printed;
};

// The menu as lines: "TEXT VERB", "---", "> TEXT" with the submenu's lines indented; the default marked.
std::vector<std::string> Lines(Com::IFolderMenu& context, const Com::MenuModel& menu, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
    const Com::MenuModel::Item& item = *menu.ItemAt(i);
    if (item.separator) {
      lines.push_back(indent + "---");
    } else if (item.popup) {
      lines.push_back(indent + "> " + Platform::EncodeUtf8(item.text));
      for (const std::string& line : Lines(context, *item.popup, indent + "  ")) {
        lines.push_back(line);
      }
    } else {
      std::wstring verb;
      EXPECT_EQ(context.GetCommandString(item.command - 100, Com::GCS_VERBW, &verb), Com::S_OK);
      lines.push_back(indent + Platform::EncodeUtf8(item.text) + " " + Platform::EncodeUtf8(verb) +
                      (item.isDefault ? " (default)" : ""));
    }
  }
  return lines;
}

TEST_F(VerbTest, TheFolderBuildsTheMenusOfItemsAndOfItsBackground) {
  struct Case {
    std::vector<std::wstring> names;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{L"a.txt"},
       {"&Open open (default)", "---", "&Rename rename", "&Copy copy", "C&ut cut", "&Delete delete", "&Tag tag"}},
      {{L"docs", L"a.txt"}, {"&Rename rename", "&Copy copy", "C&ut cut", "&Delete delete", "&Tag tag"}},
      {{}, {"Paste paste", "---", "> &New", "  &Folder addfolder"}},
  };
  for (const Case& c : cases) {
    const Com::ComRef<Com::IFolderMenu> context = Menu(Root(), c.names);
    std::unique_ptr<Com::MenuModel> menu(Com::CreatePopupMenu());
    const Com::HRESULT hr = context->QueryContextMenu(menu.get(), 0, 100, 200, Com::CMF_NORMAL);
    EXPECT_EQ(Lines(*context, *menu), c.lines) << c.names.size();
    // The ids used: one per command item.
    const std::size_t commands = c.names.empty() ? 2 : c.lines.size() - (c.names.size() == 1 ? 1 : 0);
    EXPECT_EQ(hr, Com::CommandCount(static_cast<Com::UINT>(commands)));
  }
}

TEST_F(VerbTest, ItemsAreInsertedWhereTheShellAsksAndNoneTakesAnIdPastTheLast) {
  const Com::ComRef<Com::IFolderMenu> context = Menu(Root(), {L"a.txt"});
  Com::MenuModel menu;
  Com::AppendMenuW(&menu, Com::MF_STRING, 1, L"Shell's first");
  Com::AppendMenuW(&menu, Com::MF_STRING, 2, L"Shell's last");
  // Room for three commands: Open, Rename, Copy.
  EXPECT_EQ(context->QueryContextMenu(&menu, 1, 100, 102, Com::CMF_NORMAL), Com::CommandCount(3));
  std::vector<std::wstring> texts;
  for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
    texts.push_back(menu.ItemAt(i)->text);
  }
  // The separator has an empty text and uses no id, so it does not count against the room: Open
  // gets 100, Rename 101, Copy 102, and Cut would need 103.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Shell's first", L"&Open", L"", L"&Rename", L"&Copy", L"Shell's last"}));
  std::wstring help;
  EXPECT_EQ(context->GetCommandString(2, Com::GCS_HELPTEXTW, &help), Com::S_OK);
  EXPECT_EQ(help, L"Copies the items");
  // Offset 3 would be Cut, which got no id, so the menu does not answer for it.
  EXPECT_EQ(context->GetCommandString(3, Com::GCS_VERBW, &help), Com::E_INVALIDARG);
}

TEST_F(VerbTest, VerbsGoToTheKitsHandlersBeforeTheFolders) {
  m_store.Add(L"", L"locked.txt", false, 1, {L"locked"});
  struct Case {
    std::vector<std::wstring> names;
    std::wstring verb;
    std::vector<std::wstring> calls;  // what the folder's hooks heard
  };
  // In the mixed selection a.txt alone could be deleted, yet one locked item is enough to stop the
  // verb for both.
  const std::vector<Case> cases = {
      {{L"a.txt"}, L"open", {L"open /: a.txt"}},
      {{L"a.txt", L"B.txt"}, L"delete", {L"delete /: a.txt B.txt"}},
      {{L"a.txt"}, L"properties", {L"properties /: a.txt"}},
      // Without the attribute the routed verb does nothing at all.
      {{L"a.txt", L"locked.txt"}, L"delete", {}},
      {{L"locked.txt"}, L"properties", {}},
      {{L"a.txt"}, L"Explore", {}},
      // Any other verb is the folder's, exactly as spelled.
      {{L"a.txt"}, L"checkout", {L"checkout /: a.txt"}},
      {{L"a.txt"}, L"Open", {L"Open /: a.txt"}},
      {{}, L"addfolder", {L"addfolder /:"}},
  };
  for (const Case& c : cases) {
    // A routed verb that does nothing still returns S_OK, so only the recorded calls tell it from
    // one that ran; they are cleared per case for that reason.
    m_store.calls.clear();
    EXPECT_EQ(Invoke(*Menu(Root(), c.names), c.verb), Com::S_OK) << Platform::EncodeUtf8(c.verb);
    EXPECT_EQ(m_store.calls, c.calls) << Platform::EncodeUtf8(c.verb);
  }
}

TEST_F(VerbTest, AChosenItemCarriesItsDataAndAFailedCommandFailsTheInvocation) {
  const Com::ComRef<Com::IFolderMenu> context = Menu(Root(), {L"a.txt"});
  std::unique_ptr<Com::MenuModel> menu(Com::CreatePopupMenu());
  ASSERT_TRUE(Com::Succeeded(context->QueryContextMenu(menu.get(), 0, 100, 200, Com::CMF_NORMAL)));
  Com::FolderMenuCommand info;
  info.offset = 5;  // "&Tag": Open, Rename, Copy, Cut, Delete come first
  EXPECT_EQ(context->InvokeCommand(info), Com::S_OK);
  // The record reads "tag+data", not "tag", so it also shows that the item's data came along with
  // the command.
  EXPECT_EQ(m_store.calls, (std::vector<std::wstring>{L"tag+data /: a.txt"}));
  // By verb the kit finds the item too.
  EXPECT_EQ(Invoke(*context, L"tag"), Com::S_OK);
  EXPECT_EQ(m_store.calls.back(), L"tag+data /: a.txt");
  // The six commands have offsets 0 to 5, so 6 is the first one past the end.
  info.offset = 6;
  EXPECT_EQ(context->InvokeCommand(info), Com::E_INVALIDARG);
  EXPECT_EQ(Invoke(*context, L"failing"), Com::E_FAIL);
}

TEST_F(VerbTest, RenameEditsTheNameInPlaceThroughTheUiService) {
  Answer({"renamed.txt"});
  ASSERT_EQ(Invoke(*Menu(Root(), {L"a.txt", L"B.txt"}), L"rename"), Com::S_OK);
  EXPECT_TRUE(m_store.Exists(L"renamed.txt"));
  EXPECT_FALSE(m_store.Exists(L"a.txt"));
  EXPECT_TRUE(m_store.Exists(L"B.txt"));  // only the first item is edited
  EXPECT_NE(m_printed.str().find("[rename] a.txt\n  new name? -> renamed.txt\n"), std::string::npos) << m_printed.str();
  // The notice may still be under way when InvokeCommand returns, so the test waits before
  // reading. The ASSERT after it keeps back() from being called on an empty list, which would be
  // undefined.
  Com::Site().Notices().WaitUntilDelivered();
  ASSERT_FALSE(m_notices->Notices().empty());
  EXPECT_EQ(m_notices->Notices().back().event, Com::SHCNE_RENAMEITEM);
}

TEST_F(VerbTest, ARenameGivenUpOrRefusedChangesNothing) {
  m_store.Add(L"", L"locked.txt", false, 1, {L"locked"});
  struct Case {
    std::wstring item;
    std::vector<std::string> answers;
    Com::HRESULT result;
  };
  const std::vector<Case> cases = {
      {L"a.txt", {"none"}, Com::S_OK},    // given up
      {L"a.txt", {}, Com::S_OK},          // nobody answers
      {L"a.txt", {"a/b"}, Com::E_FAIL},   // the item refuses the name
      {L"docs", {"other"}, Com::E_FAIL},  // folders keep their names
      {L"locked.txt", {"x"}, Com::S_OK},  // cannot be renamed: not even asked
  };
  for (const Case& c : cases) {
    Answer(c.answers);
    EXPECT_EQ(Invoke(*Menu(Root(), {c.item}), L"rename"), c.result) << Platform::EncodeUtf8(c.item);
    EXPECT_TRUE(m_store.Exists(c.item));
  }
  // m_printed holds the output of all five cases, so one search after the loop covers the locked
  // item: a question would have left its header there. The answer "x" stays unused.
  EXPECT_EQ(m_printed.str().find("[rename] locked.txt"), std::string::npos);
}

}  // namespace
}  // namespace NSEKitTest
