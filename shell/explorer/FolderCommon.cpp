/*
 * Builds the context menus of a folder's view and carries out the verb picked from them.
 * AddMenuItems chooses between the item menu and the background menu by whether anything is
 * selected; helpers first reduce the selection to a single file, a single folder or a common
 * check-out state, and these decide which items appear. The verb strings stored in the items are
 * what OnMenuCommand later compares, so both ends must change together. The view's selection is
 * kept separately in m_selection, while menu commands work on the selection passed with them.
 */
#include "shell/explorer/FolderCommon.h"

#include <array>
#include <stdexcept>

#include "ipc/AppStrings.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ShellBrowser.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/FileTypesLoader.h"
#include "shell/explorer/FolderMenuItems.h"
#include "shell/explorer/NodeKind.h"
#include "shell/explorer/PathComponent.h"

namespace Explorer {

namespace {

// A menu item: its text, its verb and its help text (string ids).
struct ItemText {
  unsigned text;
  const wchar_t* verb;
  unsigned help;
};

// A verb changed here but not in OnMenuCommand would fail silently: an unmatched verb does nothing
// and still returns true.
constexpr ItemText kOpen{2145, L"open", 2146};
constexpr ItemText kRename{2147, L"rename", 2148};
constexpr ItemText kCopy{2149, L"copy", 2150};
constexpr ItemText kPaste{2046, L"paste", 2195};
constexpr ItemText kCut{2151, L"cut", 2152};
constexpr ItemText kDelete{2153, L"delete", 2154};
constexpr ItemText kCheckOut{2155, L"checkout", 2156};
constexpr ItemText kCheckIn{2157, L"checkin", 2158};
constexpr ItemText kCancelCheckOut{2159, L"cancelcheckout", 2160};
constexpr ItemText kProperties{2182, L"properties", 2183};
constexpr ItemText kShowVersions{2189, L"showversions", 2190};
constexpr ItemText kGetLink{2133, L"getlink", 2192};
constexpr ItemText kShowDeleted{2185, L"showdeleted", 2186};
constexpr ItemText kNewFolder{2161, L"addfolder", 2162};
constexpr ItemText kShowDeletedSelf{2187, L"showdeletedself", 2188};
constexpr unsigned kStrNew = 2053;

NSEKit::CShellMenuItem& AddMenuItem(NSEKit::CShellMenu& menu, const ItemText& item) {
  return menu.AddItem(LoadAppString(item.text), item.verb, LoadAppString(item.help));
}

// How far the selection agrees on what can be done about check-outs.
enum CheckState : int {
  // Also marks "no file or folder seen yet", which lets CheckStateOf take over the first item's
  // state as it is.
  kNoCheckState = 0,
  kMixed = 1,        // nothing to check in or out (or items that disagree)
  kCheckedIn = 2,    // can be checked out
  kOwnCheckOut = 3,  // can be checked in or its check-out cancelled
};

struct SelectionCheckState {
  CheckState combined = kNoCheckState;
  // Set by a check-out of any member, the logged-in one included, but not by a working copy. It
  // withholds cut and delete.
  bool checkedOutFileSelected = false;
};

// Folds the items into one state: the first file or folder sets it, and a later one that differs
// turns it into kMixed, where it stays. A checked-in file followed by the member's own check-out
// gives kMixed, so neither check-out nor check-in is offered; two checked-in files stay
// kCheckedIn.
SelectionCheckState CheckStateOf(const NSEKit::CNSEItemList& selection, const std::wstring& loggedMember) {
  SelectionCheckState result;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    CheckState state;
    const NodeKind kind = KindOf(*item);
    if (kind == NodeKind::kFolder) {
      state = kMixed;
    } else if (kind == NodeKind::kFile) {
      const HVXClient::Records::DirEntry& entry = *FileEntryOf(*item);
      // Tested before the member id, so a working copy counts as the member's own whatever id it
      // carries and leaves checkedOutFileSelected alone.
      if (entry.workingcopy) {
        state = kOwnCheckOut;
      } else if (!entry.checkoutmemberid.empty()) {
        state = entry.checkoutmemberid == loggedMember ? kOwnCheckOut : kMixed;
        result.checkedOutFileSelected = true;
      } else {
        state = kCheckedIn;
      }
    } else {
      // Other kinds, filespaces among them, have no say: one selected beside a checked-in file
      // leaves the result at kCheckedIn.
      continue;
    }
    if (result.combined == kNoCheckState) {
      result.combined = state;
    } else if (state != result.combined) {
      result.combined = kMixed;
    }
  }
  return result;
}

// The listing entry of the one selected file; null unless the selection is one file.
const HVXClient::Records::DirEntry* SingleFile(const NSEKit::CNSEItemList& selection) {
  return selection.GetCount() == 1 ? FileEntryOf(*selection.GetAt(0)) : nullptr;
}

// A filespace counts as a folder here, so it gets the same rename, paste and deleted-files items.
bool IsSingleFolder(const NSEKit::CNSEItemList& selection) {
  if (selection.GetCount() != 1) {
    return false;
  }
  const NodeKind kind = KindOf(*selection.GetAt(0));
  return kind == NodeKind::kFolder || kind == NodeKind::kFileSpace;
}

}  // namespace

