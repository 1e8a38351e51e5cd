/*
 * Checks the registry of host windows and the walks that libraries make through it. OpenView
 * builds a window whose nested tree view holds known items, and CollapseProductNodes goes from
 * windows to child windows to tree items, as a library would. Callbacks return true to go on and
 * false to end a walk. The registry keeps its windows alive, and a window keeps its children. The
 * last test has a loaded library with its own copy of the code work on the host's windows.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/com/WindowRegistry.h"

namespace Com {
namespace {

constexpr wchar_t kProduct[] = L"Quorlane";

// A view of the host: an explorer window whose navigation tree holds Desktop > {Computer, the product,
// others} with children on the third level.
struct View {
  std::shared_ptr<HostWindow> window;
  // Belongs to the tree view window under `window`, so it is valid only as long as that one lives.
  TreeViewModel* tree = nullptr;
  TreeItem product = kNoTreeItem;  // the third-level item with the product's name
  TreeItem similar = kNoTreeItem;  // a third-level item whose text differs in case only
};

View OpenView(WindowRegistry& registry, const wchar_t* windowClass) {
  View view;
  view.window = registry.CreateWindow(windowClass, L"Folder");
  view.window->AddChild(L"ToolbarWindow32");
  // The tree view sits below the pane, so a walk that looked only at direct children would miss
  // it.
  const auto pane = view.window->AddChild(L"Pane");
  view.tree = pane->AddChild(kTreeViewClass)->GetTreeView();
  TreeViewModel& tree = *view.tree;
  const TreeItem desktop = tree.InsertItem(kNoTreeItem, L"Desktop");
  const TreeItem computer = tree.InsertItem(desktop, L"Computer");
  tree.InsertItem(tree.InsertItem(computer, L"Disk"), L"fourth level");
  const TreeItem network = tree.InsertItem(desktop, L"Network");
  view.similar = tree.InsertItem(network, L"QUORLANE");
  view.product = tree.InsertItem(network, kProduct);
  tree.InsertItem(view.product, L"org");
  // Expanding sets the expanded-once mark. Without it, the later check that the mark is cleared
  // would pass even if no reset took place.
  tree.Expand(view.product, kTreeExpand);
  // The child lets a collapse of the wrong item show, as a reset would remove it.
  tree.InsertItem(view.similar, L"other");
  return view;
}

// The walk a library makes after a log-off: every third-level item named exactly as the product, in the
// navigation trees of the explorer windows of this process, is collapsed and reset.
void CollapseProductNodes(const WindowRegistry& registry) {
  registry.EnumWindows([](HostWindow& window) {
    if ((window.GetClassName() != kExplorerWindowClass && window.GetClassName() != kCabinetWindowClass) ||
        window.GetProcessId() != static_cast<int>(::getpid())) {
      return true;
    }
    WindowRegistry::EnumChildWindows(window, [](HostWindow& child) {
      TreeViewModel* tree = child.GetTreeView();
      if (tree == nullptr) {
        return true;
      }
      // An empty tree gives kNoTreeItem here, and asking that for a child gives kNoTreeItem again,
      // so both loops are skipped.
      const TreeItem root = tree->GetNextItem(kNoTreeItem, TreeRelation::kRoot);
      for (TreeItem second = tree->GetNextItem(root, TreeRelation::kChild); second != kNoTreeItem;
           second = tree->GetNextItem(second, TreeRelation::kNext)) {
        for (TreeItem third = tree->GetNextItem(second, TreeRelation::kChild); third != kNoTreeItem;
             third = tree->GetNextItem(third, TreeRelation::kNext)) {
          std::wstring text;
          if (tree->GetItemText(third, text) && text == kProduct) {
            // The reset removes what is below `third` but not `third` itself, so the step to its
            // next sibling still works.
            tree->Expand(third, kTreeCollapse | kTreeCollapseReset);
          }
        }
      }
      return true;
    });
    return true;
  });
}

TEST(WindowRegistryTest, TheLogoffWalkCollapsesTheProductNodeOfEveryExplorerTreeAndNothingElse) {
  WindowRegistry registry;
  const View explorer = OpenView(registry, kExplorerWindowClass);
  const View cabinet = OpenView(registry, kCabinetWindowClass);
  // This has the same tree but a class the walk passes over, so its product node must keep its
  // child and mark.
  const View dialog = OpenView(registry, L"#32770");
  CollapseProductNodes(registry);

  for (const View* view : {&explorer, &cabinet}) {
    EXPECT_EQ(view->tree->GetNextItem(view->product, TreeRelation::kChild), kNoTreeItem);
    EXPECT_FALSE(view->tree->WasExpandedOnce(view->product));
    EXPECT_NE(view->tree->GetNextItem(view->similar, TreeRelation::kChild), kNoTreeItem);
  }
  EXPECT_NE(dialog.tree->GetNextItem(dialog.product, TreeRelation::kChild), kNoTreeItem);
  EXPECT_TRUE(dialog.tree->WasExpandedOnce(dialog.product));
}

TEST(WindowRegistryTest, OnlyTreeViewWindowsHaveATreeModel) {
  WindowRegistry registry;
  const auto window = registry.CreateWindow(kCabinetWindowClass, L"title");
  EXPECT_EQ(window->GetTreeView(), nullptr);
  EXPECT_NE(window->AddChild(kTreeViewClass)->GetTreeView(), nullptr);
  EXPECT_EQ(window->AddChild(L"systreeview32")->GetTreeView(), nullptr);
  EXPECT_EQ(window->GetTitle(), L"title");
  window->SetTitle(L"other");
  EXPECT_EQ(window->GetTitle(), L"other");
}

TEST(WindowRegistryTest, WalksAreInCreationOrderDepthFirstAndEndWhenTheCallbackSaysSo) {
  WindowRegistry registry;
  const auto a = registry.CreateWindow(L"A", L"a");
  const auto b = registry.CreateWindow(L"B", L"b");
  registry.CreateWindow(L"C", L"c");
  const auto a1 = a->AddChild(L"x", L"a1");
  // The grandchild tells the orders apart: depth first gives a1, a1.1, a2, where breadth first
  // would give a1, a2, a1.1.
  a1->AddChild(L"x", L"a1.1");
  a->AddChild(L"x", L"a2");

  std::vector<std::wstring> seen;
  EXPECT_TRUE(registry.EnumWindows([&](HostWindow& w) {
    seen.push_back(w.GetTitle());
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"b", L"c"}));

  seen.clear();
  EXPECT_TRUE(WindowRegistry::EnumChildWindows(*a, [&](HostWindow& w) {
    seen.push_back(w.GetTitle());
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"a1", L"a1.1", L"a2"}));

  seen.clear();
  // "b" is recorded before its callback returns false, so it is in the list, while "c" is not
  // reached and the walk itself returns false.
  EXPECT_FALSE(registry.EnumWindows([&](HostWindow& w) {
    seen.push_back(w.GetTitle());
    return w.GetTitle() != L"b";
  }));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"a", L"b"}));

  EXPECT_TRUE(a->RemoveChild(*a1));
  // `a1` still holds the removed window, so the reference is valid, but it is no longer a child
  // and the second removal fails.
  EXPECT_FALSE(a->RemoveChild(*a1));
  EXPECT_EQ(a->GetChildren().size(), 1u);
}

TEST(WindowRegistryTest, ACallbackMayCloseAndOpenWindowsDuringAWalk) {
  WindowRegistry registry;
  const auto first = registry.CreateWindow(L"A", L"first");
  // A weak pointer leaves the registry and the running walk as the owners, so expired() after the
  // walk shows that both let go.
  std::weak_ptr<HostWindow> second = registry.CreateWindow(L"A", L"second");
  std::vector<std::wstring> seen;
  registry.EnumWindows([&](HostWindow& w) {
    seen.push_back(w.GetTitle());
    if (w.GetTitle() == L"first") {
      // The walk keeps a window it has not reached yet alive, and does not see one opened meanwhile.
      EXPECT_TRUE(registry.DestroyWindow(*second.lock()));
      registry.CreateWindow(L"A", L"third");
    }
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"first", L"second"}));
  EXPECT_TRUE(second.expired());
  EXPECT_TRUE(registry.DestroyWindow(*first));
  EXPECT_FALSE(registry.DestroyWindow(*first));
}

TEST(ProcessWindowsTest, ALibraryWithItsOwnCopyOfTheCoreWalksTheHostsWindows) {
  void* library = ::dlopen(HVX_WINDOW_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto registryOf = reinterpret_cast<void* (*)()>(::dlsym(library, "HvxWindowProbeRegistry"));
  const auto collapse = reinterpret_cast<int (*)(const wchar_t*)>(::dlsym(library, "HvxWindowProbeCollapse"));
  ASSERT_NE(registryOf, nullptr);
  ASSERT_NE(collapse, nullptr);
  // The library's copy of the core is its own: nothing of it but the probe is visible.
  EXPECT_EQ(::dlsym(library, "HvxProcessWindows"), nullptr);

  // The same address proves that the copy in the library uses the host's registry and not one of
  // its own.
  EXPECT_EQ(registryOf(), &ProcessWindows());
  const auto window = ProcessWindows().CreateWindow(kExplorerWindowClass, L"probe view");
  TreeViewModel& tree = *window->AddChild(kTreeViewClass)->GetTreeView();
  tree.InsertItem(tree.InsertItem(kNoTreeItem, kProduct), L"org");
  EXPECT_EQ(collapse(L"probe view"), 1);
  // The product node stands at the top level here, and only its child "org" went: 2 - 1 = 1.
  EXPECT_EQ(tree.GetCount(), 1u);
  EXPECT_TRUE(ProcessWindows().DestroyWindow(*window));
  EXPECT_EQ(collapse(L"probe view"), 0);
  ::dlclose(library);
}

}  // namespace
}  // namespace Com
