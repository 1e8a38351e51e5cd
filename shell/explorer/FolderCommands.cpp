// The commands of ChvxnsextFolderCommon that its menus carry out: new folder, new file, delete, the
// check commands, deleted files, links, versions and properties.

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/StagingFolder.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/ClipboardBuffer.h"
#include "shell/explorer/DeletingProgressDialog.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FileTypesLoader.h"
#include "shell/explorer/FolderCommon.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/NewFileContent.h"
#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/UniqueNames.h"

namespace Explorer {

namespace {

constexpr unsigned kStrNewFolderName = 2019;
constexpr unsigned kStrCannotCreateFile = 2057;
constexpr unsigned kStrDeleteItems = 2143;  // "Are you sure you want to delete %d items?"
constexpr unsigned kStrDeleteOne = 2144;    // "Are you sure you want to delete '%s'?"
constexpr unsigned kStrCannotGetTempPath = 2023;

// The returned temporary keeps the manager alive to the end of the full expression that uses it.
// Code needing it for longer, such as OnDelete, holds its own pointer.
std::shared_ptr<CHVXClientManager> Client() { return CHVXClientManager::Instance(); }

// Where a command checks this, a false answer ends it silently, with neither a message nor an
// exception.
bool LoggedIn() { return Com::IsManagerLoggedIn(*Client()); }

// The window pointer travels as a plain number in the upload data; intptr_t is the integer type
// that can hold it before the widening to 64 bits.
std::int64_t OwnerWindow(const void* owner) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(owner));
}

// Empty for an item that is not a path component, so callers need no null test.
std::wstring FullShellPath(NSEKit::CNSEItem& item) {
  ChvxnsextPathComponent* const path = AsPathComponent(&item);
  return path != nullptr ? path->GetFullPath(kShellPathName) : std::wstring();
}

// The first item of the listing of `location` named exactly `name` becomes a node of `folder`, which the
// shell is told of; then the user edits its name in place. Nothing when the listing does not hold it.
void SelectNewItem(NSEKit::CNSEFolder& folder, const EntryLocation& location, const std::wstring& name, bool isFolder,
                   const void* owner) {
  // The listing is read anew because the node is built from the manager's record of the entry,
  // which exists only after the folder or file was created.
  for (const HVXClient::Records::DirEntry& entry : ListFolder(*Client(), location)) {
    if (entry.entryName != name) {
      continue;
    }
    // The cast gives both branches one pointer type; two unrelated node pointers would not compile
    // in a conditional expression.
    NSEKit::ItemRef item(isFolder ? static_cast<NSEKit::CNSEItem*>(
                                        new ChvxnsextFolder(location.filespaceId, location.GetChildFolderPath(), entry))
                                  : new ChvxnsextFile(location.filespaceId, location.GetChildFolderPath(), entry));
    folder.NotifyItemCreated(*item);
    folder.RenameInPlace(*item, owner);
    return;
  }
}

// The entry a selected folder or file stands for; nothing for an item of another kind.
std::optional<EntryLocation> EntryOf(NSEKit::CNSEItem* item) {
  // An empty result also tells callers that the item has no entry: ItemDisplayName then gives an
  // empty name.
  if (const auto* folder = dynamic_cast<ChvxnsextFolder*>(item)) {
    return folder->GetLocation();
  }
  if (const auto* file = dynamic_cast<ChvxnsextFile*>(item)) {
    return file->GetLocation();
  }
  return std::nullopt;
}

std::wstring ItemDisplayName(NSEKit::CNSEItem* item) { return EntryOf(item) ? item->GetDisplayName() : std::wstring(); }

bool ConfirmDelete(const NSEKit::CNSEItemList& selection, const void* owner) {
  // One item is asked about by name, any other number by count.
  const std::wstring question = selection.GetCount() == 1
                                    ? FormatAppString(kStrDeleteOne, {ItemDisplayName(selection.GetAt(0))})
                                    : FormatAppString(kStrDeleteItems, {std::to_wstring(selection.GetCount())});
  return ConfirmBox(OwnerHandle(owner), question);
}