// Walks the formats by handing each one back to get the next, starting from 0. Formats without a
// registered name yield length 0 and are passed over. Once the clipboard is open, leave the loop
// only towards CloseClipboard, since an open clipboard blocks other programs.
bool ClipboardHasDataObject() {
  const int count = Com::CountClipboardFormats();
  if (!Com::OpenClipboard(nullptr)) {
    return false;
  }
  bool found = false;
  Com::CLIPFORMAT format = 0;
  for (int index = 0; index < count && !found; ++index) {
    format = Com::EnumClipboardFormats(format);
    if (format == 0) {
      break;
    }
    std::array<wchar_t, 1024> name{};
    const int length = Com::GetClipboardFormatNameW(format, name.data(), static_cast<int>(name.size()));
    found = length > 0 && std::wstring(name.data(), static_cast<std::size_t>(length)) == Com::kDataObjectMarkerFormat;
  }
  Com::CloseClipboard();
  return found;
}

// ---- menus ----

void ChvxnsextFolderCommon::AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) {
  if (selection.GetCount() > 0) {
    BuildItemMenu(menu, selection, CHVXClientManager::Instance()->GetLoggedMember());
  } else {
    BuildBackgroundMenu(menu, *FileTypesLoader::Instance());
  }
}

// For one checked-in, versionable file the menu reads: open; rename, copy, cut, delete; check out;
// properties, versions, link, with a separator at each semicolon. Several files lose open, rename
// and the last group.
void ChvxnsextFolderCommon::BuildItemMenu(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection,
                                          const std::wstring& loggedMember) {
  const HVXClient::Records::DirEntry* const file = SingleFile(selection);
  const bool folder = IsSingleFolder(selection);
  if (file != nullptr) {
    AddMenuItem(menu, kOpen).SetDefault();
    menu.AddSeparator();
    // A checked-out file keeps its name until it is checked in.
    if (file->checkoutmemberid.empty()) {
      AddMenuItem(menu, kRename);
    }
  }
  if (folder) {
    AddMenuItem(menu, kRename);
  }
  AddMenuItem(menu, kCopy);
  // The folder test comes first, so the clipboard is opened only when paste could be offered at
  // all.
  if (folder && ClipboardHasDataObject()) {
    AddMenuItem(menu, kPaste);
  }
  const SelectionCheckState check = CheckStateOf(selection, loggedMember);
  // One checked-out file is enough to remove both items for the whole selection.
  if (!check.checkedOutFileSelected) {
    AddMenuItem(menu, kCut);
    AddMenuItem(menu, kDelete);
  }
  // kMixed and kNoCheckState add neither commands nor a separator.
  if (check.combined == kCheckedIn) {
    menu.AddSeparator();
    AddMenuItem(menu, kCheckOut);
  } else if (check.combined == kOwnCheckOut) {
    menu.AddSeparator();
    AddMenuItem(menu, kCheckIn);
    AddMenuItem(menu, kCancelCheckOut);
  }
  if (file != nullptr) {
    menu.AddSeparator();
    AddMenuItem(menu, kProperties);
    if (file->versionable) {
      AddMenuItem(menu, kShowVersions);
    }
    AddMenuItem(menu, kGetLink);
  }
  if (folder) {
    menu.AddSeparator();
    AddMenuItem(menu, kShowDeleted);
  }
}

