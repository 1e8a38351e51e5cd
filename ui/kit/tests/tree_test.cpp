// Trees: items with owned data, the expanding notification once per first expand, deleting subtrees,
// selection, label editing and tool tips, as the person reaches them through the scripted user.
#include <map>
#include <set>
#include <string>

#include "ui/kit/TreeView.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using UiKit::TreeItem;

// Runs a tree inside a dialog on a UI thread, works it through the scripted user or by direct
// calls, and compares what the parent was told with what the tree shows. The host records each
// notification from its tree and returns the answer the test has chosen, which the tree then acts
// on. Inserting, selecting and deleting belong to the ui thread, so the tests do them in calls to
// it, and they let the person's actions settle before reading the outcome.
constexpr int kTreeId = 1045;

// Data that counts how often each item's data is freed.
class CountedData final : public UiKit::TreeItemData {
 public:
  // Keeps only a reference to the map, so the map must outlive every item that owns such data.
  CountedData(std::map<std::wstring, int>& frees, std::wstring name) : m_frees(frees), m_name(std::move(name)) {}
  // A missing name starts at 0, so one free gives 1 and a double free 2. Data not yet freed has no
  // entry, which lets the tests compare the whole map.
  ~CountedData() override { ++m_frees[m_name]; }

 private:
  std::map<std::wstring, int>& m_frees;
  const std::wstring m_name;
};

// A window with a tree that records what the tree tells it and answers as the test says.
class TreeHost final : public UiKit::Dialog {
 public:
  TreeHost() : UiKit::Dialog(L"TreeHost") {}

  // Null until OnInitDialog has created the tree.
  std::shared_ptr<UiKit::TreeView> tree;
  // Owning thread only.
  std::vector<UiKit::TreeNotification> told;
  // Good for one refusal: the item is taken out when it is refused, so its next expand goes
  // through.
  std::set<TreeItem> refuseExpanding;
  // Stays in force, unlike refuseExpanding: an item in it is refused each time.
  std::set<TreeItem> refuseEditing;
  bool acceptLabels = true;
  // Called while the tree waits for the answer, before the item is opened. It may insert children
  // or even delete the item.
  std::function<void(TreeItem)> onExpanding;

  std::vector<UiKit::TreeNotification> Told(int code) const {
    std::vector<UiKit::TreeNotification> found;
    for (const auto& notification : told) {
      if (notification.code == code) {
        found.push_back(notification);
      }
    }
    return found;
  }

 protected:
  bool OnInitDialog() override {
    // The id given here is the one WindowProc compares with wParam to recognise this tree's
    // notifications.
    tree = GetDesktop().Create<UiKit::TreeView>(shared_from_this(), kTreeId);
    tree->Show(true);
    return true;
  }

  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message != UiKit::kNotifyMessage || static_cast<int>(message.wParam) != kTreeId) {
      return UiKit::Dialog::WindowProc(message);
    }
    // A reference to the sender's own notification, not a copy, because the tip text is handed
    // back by writing into it.
    auto& notification = *reinterpret_cast<UiKit::TreeNotification*>(message.lParam);
    // Recorded before the answer is worked out, so refused requests count as well. The copy kept
    // for a tip request lacks the text filled in below.
    told.push_back(notification);
    switch (notification.code) {
      case UiKit::kTreeItemExpanding:
        // erase returns how many it removed, so one step both finds the refusal and lifts it.
        // Returning 1 refuses the expand, and onExpanding is not called.
        if (refuseExpanding.erase(notification.item) > 0) {
          return 1;
        }
        if (onExpanding) {
          onExpanding(notification.item);
        }
        return 0;
      case UiKit::kTreeBeginLabelEdit: return refuseEditing.count(notification.item) ? 1 : 0;
      // Here 1 accepts the typed label, whereas for the two requests above 1 refuses.
      case UiKit::kTreeEndLabelEdit: return acceptLabels ? 1 : 0;
      case UiKit::kTreeGetInfoTip: notification.text = L"tip of " + tree->GetItemText(notification.item); return 0;
      default: return 0;
    }
  }
};

class TreeTest : public KitTest {
 protected:
  TreeTest() {
    // The ui thread creates the host and so owns it and its tree. Build comes before any use of
    // tree, which OnInitDialog creates.
    host = ui.Call([&] {
      auto made = desktop.Create<TreeHost>(nullptr, 0);
      made->Build();
      made->Show(true);
      return made;
    });
  }
  ~TreeTest() override {
    // A test may have destroyed the host already, so this can be the second Destroy.
    ui.Call([&] { host->Destroy(); });
  }

