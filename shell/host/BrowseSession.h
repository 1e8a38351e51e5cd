#pragma once
// hvxshell's browsing session: the host plays the shell's explorer window over the namespaces of the
// Computer folder (NamespaceRoots.h). One window (kExplorerWindowClass, in the process's window registry)
// shows one folder at a time in a view of the folder's namespace, with a navigation tree
// (Desktop > Computer > namespaces > the folders on the way to the one shown).
//
// Commands (words as CommandWords.h splits them; PATH as below):
//   ls [PATH]     the items of a folder, one a line, in the folder's order; a folder's name ends in "/"
//   cd [PATH]     shows the folder PATH in the window (the Computer folder without PATH)
//   cols          the columns of the folder shown ("column N: TITLE" and its property key when it has
//                 one), then one line per item with its texts joined by " | "
//   tip PATH      the info tip of an item
//   icon PATH     where the icon of an item comes from, and the sizes of the icons it gives
//   resolve PATH  the item's path and whether it is a folder, then its absolute id list ("idlist:...")
//   views         the open views: window class, title, folder and number of items, then the tree
// A namespace may ask the window to show a folder in a new window (Com::ShellBrowser): the host opens a
// folder window with a view of it, prints "new window: PATH, N items", and keeps it to the session's end.
// and the commands of menus, verbs and data transfer (TransferCommands.h).
// PATH is a path of names joined by "/" from the folder shown ("/" first: from the Computer folder, whose
// names are the namespaces'), where "." is the folder and ".." the one above it; an address
// "SCHEME://..." as the address bar reads it (the namespace of the scheme parses it); or an absolute id
// list "idlist:..." as resolve prints it, which names the same item in any later session.
//
// When a change notice names the folder shown (SHCNE_UPDATEDIR) or an item in it, the view lists the
// folder anew and prints "refreshed PATH" and the items.
//
// Threads: one thread runs the commands and the notices (BrowseCommand.h hands both over).

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ComRef.h"
#include "shell/com/ShellBrowser.h"
#include "shell/com/ShellFolder.h"
#include "shell/com/ShellRegistry.h"
#include "shell/com/WindowRegistry.h"
#include "shell/host/NamespaceRoots.h"
#include "shell/host/ServerHost.h"

namespace Host {

class BrowseSession : private Com::ShellBrowser {
 public:
  // `terminalColumns`: `out` is a terminal that many columns wide (0: it does not say), where long
  // transfers show their progress; none: `out` is no terminal.
  // `interrupted` says whether the person gave the session up (Ctrl-C): a file being written is then given
  // up, and a transfer that ended so is said to be cancelled. Any thread may call it.
  BrowseSession(
      Com::ShellRegistry& registry, std::ostream& out, std::ostream& err,
      std::optional<unsigned> terminalColumns = std::nullopt, std::function<bool()> interrupted = [] { return false; });
  // Closes the view and the window, releases the namespaces' objects and unloads what may go.
  ~BrowseSession();
  BrowseSession(const BrowseSession&) = delete;
  BrowseSession& operator=(const BrowseSession&) = delete;

  // Runs one command line; false when it failed (the reason is printed). A blank line does nothing.
  bool ExecuteLine(const std::string& line);
  bool Execute(const std::vector<std::wstring>& words);
  // Refreshes the view when one of `notices` names its folder or an item in it.
  void OnNotices(const std::vector<Com::ChangeNotice>& notices);
  // "HVX Test/docs> ": the folder shown.
  std::string Prompt();
  // A put or get of the session was cut short by the interrupt.
  bool TransferCancelled() const { return m_transferCancelled; }

 private:
  friend class TransferCommands;

  // A place in the shell: the Computer folder, or an item of a namespace by its ids below the root.
  struct Place {
    std::optional<NamespaceRoot> root;  // none: the Computer folder
    Com::ItemIdList below;              // empty: the namespace's root
  };

  // Execute's command, without what Execute does around it.
  bool Run(const std::vector<std::wstring>& words);
  bool List(const std::vector<std::wstring>& words);
  bool ChangeFolder(const std::vector<std::wstring>& words);
  bool Columns();
  bool Tip(const std::wstring& path);
  bool Icon(const std::wstring& path);
  bool ResolveCommand(const std::wstring& path);
  bool Views();

