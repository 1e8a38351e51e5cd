/*
 * Gives a node its default answers and its reference count; Compare and GetItemId are built on the
 * virtual GetDisplayName and Serialize, so overriding those two changes the sorting and the id as
 * well.
 */
#include "shell/nsekit/Item.h"

#include "platform/CaseFold.h"
#include "shell/nsekit/ItemFraming.h"

namespace NSEKit {

Com::ULONG CNSEItem::AddRef() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

Com::ULONG CNSEItem::Release() {
  // acq_rel lets the thread that drops the last reference see the other threads' writes before it
  // deletes. `left` is a local copy, since the object may be gone by the return.
  const Com::ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    delete this;
  }
  return left;
}

Com::DWORD CNSEItem::GetAttributes() { return 0; }
bool CNSEItem::Validate() { return true; }
std::wstring CNSEItem::GetDisplayName() { return {}; }
Com::HRESULT CNSEItem::GetClassID(Com::CLSID*) { return Com::E_NOTIMPL; }
void CNSEItem::Serialize(ArchiveWriter&) {}
bool CNSEItem::GetColumnText(int, std::wstring*) { return false; }

int CNSEItem::Compare(CNSEItem& other, int) {
  const std::wstring mine = GetDisplayName();
  const std::wstring theirs = other.GetDisplayName();
  return Platform::CompareNoCase(mine.data(), mine.size(), theirs.data(), theirs.size());
}

bool CNSEItem::GetInfoTip(std::wstring*) { return false; }
IconLocation CNSEItem::GetIconLocation() { return {}; }
bool CNSEItem::ExtractIcon(int, int, Com::IconHandle*, Com::IconHandle*) { return false; }
bool CNSEItem::SetName(const std::wstring&, const void*) { return false; }

Com::ItemIdList CNSEItem::GetItemId() {
  ArchiveWriter archive;
  // A node that writes nothing still gets an id: the frame around zero bytes.
  Serialize(archive);
  return FrameItem(archive.Bytes());
}

}  // namespace NSEKit
