#include "shell/explorer/FolderNodeBase.h"

#include "shell/explorer/EntryOperations.h"

bool ChvxnsextFolderNodeBase::ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) {
  switch (m_common.ResolveDisplayName(context, *this, item)) {
    case ChvxnsextFolderCommon::Resolution::kResolved: return true;
    case ChvxnsextFolderCommon::Resolution::kAbandoned: return false;
    case ChvxnsextFolderCommon::Resolution::kNotHandled: break;
  }
  *item = ResolveChildByName(*this, context);
  return static_cast<bool>(*item);
}

void ChvxnsextFolderNodeBase::AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) {
  m_common.AddMenuItems(menu, selection);
}

bool ChvxnsextFolderNodeBase::OnMenuCommand(NSEKit::MenuCommand& command) {
  return m_common.OnMenuCommand(command, *this);
}

void ChvxnsextFolderNodeBase::OnSelectionChanged(const NSEKit::CNSEItemList& selection) {
  m_common.OnSelectionChanged(selection, *this);
}
