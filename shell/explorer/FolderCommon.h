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

 private:
  const EntryLocation* m_location;
  NSEKit::CNSEItemList m_selection;
};

// Whether the clipboard holds a data object (of any content): a registered format named "DataObject".
bool ClipboardHasDataObject();