  // The data is counted under the item's text, so texts must differ within a test for the counts
  // to be per item. With hasChildren an item can be expanded before any child is inserted.
  TreeItem Insert(TreeItem parent, const std::wstring& text, bool hasChildren = false) {
    return ui.Call([&] {
      return host->tree->InsertItem(parent, text, std::make_unique<CountedData>(frees, text), UiKit::kTreeLast,
                                    hasChildren);
    });
  }
  UiKit::WindowId Host() const { return host->GetId(); }
  std::vector<UiKit::TreeNotification> Told(int code) {
    return ui.Call([&] { return host->Told(code); });
  }

  // Declared first and therefore destroyed last, after the thread and the host, because the items'
  // data writes to it when freed.
  std::map<std::wstring, int> frees;  // read once the tree's thread is idle
  UiKitTesting::TaskThread ui;
  std::shared_ptr<TreeHost> host;
};

TEST_F(TreeTest, AnItemIsToldExpandingOnlyOnItsFirstExpandWhenItsChildrenAreListed) {
  const TreeItem folders = Insert(UiKit::kTreeRoot, L"Folders", true);
  const TreeItem other = Insert(UiKit::kTreeRoot, L"Other", true);
  ui.Call([&] {
    // Adds a child on every notification, so one told too often would also show up as an extra
    // child below.
    host->onExpanding = [&](TreeItem item) {
      host->tree->InsertItem(item, L"child of " + host->tree->GetItemText(item), nullptr, UiKit::kTreeLast, true);
    };
  });

  // Together with the expand after the loop the person opens Folders four times, and only the
  // first may be told.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folders, true));
    ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folders, false));
  }
  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folders, true));
  Settle();
  // The program's first expand is told as well, once.
  ui.Call([&] {
    EXPECT_TRUE(host->tree->Expand(other));
    EXPECT_TRUE(host->tree->Expand(other, false) == false);
    EXPECT_TRUE(host->tree->Expand(other));
  });

  const auto expanding = Told(UiKit::kTreeItemExpanding);
  ASSERT_EQ(expanding.size(), 2u);
  EXPECT_EQ(expanding[0].item, folders);
  EXPECT_EQ(expanding[1].item, other);
  // The children listed on that one call, and the branch open as the person left it.
  const auto shown = user.ReadControl(desktop, Host(), kTreeId);
  // Two roots with one child each, every child listed right behind its parent: Folders, its child,
  // Other, its child.
  ASSERT_EQ(shown->treeItems.size(), 4u);
  EXPECT_EQ(shown->treeItems[0], (UiKit::TreeNodeSnapshot{folders, 0, 0, L"Folders", 0, true, true}));
  EXPECT_EQ(shown->treeItems[1].text, L"child of Folders");
  EXPECT_EQ(shown->treeItems[1].parent, folders);
  EXPECT_EQ(shown->treeItems[1].depth, 1);
  EXPECT_FALSE(shown->treeItems[1].expanded);
  EXPECT_EQ(shown->treeItems[2].item, other);
  EXPECT_EQ(shown->treeItems[3].parent, other);
}

TEST_F(TreeTest, ARefusedExpandLeavesTheItemClosedAndItIsAskedAgainNextTime) {
  const TreeItem folder = Insert(UiKit::kTreeRoot, L"Folder", true);
  ui.Call([&] { host->refuseExpanding.insert(folder); });

  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folder));
  Settle();
  EXPECT_FALSE(user.ReadControl(desktop, Host(), kTreeId)->treeItems[0].expanded);
  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folder));
  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folder, false));
  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, folder));
  Settle();

  // One for the refused expand and one for the next, accepted one. The expand after the close is
  // no longer a first one and adds none.
  EXPECT_EQ(Told(UiKit::kTreeItemExpanding).size(), 2u);
  EXPECT_TRUE(user.ReadControl(desktop, Host(), kTreeId)->treeItems[0].expanded);
  EXPECT_TRUE(ui.Call([&] { return host->tree->WasExpandedOnce(folder); }));
}

