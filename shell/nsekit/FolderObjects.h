#pragma once
// The objects a kit folder hands the shell besides itself: the enumerator of its children, its view, and
// the icon extractor and info tip of one item. Inside the kit only.

#include <utility>
#include <vector>

#include "shell/com/DataTransfer.h"
#include "shell/com/ShellFolder.h"
#include "shell/nsekit/Item.h"
#include "shell/nsekit/Shielded.h"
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

}  // namespace NSEKit::Detail