// A working copy whose checked-out file is selected as well: that file stands for both.
bool IsPairedFileSelected(const ChvxnsextFile& workingCopy, const NSEKit::CNSEItemList& selection) {
  for (const NSEKit::ItemRef& item : selection.Items()) {
    const auto* file = dynamic_cast<ChvxnsextFile*>(item.Get());
    // Paths are compared exactly, and the pair counts only if it is itself part of the selection.
    if (file != nullptr && file->GetLocation().GetFullPath() == workingCopy.GetEntry().checkedoutPairPath) {
      return true;
    }
  }
  return false;
}

// Gives the files that need a request of their own; items that are not files are passed over. With
// a file and its working copy both selected, only the checked-out file is returned, so the pair is
// not sent twice; a working copy selected alone stays in. The pointers are borrowed from the
// selection and must not outlive it.
std::vector<ChvxnsextFile*> CollectCheckTargets(const NSEKit::CNSEItemList& selection) {
  std::vector<ChvxnsextFile*> targets;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    auto* file = dynamic_cast<ChvxnsextFile*>(item.Get());
    if (file != nullptr && !(file->GetEntry().workingcopy && IsPairedFileSelected(*file, selection))) {
      targets.push_back(file);
    }
  }
  return targets;
}

// The folder's own item and its contents changed, both delivered before this returns.
void NotifyFolderChanged(NSEKit::CNSEFolder& folder) {
  Com::RaiseChangeNotice({Com::SHCNE_UPDATEITEM, Com::ChangeItem::IdList(folder.GetAbsoluteIdList().Bytes()), {}},
                         Com::SHCNF_IDLIST | Com::SHCNF_FLUSH);
  folder.RefreshView(true);
}

using CheckRequest = void (CHVXClientManager::*)(const std::wstring& filespaceId, const std::wstring& path);

// Common body of check out, check in and cancel, which differ only in the manager method passed as
// `request`. Files are sent one at a time in selection order, and the first exception stops the
// loop, leaving the later files unsent.
void CheckSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection, CheckRequest request) {
  if (!LoggedIn()) {
    return;
  }
  bool done = false;
  try {
    for (ChvxnsextFile* file : CollectCheckTargets(selection)) {
      ((*Client()).*request)(file->GetLocation().filespaceId, file->GetLocation().GetFullPath());
      folder.NotifyItemUpdated(*file);
      // Set only after a file's request and notice went through, so a failure on the very first
      // file causes no refresh.
      done = true;
    }
  } catch (const std::exception&) {
    // What was done so far stays done: the views show it.
    if (done) {
      NotifyFolderChanged(folder);
    }
    // Rethrows the same exception object, so the caller still sees its original type.
    throw;
  }
  NotifyFolderChanged(folder);
}

// Shows the deleted entries of the folder or filespace `node`.
void ShowDeletedFilesOf(ChvxnsextFolderNodeBase& node) {
  // A node without a parent hands over an empty parent path instead of failing.
  const std::shared_ptr<ChvxnsextPathComponent> parent = node.GetParent();
  const EntryLocation& location = node.GetLocation();
  Client()->ShowDeletedFiles(location.filespaceId, location.GetFullPath(),
                             parent ? parent->GetFullPath(kShellPathName) : std::wstring());
}

// A file's web link, any other node's shell path, on the clipboard as UTF-16 text with its terminating
// null.
void CopyLinkOf(NSEKit::CNSEItem& item, const void* owner) {
  ChvxnsextPathComponent* const path = AsPathComponent(&item);
  if (path == nullptr) {
    return;
  }
  const bool isFile = dynamic_cast<ChvxnsextFile*>(&item) != nullptr;
  const std::u16string text = Common::ToUtf16(path->GetFullPath(isFile ? kWebLinkName : kShellPathName));
  // size() leaves out the terminating null, hence the + 1: "abc" takes (3 + 1) * 2 = 8 bytes.
  // c_str() guarantees that the null is there to copy.
  SetClipboardBuffer(owner, text.c_str(), (text.size() + 1) * sizeof(char16_t), Com::CF_UNICODETEXT);
}

}  // namespace

