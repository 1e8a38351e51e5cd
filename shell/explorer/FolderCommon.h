#pragma once
// What filespace and folder nodes share about their children: the context menu of selected items and of
// the view's background, the commands those menus carry out, and the selection of the folder's view. Each
// filespace and folder node holds one and forwards the kit's operations to it.
//
// Verbs the kit routes itself ("open", "properties", "rename", "delete", "cut", "copy", "paste",
// "Explore") never reach OnMenuCommand; every other verb is matched here exactly, case included.
//
// Threads: the shell's thread that calls into the folder.

#include <memory>
#include <string>

#include "shell/explorer/DragDataRegistry.h"
#include "shell/explorer/EntryLocation.h"
#include "shell/nsekit/Folder.h"
#include "shell/nsekit/Menu.h"

namespace Explorer {

struct FileType;
class FileTypesLoader;
class ChvxnsextFolderNodeBase;
class IDragDropFormat;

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

  // The commands of the menus. Each but OnProperties does nothing while no member is logged in to the
  // manager; each throws its failure, but for OnDelete and OnProperties, which show it themselves.
  // `folder` is the node that holds this object.
  // A subfolder "NewFolder" ("NewFolder (2)"... when that is taken), then its name edited in place.
  void CreateNewFolder(NSEKit::CNSEFolder& folder, const void* owner);
  // A file of `type`, made locally under a name that neither the service's folder nor its local mirror
  // holds, uploaded, then its name edited in place. A file that cannot be made: "Can't create file".
  void CreateNewFile(NSEKit::CNSEFolder& folder, const FileType& type, const void* owner);
  // After the user's Yes, deletes the selection in the "Deleting..." dialog and has every view refreshed.
  // True when the deletion ran.
  bool OnDelete(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection, const void* owner);
  // The manager shows the one selected file's properties page. True but after a failure, which is shown.
  bool OnProperties(const NSEKit::CNSEItemList& selection, const void* owner);
  // Check-out, check-in and its cancel for each selected file (a working copy whose checked-out file is
  // selected too only through that file), in selection order; the views follow even when one fails.
  void CheckOutSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection, const void* owner);
  void CheckInSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection, const void* owner);
  void CancelCheckOutSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection, const void* owner);
  // The manager's window of what was deleted from the first selected folder or filespace (a file: nothing),
  // or from `folder` itself.
  static void ShowDeletedOfSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void ShowDeletedFiles(NSEKit::CNSEFolder& folder, const void* owner);
  // The link of the first selected item, or of `folder` itself, on the clipboard as text: a file's web
  // link, any other item's shell path.
  static void CopyLinkOfSelection(const NSEKit::CNSEItemList& selection, const void* owner);
  void CopyItemLink(NSEKit::CNSEFolder& folder, const void* owner);
  // The manager's versions window of the first selected item when it is a file.
  void ShowVersions(const NSEKit::CNSEItemList& selection, const void* owner);
  // Opens the one selected folder in a new window of the view that holds `owner`.
  void ShowSelected(const NSEKit::CNSEItemList& selection, const void* owner);

  // ---- copy, cut, paste, drag and drop (FolderDataTransfer.cpp) ----
  // The formats of `selection` of the node `folder`: the entries text, a drag id, the local mirror path
  // of a single file, the items as virtual files, and a copy as the preferred effect. Nothing for none.
  void FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection, ChvxnsextFolderNodeBase& folder);
  // Before copy and cut: a single selected file is fetched into the local mirror (with the downloading
  // dialog owned by `owner`), so that the local path the data object offers names a file. A failure is
  // shown and the copy goes on.
  void FetchSingleFileForClipboard(const NSEKit::CNSEItemList& selection, const void* owner);
  // A drag enters the view: false when no format takes its data. A drag of the tree's own is known to
  // be over a folder of this process until it leaves.
  bool OnDragEnter(NSEKit::DropContext& context);
  bool OnDragOver(NSEKit::DropContext& context);
  void OnDragLeave();
  // Copy by default, what the format proposes (a move inside one filespace), then Shift moves and Ctrl
  // copies, Ctrl winning.
  Com::DWORD ComputeDropEffect(const NSEKit::DropContext& context, IDragDropFormat* format) const;
  // A right-button drag asks "Copy here", "Move here" or "Cancel" into `context.effect`; false when the
  // user gave it up. A paste, or a drop without a window or a place, asks nothing.
  bool ChooseRightDragEffect(NSEKit::DropContext& context);
  // Data dropped or pasted into the node `folder`: the first format that takes it carries it out. A move
  // that the manager carries out is the target's own (context.movedByTarget): the source deletes nothing.
  bool OnDrop(NSEKit::DropContext& context, ChvxnsextFolderNodeBase& folder);
  // A drag of this folder's items is about to drop: outside the tree, the single file it offers as a
  // local path is fetched into the mirror first. False, giving the drag up, when its user cancelled that.
  bool OnDragSourceDrop(Com::IDataObject* object);
  // A paste or drop of `items` (of the node `folder`) elsewhere ended with `performed`: after a move the
  // files still on the service are deleted; folders never are (the virtual files carry a folder without
  // what it holds). The folder's view is refreshed.
  void OnDragDropDone(Com::IDataObject* object, Com::DWORD performed, const NSEKit::CNSEItemList& items,
                      NSEKit::CNSEFolder& folder);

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
    kAbandoned,   // the name names no item here (`context.unresolved` says why): the whole resolution ends
  };
  // "NAME?OPEN" (any case, no argument) asks the user, downloads NAME of this folder into the local
  // mirror and opens it, and abandons the resolution (`context.unresolved`: S_FALSE once opened,
  // E_CANCELLED when the user declined, E_ABORT when the download was cancelled or failed, E_NOTFOUND for
  // a file the service does not have, E_FAIL when the service could not be asked); other commands are not
  // handled. A plain name typed for a new item (`context.makeNewItem`) becomes a new file node placed in
  // `folder`.
  Resolution ResolveDisplayName(NSEKit::NameContext& context, NSEKit::CNSEFolder& folder, NSEKit::ItemRef* item);
  // Kinds of common file dialog a view of the folder may lie in.
  enum FileDialogKind : int { kOpenDialog = 0, kSaveDialog = 1 };
  // The user confirmed `name` in a common file dialog of kind `dialogKind` that shows `folder`: the
  // chosen file is made available in the local mirror, so the program receives a local path; that path,
  // or empty when nothing was made available (a failure was shown, or the program makes a new file).
  std::wstring OnFileDialogSelection(const std::wstring& name, NSEKit::CNSEFolder& folder, int dialogKind);
  // A view of the folder closed: the stored selection goes, since its items hold the folder, which would
  // otherwise never be released (nor the library unloaded).
  void ForgetSelection() { m_selection.Clear(); }

 private:
  const EntryLocation* m_location;
  NSEKit::CNSEItemList m_selection;
  // The drag of this process over the folder's view, while there is one.
  std::unique_ptr<DragDataRegistry::Registration> m_dragRegistration;
};

// Whether the clipboard holds a data object (of any content): a registered format named "DataObject".
bool ClipboardHasDataObject();

// Empties the clipboard (nothing when it cannot be opened).
void ClearClipboard();

}  // namespace Explorer
