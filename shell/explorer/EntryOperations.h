#pragma once
// What file and folder nodes do with their entry through the manager: whether it still exists, rename,
// delete; and how a folder finds a child by the name the shell asks for.

#include <string>

#include "shell/com/DropFiles.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/EntryRecords.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

// Whether the entry still exists on the service: false when no member is logged in to the manager, and on
// any failure.
bool ValidateEntry(CHVXClientManager& client, const DirEntryRecord& record, bool isFile);

// Renames the entry to `newName` inside its folder. False without asking anything when no member is
// logged in or the name is empty; false after the error box "File or folder name contains invalid
// symbols" (owned by `owner`) when the name holds one of / \ : * ? " < > |, without a request; false after
// showing the failure of the request. True once renamed: the record's entry has the new name, its
// location keeps the old one until the node is built again.
bool RenameEntry(CHVXClientManager& client, DirEntryRecord& record, const std::wstring& newName, const void* owner);

// RenameEntry for the node `node` whose entry `record` (at `location`) is. Once renamed, the location takes
// the new name too, so the node's paths, its id and its later requests name the entry as it now is, and
// the view of the folder that holds the node is refreshed, so that no other node there keeps the old path.
bool RenameEntryNode(CHVXClientManager& client, NSEKit::CNSEItem& node, EntryLocation& location, DirEntryRecord& record,
                     const std::wstring& newName, const void* owner);

// Starts the descriptor of a virtual file named `name`: all cleared but the name. False, and nothing
// filled in, for a name that cannot stand as the last component of the target's path (one that
// IsUsableEntryName refuses) or that takes 260 UTF-16 units or more.
bool StartEntryDescriptor(const std::wstring& name, Com::FileDescriptor* descriptor);

// Deletes the entry on the service; the answer is not examined. Throws what the request throws.
void DeleteEntry(CHVXClientManager& client, const DirEntryRecord& record);

// The child of `folder` that `context.name` names: the last child listed (folders, others and hidden ones)
// whose shell path name or web-link name equals the name without regard to case. Null when none does,
// when the listing fails (then `context.unresolved` is E_FAIL: the name was not looked for), and for
// children that are no nodes of this tree.
NSEKit::ItemRef ResolveChildByName(NSEKit::CNSEFolder& folder, NSEKit::NameContext& context);

}  // namespace Explorer
