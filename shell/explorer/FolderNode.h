#pragma once
// A folder of a filespace, as an item of the view of the filespace or folder that holds it and as a folder
// of its own. What concerns its children is ChvxnsextFolderCommon's.

#include <string>

#include "ipc/records/DirEntry.h"
#include "shell/com/DropFiles.h"
#include "shell/explorer/EntryRecords.h"
#include "shell/explorer/FolderNodeBase.h"
#include "shell/explorer/NodeKind.h"

namespace Explorer {

class ChvxnsextFolder : public ChvxnsextFolderNodeBase, public TreeNodeKind {
 public:
  ChvxnsextFolder() : ChvxnsextFolderNodeBase({}) {}
  // The folder `entry` listed in the folder `folderPath` of filespace `filespaceId`.
  ChvxnsextFolder(std::wstring filespaceId, std::wstring folderPath, HVXClient::Records::DirEntry entry);

  const HVXClient::Records::DirEntry& GetEntry() const { return m_entry.entry; }

  NodeKind GetNodeKind() const override { return NodeKind::kFolder; }

  std::wstring GetName(int kind) override { return PathNameOf(kind, m_location.name); }
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return ParentPathComponent(*this); }

  // As an item of its folder.
  Com::DWORD GetAttributes() override;
  std::wstring GetDisplayName() override { return m_location.name; }
  Com::HRESULT GetClassID(Com::CLSID* clsid) override;
  // Version 1, kind 1, the location and the listing entry.
  void Serialize(NSEKit::ArchiveWriter& archive) override;
  // The entry's columns, with an empty size.
  bool GetColumnText(int column, std::wstring* text) override;
  // Folders before files; folders by the entry's column, then by name.
  int Compare(NSEKit::CNSEItem& other, int column) override;
  // Its modification and creation times.
  bool GetInfoTip(std::wstring* tip) override;
  // The desktop's own folder icon.
  NSEKit::IconLocation GetIconLocation() override { return {}; }
  bool Validate() override;
  bool SetName(const std::wstring& name, const void* owner) override;
  // The folder as a virtual file a target creates: its name and the directory attribute, no size or
  // times. False for a name no target may be handed (StartEntryDescriptor).
  bool GetFileDescriptor(Com::FileDescriptor* descriptor) const;

 private:
  DirEntryRecord m_entry{&m_location, {}};
};

}  // namespace Explorer
