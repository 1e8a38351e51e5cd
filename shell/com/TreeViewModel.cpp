/*
 * Keeps the tree as a flat map from handle to node, where a node holds its parent's handle and its
 * children's handles in order; top-level handles have a list of their own. Public methods take the
 * lock and look the handle up, while the Locked helpers expect the lock to be held already, since
 * one thread cannot take a std::mutex twice. Insertion and deletion must keep map and lists in
 * step, because the walks rely on a listed handle having a node and on a node being in its
 * siblings list.
 */
#include "shell/com/TreeViewModel.h"

#include <algorithm>

namespace Com {

TreeItem TreeViewModel::InsertItem(TreeItem parent, std::wstring text, std::int64_t data) {
  std::lock_guard lock(m_lock);
  std::vector<TreeItem>* siblings = &m_topLevel;
  if (parent != kNoTreeItem) {
    const auto found = m_nodes.find(parent);
    if (found == m_nodes.end()) {
      return kNoTreeItem;
    }
    siblings = &found->second.children;
  }
  // The first handle is 1, so kNoTreeItem (0) never gets a node and looking it up fails like any
  // unknown handle.
  const TreeItem item = ++m_lastItem;
  siblings->push_back(item);
  Node& node = m_nodes[item];
  node.parent = parent;
  node.text = std::move(text);
  node.data = data;
  return item;
}

bool TreeViewModel::DeleteItem(TreeItem item) {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return false;
  }
  // SiblingsLocked reads the node's parent, so the node itself must go last. Erasing the
  // descendants leaves `found` valid, as std::map invalidates only iterators to erased elements.
  DeleteChildrenLocked(found->second);
  std::vector<TreeItem>& siblings = SiblingsLocked(found->second);
  siblings.erase(std::find(siblings.begin(), siblings.end(), item));
  m_nodes.erase(found);
  return true;
}

// Recurses to the leaves and erases every node below `node` but not `node` itself, which Expand
// keeps after a reset. The list is cleared after the loop because the loop walks it.
void TreeViewModel::DeleteChildrenLocked(Node& node) {
  for (const TreeItem child : node.children) {
    const auto found = m_nodes.find(child);
    DeleteChildrenLocked(found->second);
    m_nodes.erase(found);
  }
  node.children.clear();
}

std::vector<TreeItem>& TreeViewModel::SiblingsLocked(const Node& node) {
  return node.parent == kNoTreeItem ? m_topLevel : m_nodes.at(node.parent).children;
}

const std::vector<TreeItem>& TreeViewModel::SiblingsLocked(const Node& node) const {
  return node.parent == kNoTreeItem ? m_topLevel : m_nodes.at(node.parent).children;
}

TreeItem TreeViewModel::GetNextItem(TreeItem item, TreeRelation relation) const {
  std::lock_guard lock(m_lock);
  if (relation == TreeRelation::kRoot) {
    return m_topLevel.empty() ? kNoTreeItem : m_topLevel.front();
  }
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return kNoTreeItem;
  }
  const Node& node = found->second;
  switch (relation) {
    case TreeRelation::kParent: return node.parent;
    case TreeRelation::kChild: return node.children.empty() ? kNoTreeItem : node.children.front();
    case TreeRelation::kNext:
    case TreeRelation::kPrevious: {
      const std::vector<TreeItem>& siblings = SiblingsLocked(node);
      // Linear in the number of siblings. With siblings {4, 7, 9}, item 7 has 9 as next and 4 as
      // previous; 9 has no next and 4 no previous.
      const auto at = std::find(siblings.begin(), siblings.end(), item);
      if (relation == TreeRelation::kNext) {
        return at + 1 == siblings.end() ? kNoTreeItem : *(at + 1);
      }
      return at == siblings.begin() ? kNoTreeItem : *(at - 1);
    }
    case TreeRelation::kRoot: break;
  }
  return kNoTreeItem;
}

bool TreeViewModel::GetItemText(TreeItem item, std::wstring& text) const {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return false;
  }
  text = found->second.text;
  return true;
}

bool TreeViewModel::GetItemData(TreeItem item, std::int64_t& data) const {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return false;
  }
  data = found->second.data;
  return true;
}

bool TreeViewModel::SetItemText(TreeItem item, std::wstring text) {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return false;
  }
  found->second.text = std::move(text);
  return true;
}

bool TreeViewModel::Expand(TreeItem item, unsigned action) {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  if (found == m_nodes.end()) {
    return false;
  }
  Node& node = found->second;
  // Keeps the low two bits: 0x8001 gives 0x1, a collapse, while 0x8000 alone gives 0 and is
  // refused with nothing changed.
  const unsigned kind = action & kTreeToggle;
  if (kind == 0) {
    return false;
  }
  const bool expand = kind == kTreeExpand || (kind == kTreeToggle && !node.expanded);
  if (expand) {
    node.expanded = true;
    node.expandedOnce = true;
    return true;
  }
  node.expanded = false;
  // A toggle never resets: 0x8003 on an expanded item collapses it and keeps its children.
  if (kind == kTreeCollapse && (action & kTreeCollapseReset) != 0) {
    DeleteChildrenLocked(node);
    node.expandedOnce = false;
  }
  return true;
}

bool TreeViewModel::IsExpanded(TreeItem item) const {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  return found != m_nodes.end() && found->second.expanded;
}

bool TreeViewModel::WasExpandedOnce(TreeItem item) const {
  std::lock_guard lock(m_lock);
  const auto found = m_nodes.find(item);
  return found != m_nodes.end() && found->second.expandedOnce;
}

std::size_t TreeViewModel::GetCount() const {
  std::lock_guard lock(m_lock);
  return m_nodes.size();
}

}  // namespace Com
