#pragma once
// The windows of the host's views, as the libraries find them (EnumWindows, EnumChildWindows,
// RealGetWindowClass, GetWindowThreadProcessId): top-level windows with a class name and a title, each
// with child windows, and the tree-view model of each child of the tree-view class. The host registers a
// window for each view it opens and removes it when the view closes; a library walks them, for instance
// to collapse the service's node in every navigation tree of the process after a log-off.
//
// One registry serves the process: ProcessWindows. The host that plays the shell exports the function that
// gives it (HvxProcessWindows, named in shell/com/host_exports.list, which the host's link uses), and every
// library finds it at run time, whichever copy of this code the library carries; a library in a process
// without such a host (a file manager) gets an empty registry of its own.
//
// Threads: every member may be called from any thread. Walks run over a snapshot taken under the lock and
// call back without it, so a callback may open or close windows; a window closed meanwhile stays valid for
// as long as the walk holds it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/com/TreeViewModel.h"

namespace Com {

// Class names of the host's windows.
inline constexpr wchar_t kExplorerWindowClass[] = L"ExploreWClass";  // a view with the navigation tree
inline constexpr wchar_t kCabinetWindowClass[] = L"CabinetWClass";   // a folder view
inline constexpr wchar_t kTreeViewClass[] = L"SysTreeView32";
inline constexpr wchar_t kDialogWindowClass[] = L"#32770";  // a dialog: the common file dialog among them

class HostWindow {
 public:
  HostWindow(std::wstring className, std::wstring title);
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  const std::wstring& GetClassName() const { return m_className; }
  std::wstring GetTitle() const;
  void SetTitle(std::wstring title);
  // GetWindowThreadProcessId: the windows of the registry are all of this process.
  int GetProcessId() const;

  // The tree-view model of a window of kTreeViewClass; null for every other class.
  TreeViewModel* GetTreeView() { return m_treeView.get(); }

  // Creates a child window (last among the children).
  std::shared_ptr<HostWindow> AddChild(std::wstring className, std::wstring title = {});
  // Removes a child window (and its children); false when it is not a child of this window.
  bool RemoveChild(const HostWindow& child);
  // The direct children, in the order they were added.
  std::vector<std::shared_ptr<HostWindow>> GetChildren() const;

 private:
  const std::wstring m_className;
  const std::unique_ptr<TreeViewModel> m_treeView;  // constant after construction

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::wstring m_title;
  std::vector<std::shared_ptr<HostWindow>> m_children;
};

class WindowRegistry {
 public:
  // Called for each window of a walk; false ends the walk.
  using WindowCallback = std::function<bool(HostWindow& window)>;

  WindowRegistry() = default;
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Registers a new top-level window (last in the walk order) and returns it.
  std::shared_ptr<HostWindow> CreateWindow(std::wstring className, std::wstring title = {});
  // Takes a top-level window out of the registry; false when it is not registered.
  bool DestroyWindow(const HostWindow& window);

  // EnumWindows: the top-level windows in the order they were created. Returns false when a callback
  // ended the walk.
  bool EnumWindows(const WindowCallback& callback) const;
  // EnumChildWindows: every window below `parent`, depth first (a child, then its children, then the next
  // child). Returns false when a callback ended the walk.
  static bool EnumChildWindows(const HostWindow& parent, const WindowCallback& callback);

 private:
  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<HostWindow>> m_windows;  // guarded by m_lock
};

// The window registry of this process (see above). Any thread.
WindowRegistry& ProcessWindows();

}  // namespace Com
