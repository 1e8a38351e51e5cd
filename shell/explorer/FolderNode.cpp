/*
 * Presents one folder entry as an item of the view that holds it. The location inherited from the
 * base and the entry record pointing at it are the shared state; column texts, sorting, validation
 * and renaming pass them to common entry helpers. Decided here is what sets folders apart: fixed
 * attributes, a blank column 1, their place before other items and their descriptor.
 */
#include "shell/explorer/FolderNode.h"

#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/ExplorerResources.h"

namespace Explorer {

namespace {

constexpr unsigned kStrFolderTip = 2164;
// Has subfolders, folder, browsable, drop target, can delete, can rename, can move, can copy.
constexpr Com::DWORD kFolderAttributes = 0xA8000133;
constexpr Com::DWORD kFolderDescriptorFlags = Com::FD_PROGRESSUI | Com::FD_ATTRIBUTES;
constexpr Com::DWORD kFolderDescriptorAttributes = Com::FILE_ATTRIBUTE_DIRECTORY | 0x20;  // and archive

}  // namespace

// The base is built before m_entry, so the name is copied into the location before the entry is
// moved away, and m_location already exists when m_entry takes its address.
ChvxnsextFolder::ChvxnsextFolder(std::wstring filespaceId, std::wstring folderPath, HVXClient::Records::DirEntry entry)
    : ChvxnsextFolderNodeBase({std::move(filespaceId), std::move(folderPath), entry.entryName}),
      m_entry{&m_location, std::move(entry)} {}

Com::DWORD ChvxnsextFolder::GetAttributes() { return kFolderAttributes; }

Com::HRESULT ChvxnsextFolder::GetClassID(Com::CLSID* clsid) {
  *clsid = Explorer::kFolderClsid;
  return Com::S_OK;
}

void ChvxnsextFolder::Serialize(NSEKit::ArchiveWriter& archive) {
  EntryNodeArchive::Write(archive, EntryNodeArchive::kFolderKind, m_location, m_entry.entry);
}

bool ChvxnsextFolder::GetColumnText(int column, std::wstring* text) {
  if (column == 1) {
    // Cleared explicitly, so text the caller left in the string does not show up as a size.
    text->clear();
    return true;
  }
  return GetEntryColumnText(m_entry, column, *text);
}

int ChvxnsextFolder::Compare(NSEKit::CNSEItem& other, int column) {
  const auto* folder = dynamic_cast<ChvxnsextFolder*>(&other);
  if (folder == nullptr) {
    // Anything that is not a folder sorts after this one, whatever the column.
    return -1;
  }
  return CompareEntries(m_entry, folder->m_entry, column);
}

bool ChvxnsextFolder::GetInfoTip(std::wstring* tip) {
  *tip = FormatAppString(
      kStrFolderTip, {FormatLocalDateTime(m_entry.entry.modifyTime), FormatLocalDateTime(m_entry.entry.createTime)});
  return true;
}

bool ChvxnsextFolder::Validate() { return ValidateEntry(*CHVXClientManager::Instance(), m_entry, false); }

bool ChvxnsextFolder::SetName(const std::wstring& name, const void* owner) {
  return RenameEntryNode(*CHVXClientManager::Instance(), *this, m_location, m_entry, name, owner);
}

bool ChvxnsextFolder::GetFileDescriptor(Com::FileDescriptor* descriptor) const {
  if (!StartEntryDescriptor(m_location.name, descriptor)) {
    return false;
  }
  descriptor->flags = kFolderDescriptorFlags;
  descriptor->attributes = kFolderDescriptorAttributes;
  return true;
}

}  // namespace Explorer
