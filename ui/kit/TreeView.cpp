/*
 * Keeps the items in a map from handle to node, with the order of siblings in vectors of handles,
 * and turns input messages into selection, expansion and label edits. State is written inside
 * Change, whose function returns whether anything differs; the parent is notified outside it. A
 * parent's handler may change the tree, even delete the item at hand, so code that goes on after a
 * notification looks the item up again. kTreeRoot doubles as "no item" for selection, edit and
 * failed inserts.
 */
#include "ui/kit/TreeView.h"

#include <algorithm>
#include <utility>

namespace UiKit {

TreeView::~TreeView() = default;

const TreeView::Node* TreeView::FindNode(TreeItem item) const {
  const auto found = m_nodes.find(item);
  return found == m_nodes.end() ? nullptr : &found->second;
}

// `parent` must be kTreeRoot or an existing item: at() throws for an unknown handle.
std::vector<TreeItem>& TreeView::ChildrenOf(TreeItem parent) {
  return parent == kTreeRoot ? m_topItems : m_nodes.at(parent).children;
}

bool TreeView::Exists(TreeItem item) const {
  CheckOwner("Exists");
  return FindNode(item) != nullptr;
}

TreeItem TreeView::InsertItem(TreeItem parent, const std::wstring& text, std::unique_ptr<TreeItemData> data,
                              TreeItem after, bool hasChildren) {
  CheckOwner("InsertItem");
  if (parent != kTreeRoot && !FindNode(parent)) {
    return kTreeRoot;
  }
  TreeItem made = kTreeRoot;
  Change([&] {
    std::vector<TreeItem>& siblings = ChildrenOf(parent);
    auto place = siblings.end();
    // `after` must be a child of the same parent, otherwise nothing is inserted and the result
    // stays kTreeRoot. With siblings 4 and 6 and `after` 4, the place moves on to 6 and a new item
    // 7 goes before it: 4, 7, 6.
    if (after == kTreeFirst) {
      place = siblings.begin();
    } else if (after != kTreeLast) {
      place = std::find(siblings.begin(), siblings.end(), after);
      if (place == siblings.end()) {
        return false;
      }
      ++place;
    }
    // Handles only count up, so one kept after its item was deleted finds nothing rather than a
    // newer item.
    made = ++m_lastItem;
    Node node;
    node.parent = parent;
    node.text = text;
    node.data = std::move(data);
    node.hasChildren = hasChildren;
    siblings.insert(place, made);
    m_nodes.emplace(made, std::move(node));
    return true;
  });
  return made;
}

// Removes the item and its whole subtree from the map, children first, and collects their data in
// `freed`. The item must exist, and taking its handle out of the parent's list is the caller's
// part.
void TreeView::Detach(TreeItem item, std::vector<std::unique_ptr<TreeItemData>>& freed) {
  const auto found = m_nodes.find(item);
  for (const TreeItem child : found->second.children) {
    Detach(child, freed);
  }
  freed.push_back(std::move(found->second.data));
  m_nodes.erase(found);
}

bool TreeView::DeleteItem(TreeItem item) {
  CheckOwner("DeleteItem");
  if (item != kTreeRoot && !FindNode(item)) {
    return false;
  }
  // Is the selection or the edited item inside the subtree?
  auto inside = [&](TreeItem candidate) {
    // Climbs from the candidate through its parents. Deleting 2 while 5 is selected, with 5 under
    // 3 and 3 under 2, visits 5, 3 and 2 and answers true.
    for (TreeItem at = candidate; at != kTreeRoot; at = m_nodes.at(at).parent) {
      if (at == item) {
        return true;
      }
    }
    // Deleting kTreeRoot clears the whole tree, so every real item counts as inside; no selection
    // or no edit does not.
    return item == kTreeRoot && candidate != kTreeRoot;
  };
  // The edit is cancelled and the selection dropped while the items still exist, so the parent's
  // handlers can still read them.
  if (inside(m_editing)) {
    EndEdit(std::nullopt);
  }
  if (inside(m_selection)) {
    SelectInternal(kTreeRoot, false);
  }
  // The parent's handlers above may have deleted the item already.
  if (item != kTreeRoot && !FindNode(item)) {
    return true;
  }
  // Freed after the state lock: the data's destructor is the program's code.
  std::vector<std::unique_ptr<TreeItemData>> freed;
  Change([&] {
    if (item == kTreeRoot) {
      for (const TreeItem top : std::exchange(m_topItems, {})) {
        Detach(top, freed);
      }
    } else {
      std::vector<TreeItem>& siblings = ChildrenOf(m_nodes.at(item).parent);
      // Every node is listed under its parent, so the find has a hit; erasing at end() would be
      // undefined.
      siblings.erase(std::find(siblings.begin(), siblings.end(), item));
      Detach(item, freed);
    }
    return true;
  });
  return true;
}

std::wstring TreeView::GetItemText(TreeItem item) const {
  CheckOwner("GetItemText");
  const Node* node = FindNode(item);
  return node ? node->text : std::wstring();
}

bool TreeView::SetItemText(TreeItem item, const std::wstring& text) {
  CheckOwner("SetItemText");
  if (!FindNode(item)) {
    return false;
  }
  // exchange stores the new text and returns the old one, so setting an equal text reports no
  // change. The setters for icon and child flag work the same way.
  Change([&] { return std::exchange(m_nodes.at(item).text, text) != text; });
  return true;
}

TreeItemData* TreeView::GetItemData(TreeItem item) const {
  CheckOwner("GetItemData");
  const Node* node = FindNode(item);
  // The tree keeps ownership: the pointer is dead once the item is deleted.
  return node ? node->data.get() : nullptr;
}

bool TreeView::SetItemIcon(TreeItem item, int icon) {
  CheckOwner("SetItemIcon");
  if (!FindNode(item)) {
    return false;
  }
  Change([&] { return std::exchange(m_nodes.at(item).icon, icon) != icon; });
  return true;
}

TreeItem TreeView::GetParentItem(TreeItem item) const {
  CheckOwner("GetParentItem");
  const Node* node = FindNode(item);
  return node ? node->parent : kTreeRoot;
}

std::vector<TreeItem> TreeView::GetChildren(TreeItem item) const {
  CheckOwner("GetChildren");
  if (item == kTreeRoot) {
    return m_topItems;
  }
  const Node* node = FindNode(item);
  return node ? node->children : std::vector<TreeItem>();
}

bool TreeView::ItemHasChildren(TreeItem item) const {
  CheckOwner("ItemHasChildren");
  const Node* node = FindNode(item);
  // An item may claim children before it has any, so that it can be expanded and the parent can
  // add them when notified.
  return node && (node->hasChildren || !node->children.empty());
}

bool TreeView::SetHasChildren(TreeItem item, bool hasChildren) {
  CheckOwner("SetHasChildren");
  if (!FindNode(item)) {
    return false;
  }
  Change([&] { return std::exchange(m_nodes.at(item).hasChildren, hasChildren) != hasChildren; });
  return true;
}

// Returns whether the item is expanded afterwards, so a successful collapse gives false, just like
// a refusal or an unknown item.
bool TreeView::Expand(TreeItem item, bool expand) {
  CheckOwner("Expand");
  const Node* node = FindNode(item);
  if (!node) {
    return false;
  }
  // The parent is asked only until the first expansion succeeds; expandedOnce then stays set
  // through later collapses.
  if (expand && !node->expanded && !node->expandedOnce) {
    TreeNotification expanding;
    expanding.code = kTreeItemExpanding;
    expanding.item = item;
    if (NotifyParent(expanding) != 0 || !FindNode(item)) {
      return false;  // refused (asked again next time), or the parent deleted the item
    }
  }
  Change([&] {
    // Looked up anew, because the parent's handler may have changed the tree since `node` was
    // fetched.
    Node& changed = m_nodes.at(item);
    changed.expandedOnce = changed.expandedOnce || expand;
    return std::exchange(changed.expanded, expand) != expand;
  });
  return expand;
}

bool TreeView::IsExpanded(TreeItem item) const {
  CheckOwner("IsExpanded");
  const Node* node = FindNode(item);
  return node && node->expanded;
}

bool TreeView::WasExpandedOnce(TreeItem item) const {
  CheckOwner("WasExpandedOnce");
  const Node* node = FindNode(item);
  return node && node->expandedOnce;
}

bool TreeView::SelectItem(TreeItem item) {
  CheckOwner("SelectItem");
  if (item != kTreeRoot && !FindNode(item)) {
    return false;
  }
  SelectInternal(item, false);
  return true;
}

void TreeView::SelectInternal(TreeItem item, bool byUser) {
  const TreeItem old = m_selection;
  if (old == item) {
    return;
  }
  // The selection is stored before the parent is told, so a handler that reads it sees the new
  // item. Selecting the current item again notifies nobody.
  Change([&] {
    m_selection = item;
    return true;
  });
  TreeNotification changed;
  changed.code = kTreeSelectionChanged;
  changed.item = item;
  changed.oldItem = old;
  changed.byUser = byUser;
  NotifyParent(changed);
}

bool TreeView::EditLabel(TreeItem item) {
  CheckOwner("EditLabel");
  if (!FindNode(item)) {
    return false;
  }
  if (m_editing != kTreeRoot) {
    // An edit still running is cancelled first, and its handler may delete `item`; the check after
    // the next notification covers that too.
    EndEdit(std::nullopt);
  }
  TreeNotification begin;
  begin.code = kTreeBeginLabelEdit;
  begin.item = item;
  if (NotifyParent(begin) != 0 || !FindNode(item)) {
    return false;
  }
  Change([&] { return std::exchange(m_editing, item) != item; });
  return true;
}

void TreeView::EndEdit(std::optional<std::wstring> text) {
  const TreeItem item = m_editing;
  if (item == kTreeRoot) {
    return;
  }
  // Cleared before the notification, so a handler that deletes the item or starts another edit
  // does not end this one a second time.
  Change([&] {
    m_editing = kTreeRoot;
    return true;
  });
  TreeNotification end;
  end.code = kTreeEndLabelEdit;
  end.item = item;
  end.text = text;
  // Here a nonzero answer accepts the text, whereas at the start of an edit it refuses. A
  // cancelled edit has no text: the parent is told, but nothing is stored.
  if (NotifyParent(end) != 0 && text && FindNode(item)) {
    SetItemText(item, *text);
  }
}

std::intptr_t TreeView::DefaultProc(const Message& message) {
  if (message.message == kDestroyMessage) {
    // The items go with the window, telling nobody: its parent is going too.
    std::vector<std::unique_ptr<TreeItemData>> freed;
    Change([&] {
      for (const TreeItem top : std::exchange(m_topItems, {})) {
        Detach(top, freed);
      }
      m_selection = kTreeRoot;
      m_editing = kTreeRoot;
      return true;
    });
    // `freed` lives until the return is done, so the data is destroyed after the base class has
    // handled the message.
    return Window::DefaultProc(message);
  }
  // Relies on the tree's input messages having numbers in one run from click to right click; a new
  // one must lie between them.
  const bool input = message.message >= kTreeClickInput && message.message <= kTreeRightClickInput;
  if (!input) {
    return Window::DefaultProc(message);
  }
  // Taken before anything else, so a text posted to a tree that ignores it is not left behind.
  std::optional<std::wstring> typed;
  if (message.message == kTreeEndEditInput) {
    typed = TakePostedText(message);
  }
  if (!IsEnabled() || !IsVisible()) {
    return 0;
  }
  const auto item = static_cast<TreeItem>(message.wParam);
  // Two inputs pass without a valid item: ending an edit acts on m_editing, and hovering over no
  // item has to clear the tip.
  if (message.message != kTreeEndEditInput && message.message != kTreeHoverInput && !FindNode(item)) {
    return 0;
  }
  switch (message.message) {
    case kTreeClickInput:
      SetFocus();
      SelectInternal(item, true);
      break;
    case kTreeExpandInput: Expand(item, message.lParam != 0); break;
    case kTreeBeginEditInput:
      SelectInternal(item, true);
      EditLabel(item);
      break;
    case kTreeEndEditInput: EndEdit(std::move(typed)); break;
    case kTreeHoverInput: {
      const std::wstring tip = FindNode(item) ? GetItemToolTip(item) : std::wstring();
      Change([&] { return std::exchange(m_toolTip, tip) != tip; });
      break;
    }
    case kTreeRightClickInput: {
      // Selected first, so the parent finds the item selected when it hears of the right click.
      SelectInternal(item, true);
      TreeNotification click;
      click.code = kTreeRightClick;
      click.item = item;
      NotifyParent(click);
      break;
    }
    default: break;
  }
  return 0;
}

std::wstring TreeView::GetItemToolTip(TreeItem item) {
  TreeNotification info;
  info.code = kTreeGetInfoTip;
  info.item = item;
  // The parent answers by filling info.text during this call; unanswered, the tip is empty.
  NotifyParent(info);
  return info.text.value_or(L"");
}

// Writes each parent before its children, including those under collapsed items. For A with child
// B, followed by C, the depths are 0, 1, 0.
void TreeView::AddSnapshotNodes(const std::vector<TreeItem>& items, int depth, WindowSnapshot& snapshot) const {
  for (const TreeItem item : items) {
    const Node& node = m_nodes.at(item);
    snapshot.treeItems.push_back(
        {item, node.parent, depth, node.text, node.icon, node.hasChildren || !node.children.empty(), node.expanded});
    AddSnapshotNodes(node.children, depth + 1, snapshot);
  }
}

void TreeView::FillSnapshot(WindowSnapshot& snapshot) const {
  AddSnapshotNodes(m_topItems, 0, snapshot);
  snapshot.treeSelection = m_selection;
  snapshot.treeEditItem = m_editing;
  snapshot.toolTip = m_toolTip;
}

}  // namespace UiKit