TEST_F(TreeTest, DeletingASubtreeFreesEveryItemsDataOnceAndMovesASelectionInsideItToNone) {
  const TreeItem a = Insert(UiKit::kTreeRoot, L"A");
  const TreeItem a1 = Insert(a, L"A1");
  const TreeItem a11 = Insert(a1, L"A11");
  Insert(a, L"A2");
  const TreeItem b = Insert(UiKit::kTreeRoot, L"B");
  Insert(b, L"B1");
  // Puts the selection two levels below A and causes the first of the two selection notifications
  // counted below.
  ui.Call([&] { host->tree->SelectItem(a11); });

  EXPECT_TRUE(ui.Call([&] { return host->tree->DeleteItem(a); }));
  // The call has returned, so the map can be read from here. B and B1 have no entry because their
  // data is still alive.
  EXPECT_EQ(frees, (std::map<std::wstring, int>{{L"A", 1}, {L"A1", 1}, {L"A11", 1}, {L"A2", 1}}));
  ui.Call([&] {
    EXPECT_FALSE(host->tree->Exists(a1));
    EXPECT_EQ(host->tree->GetCount(), 2u);
    EXPECT_EQ(host->tree->GetSelection(), UiKit::kTreeRoot);
    EXPECT_FALSE(host->tree->DeleteItem(a));  // gone: nothing is freed twice
  });
  const auto selections = Told(UiKit::kTreeSelectionChanged);
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_EQ(selections[1].oldItem, a11);
  EXPECT_EQ(selections[1].item, UiKit::kTreeRoot);

  // What is left goes with the tree's window.
  ui.Call([&] { host->Destroy(); });
  // Closing the window adds B and B1 and must leave the counts of the items deleted earlier at 1.
  EXPECT_EQ(frees,
            (std::map<std::wstring, int>{{L"A", 1}, {L"A1", 1}, {L"A11", 1}, {L"A2", 1}, {L"B", 1}, {L"B1", 1}}));
}

TEST_F(TreeTest, AParentMayDeleteTheItemItIsToldAbout) {
  const TreeItem gone = Insert(UiKit::kTreeRoot, L"Gone", true);
  Insert(gone, L"Child");
  // The item vanishes in the middle of its own expand, so the tree must not use it again after the
  // notification returns.
  ui.Call([&] { host->onExpanding = [&](TreeItem item) { host->tree->DeleteItem(item); }; });

  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, gone));
  Settle();

  EXPECT_EQ(frees, (std::map<std::wstring, int>{{L"Gone", 1}, {L"Child", 1}}));
  EXPECT_TRUE(user.ReadControl(desktop, Host(), kTreeId)->treeItems.empty());
}

TEST_F(TreeTest, TheSelectionMovesByClicksAndByTheProgramAndOnlyShownItemsCanBeClicked) {
  const TreeItem top = Insert(UiKit::kTreeRoot, L"Top");
  const TreeItem inner = Insert(top, L"Inner");

  EXPECT_FALSE(user.ClickTreeItem(desktop, Host(), kTreeId, inner));  // under a closed branch
  ASSERT_TRUE(user.ClickTreeItem(desktop, Host(), kTreeId, top));
  ASSERT_TRUE(user.ExpandTreeItem(desktop, Host(), kTreeId, top));
  // The expand has to be handled first; until then Inner is not shown and cannot be clicked.
  Settle();
  ASSERT_TRUE(user.ClickTreeItem(desktop, Host(), kTreeId, inner));
  ASSERT_TRUE(user.ClickTreeItem(desktop, Host(), kTreeId, inner));  // no move: nothing told
  Settle();
  ui.Call([&] { host->tree->SelectItem(top); });

  const auto selections = Told(UiKit::kTreeSelectionChanged);
  // The click on Top, the first click on Inner and the program's own selection. The click on the
  // hidden item and the repeated one leave no trace.
  ASSERT_EQ(selections.size(), 3u);
  EXPECT_EQ(std::make_tuple(selections[0].oldItem, selections[0].item, selections[0].byUser),
            std::make_tuple(UiKit::kTreeRoot, top, true));
  EXPECT_EQ(std::make_tuple(selections[1].oldItem, selections[1].item, selections[1].byUser),
            std::make_tuple(top, inner, true));
  EXPECT_EQ(std::make_tuple(selections[2].oldItem, selections[2].item, selections[2].byUser),
            std::make_tuple(inner, top, false));
  EXPECT_EQ(user.ReadControl(desktop, Host(), kTreeId)->treeSelection, top);
  EXPECT_EQ(user.Read(desktop, Host())->focus, host->tree->GetId());
}