  // The place `path` names; false with the reason printed for `command`.
  bool Resolve(const std::string& command, const std::wstring& path, Place* place);
  bool ResolveAddress(const std::string& command, const std::wstring& address, Place* place);
  // Com::ShellBrowser: a folder window of its own for the folder at `address`.
  Com::HRESULT BrowseInNewWindow(const std::wstring& address) override;
  bool ResolveIdList(const std::string& command, const std::wstring& text, Place* place);
  // The root folder of a namespace, made and placed once per session.
  Com::HRESULT RootFolder(const Com::CLSID& clsid, Com::ComRef<Com::IShellFolder>* folder);
  // The folder a place names (E_INVALIDARG when it names an item that is no folder).
  Com::HRESULT FolderOf(const Place& place, Com::ComRef<Com::IShellFolder>* folder);
  // An object for the item a place names, from its folder (GetUIObjectOf).
  Com::HRESULT UiObjectOf(const Place& place, const Com::IID& iid, void** object);
  // The folder a place names and all its items (folders and others), in the folder's order.
  Com::HRESULT ListItems(const Place& place, Com::ComRef<Com::IShellFolder>* folder,
                         std::vector<Com::ItemIdList>* items);
  // The absolute id list of a place.
  static Com::ItemIdList AbsoluteOf(const Place& place);
  // "HVX Test/docs/a.txt"; "Computer" for the Computer folder.
  std::string PlaceText(const Place& place);
  bool IsFolder(const Place& place);

  // Shows `place` in the window: a new view of its folder (none for the Computer folder).
  bool Navigate(const std::string& command, const Place& place);
  void ShowInTree(const Place& place);
  // Prints items of `folder` in its order, names of folders ending in "/".
  void PrintItems(Com::IShellFolder& folder, std::vector<Com::ItemIdList> items);
  bool Fail(const std::string& command, const std::string& reason);
  // The text of the last box with an OK alone that a namespace showed since the last call (the reason of a
  // failure it told its user), if any.
  static std::optional<std::wstring> TakeNotice();
  // What to say of a namespace's failure `hr`: for E_FAIL the reason it showed in its box, when it showed
  // one; else the result itself.
  static std::string Reason(Com::HRESULT hr);
  // `what` named no place (ParseDisplayName's `hr`): a command the namespace carried out or its user
  // declined is said on `m_out` (and counts as done for Execute), anything else is a failure of `command`.
  // False either way.
  bool Unresolved(const std::string& command, const std::string& what, Com::HRESULT hr);
  // Runs a command of TransferCommands.h; nothing when `words` is none of them.
  std::optional<bool> ExecuteTransfer(const std::vector<std::wstring>& words);

  Com::ShellRegistry& m_registry;
  std::ostream& m_out;
  std::ostream& m_err;
  const std::optional<unsigned> m_terminalColumns;
  const std::function<bool()> m_interrupted;
  bool m_transferCancelled = false;
  bool m_takenAsCommand = false;  // the running command's path was a command the namespace took
  ServerHost m_host;              // first: destroyed after every object of its libraries
  std::vector<std::pair<Com::CLSID, Com::ComRef<Com::IShellFolder>>> m_roots;
  std::vector<NamespaceRoot> m_namespaces;  // of the Computer folder
  Place m_here;
  Com::ComRef<Com::IShellFolder> m_folder;  // of m_here; null in the Computer folder
  Com::ComRef<Com::IShellView> m_view;
  std::shared_ptr<Com::HostWindow> m_window;
  Com::TreeViewModel* m_tree = nullptr;  // the window's navigation tree
  Com::TreeItem m_computerItem = Com::kNoTreeItem;
  std::shared_ptr<Com::HostWindow> m_dialog;  // the file dialog a filedialog command opened, or null
  Com::ComRef<Com::IShellView> m_dialogView;
  // The folder windows namespaces opened, each with the view of its folder.
  std::vector<std::pair<std::shared_ptr<Com::HostWindow>, Com::ComRef<Com::IShellView>>> m_newWindows;
};

}  // namespace Host