void ChvxnsextFolderCommon::BuildBackgroundMenu(NSEKit::CShellMenu& menu, const FileTypesLoader& types) {
  // A view that puts its own items first has built this menu already.
  if (HasMenuItemText(menu)) {
    return;
  }
  RemoveLinkAndDeletedItems(menu);
  menu.AddSeparator();
  const std::wstring newText = LoadAppString(kStrNew);
  NSEKit::CShellMenu& submenu = menu.AddItem(newText).AddSubMenu();
  AddMenuItem(submenu, kNewFolder);
  for (const std::shared_ptr<FileType>& type : types.Types()) {
    // The count is 1 only while the new-folder item stands alone, so the separator is added once,
    // before the first type, and not at all when there are no types.
    if (submenu.GetCount() == 1) {
      submenu.AddSeparator();
    }
    // The extension serves as the verb, and OnMenuCommand knows a file type by its leading dot.
    // The item keeps a bare pointer to the type, not a share in its ownership.
    submenu.AddItem(type->name, type->extension, L"").SetData(type.get());
  }
  menu.AddSeparator();
  AddMenuItem(menu, kShowDeletedSelf);
}

// ---- commands ----

bool ChvxnsextFolderCommon::OnMenuCommand(NSEKit::MenuCommand& command, NSEKit::CNSEFolder& folder) {
  const std::wstring& verb = command.verb;
  const NSEKit::CNSEItemList& selection = command.selection;
  const void* owner = command.owner;
  // Only std::runtime_error and its descendants become a message and a false result; other
  // exceptions pass on to the caller.
  try {
    if (verb == L"addfolder") {
      CreateNewFolder(folder, owner);
    } else if (!verb.empty() && verb.front() == L'.') {
      // The file types belong to the process's loader, which outlives every menu.
      if (const auto* type =
              command.item != nullptr ? static_cast<const FileType*>(command.item->GetData()) : nullptr) {
        CreateNewFile(folder, *type, owner);
      }
    } else if (verb == L"checkout") {
      CheckOutSelection(folder, selection, owner);
    } else if (verb == L"checkin") {
      CheckInSelection(folder, selection, owner);
    } else if (verb == L"cancelcheckout") {
      CancelCheckOutSelection(folder, selection, owner);
    } else if (verb == L"showdeleted") {
      ShowDeletedOfSelection(selection, owner);
    } else if (verb == L"showdeletedself") {
      ShowDeletedFiles(folder, owner);
    } else if (verb == L"getlink") {
      CopyLinkOfSelection(selection, owner);
    } else if (verb == L"getlinkself") {
      CopyItemLink(folder, owner);
    } else if (verb == L"showversions") {
      ShowVersions(selection, owner);
    } else if (verb == L"showselected") {
      ShowSelected(selection, owner);
    }
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

// Outside a file dialog an empty selection does replace the stored one. OnFileDialogSelection
// reads what is kept here to find the chosen file.
void ChvxnsextFolderCommon::OnSelectionChanged(const NSEKit::CNSEItemList& selection,
                                               const NSEKit::CNSEFolder& folder) {
  if (selection.GetCount() == 0 && folder.IsInFileDialog()) {
    return;
  }
  m_selection = selection;
}

// Nothing opens for several items or for a file; `owner` serves only to find the browser window
// that holds the view.
void ChvxnsextFolderCommon::ShowSelected(const NSEKit::CNSEItemList& selection, const void* owner) {
  ChvxnsextPathComponent* const node = IsSingleFolder(selection) ? AsPathComponent(selection.GetAt(0)) : nullptr;
  if (node == nullptr) {
    return;
  }
  // The window that shows this folder's view opens the selected one beside it; without one, nothing opens.
  if (Com::ShellBrowser* const browser = Com::WindowBrowsers().BrowserHolding(owner)) {
    browser->BrowseInNewWindow(node->GetFullPath(kShellPathName));
  }
}

}  // namespace Explorer
