/*
 * Checks the model behind a navigation tree, where callers hold item handles and move from one to
 * the next by relation. The fixture builds one six-item tree for each test, and the tests then
 * read, expand, collapse and delete through the handles it kept. Removing an item makes its handle
 * unknown, and later calls with it fail softly with false or kNoTreeItem. The last test relies on
 * that while two threads change one tree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/com/TreeViewModel.h"

namespace Com {
namespace {

// The texts of `parent`'s children (kNoTreeItem: the top level), walked by relation as a library does.
std::vector<std::wstring> ChildTexts(const TreeViewModel& tree, TreeItem parent) {
  std::vector<std::wstring> texts;
  // There is no parent to ask for a first child at the top level, so the walk starts from kRoot
  // there and goes on through kNext in both cases.
  TreeItem item = parent == kNoTreeItem ? tree.GetNextItem(kNoTreeItem, TreeRelation::kRoot)
                                        : tree.GetNextItem(parent, TreeRelation::kChild);
  for (; item != kNoTreeItem; item = tree.GetNextItem(item, TreeRelation::kNext)) {
    std::wstring text;
    EXPECT_TRUE(tree.GetItemText(item, text));
    texts.push_back(text);
  }
  return texts;
}

class TreeViewModelTest : public ::testing::Test {
 protected:
  TreeViewModelTest() {
    // The last argument is the item's data, numbered 1 to 6 in insertion order, so the 4 read back
    // later can only belong to "org".
    m_desktop = m_tree.InsertItem(kNoTreeItem, L"Desktop", 1);
    m_computer = m_tree.InsertItem(m_desktop, L"Computer", 2);
    m_service = m_tree.InsertItem(m_desktop, L"Quorlane", 3);
    m_org = m_tree.InsertItem(m_service, L"org", 4);
    m_tree.InsertItem(m_org, L"filespace", 5);
    m_trash = m_tree.InsertItem(m_desktop, L"Trash", 6);
  }

  TreeViewModel m_tree;
  TreeItem m_desktop, m_computer, m_service, m_org, m_trash;
};

TEST_F(TreeViewModelTest, ItemsAreWalkedByRelationInTheOrderTheyWereInserted) {
  EXPECT_EQ(m_tree.GetNextItem(kNoTreeItem, TreeRelation::kRoot), m_desktop);
  EXPECT_EQ(ChildTexts(m_tree, m_desktop), (std::vector<std::wstring>{L"Computer", L"Quorlane", L"Trash"}));
  EXPECT_EQ(m_tree.GetNextItem(m_service, TreeRelation::kPrevious), m_computer);
  EXPECT_EQ(m_tree.GetNextItem(m_computer, TreeRelation::kPrevious), kNoTreeItem);
  EXPECT_EQ(m_tree.GetNextItem(m_trash, TreeRelation::kNext), kNoTreeItem);
  EXPECT_EQ(m_tree.GetNextItem(m_org, TreeRelation::kParent), m_service);
  EXPECT_EQ(m_tree.GetNextItem(m_desktop, TreeRelation::kParent), kNoTreeItem);
  EXPECT_EQ(m_tree.GetNextItem(m_trash, TreeRelation::kChild), kNoTreeItem);
  std::int64_t data = 0;
  EXPECT_TRUE(m_tree.GetItemData(m_org, data));
  EXPECT_EQ(data, 4);
  EXPECT_EQ(m_tree.GetCount(), 6u);
}

TEST_F(TreeViewModelTest, ACollapseWithResetDropsTheChildrenAndTheExpandedOnceMark) {
  ASSERT_TRUE(m_tree.Expand(m_service, kTreeExpand));
  ASSERT_TRUE(m_tree.Expand(m_org, kTreeExpand));
  EXPECT_TRUE(m_tree.IsExpanded(m_service));
  EXPECT_TRUE(m_tree.WasExpandedOnce(m_service));

  // A plain collapse keeps the children and the mark.
  ASSERT_TRUE(m_tree.Expand(m_service, kTreeCollapse));
  EXPECT_FALSE(m_tree.IsExpanded(m_service));
  EXPECT_TRUE(m_tree.WasExpandedOnce(m_service));
  EXPECT_EQ(ChildTexts(m_tree, m_service), std::vector<std::wstring>{L"org"});

  ASSERT_TRUE(m_tree.Expand(m_service, kTreeExpand));
  ASSERT_TRUE(m_tree.Expand(m_service, kTreeCollapse | kTreeCollapseReset));
  EXPECT_FALSE(m_tree.IsExpanded(m_service));
  EXPECT_FALSE(m_tree.WasExpandedOnce(m_service));
  EXPECT_EQ(m_tree.GetNextItem(m_service, TreeRelation::kChild), kNoTreeItem);
  // "org" and its child "filespace" are both gone, though only their ancestor was collapsed: 6 - 2
  // = 4.
  EXPECT_EQ(m_tree.GetCount(), 4u);
  std::wstring text;
  EXPECT_FALSE(m_tree.GetItemText(m_org, text));
  // The item itself and its siblings stay.
  EXPECT_EQ(ChildTexts(m_tree, m_desktop), (std::vector<std::wstring>{L"Computer", L"Quorlane", L"Trash"}));
}

TEST_F(TreeViewModelTest, ToggleFlipsAndDeleteTakesTheSubtree) {
  ASSERT_TRUE(m_tree.Expand(m_computer, kTreeToggle));
  EXPECT_TRUE(m_tree.IsExpanded(m_computer));
  ASSERT_TRUE(m_tree.Expand(m_computer, kTreeToggle));
  EXPECT_FALSE(m_tree.IsExpanded(m_computer));

  ASSERT_TRUE(m_tree.DeleteItem(m_service));
  EXPECT_EQ(ChildTexts(m_tree, m_desktop), (std::vector<std::wstring>{L"Computer", L"Trash"}));
  EXPECT_EQ(m_tree.GetNextItem(m_computer, TreeRelation::kNext), m_trash);
  EXPECT_EQ(m_tree.GetCount(), 3u);
  // Items are not reused: the deleted one stays unknown.
  const TreeItem fresh = m_tree.InsertItem(m_desktop, L"new");
  EXPECT_NE(fresh, m_service);
  EXPECT_NE(fresh, m_org);
}

TEST_F(TreeViewModelTest, AnUnknownItemIsRefusedEverywhere) {
  ASSERT_TRUE(m_tree.DeleteItem(m_org));
  std::wstring text;
  std::int64_t data = 0;
  for (const TreeItem item : {m_org, TreeItem{999}, kNoTreeItem}) {
    // kNoTreeItem is a valid parent, meaning the top level, so a handle that no insert returned
    // takes its place here.
    EXPECT_EQ(m_tree.InsertItem(item == kNoTreeItem ? TreeItem{12345} : item, L"x"), kNoTreeItem);
    EXPECT_FALSE(m_tree.GetItemText(item, text));
    EXPECT_FALSE(m_tree.GetItemData(item, data));
    EXPECT_FALSE(m_tree.SetItemText(item, L"x"));
    EXPECT_FALSE(m_tree.Expand(item, kTreeExpand));
    EXPECT_FALSE(m_tree.DeleteItem(item));
    // kRoot is left out because it is asked with kNoTreeItem and would find the top-level item.
    for (const auto relation :
         {TreeRelation::kNext, TreeRelation::kPrevious, TreeRelation::kParent, TreeRelation::kChild}) {
      EXPECT_EQ(m_tree.GetNextItem(item, relation), kNoTreeItem);
    }
  }
  // A known item is refused too when the flags name no action.
  EXPECT_FALSE(m_tree.Expand(m_service, 0));
}

TEST(TreeViewModelThreadsTest, OneThreadFillsWhileAnotherCollapsesAndResets) {
  TreeViewModel tree;
  const TreeItem root = tree.InsertItem(kNoTreeItem, L"root");
  const TreeItem node = tree.InsertItem(root, L"Quorlane");
  std::atomic<bool> done{false};
  std::thread collapser([&] {
    while (!done) {
      tree.Expand(node, kTreeCollapse | kTreeCollapseReset);
      // Only this thread removes items, so a child found here stays known until the next reset;
      // the other thread can at most append more while the walk runs.
      for (TreeItem child = tree.GetNextItem(node, TreeRelation::kChild); child != kNoTreeItem;
           child = tree.GetNextItem(child, TreeRelation::kNext)) {
        std::wstring text;
        tree.GetItemText(child, text);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const TreeItem child = tree.InsertItem(node, L"child " + std::to_wstring(i));
    // The collapser may drop the child between the two inserts. The second one is then refused, so
    // its result is not checked, and no orphan is left to spoil the final count.
    tree.InsertItem(child, L"grandchild");
  }
  done = true;
  collapser.join();
  // Children inserted after the collapser's last reset are still there, so one more reset is
  // needed before the count. The node was never expanded, so the reset has to drop the children of
  // a collapsed node too, leaving "root" and "Quorlane".
  tree.Expand(node, kTreeCollapse | kTreeCollapseReset);
  EXPECT_EQ(tree.GetCount(), 2u);
}

}  // namespace
}  // namespace Com
