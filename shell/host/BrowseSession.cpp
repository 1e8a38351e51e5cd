/*
 * Runs the commands of one browsing session by turning each path into a Place (a namespace and the
 * ids below its root) and asking that namespace's folder objects for the rest. A line is split
 * into words, Run picks the command by name and word count, Resolve yields the Place, and FolderOf
 * binds it to a folder, starting from root folders cached in m_roots. Navigate alone moves the
 * session: m_here, m_folder and m_view change there together, and the commands without a path read
 * them. Failures are printed where they are found and travel up as false.
 */
#include "shell/host/BrowseSession.h"

#include <algorithm>
#include <cwchar>

#include "common/VisibleText.h"
#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ShellSite.h"
#include "shell/host/CommandWords.h"
#include "shell/host/SessionUi.h"

namespace Host {

namespace {

constexpr char kCommands[] =
    "commands: ls [PATH], cd [PATH], cols, tip PATH, icon PATH, resolve PATH, views, menu [PATH...], "
    "verb VERB [PATH...], rename PATH, cut PATH..., copy PATH..., paste [PATH], "
    "drag PATH... --to TARGET [--keys KEYS] [--right copy|move|cancel], get PATH... DIR, put FILE... [--to PATH], "
    "filedialog [PATH] [--pick NAME]";
// Serves as the window's first title, the label of the tree node above the namespaces, and
// PlaceText's name for a Place without a root.
constexpr wchar_t kComputerName[] = L"Computer";
constexpr std::uint32_t kLargeIconSize = 32;
constexpr std::uint32_t kSmallIconSize = 16;

std::string Utf8(const std::wstring& text) { return Platform::EncodeUtf8(text); }

// Every item an enumeration lists.
std::vector<Com::ItemIdList> AllItems(Com::IEnumIDList& enumerator) {
  // Fetches batches of up to 64 until one comes back empty or Next fails. A short last batch still
  // counts as success and is kept, and an enumeration that fails midway yields the items gathered
  // so far.
  std::vector<Com::ItemIdList> items;
  std::vector<Com::ItemIdList> batch;
  while (Com::Succeeded(enumerator.Next(64, &batch)) && !batch.empty()) {
    items.insert(items.end(), batch.begin(), batch.end());
  }
  return items;
}

// The components of a path: names separated by "/", empty ones left out.
std::vector<std::wstring> PathNames(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::size_t start = 0;
  // For "a//b", start 0 gives "a", start 2 finds the second slash at once and adds nothing, start
  // 3 gives "b", and start 5 ends the loop. The min turns "no further slash" into the end of the
  // text, so the last name needs no case of its own.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L'/', start), path.size());
    if (end > start) {
      names.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return names;
}

// A text of several lines (a tip: titles and descriptions of the service), each printed as a line with
// every other control character in its visible form.
void PrintLines(std::ostream& out, const std::wstring& text) {
  out << Utf8(Common::VisibleLines(text, L""));
  if (!text.empty() && text.back() != L'\n') {
    out << "\n";
  }
}

// The items in the order their folder gives them by its first column.
void SortInFolderOrder(Com::IShellFolder& folder, std::vector<Com::ItemIdList>& items) {
  // The order travels in the code part of a successful result, so failure has to be ruled out
  // before CompareOrder reads it. Items that cannot be compared count as equal, and the stable
  // sort then leaves them as they were listed.
  const auto before = [&folder](const Com::ItemIdList& a, const Com::ItemIdList& b) {
    const Com::HRESULT hr = folder.CompareIDs(0, a, b);
    return Com::Succeeded(hr) && Com::CompareOrder(hr) < 0;
  };
  // A folder often lists its items in its own order already, and a comparison rebuilds both items: one look
  // at each neighbour costs far less than the sort's comparisons.
  if (std::is_sorted(items.begin(), items.end(), before)) return;
  std::stable_sort(items.begin(), items.end(), before);
}

// SHCNE_UPDATEDIR is left out on purpose: it names the folder itself, not an item in it, and
// OnNotices matches it separately.
bool IsNoticeOfItem(Com::LONG event) {
  switch (event) {
    case Com::SHCNE_CREATE:
    case Com::SHCNE_DELETE:
    case Com::SHCNE_MKDIR:
    case Com::SHCNE_RMDIR:
    case Com::SHCNE_UPDATEITEM:
    case Com::SHCNE_RENAMEITEM:
    case Com::SHCNE_RENAMEFOLDER: return true;
    default: return false;
  }
}

// Whether `item` is an id list that `folder` is, or (`ofItem`) that holds `folder`'s item.
bool Names(const Com::ChangeItem& item, const Com::ItemIdList& folder, bool ofItem) {
  if (item.kind != Com::ChangeItem::Kind::IdList) {
    return false;
  }
  // The bytes come from whoever sent the notice, so a list that does not parse simply matches
  // nothing.
  const std::optional<Com::ItemIdList> list = Com::ItemIdList::FromBytes(item.idList);
  // With `ofItem` only direct children match: for the folder R/docs, R/docs/a does and
  // R/docs/sub/b does not. An empty list is ruled out because it is no item of any folder.
  return list && (ofItem ? list->Parent() == folder && !list->IsEmpty() : *list == folder);
}

}  // namespace

BrowseSession::BrowseSession(Com::ShellRegistry& registry, std::ostream& out, std::ostream& err,
                             std::optional<unsigned> terminalColumns, std::function<bool()> interrupted)
    : m_registry(registry),
      m_out(out),
      m_err(err),
      m_terminalColumns(terminalColumns),
      m_interrupted(std::move(interrupted)),
      m_host(registry),
      m_namespaces(ComputerNamespaces(registry)) {
  // The session starts in the Computer folder: m_here has no root, and m_folder and m_view stay
  // null until the first Navigate into a namespace.
  m_window = Com::ProcessWindows().CreateWindow(Com::kExplorerWindowClass, kComputerName);
  m_tree = m_window->AddChild(Com::kTreeViewClass)->GetTreeView();
  const Com::TreeItem desktop = m_tree->InsertItem(Com::kNoTreeItem, L"Desktop");
  m_computerItem = m_tree->InsertItem(desktop, kComputerName);
  for (const NamespaceRoot& root : m_namespaces) {
    m_tree->InsertItem(m_computerItem, root.name);
  }
  m_tree->Expand(desktop, Com::kTreeExpand);
  m_tree->Expand(m_computerItem, Com::kTreeExpand);
  // From now on a namespace that holds only the window can reach BrowseInNewWindow. The registry
  // keeps a plain pointer to this object, so the destructor has to take it back.
  Com::WindowBrowsers().SetBrowser(*m_window, this);
}

BrowseSession::~BrowseSession() {
  // Withdrawn first, so that no namespace can ask for a new window while the views are being
  // closed.
  Com::WindowBrowsers().SetBrowser(*m_window, nullptr);
  // What a namespace put on the clipboard goes before its library may.
  Com::OleSetClipboard(nullptr);
  // Each view closes its own window and is released before the host window it sits in is
  // destroyed; the dialog below follows the same order.
  for (auto& [window, view] : m_newWindows) {
    view->DestroyViewWindow();
    view.Reset();
    Com::ProcessWindows().DestroyWindow(*window);
  }
  m_newWindows.clear();
  if (m_dialogView) {
    m_dialogView->DestroyViewWindow();
    m_dialogView.Reset();
    Com::ProcessWindows().DestroyWindow(*m_dialog);
  }
  if (m_view) {
    m_view->DestroyViewWindow();
  }
  // Released by hand rather than left to the members' own destruction, which would come only after
  // FreeUnusedLibraries below has run and found the objects still in use.
  m_view.Reset();
  m_folder.Reset();
  m_roots.clear();
  Com::ProcessWindows().DestroyWindow(*m_window);
  m_host.FreeUnusedLibraries();
}

// Called by a namespace, possibly in the middle of a command, so it leaves m_here, m_folder and
// m_view alone. It prints the reason of a failure itself and also returns a result to the
// namespace.
Com::HRESULT BrowseSession::BrowseInNewWindow(const std::wstring& address) {
  const std::string command = "new window";
  Place place;
  if (!ResolveAddress(command, address, &place)) {
    return Com::E_INVALIDARG;
  }
  Com::ComRef<Com::IShellFolder> folder;
  if (const Com::HRESULT hr = FolderOf(place, &folder); Com::Failed(hr)) {
    Fail(command, PlaceText(place) + " is not a folder: " + Com::HresultText(hr));
    return hr;
  }
  const std::shared_ptr<Com::HostWindow> window = Com::ProcessWindows().CreateWindow(Com::kCabinetWindowClass, address);
  Com::ComRef<Com::IShellView> view;
  Com::HRESULT hr = folder->CreateViewObject(window.get(), Com::IID_IShellView, reinterpret_cast<void**>(view.Put()));
  if (Com::Succeeded(hr)) {
    hr = view->CreateViewWindow(window.get());
  }
  if (Com::Failed(hr)) {
    // CreateWindow has already entered the window in the process's registry, so it must be taken
    // out again when no view can fill it.
    Com::ProcessWindows().DestroyWindow(*window);
    Fail(command, "cannot list " + PlaceText(place) + ": " + Reason(hr));
    return hr;
  }
  std::vector<Com::ItemIdList> items;
  view->GetItems(&items);
  m_out << "new window: " << PlaceText(place) << ", " << items.size() << (items.size() == 1 ? " item" : " items")
        << "\n"
        << std::flush;
  // Window and view are kept as a pair because the destructor has to close them in step.
  m_newWindows.emplace_back(window, std::move(view));
  return Com::S_OK;
}

std::string BrowseSession::Prompt() { return PlaceText(m_here) + "> "; }

bool BrowseSession::ExecuteLine(const std::string& line) {
  const std::optional<std::vector<std::wstring>> words = SplitCommandWords(line);
  if (!words) {
    return Fail("input", "a quote is left open or \\x lacks two hex digits: " + line);
  }
  // Run reads the first word with at(0), which throws on an empty list, so a blank line stops here
  // as a success.
  return words->empty() || Execute(*words);
}

bool BrowseSession::Execute(const std::vector<std::wstring>& words) {
  m_takenAsCommand = false;
  TakeNotice();  // a box of an earlier command says nothing about this one
  // A name the namespace took as a command of its own (carried out, or declined by its user) named no
  // place, and nothing failed.
  return Run(words) || m_takenAsCommand;
}

// The number of words is part of each match, so "cols x" is not taken as cols: it goes on to
// ExecuteTransfer and, if that does not know it either, ends in the usage message.
bool BrowseSession::Run(const std::vector<std::wstring>& words) {
  const std::string command = Utf8(words.at(0));
  const std::size_t count = words.size();
  if (command == "ls" && count <= 2) return List(words);
  if (command == "cd" && count <= 2) return ChangeFolder(words);
  if (command == "cols" && count == 1) return Columns();
  if (command == "tip" && count == 2) return Tip(words[1]);
  if (command == "icon" && count == 2) return Icon(words[1]);
  if (command == "resolve" && count == 2) return ResolveCommand(words[1]);
  if (command == "views" && count == 1) return Views();
  if (const std::optional<bool> done = ExecuteTransfer(words)) return *done;
  return Fail(command, std::string("unknown command or wrong arguments; ") + kCommands);
}

// Returns false so that callers can print and leave in one statement. The flush makes the reason
// appear before anything the next command prints.
bool BrowseSession::Fail(const std::string& command, const std::string& reason) {
  m_err << "hvxshell: " << command << ": " << reason << "\n" << std::flush;
  return false;
}

std::optional<std::wstring> BrowseSession::TakeNotice() {
  // The site's user interface need not be a SessionUi; with another kind there are no recorded
  // boxes and the bare result is reported.
  auto* ui = dynamic_cast<SessionUi*>(&Com::Site().Ui());
  return ui != nullptr ? ui->TakeNotice() : std::nullopt;
}

std::string BrowseSession::Reason(Com::HRESULT hr) {
  // A namespace that could not do it told its user why in a box: that is the reason, not its bare result.
  if (hr == Com::E_FAIL) {
    if (const std::optional<std::wstring> notice = TakeNotice()) {
      return Utf8(Common::VisibleText(*notice));
    }
  }
  return Com::HresultText(hr);
}

bool BrowseSession::Unresolved(const std::string& command, const std::string& what, Com::HRESULT hr) {
  if (hr == Com::S_FALSE || hr == Com::E_CANCELLED) {
    m_out << what << (hr == Com::S_FALSE ? ": carried out by the namespace" : ": declined, nothing done") << "\n"
          << std::flush;
    // Callers still get false because they have no place to go on with; this flag is what lets
    // Execute count the command as done.
    m_takenAsCommand = true;
    return false;
  }
  return Fail(command, "cannot resolve " + what + ": " + Reason(hr));
}

Com::HRESULT BrowseSession::RootFolder(const Com::CLSID& clsid, Com::ComRef<Com::IShellFolder>* folder) {
  // A plain search is enough, as the list holds one entry for each namespace used so far.
  for (const auto& [known, root] : m_roots) {
    if (known == clsid) {
      *folder = root;
      return Com::S_OK;
    }
  }
  Com::ComRef<Com::IClassFactory> factory;
  Com::HRESULT hr = m_host.GetClassFactory(clsid, factory.Put());
  Com::ComRef<Com::IShellFolder> root;
  if (Com::Succeeded(hr)) {
    hr = factory->CreateInstance(nullptr, Com::IID_IShellFolder, reinterpret_cast<void**>(root.Put()));
  }
  Com::ComRef<Com::IPersistFolder> persist;
  if (Com::Succeeded(hr)) {
    hr = root->QueryInterface(Com::IID_IPersistFolder, reinterpret_cast<void**>(persist.Put()));
  }
  if (Com::Succeeded(hr)) {
    // The new folder has to learn its place in the shell before it is asked for anything;
    // RootItemId gives it the same first item that AbsoluteOf puts in front of its ids.
    hr = persist->Initialize(RootItemId(clsid));
  }
  if (Com::Failed(hr)) {
    return hr;
  }
  // Stored only after each step succeeded, so a namespace that failed to load is tried afresh next
  // time. This reference keeps the root alive until the destructor clears m_roots.
  m_roots.emplace_back(clsid, root);
  *folder = std::move(root);
  return Com::S_OK;
}

Com::HRESULT BrowseSession::FolderOf(const Place& place, Com::ComRef<Com::IShellFolder>* folder) {
  if (!place.root) {
    return Com::E_INVALIDARG;
  }
  Com::ComRef<Com::IShellFolder> root;
  if (const Com::HRESULT hr = RootFolder(place.root->clsid, &root); Com::Failed(hr)) {
    return hr;
  }
  if (place.below.IsEmpty()) {
    *folder = std::move(root);
    return Com::S_OK;
  }
  // `below` may be several items deep; the root binds the whole list in one call, with no folder
  // opened here for the levels between.
  return root->BindToObject(place.below, Com::IID_IShellFolder, reinterpret_cast<void**>(folder->Put()));
}

Com::HRESULT BrowseSession::UiObjectOf(const Place& place, const Com::IID& iid, void** object) {
  Com::ComRef<Com::IShellFolder> folder;
  // Needs at least one id below the root, which Tip and Icon ensure by handling a namespace's root
  // themselves. For docs/a.txt the folder bound is docs and the item asked about is a.txt alone.
  const Com::HRESULT hr = FolderOf({place.root, place.below.Parent()}, &folder);
  return Com::Failed(hr) ? hr : folder->GetUIObjectOf(nullptr, {place.below.Last()}, iid, object);
}

Com::ItemIdList BrowseSession::AbsoluteOf(const Place& place) {
  // ResolveIdList reverses this: the first item gives the namespace, the rest is `below`, and an
  // empty list is the Computer folder.
  return place.root ? RootItemId(place.root->clsid) + place.below : Com::ItemIdList();
}

std::string BrowseSession::PlaceText(const Place& place) {
  if (!place.root) {
    return Utf8(kComputerName);
  }
  std::string text = PrintableName(place.root->name);
  Com::ComRef<Com::IShellFolder> root;
  std::wstring path;
  if (!place.below.IsEmpty() && Com::Succeeded(RootFolder(place.root->clsid, &root)) &&
      Com::Succeeded(root->GetDisplayNameOf(place.below, Com::SHGDN_FORPARSING, &path))) {
    for (const std::wstring& name : PathNames(path)) {
      text += "/" + PrintableName(name);
    }
  }
  return text;
}

bool BrowseSession::IsFolder(const Place& place) {
  // The Computer folder and a namespace's root both have nothing below, and neither has a parent
  // folder here that could be asked.
  if (place.below.IsEmpty()) {
    return true;
  }
  Place parent = place;
  parent.below = place.below.Parent();
  Com::ComRef<Com::IShellFolder> folder;
  // Goes in as the attributes asked for and comes back as those the item has, hence the test of
  // the bit afterwards. Any failure on the way reads as "no folder".
  Com::DWORD attributes = Com::SFGAO_FOLDER;
  return Com::Succeeded(FolderOf(parent, &folder)) &&
         Com::Succeeded(folder->GetAttributesOf({place.below.Last()}, &attributes)) &&
         (attributes & Com::SFGAO_FOLDER) != 0;
}

bool BrowseSession::Resolve(const std::string& command, const std::wstring& path, Place* place) {
  // The prefix is tested before "://" and before plain paths, so a text starting with "idlist:" is
  // never looked up as a name.
  if (path.rfind(L"idlist:", 0) == 0) {
    return ResolveIdList(command, path, place);
  }
  if (path.find(L"://") != std::wstring::npos) {
    return ResolveAddress(command, path, place);
  }
  // All steps work on this copy, so a path that fails halfway leaves the caller's Place unchanged.
  Place at = path.rfind(L"/", 0) == 0 ? Place() : m_here;
  const std::vector<std::wstring> names = PathNames(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring& name = names[i];
    if (name == L".") {
      continue;
    }
    if (name == L"..") {
      // Above a namespace's root lies the Computer folder, and ".." there stays there, so surplus
      // ".." are harmless.
      if (at.below.IsEmpty()) {
        at = Place();
      } else {
        at.below = at.below.Parent();
      }
      continue;
    }
    // In the Computer folder the next name must equal a namespace's name exactly, upper and lower
    // case included. It only sets the root; the names after it are parsed by that namespace.
    if (!at.root) {
      const auto found = std::find_if(m_namespaces.begin(), m_namespaces.end(),
                                      [&name](const NamespaceRoot& root) { return root.name == name; });
      if (found == m_namespaces.end()) {
        return Fail(command, "no namespace " + PrintableName(name) + " in the Computer folder");
      }
      at.root = *found;
      continue;
    }
    // The names up to the next "." or ".." go to the namespace in one piece, as a path it parses.
    std::wstring run = name;
    // For "docs/old/../new" the first run is "docs/old", ".." then drops the last id, and "new" is
    // parsed by the folder docs.
    while (i + 1 < names.size() && names[i + 1] != L"." && names[i + 1] != L"..") {
      run += L"/" + names[++i];
    }
    Com::ComRef<Com::IShellFolder> folder;
    Com::ItemIdList relative;
    Com::HRESULT hr = FolderOf(at, &folder);
    if (Com::Succeeded(hr)) {
      hr = folder->ParseDisplayName(nullptr, run, &relative, nullptr);
    }
    // S_FALSE is a success code, yet it means the namespace carried the name out as a command and
    // gave no place, so it needs its own test.
    if (Com::Failed(hr) || hr == Com::S_FALSE) {
      return Unresolved(command, PrintableName(run) + " in " + PlaceText(at), hr);
    }
    // The parsed ids are relative to the folder that `at` named, so they are appended to its ids.
    at.below = at.below + relative;
  }
  *place = at;
  return true;
}

bool BrowseSession::ResolveAddress(const std::string& command, const std::wstring& address, Place* place) {
  const std::wstring scheme = address.substr(0, address.find(L"://"));
  const std::optional<NamespaceRoot> root = LinkSchemeNamespace(m_registry, scheme);
  if (!root) {
    return Fail(command, "no namespace handles addresses of " + PrintableName(scheme));
  }
  Com::ComRef<Com::IShellFolder> folder;
  Com::ItemIdList relative;
  Com::HRESULT hr = RootFolder(root->clsid, &folder);
  if (Com::Succeeded(hr)) {
    hr = folder->ParseDisplayName(nullptr, address, &relative, nullptr);
  }
  if (Com::Failed(hr) || hr == Com::S_FALSE) {
    return Unresolved(command, PrintableName(address), hr);
  }
  *place = Place{root, relative};
  return true;
}

bool BrowseSession::ResolveIdList(const std::string& command, const std::wstring& text, Place* place) {
  const std::optional<Com::ItemIdList> list = Com::ItemIdList::FromText(Utf8(text));
  if (!list) {
    return Fail(command, "not a well-formed id list");
  }
  if (list->IsEmpty()) {
    *place = Place();
    return true;
  }
  const std::optional<Com::CLSID> clsid = RootItemClass(*list);
  const std::optional<NamespaceRoot> root = clsid ? ClassNamespace(m_registry, *clsid) : std::nullopt;
  if (!root) {
    return Fail(command, "the id list names no namespace of this shell");
  }
  // The namespace rebuilds every item of the list, or refuses it.
  const Place resolved{root, list->Tail(1)};
  Com::ComRef<Com::IShellFolder> folder;
  std::wstring path;
  Com::HRESULT hr = RootFolder(root->clsid, &folder);
  if (Com::Succeeded(hr)) {
    // The path itself is not used; the call is made for its result, which decides whether the ids
    // are accepted.
    hr = folder->GetDisplayNameOf(resolved.below, Com::SHGDN_FORPARSING, &path);
  }
  if (Com::Failed(hr)) {
    return Fail(command, PrintableName(root->name) + " refuses the id list: " + Com::HresultText(hr));
  }
  *place = resolved;
  return true;
}

bool BrowseSession::Navigate(const std::string& command, const Place& place) {
  Com::ComRef<Com::IShellFolder> folder;
  if (place.root) {
    // Bound before anything is torn down, so a failed move leaves the session in the folder it was
    // showing, view included.
    if (const Com::HRESULT hr = FolderOf(place, &folder); Com::Failed(hr)) {
      return Fail(command, PlaceText(place) + " is not a folder: " + Com::HresultText(hr));
    }
  }
  if (m_view) {
    m_view->DestroyViewWindow();
    m_view.Reset();
  }
  // The move counts from here on: if the new view then fails, the error is printed, but the
  // session already stands in the new folder.
  m_here = place;
  m_folder = folder;
  ShowInTree(place);
  // The Computer folder has no folder object and so no view; List prints its namespaces from
  // m_namespaces instead.
  if (!folder) {
    return true;
  }
  Com::HRESULT hr =
      folder->CreateViewObject(m_window.get(), Com::IID_IShellView, reinterpret_cast<void**>(m_view.Put()));
  if (Com::Succeeded(hr)) {
    hr = m_view->CreateViewWindow(m_window.get());
  }
  return Com::Succeeded(hr) || Fail(command, "cannot list " + PlaceText(place) + ": " + Reason(hr));
}

void BrowseSession::ShowInTree(const Place& place) {
  std::vector<std::wstring> names;
  if (place.root) {
    names.push_back(place.root->name);
    Com::ComRef<Com::IShellFolder> root;
    std::wstring name;
    // Asks the root for the name of each prefix of the ids: with three ids, Head(1), Head(2) and
    // Head(3) follow the namespace's own name and make four tree levels. If a name cannot be read,
    // the tree shows the path down to the level before it.
    for (std::size_t count = 1; count <= place.below.ItemCount(); ++count) {
      if (Com::Failed(RootFolder(place.root->clsid, &root)) ||
          Com::Failed(root->GetDisplayNameOf(place.below.Head(count), Com::SHGDN_INFOLDER, &name))) {
        break;
      }
      names.push_back(name);
    }
  }
  Com::TreeItem parent = m_computerItem;
  for (const std::wstring& name : names) {
    Com::TreeItem item = m_tree->GetNextItem(parent, Com::TreeRelation::kChild);
    std::wstring text;
    // Nodes are found by their text among the children, so going back to a folder reuses its node,
    // and folders visited earlier stay in the tree.
    while (item != Com::kNoTreeItem && !(m_tree->GetItemText(item, text) && text == name)) {
      item = m_tree->GetNextItem(item, Com::TreeRelation::kNext);
    }
    if (item == Com::kNoTreeItem) {
      item = m_tree->InsertItem(parent, name);
    }
    m_tree->Expand(parent, Com::kTreeExpand);
    parent = item;
  }
  m_tree->Expand(parent, Com::kTreeExpand);
  m_window->SetTitle(names.empty() ? kComputerName : names.back());
}

void BrowseSession::PrintItems(Com::IShellFolder& folder, std::vector<Com::ItemIdList> items) {
  SortInFolderOrder(folder, items);
  for (const Com::ItemIdList& item : items) {
    std::wstring name;
    Com::DWORD attributes = Com::SFGAO_FOLDER;
    if (Com::Failed(folder.GetDisplayNameOf(item, Com::SHGDN_INFOLDER, &name)) ||
        Com::Failed(folder.GetAttributesOf({item}, &attributes))) {
      // An item whose name or attributes cannot be read is left out, so fewer lines may appear
      // than the view counts items.
      continue;
    }
    m_out << PrintableName(name) << ((attributes & Com::SFGAO_FOLDER) != 0 ? "/" : "") << "\n";
  }
  m_out << std::flush;
}

bool BrowseSession::List(const std::vector<std::wstring>& words) {
  Place place = m_here;
  if (words.size() == 2 && !Resolve("ls", words[1], &place)) {
    return false;
  }
  if (!place.root) {
    for (const NamespaceRoot& root : m_namespaces) {
      m_out << PrintableName(root.name) << "/\n";
    }
    m_out << std::flush;
    return true;
  }
  std::vector<Com::ItemIdList> items;
  Com::ComRef<Com::IShellFolder> folder;
  Com::HRESULT hr = Com::S_OK;
  // Without a path the open view is refreshed and read, which keeps it in step with what is
  // printed. With a path, even ".", the folder is enumerated anew and the view is not touched.
  if (words.size() == 1 && m_view) {
    folder = m_folder;
    hr = m_view->Refresh();
    m_view->GetItems(&items);
  } else {
    hr = ListItems(place, &folder, &items);
  }
  if (Com::Failed(hr)) {
    return Fail("ls", "cannot list " + PlaceText(place) + ": " + Reason(hr));
  }
  PrintItems(*folder, std::move(items));
  return true;
}

Com::HRESULT BrowseSession::ListItems(const Place& place, Com::ComRef<Com::IShellFolder>* folder,
                                      std::vector<Com::ItemIdList>* items) {
  // The items come back in the order of the enumeration; List's output gets its final order from
  // PrintItems.
  Com::ComRef<Com::IEnumIDList> enumerator;
  Com::HRESULT hr = FolderOf(place, folder);
  if (Com::Succeeded(hr)) {
    hr = (*folder)->EnumObjects(nullptr, Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS,
                                reinterpret_cast<Com::IEnumIDList**>(enumerator.Put()));
  }
  if (Com::Succeeded(hr)) {
    *items = AllItems(*enumerator);
  }
  return hr;
}

bool BrowseSession::ChangeFolder(const std::vector<std::wstring>& words) {
  // Stays without a root when no path is given, which is how a bare cd leads to the Computer
  // folder.
  Place place;
  if (words.size() == 2 && !Resolve("cd", words[1], &place)) {
    return false;
  }
  return Navigate("cd", place);
}

bool BrowseSession::Columns() {
  if (!m_folder) {
    return Fail("cols", "the Computer folder has no columns");
  }
  Com::ComRef<Com::IShellFolder2> details;
  if (Com::Failed(m_folder->QueryInterface(Com::IID_IShellFolder2, reinterpret_cast<void**>(details.Put())))) {
    return Fail("cols", PlaceText(m_here) + " has no details");
  }
  Com::UINT columns = 0;
  // No call gives the number of columns, so titles are asked for, with no item, until one fails.
  // If 0, 1 and 2 succeed and 3 fails, `columns` ends as 3 and bounds the rows below.
  for (std::wstring title; Com::Succeeded(details->GetDetailsOf(nullptr, columns, &title)); ++columns) {
    m_out << "column " << columns << ": " << Utf8(title);
    Com::PropertyKey key;
    // A column without a property key is still listed, just without the brackets.
    if (Com::Succeeded(details->MapColumnToSCID(columns, &key))) {
      m_out << " (" << Utf8(Com::FormatGuid(key.fmtid)) << " " << key.pid << ")";
    }
    m_out << "\n";
  }
  std::vector<Com::ItemIdList> items;
  if (m_view) {
    m_view->Refresh();
    m_view->GetItems(&items);
  }
  SortInFolderOrder(*m_folder, items);
  for (const Com::ItemIdList& item : items) {
    std::string row;
    for (Com::UINT column = 0; column < columns; ++column) {
      // Starts empty for each cell, so a column that has no text for this item still keeps its
      // place between the separators.
      std::wstring text;
      details->GetDetailsOf(&item, column, &text);
      row += (column == 0 ? "" : " | ") + PrintableName(text);
    }
    m_out << row << "\n";
  }
  m_out << std::flush;
  return true;
}

bool BrowseSession::Tip(const std::wstring& path) {
  Place place;
  if (!Resolve("tip", path, &place)) {
    return false;
  }
  std::wstring tip;
  if (!place.root) {
    return Fail("tip", "the Computer folder has no info tip");
  }
  if (place.below.IsEmpty()) {
    // A namespace's root has no parent folder here to supply an IQueryInfo, so its tip is read
    // from its class's registry key. Both ways leave `tip` empty when they find nothing, and the
    // one test below reports it.
    m_registry.ReadString(Com::ShellRoot::ClassesRoot, L"CLSID\\" + Com::FormatGuid(place.root->clsid), L"InfoTip",
                          &tip);
  } else {
    Com::ComRef<Com::IQueryInfo> info;
    if (Com::Succeeded(UiObjectOf(place, Com::IID_IQueryInfo, reinterpret_cast<void**>(info.Put())))) {
      info->GetInfoTip(0, &tip);
    }
  }
  if (tip.empty()) {
    return Fail("tip", PlaceText(place) + " has no info tip");
  }
  PrintLines(m_out, tip);
  m_out << std::flush;
  return true;
}

bool BrowseSession::Icon(const std::wstring& path) {
  Place place;
  if (!Resolve("icon", path, &place)) {
    return false;
  }
  if (!place.root) {
    return Fail("icon", "the Computer folder shows no icon of its own");
  }
  const bool folder = IsFolder(place);
  std::wstring location;
  int index = 0;
  Com::UINT flags = 0;
  // S_FALSE stands for "use the default icon", so a namespace without a DefaultIcon value ends in
  // the same branch as an item whose extractor answers that.
  Com::HRESULT hr = Com::S_FALSE;
  Com::ComRef<Com::IExtractIconW> extractor;
  if (place.below.IsEmpty()) {
    std::wstring text;
    if (m_registry.ReadString(Com::ShellRoot::ClassesRoot,
                              L"CLSID\\" + Com::FormatGuid(place.root->clsid) + L"\\DefaultIcon", L"", &text) == 0) {
      // Split at the last comma, as the path may hold commas too: "C:\a,b\x.dll,-3" gives the file
      // "C:\a,b\x.dll" and index -3. Without a comma the whole text is the file and the index is
      // 0.
      const std::size_t comma = text.rfind(L',');
      location = text.substr(0, comma);
      index = comma == std::wstring::npos ? 0 : static_cast<int>(std::wcstol(text.c_str() + comma + 1, nullptr, 10));
      hr = Com::S_OK;
    }
  } else {
    hr = UiObjectOf(place, Com::IID_IExtractIconW, reinterpret_cast<void**>(extractor.Put()));
    if (Com::Succeeded(hr)) {
      hr = extractor->GetIconLocation(0, &location, &index, &flags);
    }
  }
  if (Com::Failed(hr)) {
    return Fail("icon", "cannot locate the icon of " + PlaceText(place) + ": " + Com::HresultText(hr));
  }
  if (hr == Com::S_FALSE) {
    m_out << "icon: the default " << (folder ? "folder" : "item") << " icon\n" << std::flush;
    return true;
  }
  const bool key = (flags & Com::GIL_NOTFILENAME) != 0;
  m_out << "icon: " << (key ? "key " : "file ") << PrintableName(location) << " index " << index << "\n";
  // A key means something only to the extractor that returned it, so the icons must come from that
  // object. `flags` stays 0 for a namespace's root, so `extractor` is set whenever this branch
  // runs.
  if (key) {
    Com::IconHandle large;
    Com::IconHandle small;
    // Both sizes travel in one number, the large one in the low 16 bits and the small one above:
    // 32 | 16 << 16 is 0x00100020.
    hr = extractor->Extract(location, static_cast<Com::UINT>(index), &large, &small,
                            kLargeIconSize | kSmallIconSize << 16);
    // Tested for exactly S_OK because an extractor may answer S_FALSE, a success code that comes
    // without icons.
    if (hr == Com::S_OK && large && small) {
      m_out << "extracted: " << large->width << "x" << large->height << " and " << small->width << "x" << small->height
            << "\n";
    } else {
      m_out << "extracted: none\n";
    }
  }
  m_out << std::flush;
  return true;
}

bool BrowseSession::ResolveCommand(const std::wstring& path) {
  Place place;
  if (!Resolve("resolve", path, &place)) {
    return false;
  }
  m_out << PlaceText(place) << ": " << (IsFolder(place) ? "folder" : "item") << "\n"
        << AbsoluteOf(place).ToText() << "\n"
        << std::flush;
  return true;
}

bool BrowseSession::Views() {
  std::vector<Com::ItemIdList> items;
  if (m_view) {
    // Counts what the view holds now, without the Refresh that List and Columns make, so the
    // command shows the state as it is.
    m_view->GetItems(&items);
  }
  m_out << Utf8(m_window->GetClassName()) << " \"" << PrintableName(m_window->GetTitle())
        << "\": " << PlaceText(m_here);
  if (m_view) {
    m_out << ", " << items.size() << (items.size() == 1 ? " item" : " items");
  }
  m_out << "\n";
  // The tree, depth first, each level indented by two more blanks.
  std::vector<std::pair<Com::TreeItem, int>> pending{
      {m_tree->GetNextItem(Com::kNoTreeItem, Com::TreeRelation::kRoot), 1}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    // Missing siblings and children are pushed like real nodes and dropped here, which spares a
    // test at each push.
    if (item == Com::kNoTreeItem) {
      continue;
    }
    std::wstring text;
    m_tree->GetItemText(item, text);
    m_out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << PrintableName(text)
          << (m_tree->IsExpanded(item) ? " (expanded)" : "") << "\n";
    // The sibling goes on the stack before the child, so the child is taken first and a whole
    // subtree is printed before the next sibling. Desktop, at depth 1, gets two blanks and
    // Computer, at depth 2, four.
    pending.emplace_back(m_tree->GetNextItem(item, Com::TreeRelation::kNext), depth);
    pending.emplace_back(m_tree->GetNextItem(item, Com::TreeRelation::kChild), depth + 1);
  }
  m_out << std::flush;
  return true;
}

void BrowseSession::OnNotices(const std::vector<Com::ChangeNotice>& notices) {
  // Without a view nothing is on show that could be out of date, as in the Computer folder.
  if (!m_view) {
    return;
  }
  const Com::ItemIdList shown = AbsoluteOf(m_here);
  // One match is enough, so a batch of many notices for the folder causes a single refresh.
  const bool named = std::any_of(notices.begin(), notices.end(), [&shown](const Com::ChangeNotice& notice) {
    if (notice.event == Com::SHCNE_UPDATEDIR) {
      return Names(notice.first, shown, false);
    }
    // A rename carries the old item first and the new one second; testing both catches an item
    // moved out of the folder as well as one moved into it.
    return IsNoticeOfItem(notice.event) && (Names(notice.first, shown, true) || Names(notice.second, shown, true));
  });
  if (!named) {
    return;
  }
  const Com::HRESULT hr = m_view->Refresh();
  m_out << "refreshed " << PlaceText(m_here) << "\n";
  if (Com::Failed(hr)) {
    Fail("refresh", "cannot list " + PlaceText(m_here) + ": " + Reason(hr));
  }
  // Printed after a failed refresh too, so the person sees what the view still holds.
  std::vector<Com::ItemIdList> items;
  m_view->GetItems(&items);
  PrintItems(*m_folder, std::move(items));
}

}  // namespace Host
