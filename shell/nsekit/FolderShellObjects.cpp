// The objects a kit folder hands the shell (FolderObjects.h): its enumerator, view, menus, drop targets, data
// objects, icon extractors and info tips, made by the folder's IShellFolder methods. Apart from the rest of
// the folder, which the objects call back.

#include "shell/nsekit/Folder.h"
#include "shell/nsekit/FolderObjects.h"
#include "shell/nsekit/Shielded.h"

namespace NSEKit {

using Detail::Shielded;

// The data object receives a counted reference to the folder, since it calls back when a transfer
// ends, possibly long after this call.
Com::ComRef<Com::IDataObject> CNSEFolder::CreateDataObject(const CNSEItemList& selection) {
  return Detail::CreateDataObject(FolderRef::Share(this), selection);
}

Com::HRESULT CNSEFolder::EnumObjects(const void* owner, Com::DWORD flags, Com::IEnumIDList** enumerator) {
  return Shielded([&] {
    if (enumerator == nullptr) {
      return Com::E_POINTER;
    }
    *enumerator = nullptr;
    CNSEItemList children(*this);
    // Unlike a view's refresh, a failed listing hands out nothing, not even the children found
    // before the failure.
    if (!EnumChildren(flags, children, owner)) {
      return Com::E_FAIL;
    }
    std::vector<Com::ItemIdList> ids;
    for (const ItemRef& child : children.Items()) {
      ids.push_back(child->GetItemId());
    }
    // The cast is sound because the id asked for is that of the very interface `enumerator` points
    // to.
    return Detail::CreateEnumerator(std::move(ids), Com::IID_IEnumIDList, reinterpret_cast<void**>(enumerator));
  });
}

Com::HRESULT CNSEFolder::CreateViewObject(const void* owner, const Com::IID& iid, void** object) {
  return Shielded([&] {
    if (object == nullptr) {
      return Com::E_POINTER;
    }
    *object = nullptr;
    // The empty selection stands for the folder's background.
    if (iid == Com::IID_IFolderMenu) {
      return Detail::CreateContextMenu(FolderRef::Share(this), {}, owner, iid, object);
    }
    if (iid == Com::IID_IDropTarget) {
      return Detail::CreateDropTarget(FolderRef::Share(this), owner, iid, object);
    }
    // Any other interface is asked of a new view, which refuses those it does not have.
    return Detail::CreateView(FolderRef::Share(this), owner, iid, object);
  });
}

Com::HRESULT CNSEFolder::GetUIObjectOf(const void* owner, const std::vector<Com::ItemIdList>& items,
                                       const Com::IID& iid, void** object) {
  return Shielded([&] {
    if (object == nullptr) {
      return Com::E_POINTER;
    }
    *object = nullptr;
    if (iid == Com::IID_IFolderMenu || iid == Com::IID_IDataObject) {
      CNSEItemList selection;
      for (const Com::ItemIdList& id : items) {
        // Just direct children pass. An empty list would name this folder itself and a longer one
        // an item of a folder further down. One bad id refuses the whole request.
        ItemRef item = id.ItemCount() == 1 ? ItemFromRelative(id) : ItemRef();
        if (!item) {
          return Com::E_INVALIDARG;
        }
        selection.Add(std::move(item));
      }
      // Without this check an empty request would get the background's menu, which belongs to
      // CreateViewObject.
      if (selection.GetCount() == 0) {
        return Com::E_INVALIDARG;
      }
      if (iid == Com::IID_IFolderMenu) {
        return Detail::CreateContextMenu(FolderRef::Share(this), std::move(selection), owner, iid, object);
      }
      *object = CreateDataObject(selection).Detach();
      // Detach gave the reference up to the caller, who has to release it.
      return Com::S_OK;
    }
    // The remaining interfaces describe a single item, so two ids are refused just as none are.
    ItemRef item = items.size() == 1 && items[0].ItemCount() == 1 ? ItemFromRelative(items[0]) : ItemRef();
    if (!item) {
      return Com::E_INVALIDARG;
    }
    if (iid == Com::IID_IDropTarget) {
      // Dropping on an item means dropping into it, so the target is built for the child folder,
      // not this one. An item that is no folder takes no drops.
      CNSEFolder* folder = dynamic_cast<CNSEFolder*>(item.Get());
      return folder != nullptr ? Detail::CreateDropTarget(FolderRef::Share(folder), owner, iid, object)
                               : Com::E_NOINTERFACE;
    }
    if (iid != Com::IID_IExtractIconW && iid != Com::IID_IQueryInfo) {
      return Com::E_NOINTERFACE;
    }
    return iid == Com::IID_IExtractIconW ? Detail::CreateIconExtractor(std::move(item), iid, object)
                                         : Detail::CreateInfoTip(std::move(item), iid, object);
  });
}

}  // namespace NSEKit
