// Where an item lies (Item.h): the folder it holds a reference to from its placing until it goes, and the
// absolute id list that chain gives. Apart from the rest of the item because it needs the whole folder
// (Folder.h), which is an item itself.

#include "shell/com/ModuleLock.h"
#include "shell/nsekit/Folder.h"
#include "shell/nsekit/Item.h"

namespace NSEKit {

CNSEItem::CNSEItem() { Com::LockModule(); }
CNSEItem::~CNSEItem() { Com::UnlockModule(); }

FolderRef CNSEItem::GetParentFolder() const {
  std::lock_guard lock(m_folderLock);
  return m_folder;
}

Com::ItemIdList CNSEItem::GetAbsoluteIdList() {
  const FolderRef folder = GetParentFolder();
  return folder ? folder->GetAbsoluteIdList() + GetItemId() : GetUnplacedIdList();
}

bool CNSEItem::AttachToFolder(CNSEFolder& folder) {
  for (FolderRef above = FolderRef::Share(&folder); above; above = above->GetParentFolder()) {
    if (static_cast<CNSEItem*>(above.Get()) == this) {
      return false;
    }
  }
  std::lock_guard lock(m_folderLock);
  if (m_folder) {
    return m_folder.Get() == &folder;
  }
  m_folder = FolderRef::Share(&folder);
  return true;
}

void CNSEItemList::Add(CNSEItem* created) { Add(ItemRef(created)); }

void CNSEItemList::Add(ItemRef item) {
  if (!item || (m_folder != nullptr && !item->AttachToFolder(*m_folder))) {
    return;
  }
  m_items.push_back(std::move(item));
}

}  // namespace NSEKit
