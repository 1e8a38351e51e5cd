#pragma once
// What filespace and folder nodes share about their children: the context menu of selected items and of
// the view's background, the commands those menus carry out, and the selection of the folder's view. Each
// filespace and folder node holds one and forwards the kit's operations to it.
//
// Verbs the kit routes itself ("open", "properties", "rename", "delete", "cut", "copy", "paste",
// "Explore") never reach OnMenuCommand; every other verb is matched here exactly, case included.
//
// Threads: the shell's thread that calls into the folder.

#include <string>

#include "shell/explorer/EntryLocation.h"
#include "shell/nsekit/Folder.h"
#include "shell/nsekit/Menu.h"

struct FileType;
class FileTypesLoader;

class ChvxnsextFolderCommon {
 public:
  // `location`: the owning node's, which outlives this object.
  explicit ChvxnsextFolderCommon(const EntryLocation* location) : m_location(location) {}
  ChvxnsextFolderCommon(const ChvxnsextFolderCommon&) = delete;
  ChvxnsextFolderCommon& operator=(const ChvxnsextFolderCommon&) = delete;

  const EntryLocation& Location() const { return *m_location; }

  // The item menu for a selection, the background menu (with the process's new-file types) for none.
  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection);
  // Open, rename, copy, paste, cut, delete, the check commands, properties, versions, link and deleted
  // files, as the selection allows; `loggedMember` is the member whose check-outs can be checked in.
  static void BuildItemMenu(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection,
                            const std::wstring& loggedMember);
  // Nothing when the view's own menu already offers "&Copy"; else, without the view's "Show &deleted
  // files" and "Get &link", the "&New" submenu (a folder, then the kinds of file of `types`) and the
  // folder's own deleted files.
  static void BuildBackgroundMenu(NSEKit::CShellMenu& menu, const FileTypesLoader& types);

  // Carries out the command of a verb the kit does not route; `folder` is the node that holds this
  // object. An unknown verb does nothing. True when it ran or was ignored, false after showing its
  // failure.
  bool OnMenuCommand(NSEKit::MenuCommand& command, NSEKit::CNSEFolder& folder);

  // The view's selection changed to `selection`. Inside a common file dialog an empty selection keeps the
  // last one, so the item the user picked is still known when the dialog asks.
  void OnSelectionChanged(const NSEKit::CNSEItemList& selection, const NSEKit::CNSEFolder& folder);
  const NSEKit::CNSEItemList& GetSelection() const { return m_selection; }

  // The commands of the menus.
  void CreateNewFolder(NSEKit::CNSEFolder& folder, const void* owner);
  void CreateNewFile(NSEKit::CNSEFolder& folder, const FileType& type, const void* owner);
  void CheckOutSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void CheckInSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void CancelCheckOutSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void ShowDeletedOfSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void ShowDeletedFiles(NSEKit::CNSEFolder& folder, const void* owner);
  void CopyLinkOfSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void CopyItemLink(NSEKit::CNSEFolder& folder, const void* owner);
  void ShowVersions(const NSEKit::CNSEItemList& selection, const void* owner);
  // Opens the one selected folder in a new window of the view that holds `owner`.
  void ShowSelected(const NSEKit::CNSEItemList& selection, const void* owner);

  // ---- listing, opening and name resolution ----
  // Details column `column` of the folder's view (name, size, MIME type, creation time and member,
  // modification time and member); false past the last.
  static bool GetColumnInfo(int column, NSEKit::ColumnInfo* info);
  // Adds the folder's entries to `list` in the order the manager lists them: folders when `flags` holds
  // SHCONTF_FOLDERS, files when it holds SHCONTF_NONFOLDERS. Exactly both ask the manager for its fast
  // listing. An entry whose name cannot be one component of a path is left out. False when the manager
  // cannot be reached or the listing failed (shown, owned by `owner`, unless it was given up).
  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner);
  // The folder or file node that a child's persisted bytes rebuild; null for another version or kind.
  static NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive);
  // The default action: the one selected file is made available in the local mirror, writable unless it
  // is checked out to someone else (or it is the checked-out entry rather than the working copy), and
  // opened with its program. Anything but one file: nothing. False after showing a failure.
  bool OnOpen(const NSEKit::CNSEItemList& selection, const void* owner);
  // What became of a name the folder was asked to resolve.
  enum class Resolution {
    kNotHandled,  // the node's own resolution by name goes on
    kResolved,    // `item` holds the item
    kAbandoned,   // the name was a command carried out here: the whole resolution fails
  };
  // "NAME?OPEN" (any case, no argument) asks the user, downloads NAME of this folder into the local
  // mirror and opens it, and abandons the resolution; other commands are not handled. A plain name
  // typed for a new item (`context.makeNewItem`) becomes a new file node placed in `folder`.
  Resolution ResolveDisplayName(NSEKit::NameContext& context, NSEKit::CNSEFolder& folder, NSEKit::ItemRef* item);
  // Kinds of common file dialog a view of the folder may lie in.
  enum FileDialogKind : int { kOpenDialog = 0, kSaveDialog = 1 };
  // The user confirmed `name` in a common file dialog of kind `dialogKind` that shows `folder`: the
  // chosen file is made available in the local mirror, so the program receives a local path.
  void OnFileDialogSelection(const std::wstring& name, NSEKit::CNSEFolder& folder, int dialogKind);
  // A view of the folder closed: the stored selection goes, since its items hold the folder, which would
  // otherwise never be released (nor the library unloaded).
  void ForgetSelection() { m_selection.Clear(); }

 private:
  const EntryLocation* m_location;
  NSEKit::CNSEItemList m_selection;
};

// Whether the clipboard holds a data object (of any content): a registered format named "DataObject".
bool ClipboardHasDataObject();
