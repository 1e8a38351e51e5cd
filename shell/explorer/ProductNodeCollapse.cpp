/*
 * Finds the trees by nested enumeration: top-level windows are filtered by class and process,
 * their child windows by the tree view class, and each tree found is searched at one fixed depth.
 * Nothing is kept between calls, and a name that matches no item simply changes nothing.
 */
#include "shell/explorer/ProductNodeCollapse.h"

#include "platform/CurrentProcess.h"

namespace Explorer {

namespace {

void CollapseInTree(Com::TreeViewModel& tree, const std::wstring& productName) {
  using Com::TreeRelation;
  const Com::TreeItem root = tree.GetNextItem(Com::kNoTreeItem, TreeRelation::kRoot);
  for (Com::TreeItem second = tree.GetNextItem(root, TreeRelation::kChild); second != Com::kNoTreeItem;
       second = tree.GetNextItem(second, TreeRelation::kNext)) {
    for (Com::TreeItem third = tree.GetNextItem(second, TreeRelation::kChild); third != Com::kNoTreeItem;
         third = tree.GetNextItem(third, TreeRelation::kNext)) {
      std::wstring text;
      if (tree.GetItemText(third, text) && text == productName) {
        // The reset flag is what drops the children; a plain collapse would only hide them and the
        // next expansion would show the old listing.
        tree.Expand(third, Com::kTreeCollapse | Com::kTreeCollapseReset);
      }
    }
  }
}

bool IsShellViewWindow(const Com::HostWindow& window) {
  const std::wstring& className = window.GetClassName();
  return (className == Com::kExplorerWindowClass || className == Com::kCabinetWindowClass) &&
         window.GetProcessId() == Platform::GetCurrentProcessId();
}

}  // namespace

void CollapseProductNodes(Com::WindowRegistry& windows, const std::wstring& productName) {
  windows.EnumWindows([&productName](Com::HostWindow& window) {
    if (IsShellViewWindow(window)) {
      Com::WindowRegistry::EnumChildWindows(window, [&productName](Com::HostWindow& child) {
        if (child.GetClassName() == Com::kTreeViewClass && child.GetTreeView() != nullptr) {
          CollapseInTree(*child.GetTreeView(), productName);
        }
        // True keeps the enumeration going, so further trees are reached too.
        return true;
      });
    }
    return true;
  });
}

}  // namespace Explorer