void ChvxnsextFolderCommon::CreateNewFolder(NSEKit::CNSEFolder& folder, const void* owner) {
  if (!LoggedIn()) {
    return;
  }
  const EntryLocation& location = Location();
  // This one string serves both the request and the search afterwards; SelectNewItem compares
  // names exactly and would find nothing under another spelling.
  const std::wstring name = MakeUniquePlainName(*Client(), location, LoadAppString(kStrNewFolderName));
  // The name is appended without a separator, so the path from GetChildFolderPath has to end in
  // one where it is needed.
  Client()->MkDir(location.filespaceId, location.GetChildFolderPath() + name);
  SelectNewItem(folder, location, name, true, owner);
}

// Makes the file locally, uploads it, and only then looks it up in the folder's listing to start
// the rename. An unusable name or a failed write is shown to the user here, while a missing
// staging folder or a failed upload leaves as an exception.
void ChvxnsextFolderCommon::CreateNewFile(NSEKit::CNSEFolder& folder, const FileType& type, const void* owner) {
  if (!LoggedIn()) {
    return;
  }
  const EntryLocation& location = Location();
  const std::wstring name =
      MakeUniqueLocalFileName(Client()->GetMirrorPath(location), ListFolder(*Client(), location), type);
  // The file is made in a staging folder of its own, which goes once the manager has uploaded it (a new
  // file is uploaded before the manager answers) or the upload failed.
  std::unique_ptr<Com::StagingFolder> staging;
  if (Com::StagingFolder::Create(staging) != 0) {
    throw ExErrorResponse(LoadAppString(kStrCannotGetTempPath));
  }
  const std::wstring localPath = staging->GetPath() + L"/" + name;
  // The name is tested first, and the short circuit keeps an unusable one from ever being written
  // as part of a path. The early return releases the staging folder through its owner.
  if (!IsUsableEntryName(name) || !WriteNewFileContent(localPath, type)) {
    ShowErrorText(owner, LoadAppString(kStrCannotCreateFile));
    return;
  }
  Client()->UploadFiles(TUploadData(OwnerWindow(owner), location.filespaceId, location.GetChildFolderPath(),
                                    FullShellPath(folder), false, {localPath}, std::wstring(), true));
  // Released here by hand, since the pointer would otherwise hold the folder until the in-place
  // rename call had returned. If the upload throws, unwinding releases it.
  staging.reset();
  SelectNewItem(folder, location, name, false, owner);
}

