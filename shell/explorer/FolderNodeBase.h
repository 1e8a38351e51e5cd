#pragma once
// What filespace and folder nodes share as folders: the location of the folder they show, the
// ChvxnsextFolderCommon that the kit's operations about their children are forwarded to, and their place
// in the client's list of open views.

#include "shell/explorer/EntryLocation.h"
#include "shell/explorer/FolderCommon.h"
#include "shell/explorer/FolderViewRegistration.h"
#include "shell/explorer/PathComponent.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

class ChvxnsextFolderNodeBase : public NSEKit::CNSEFolder, public ChvxnsextPathComponent {
 public:
  const EntryLocation& GetLocation() const { return m_location; }
  ChvxnsextFolderCommon& Common() { return m_common; }

  // A link command or a new item's name (ChvxnsextFolderCommon::ResolveDisplayName); else the child of
  // that name: a shell path name or a web-link name, without regard to case.
  bool ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) override;
  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) override;
  bool OnMenuCommand(NSEKit::MenuCommand& command) override;
  void OnSelectionChanged(const NSEKit::CNSEItemList& selection) override;
  std::wstring OnFileDialogSelection(const std::wstring& name, Com::UINT dialogKind) override {
    return m_common.OnFileDialogSelection(name, *this, static_cast<int>(dialogKind));
  }
  bool OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) override;
  bool OnProperties(const NSEKit::CNSEItemList& selection, const void* owner) override;
  bool WantsViewHook() override { return true; }
  void OnViewCreated() override { m_views.OnViewCreated(); }
  void OnViewDestroyed() override {
    m_views.OnViewDestroyed();
    m_common.ForgetSelection();
  }
  // The folder's children: listed, rebuilt from their bytes, opened.
  bool GetColumnInfo(int column, NSEKit::ColumnInfo* info) override {
    return ChvxnsextFolderCommon::GetColumnInfo(column, info);
  }
  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) override {
    return m_common.EnumChildren(flags, list, owner);
  }
  NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive) override {
    return ChvxnsextFolderCommon::CreateChildFromData(archive);
  }
  bool OnOpen(const NSEKit::CNSEItemList& selection, const void* owner) override {
    return m_common.OnOpen(selection, owner);
  }

  // Copy, cut, paste, drag and drop (ChvxnsextFolderCommon's).
  void FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection) override;
  bool OnCut(const NSEKit::CNSEItemList& selection, const void* owner) override;
  bool OnCopy(const NSEKit::CNSEItemList& selection, const void* owner) override;
  // The kit's paste; after a paste that was carried out, the clipboard is emptied.
  bool OnPaste(const void* owner) override;
  bool OnDragEnter(NSEKit::DropContext& context) override { return m_common.OnDragEnter(context); }
  bool OnDragOver(NSEKit::DropContext& context) override { return m_common.OnDragOver(context); }
  void OnDragLeave() override { m_common.OnDragLeave(); }
  bool OnDrop(NSEKit::DropContext& context) override { return m_common.OnDrop(context, *this); }
  bool OnDragSourceDrop(Com::IDataObject* object) override { return m_common.OnDragSourceDrop(object); }
  void OnItemsDropDone(Com::IDataObject* object, Com::DWORD performed, const NSEKit::CNSEItemList& items) override {
    m_common.OnDragDropDone(object, performed, items, *this);
  }

 protected:
  explicit ChvxnsextFolderNodeBase(EntryLocation location) : m_location(std::move(location)) {}

  EntryLocation m_location;

 private:
  ChvxnsextFolderCommon m_common{&m_location};
  FolderViewRegistration m_views{this};
};

}  // namespace Explorer
