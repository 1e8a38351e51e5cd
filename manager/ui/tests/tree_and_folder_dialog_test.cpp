// The tree with item tips (the item's text and its data's text; data freed with its items, once each) and
// the folder browser over the desktop's chooser.
#include <filesystem>
#include <fstream>
#include <map>

#include "common/Text.h"
#include "manager/ui/FolderDialog.h"
#include "manager/ui/TreeCtrlCh.h"
#include "manager/ui/tests/ListFixture.h"
#include "testing/support/TempFolder.h"
#include "ui/kit/UserAgent.h"

namespace ManagerUiTests {
namespace {

constexpr int kTreeId = 1045;

// Item data that counts how often each object was freed.
class CountedData final : public ManagerUi::CTreeCtrlCh::ItemDataABSTRACT {
 public:
  // Keeps a reference to the map, so the map must outlive every item that holds such data.
  CountedData(std::wstring text, std::map<std::wstring, int>& freed) : m_text(std::move(text)), m_freed(freed) {}
  // Counts by text, so a test gives each item its own text; two alike would look like one object
  // freed twice.
  ~CountedData() override { ++m_freed[m_text]; }
  std::wstring GetText() const override { return m_text; }

 private:
  const std::wstring m_text;
  std::map<std::wstring, int>& m_freed;
};

class TreeTest : public ListTest {
 protected:
  // The windows belong to the UI thread and are made there. Call waits for the result, so the tree
  // is set when this returns.
  void MakeTree() {
    parent = ui.Call([&] {
      auto made = desktop.Create<RowsParent>(nullptr, 0);
      made->Show(true);
      tree = desktop.Create<ManagerUi::CTreeCtrlCh>(made, kTreeId);
      tree->Show(true);
      return made;
    });
  }
  // An empty data text means an item without any data object, not one whose data has an empty
  // text.
  UiKit::TreeItem Insert(UiKit::TreeItem under, const std::wstring& text, const std::wstring& data = L"") {
    return ui.Call([&] {
      return tree->InsertItem(under, text, data.empty() ? nullptr : std::make_unique<CountedData>(data, freed));
    });
  }
  // Reads the tip the way a user gets it, by hovering. Settle lets the tree answer the hover
  // before the control is read.
  std::wstring TipOf(UiKit::TreeItem item) {
    EXPECT_TRUE(user.HoverTreeItem(desktop, parent->GetId(), kTreeId, item));
    Settle();
    return user.ReadControl(desktop, parent->GetId(), kTreeId)->toolTip;
  }

  // The data counts into `freed`, which goes before the windows do.
  void TearDown() override {
    // A test that ended before MakeTree has no tree to clear.
    if (tree) {
      ui.Call([&] { tree->DeleteAllItemsAndData(); });
    }
  }

  std::shared_ptr<ManagerUi::CTreeCtrlCh> tree;
  std::map<std::wstring, int> freed;  // the tree's thread frees, the test reads after a Call
};

TEST_F(TreeTest, AnItemsTipIsItsTextAndItsDataTextCutTo80Characters) {
  MakeTree();
  const UiKit::TreeItem acme = Insert(UiKit::kTreeRoot, L"acme", L"Acme Corporation");
  const UiKit::TreeItem plain = Insert(acme, L"a folder name that the tree may cut off");
  // The tip is the text, a space and the data's text: 70 + 1 + 10 = 81 characters, one too many,
  // so the final 9 is cut.
  const UiKit::TreeItem longer = Insert(acme, std::wstring(70, L'n'), L"0123456789");
  // The children can be hovered only once their parent is open.
  ui.Call([&] { tree->Expand(acme); });
  EXPECT_EQ(TipOf(acme), L"acme Acme Corporation");
  EXPECT_EQ(TipOf(plain), L"a folder name that the tree may cut off");
  EXPECT_EQ(TipOf(longer), std::wstring(70, L'n') + L" 012345678");
}

// Deleting "top" has to free four objects over three levels. The item without data adds nothing to
// the map, and "other" with its child must stay untouched until all items are deleted, which
// brings the map to six.
TEST_F(TreeTest, DeletingAnItemFreesItsDataAndItsDescendantsDataOnceEach) {
  MakeTree();
  const UiKit::TreeItem top = Insert(UiKit::kTreeRoot, L"org", L"top");
  const UiKit::TreeItem child = Insert(top, L"space", L"child");
  Insert(child, L"folder 1", L"grandchild 1");
  Insert(child, L"folder 2", L"grandchild 2");
  Insert(child, L"no data");
  const UiKit::TreeItem other = Insert(UiKit::kTreeRoot, L"other", L"other");
  Insert(other, L"x", L"other child");

  ui.Call([&] { EXPECT_TRUE(tree->DeleteItemAndData(top)); });
  // Copies the map on the tree's thread, so the test never reads it while an item is being freed.
  EXPECT_EQ(ui.Call([&] { return freed; }),
            (std::map<std::wstring, int>{{L"top", 1}, {L"child", 1}, {L"grandchild 1", 1}, {L"grandchild 2", 1}}));
  ui.Call([&] {
    EXPECT_FALSE(tree->Exists(child));
    // The handle of a deleted item is refused with false, and its data is not freed again.
    EXPECT_FALSE(tree->DeleteItemAndData(top)) << "twice: no item";
    tree->DeleteAllItemsAndData();
    EXPECT_EQ(tree->GetCount(), 0u);
  });
  const auto all = ui.Call([&] { return freed; });
  EXPECT_EQ(all.size(), 6u);
  for (const auto& [text, count] : all) {
    EXPECT_EQ(count, 1) << std::string(text.begin(), text.end());
  }
}

class FolderDialogTest : public ListTest {
 protected:
  // Runs the dialog on the UI thread, owned by a shown window; the scripted user answers with `choice`.
  int Run(const std::wstring& initialFolder, std::optional<std::wstring> choice, std::wstring* chosen = nullptr) {
    // The answer has to wait in the queue beforehand, because DoModal keeps the UI thread until
    // the chooser has been answered.
    user.QueueChoice(std::move(choice));
    return ui.Call([&] {
      // Made on the first run and used again by later ones in the same test.
      if (!owner) {
        owner = desktop.Create<RowsParent>(nullptr, 0);
        owner->Show(true);
      }
      ManagerUi::CFolderDialog dialog(desktop, L"Choose the log folder", initialFolder, owner);
      const int result = dialog.DoModal();
      if (chosen) {
        *chosen = dialog.GetFolderPath();
      }
      return result;
    });
  }
  static std::wstring Wide(const std::filesystem::path& path) { return Common::FromFileNameBytes(path.string()); }

