// A library with its own copy of the shell core, loaded as the host loads the shell libraries: it reports
// which window registry it finds and walks it.

#include "shell/com/WindowRegistry.h"

extern "C" __attribute__((visibility("default"))) void* HvxWindowProbeRegistry() { return &Com::ProcessWindows(); }

// Collapses and resets every top-level item of the tree views of every window titled `title`; returns the
// number of windows of that title.
extern "C" __attribute__((visibility("default"))) int HvxWindowProbeCollapse(const wchar_t* title) {
  int found = 0;
  Com::ProcessWindows().EnumWindows([&](Com::HostWindow& window) {
    if (window.GetTitle() != title) {
      return true;
    }
    ++found;
    Com::WindowRegistry::EnumChildWindows(window, [](Com::HostWindow& child) {
      if (Com::TreeViewModel* tree = child.GetTreeView()) {
        for (Com::TreeItem item = tree->GetNextItem(Com::kNoTreeItem, Com::TreeRelation::kRoot);
             item != Com::kNoTreeItem; item = tree->GetNextItem(item, Com::TreeRelation::kNext)) {
          tree->Expand(item, Com::kTreeCollapse | Com::kTreeCollapseReset);
        }
      }
      return true;
    });
    return true;
  });
  return found;
}
