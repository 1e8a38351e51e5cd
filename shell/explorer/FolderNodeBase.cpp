/*
 * Forwards the kit's folder calls to the shared m_common, passing this node along where the work
 * needs the folder itself. Added here are three steps around that: a name m_common does not handle
 * is looked up among the children, cut and copy go through a single-file fetch first, and a
 * successful paste clears the clipboard.
 */
#include "shell/explorer/FolderNodeBase.h"

#include "shell/explorer/EntryOperations.h"

namespace Explorer {

bool ChvxnsextFolderNodeBase::ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) {
  switch (m_common.ResolveDisplayName(context, *this, item)) {
    case ChvxnsextFolderCommon::Resolution::kResolved: return true;
    // Abandoned ends the lookup here; breaking out as for kNotHandled would go on to search the
    // children for the same name.
    case ChvxnsextFolderCommon::Resolution::kAbandoned: return false;
    case ChvxnsextFolderCommon::Resolution::kNotHandled: break;
  }
  *item = ResolveChildByName(*this, context);
  // An empty reference from the child search is reported as failure.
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

bool ChvxnsextFolderNodeBase::OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) {
  return m_common.OnDelete(*this, selection, owner);
}

bool ChvxnsextFolderNodeBase::OnProperties(const NSEKit::CNSEItemList& selection, const void* owner) {
  return m_common.OnProperties(selection, owner);
}

void ChvxnsextFolderNodeBase::FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection) {
  m_common.FillDataObject(object, selection, *this);
}

bool ChvxnsextFolderNodeBase::OnCut(const NSEKit::CNSEItemList& selection, const void* owner) {
  m_common.FetchSingleFileForClipboard(selection, owner);
  return CNSEFolder::OnCut(selection, owner);
}

bool ChvxnsextFolderNodeBase::OnCopy(const NSEKit::CNSEItemList& selection, const void* owner) {
  m_common.FetchSingleFileForClipboard(selection, owner);
  return CNSEFolder::OnCopy(selection, owner);
}

bool ChvxnsextFolderNodeBase::OnPaste(const void* owner) {
  const bool pasted = CNSEFolder::OnPaste(owner);
  // A paste that fails leaves the clipboard as it was, so it can be tried again.
  if (pasted) {
    ClearClipboard();
  }
  return pasted;
}

}  // namespace Explorer