TEST_F(TreeTest, ALabelEditEndsWithTheTypedTextOnlyWhereTheParentAcceptsIt) {
  const TreeItem renamed = Insert(UiKit::kTreeRoot, L"Old name");
  const TreeItem refused = Insert(UiKit::kTreeRoot, L"Fixed");
  const TreeItem cancelled = Insert(UiKit::kTreeRoot, L"Kept");
  ui.Call([&] { host->refuseEditing.insert(refused); });

  ASSERT_TRUE(user.EditTreeLabel(desktop, Host(), kTreeId, renamed, L"New: name\\with -odd bytes"));
  // The action counts as done even though the parent refuses the edit; the refusal shows in the
  // unchanged text and the missing end notification.
  ASSERT_TRUE(user.EditTreeLabel(desktop, Host(), kTreeId, refused, L"Changed"));
  // No text stands for an edit that is given up. Its end is still told, with an empty optional.
  ASSERT_TRUE(user.EditTreeLabel(desktop, Host(), kTreeId, cancelled, std::nullopt));
  Settle();
  // Changed after the edits above have settled, so that "New: name" was still accepted; the next
  // typed text is rejected.
  ui.Call([&] { host->acceptLabels = false; });
  ASSERT_TRUE(user.EditTreeLabel(desktop, Host(), kTreeId, cancelled, L"Rejected"));
  Settle();

  ui.Call([&] {
    EXPECT_EQ(host->tree->GetItemText(renamed), L"New: name\\with -odd bytes");
    EXPECT_EQ(host->tree->GetItemText(refused), L"Fixed");
    // Kept for two different reasons: the first edit was given up, the second was turned down by
    // the parent.
    EXPECT_EQ(host->tree->GetItemText(cancelled), L"Kept");
    EXPECT_EQ(host->tree->GetEditItem(), UiKit::kTreeRoot);
  });
  const auto ends = Told(UiKit::kTreeEndLabelEdit);
  ASSERT_EQ(ends.size(), 3u);  // the refused edit never began
  EXPECT_EQ(ends[0].item, renamed);
  EXPECT_EQ(ends[1].item, cancelled);
  EXPECT_EQ(ends[1].text, std::nullopt);
  EXPECT_EQ(ends[2].text, std::optional<std::wstring>(L"Rejected"));
  // All four attempts are asked about, including the refused one, which is why this is one more
  // than the ends.
  EXPECT_EQ(Told(UiKit::kTreeBeginLabelEdit).size(), 4u);
}

TEST_F(TreeTest, TheTipShownIsTheParentsForTheItemUnderTheMouse) {
  const TreeItem item = Insert(UiKit::kTreeRoot, L"Documents");

  ASSERT_TRUE(user.HoverTreeItem(desktop, Host(), kTreeId, item));
  Settle();
  EXPECT_EQ(user.ReadControl(desktop, Host(), kTreeId)->toolTip, L"tip of Documents");
  // A hover message naming kTreeRoot stands for no item under the mouse and clears the tip.
  ASSERT_TRUE(host->tree->Post({UiKit::kTreeHoverInput, UiKit::kTreeRoot, 0}));
  Settle();
  EXPECT_EQ(user.ReadControl(desktop, Host(), kTreeId)->toolTip, L"");
}

TEST_F(TreeTest, ItemsGoWhereTheyAreInsertedAndAMissingParentMakesNone) {
  const TreeItem second = Insert(UiKit::kTreeRoot, L"second");
  ui.Call([&] {
    UiKit::TreeView& tree = *host->tree;
    const TreeItem first = tree.InsertItem(UiKit::kTreeRoot, L"first", nullptr, UiKit::kTreeFirst);
    // Given an item as the place, the new one goes right behind it. The items are made as second,
    // first, third but listed as first, second, third.
    const TreeItem third = tree.InsertItem(UiKit::kTreeRoot, L"third", nullptr, second);
    EXPECT_EQ(tree.GetChildren(UiKit::kTreeRoot), (std::vector<TreeItem>{first, second, third}));
    // 9999 names no item. Whether it is given as the parent or as the place to insert behind,
    // nothing is made, kTreeRoot comes back and the count stays at 3.
    EXPECT_EQ(tree.InsertItem(9999, L"orphan"), UiKit::kTreeRoot);
    EXPECT_EQ(tree.InsertItem(UiKit::kTreeRoot, L"lost", nullptr, 9999), UiKit::kTreeRoot);
    EXPECT_EQ(tree.GetCount(), 3u);
  });
  // Called outside ui.Call, so the insertion throws instead of touching the tree from a thread
  // that does not own it.
  EXPECT_THROW(host->tree->InsertItem(UiKit::kTreeRoot, L"from the test thread"), UiKit::ExWrongThread);
}

}  // namespace
}  // namespace UiKitTests