  TestSupport::TempFolder temp{"hvx-folder-dialog"};
  std::shared_ptr<RowsParent> owner;
};

TEST_F(FolderDialogTest, AChosenFolderIsOkCancelIsCancelAndWhatIsNoFolderOfTheFileSystemIsMinusOne) {
  // Any bytes but "/" and NUL name a folder.
  const std::filesystem::path odd = temp.path() / "a:b\\c\n-d";
  std::filesystem::create_directory(odd);
  // Deeper than the 260 characters some systems stop at.
  std::filesystem::path deep = temp.path();
  // Six levels of 60 characters and a separator each add 366 to the temporary folder's path, while
  // every single name stays short enough for usual file systems.
  for (int level = 0; level < 6; ++level) {
    deep /= std::string(60, static_cast<char>('a' + level));
  }
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.string().size(), 360u);
  std::ofstream(temp.path() / "file.txt") << "x";
  struct Case {
    const char* name;
    std::optional<std::wstring> choice;
    int result;
  };
  const Case cases[] = {
      {"a folder", Wide(temp.path()), UiKit::kResultOk},
      {"a folder with an odd name", Wide(odd), UiKit::kResultOk},
      {"a deep folder", Wide(deep), UiKit::kResultOk},
      {"cancelled", std::nullopt, UiKit::kResultCancel},
      {"a file", Wide(temp.path() / "file.txt"), ManagerUi::CFolderDialog::kNotAFolder},
      {"gone", Wide(temp.path() / "gone"), ManagerUi::CFolderDialog::kNotAFolder},
      {"no path of the file system", L"recent:///", ManagerUi::CFolderDialog::kNotAFolder},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Starts with a text the dialog never returns, so an empty path after a failure is known to
    // come from the dialog.
    std::wstring chosen = L"unset";
    EXPECT_EQ(Run(L"", test.choice, &chosen), test.result);
    EXPECT_EQ(chosen, test.result == UiKit::kResultOk ? *test.choice : L"");
  }
}

TEST_F(FolderDialogTest, TheChooserStartsInTheInitialFolderOnlyWhenItExists) {
  Run(Wide(temp.path()), std::nullopt);
  // A missing initial folder does not stop the dialog: the chooser is still asked, just without a
  // folder to start in. Both runs cancel, as only the question matters here.
  Run(Wide(temp.path() / "missing"), std::nullopt);
  const auto asked = user.Choosers();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]->GetKind(), UiKit::ChooserQuestion::Kind::kFolder);
  EXPECT_EQ(asked[0]->GetTitle(), L"Choose the log folder");
  EXPECT_EQ(asked[0]->GetOwner(), owner->GetId());
  EXPECT_EQ(asked[0]->GetFolder(), Wide(temp.path()));
  EXPECT_EQ(asked[1]->GetFolder(), L"") << "the desktop's own start";
}

}  // namespace
}  // namespace ManagerUiTests
