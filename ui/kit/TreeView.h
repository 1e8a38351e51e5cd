#pragma once
// A tree of labelled items, each carrying data the tree owns: deleting an item deletes its subtree and
// frees each item's data once.
//
// The tree tells its parent (kNotifyMessage, TreeNotification) what happened to it:
// - kTreeItemExpanding the first time an item expands, by the person or the program; the parent may list
//   its children then, or refuse (non-zero), and the item stays closed and is asked about again next time.
//   Later expands tell nobody.
// - kTreeSelectionChanged whenever the selection moves (the program's SelectItem as well; byUser says
//   which), also to none when the selected item is deleted.
// - kTreeBeginLabelEdit before the label of an item is edited (non-zero refuses), kTreeEndLabelEdit when
//   the edit ends: with the text typed, which becomes the label when the parent answers non-zero, or
//   without a text when the edit was cancelled.
// - kTreeGetInfoTip when the mouse rests on an item: the parent fills the tip shown.
// - kTreeRightClick on a right click on an item (which the tree selects first).
// Input reaches the tree posted to its thread (TreeInput); a hidden or disabled tree ignores it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Window.h"

namespace UiKit {

// An item of a tree, by an id that is never 0 and never reused within the tree.
using TreeItem = std::uint64_t;
inline constexpr TreeItem kTreeRoot = 0;                  // the invisible root; also "no item"
inline constexpr TreeItem kTreeFirst = ~TreeItem{0} - 1;  // InsertItem: before the first child
inline constexpr TreeItem kTreeLast = ~TreeItem{0};       // InsertItem: after the last child

// The data an item carries; the tree owns it and deletes it with the item.
class TreeItemData {
 public:
  virtual ~TreeItemData() = default;
};

// Input the presenter posts to a tree.
enum TreeInput : unsigned {
  kTreeClickInput = 0x039A,       // wParam the item: selects it
  kTreeExpandInput = 0x039B,      // wParam the item, lParam 1 to expand, 0 to collapse
  kTreeBeginEditInput = 0x039C,   // wParam the item: starts editing its label
  kTreeEndEditInput = 0x039D,     // the typed label (Window::PostText); a plain Post cancels the edit
  kTreeHoverInput = 0x039E,       // wParam the item the mouse rests on, kTreeRoot: it left the items
  kTreeRightClickInput = 0x039F,  // wParam the item
};

// What a tree tells its parent (kNotifyMessage codes).
inline constexpr int kTreeRightClick = -5;
inline constexpr int kTreeGetInfoTip = -414;
inline constexpr int kTreeSelectionChanged = -451;
inline constexpr int kTreeItemExpanding = -454;
inline constexpr int kTreeBeginLabelEdit = -459;
inline constexpr int kTreeEndLabelEdit = -460;

struct TreeNotification : Notification {
  TreeItem item = kTreeRoot;     // the item concerned (kTreeSelectionChanged: the new selection)
  TreeItem oldItem = kTreeRoot;  // kTreeSelectionChanged: the selection before
  bool byUser = false;           // kTreeSelectionChanged: the person's click, not the program
  // kTreeEndLabelEdit: the typed label, nothing for a cancelled edit. kTreeGetInfoTip: the parent's tip.
  std::optional<std::wstring> text;
};

class TreeView : public Window {
 public:
  TreeView() : Window(L"Tree") {}
  ~TreeView() override;

  // --- The owning thread only ---
  // A new item under `parent` (kTreeRoot: at the top), after the sibling `after` (kTreeFirst, kTreeLast).
  // `hasChildren` shows the expand button before the children are known (they are listed on expanding).
  // Returns kTreeRoot when `parent` or `after` is no item of the tree.
  TreeItem InsertItem(TreeItem parent, const std::wstring& text, std::unique_ptr<TreeItemData> data = nullptr,
                      TreeItem after = kTreeLast, bool hasChildren = false);
  // Deletes the item and its subtree (kTreeRoot: every item), freeing their data. False for no item.
  bool DeleteItem(TreeItem item);
  void DeleteAllItems() { DeleteItem(kTreeRoot); }

  bool Exists(TreeItem item) const;
  std::size_t GetCount() const { return m_nodes.size(); }
  std::wstring GetItemText(TreeItem item) const;
  bool SetItemText(TreeItem item, const std::wstring& text);
  // The item's data (null for none or no item); the tree keeps owning it.
  TreeItemData* GetItemData(TreeItem item) const;
  bool SetItemIcon(TreeItem item, int icon);
  TreeItem GetParentItem(TreeItem item) const;
  std::vector<TreeItem> GetChildren(TreeItem item) const;
  // Whether the item shows an expand button: it has children, or was said to have them.
  bool ItemHasChildren(TreeItem item) const;
  bool SetHasChildren(TreeItem item, bool hasChildren);

  // Expands (the first time telling the parent, which may refuse) or collapses the item. Returns whether
  // the item is expanded afterwards.
  bool Expand(TreeItem item, bool expand = true);
  bool IsExpanded(TreeItem item) const;
  // Whether the item has expanded since it was made.
  bool WasExpandedOnce(TreeItem item) const;

  // kTreeRoot clears the selection. Tells the parent when the selection moves. False for no item.
  bool SelectItem(TreeItem item);
  TreeItem GetSelection() const { return m_selection; }

  // Starts editing the item's label (the parent may refuse); returns whether it edits.
  bool EditLabel(TreeItem item);
  TreeItem GetEditItem() const { return m_editing; }

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;
  // The tip of an item the mouse rests on: by default the parent's answer to kTreeGetInfoTip.
  virtual std::wstring GetItemToolTip(TreeItem item);

 private:
  struct Node {
    TreeItem parent = kTreeRoot;
    std::vector<TreeItem> children;
    std::wstring text;
    std::unique_ptr<TreeItemData> data;
    int icon = 0;
    bool hasChildren = false;
    bool expanded = false;
    bool expandedOnce = false;
  };

  const Node* FindNode(TreeItem item) const;
  std::vector<TreeItem>& ChildrenOf(TreeItem parent);
  void SelectInternal(TreeItem item, bool byUser);
  void EndEdit(std::optional<std::wstring> text);
  // Moves the subtree's nodes out of the tree (their data is freed by the caller, after the state lock).
  void Detach(TreeItem item, std::vector<std::unique_ptr<TreeItemData>>& freed);
  void AddSnapshotNodes(const std::vector<TreeItem>& items, int depth, WindowSnapshot& snapshot) const;

  // Changed by the owning thread inside Change; read by the presenter's snapshots.
  TreeItem m_lastItem = kTreeRoot;
  std::map<TreeItem, Node> m_nodes;
  std::vector<TreeItem> m_topItems;
  TreeItem m_selection = kTreeRoot;
  TreeItem m_editing = kTreeRoot;
  std::wstring m_toolTip;
};

}  // namespace UiKit
