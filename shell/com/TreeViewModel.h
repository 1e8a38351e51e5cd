#pragma once
// The model of a tree-view control (SysTreeView32) in the host's views: items with a text and a data word,
// in order under their parents, walked by relation (TVM_GETNEXTITEM), read (TVM_GETITEM), expanded,
// collapsed and reset (TVM_EXPAND). The host fills an item's children when the item is first expanded;
// a collapse with reset drops them and makes the item "never expanded" again, so the next expansion
// fills it anew.
//
// Threads: every member may be called from any thread (the host's thread fills the tree while a library's
// notification thread collapses items); each call is atomic.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Com {

// An item (HTREEITEM); items are never reused within one tree.
using TreeItem = std::uint64_t;
inline constexpr TreeItem kNoTreeItem = 0;

// TVGN_*: which item GetNextItem answers.
enum class TreeRelation {
  kRoot,      // the first top-level item (the item argument is not looked at)
  kNext,      // the next sibling
  kPrevious,  // the previous sibling
  kParent,    // the parent (none for a top-level item)
  kChild,     // the first child
};

// TVE_*: what Expand does.
enum TreeExpandAction : unsigned {
  kTreeCollapse = 0x1,
  kTreeExpand = 0x2,
  kTreeToggle = 0x3,
  kTreeCollapseReset = 0x8000,  // with kTreeCollapse: the children are dropped
};

class TreeViewModel {
 public:
  TreeViewModel() = default;
  TreeViewModel(const TreeViewModel&) = delete;
  TreeViewModel& operator=(const TreeViewModel&) = delete;

  // Appends an item after the last child of `parent` (kNoTreeItem: a top-level item). Returns the new item,
  // or kNoTreeItem when `parent` is not an item of this tree.
  TreeItem InsertItem(TreeItem parent, std::wstring text, std::int64_t data = 0);
  // Removes the item and everything below it; false when it is not an item.
  bool DeleteItem(TreeItem item);

  // The item in `relation` to `item`, or kNoTreeItem when there is none (or `item` is not an item).
  TreeItem GetNextItem(TreeItem item, TreeRelation relation) const;
  // The item's text and data word; false when it is not an item.
  bool GetItemText(TreeItem item, std::wstring& text) const;
  bool GetItemData(TreeItem item, std::int64_t& data) const;
  bool SetItemText(TreeItem item, std::wstring text);

  // TVM_EXPAND: expands, collapses or toggles the item, and with kTreeCollapse | kTreeCollapseReset also
  // drops its children. Expanding marks the item as expanded once. False when it is not an item or the
  // action is none of these.
  bool Expand(TreeItem item, unsigned action);
  bool IsExpanded(TreeItem item) const;
  // Whether the item was expanded since it was inserted or last reset (TVIS_EXPANDEDONCE).
  bool WasExpandedOnce(TreeItem item) const;

  // The number of items in the tree.
  std::size_t GetCount() const;

 private:
  struct Node {
    TreeItem parent = kNoTreeItem;
    std::vector<TreeItem> children;
    std::wstring text;
    std::int64_t data = 0;
    bool expanded = false;
    bool expandedOnce = false;
  };

  // The siblings list that holds `item` (the top-level list for a top-level item). Under m_lock.
  std::vector<TreeItem>& SiblingsLocked(const Node& node);
  const std::vector<TreeItem>& SiblingsLocked(const Node& node) const;
  void DeleteChildrenLocked(Node& node);

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::map<TreeItem, Node> m_nodes;
  std::vector<TreeItem> m_topLevel;
  TreeItem m_lastItem = kNoTreeItem;
};

}  // namespace Com