// Returns false when the user is not logged in, declines, or a runtime_error was shown. True means
// that the dialog ran its course, not that every item was deleted.
bool ChvxnsextFolderCommon::OnDelete(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection,
                                     const void* owner) {
  try {
    if (!LoggedIn() || !ConfirmDelete(selection, owner)) {
      return false;
    }
    std::vector<DeletionItem> items;
    const NSEKit::FolderRef holder = NSEKit::FolderRef::Share(&folder);
    for (const NSEKit::ItemRef& item : selection.Items()) {
      // The first callback works out the location only when it is called; the second tells the
      // folder that the item has gone. Both capture their references by value, so item and folder
      // stay alive for as long as the dialog keeps the callbacks.
      items.push_back({[item] { return EntryOf(item.Get()); }, [holder, item] { holder->NotifyItemRemoved(*item); }});
    }
    // The dialog is built on the object, not on the pointer. Declared before the dialog, this
    // pointer is destroyed after it and so keeps the manager alive throughout.
    const std::shared_ptr<CHVXClientManager> client = Client();
    HVXDlgDeletingProgress dialog(*client);
    dialog.SetItems(std::move(items));
    dialog.DoModal();
    // Runs whatever the dialog's outcome, so that a deletion stopped halfway is also reflected.
    Client()->RefreshFolders(Location().filespaceId, Location().GetChildFolderPath());
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

bool ChvxnsextFolderCommon::OnProperties(const NSEKit::CNSEItemList& selection, const void* owner) {
  try {
    // Several items, or one that is not a file, show nothing and still count as handled: the
    // result is true.
    if (selection.GetCount() == 1) {
      if (auto* file = dynamic_cast<ChvxnsextFile*>(selection.GetAt(0))) {
        file->ShowProperties();
      }
    }
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

// The owner window goes unnamed because nothing is shown here. Unlike OnDelete, the three check
// commands let exceptions pass to their caller.
void ChvxnsextFolderCommon::CheckOutSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection,
                                              const void*) {
  CheckSelection(folder, selection, &CHVXClientManager::Checkout);
}

void ChvxnsextFolderCommon::CheckInSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection,
                                             const void*) {
  CheckSelection(folder, selection, &CHVXClientManager::Checkin);
}

void ChvxnsextFolderCommon::CancelCheckOutSelection(NSEKit::CNSEFolder& folder, const NSEKit::CNSEItemList& selection,
                                                    const void*) {
  CheckSelection(folder, selection, &CHVXClientManager::CancelCheckout);
}

// Only the first selected item counts, and it must be a folder or filespace node; anything else is
// ignored without a message.
void ChvxnsextFolderCommon::ShowDeletedOfSelection(const NSEKit::CNSEItemList& selection, const void*) {
  if (!LoggedIn() || selection.GetCount() == 0) {
    return;
  }
  if (auto* node = dynamic_cast<ChvxnsextFolderNodeBase*>(selection.GetAt(0))) {
    ShowDeletedFilesOf(*node);
  }
}

// Takes the open folder itself, where ShowDeletedOfSelection takes an item selected in it.
void ChvxnsextFolderCommon::ShowDeletedFiles(NSEKit::CNSEFolder& folder, const void*) {
  if (!LoggedIn()) {
    return;
  }
  if (auto* node = dynamic_cast<ChvxnsextFolderNodeBase*>(&folder)) {
    ShowDeletedFilesOf(*node);
  }
}

// Copies one link, that of the first item, however many are selected.
void ChvxnsextFolderCommon::CopyLinkOfSelection(const NSEKit::CNSEItemList& selection, const void* owner) {
  if (LoggedIn() && selection.GetCount() > 0) {
    CopyLinkOf(*selection.GetAt(0), owner);
  }
}

void ChvxnsextFolderCommon::CopyItemLink(NSEKit::CNSEFolder& folder, const void* owner) {
  if (LoggedIn()) {
    CopyLinkOf(folder, owner);
  }
}

void ChvxnsextFolderCommon::ShowVersions(const NSEKit::CNSEItemList& selection, const void* owner) {
  if (!LoggedIn() || selection.GetCount() == 0) {
    return;
  }
  auto* file = dynamic_cast<ChvxnsextFile*>(selection.GetAt(0));
  if (file == nullptr) {
    return;
  }
  std::wstring folderDisplayPath = file->GetParentFullPath(kShellPathName);
  // The emptiness test has to come first, as back() is undefined on an empty string. "Org/Docs"
  // becomes "Org/Docs/", a path already ending in a slash is kept, and an empty one becomes "/".
  if (folderDisplayPath.empty() || folderDisplayPath.back() != L'/') {
    folderDisplayPath += L'/';
  }
  // The folder and the file name go separately: the location is that of this folder, not of the
  // file.
  Client()->DoShowVersions(Location().filespaceId, Location().GetFullPath(), file->GetName(kShellPathName),
                           folderDisplayPath, owner);
}

}  // namespace Explorer
