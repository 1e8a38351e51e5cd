#pragma once
// What a node of the tree is, for the code below the node classes (the folder menus, the order of a view)
// that tells files from folders without naming their classes: the file, folder and filespace nodes say it
// through TreeNodeKind.

#include "ipc/records/DirEntry.h"

namespace NSEKit {
class CNSEItem;
}

namespace Explorer {

enum class NodeKind {
  kOther,      // an item of another kind (the root, the organizations, a node of another tree)
  kFile,       // a file of a filespace folder (FileNode.h)
  kFolder,     // a folder of a filespace (FolderNode.h)
  kFileSpace,  // a filespace of an organization (OrgNodes.h)
};

class TreeNodeKind {
 public:
  virtual NodeKind GetNodeKind() const = 0;
  // A file node's listing entry; null for a node of any other kind.
  virtual const HVXClient::Records::DirEntry* GetFileEntry() const { return nullptr; }

 protected:
  ~TreeNodeKind() = default;
};

// The kind of `item`; kOther for an item that says none.
NodeKind KindOf(NSEKit::CNSEItem& item);
// The listing entry of `item` when it is a file node; else null.
const HVXClient::Records::DirEntry* FileEntryOf(NSEKit::CNSEItem& item);

}  // namespace Explorer
