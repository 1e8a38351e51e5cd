#pragma once
// Entries of the tree dragged or copied inside the service: the private entries text (EntriesText.h).
// Dropped onto another folder, the manager copies or moves them there (one CopyMove request); copied
// onto their own folder, each gets a free copy name; moved onto their own folder, nothing happens. A plain
// drag inside one filespace proposes a move.

#include <string>
#include <vector>

#include "ipc/records/BatchCopyMoveEntry.h"
#include "shell/explorer/DragDropFormat.h"
#include "shell/explorer/EntryLocation.h"

namespace Explorer {

class CDDFormatHVXFilesData final : public IDragDropFormat {
 public:
  // Entries `names` of the folder at `sourceFolder`, whose node's display path is `sourceDisplayPath`.
  CDDFormatHVXFilesData(std::wstring sourceDisplayPath, const EntryLocation& sourceFolder,
                        const std::vector<std::wstring>& names);
  // The entries a data object carries; none (and empty fields) when its text cannot be read.
  explicit CDDFormatHVXFilesData(Com::IDataObject* object);

  void AddToDataObject(Com::IDataObject* object) override;
  void Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
            IDropFolder& folder) override;
  // One entry dragged out of the tree: the manager fetches it into the local mirror first, so the local
  // path the data object offers exists when the drop reads it. Throws Common::ExAbort when cancelled.
  bool PrepareExternalDrop(CHVXClientManager& client) override;
  void AdjustDropEffect(Com::DWORD* effect, const EntryLocation& target) override;

  const std::wstring& GetSourceDisplayPath() const { return m_sourceDisplayPath; }
  const std::wstring& GetFilespaceId() const { return m_filespaceId; }
  const std::wstring& GetSourcePath() const { return m_sourcePath; }
  const std::vector<HVXClient::BatchCopyMoveEntryName>& GetEntries() const { return m_entries; }

 private:
  std::wstring m_sourceDisplayPath;
  std::wstring m_filespaceId;
  std::wstring m_sourcePath;
  std::vector<HVXClient::BatchCopyMoveEntryName> m_entries;
};

// Accepts a data object that offers the private entries text.
class CDDFormatHVXFilesDataFactory final : public IDragDropFormatFactory {
 public:
  std::unique_ptr<IDragDropFormat> Create(Com::IDataObject* data) override;
  bool Accepts(Com::IDataObject* data) override;
};

}  // namespace Explorer
