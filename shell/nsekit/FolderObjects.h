#pragma once
// The objects a kit folder hands the shell besides itself: the enumerator of its children, its view, and
// the icon extractor and info tip of one item. Inside the kit only.

#include <utility>
#include <vector>

#include "shell/com/DataTransfer.h"
#include "shell/com/ShellFolder.h"
#include "shell/nsekit/Item.h"
#include "shell/nsekit/Transfer.h"

namespace NSEKit::Detail {

// Each answers `iid` on a new object, as QueryInterface does.
Com::HRESULT CreateEnumerator(std::vector<Com::ItemIdList> items, const Com::IID& iid, void** object);
Com::HRESULT CreateView(FolderRef folder, const void* owner, const Com::IID& iid, void** object);
Com::HRESULT CreateIconExtractor(ItemRef item, const Com::IID& iid, void** object);
Com::HRESULT CreateInfoTip(ItemRef item, const Com::IID& iid, void** object);
// The context menu of `selection` of `folder` (its background when empty).
Com::HRESULT CreateContextMenu(FolderRef folder, CNSEItemList selection, const void* owner, const Com::IID& iid,
                               void** object);
// The drop target of `folder`.
Com::HRESULT CreateDropTarget(FolderRef folder, const void* owner, const Com::IID& iid, void** object);
// A data object of `selection` of `folder`, filled by the folder, that tells it OnDragDropDone.
Com::ComRef<Com::IDataObject> CreateDataObject(FolderRef folder, const CNSEItemList& selection);

// Makes a new Object and answers `iid` on it, as QueryInterface does.
template <class Object, class... Arguments>
Com::HRESULT Answer(const Com::IID& iid, void** object, Arguments&&... arguments) {
  Object* created = new Object(std::forward<Arguments>(arguments)...);
  const Com::HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

// Runs a shell-facing method's body: a failure of a node becomes E_FAIL (E_OUTOFMEMORY for allocation).
template <class Body>
Com::HRESULT Shielded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Com::E_OUTOFMEMORY;
  } catch (...) {
    return Com::E_FAIL;
  }
}

}  // namespace NSEKit::Detail
