/*
 * Tells what a tree item is by a cast at run time, so an item without the TreeNodeKind base yields
 * kOther or null.
 */
#include "shell/explorer/NodeKind.h"

#include "shell/nsekit/Item.h"

namespace Explorer {

NodeKind KindOf(NSEKit::CNSEItem& item) {
  const auto* node = dynamic_cast<const TreeNodeKind*>(&item);
  return node != nullptr ? node->GetNodeKind() : NodeKind::kOther;
}

const HVXClient::Records::DirEntry* FileEntryOf(NSEKit::CNSEItem& item) {
  const auto* node = dynamic_cast<const TreeNodeKind*>(&item);
  return node != nullptr ? node->GetFileEntry() : nullptr;
}

}  // namespace Explorer
