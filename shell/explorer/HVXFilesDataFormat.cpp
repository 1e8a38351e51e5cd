/*
 * Carries named entries of one source folder through a data object as text and turns a drop into
 * one copy or move request. The source filespace, path and display path travel with the names, so
 * the receiving side can rebuild the whole request from the text alone. Before a drop outside the
 * tree, PrepareExternalDrop fetches a single entry; AdjustDropEffect and Drop both compare the
 * target with the stored source to choose between move and copy.
 */
#include "shell/explorer/HVXFilesDataFormat.h"

#include "common/Exception.h"
#include "common/PathCompare.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/DownloadProgressDialog.h"
#include "shell/explorer/EntriesText.h"
#include "shell/explorer/ExplorerResources.h"

namespace Explorer {

namespace {

Com::CLIPFORMAT EntriesFormat() { return Com::RegisterClipboardFormatW(Explorer::kEntriesFormatName); }

// Uses the same name twice, so an entry keeps its name at the target unless Drop replaces
// m_newName.
HVXClient::BatchCopyMoveEntryName EntryNamed(const std::wstring& name) { return {name, Common::DateTime(), name}; }

}  // namespace

CDDFormatHVXFilesData::CDDFormatHVXFilesData(std::wstring sourceDisplayPath, const EntryLocation& sourceFolder,
                                             const std::vector<std::wstring>& names)
    : m_sourceDisplayPath(std::move(sourceDisplayPath)),
      m_filespaceId(sourceFolder.filespaceId),
      m_sourcePath(sourceFolder.GetChildFolderPath()) {
  for (const std::wstring& name : names) {
    m_entries.push_back(EntryNamed(name));
  }
}

CDDFormatHVXFilesData::CDDFormatHVXFilesData(Com::IDataObject* object) {
  std::wstring text;
  if (!Com::GetFormatText(object, EntriesFormat(), &text)) {
    // Leaves the entry list and all source fields empty.
    return;
  }
  EntriesText entries = EntriesText::Read(text);
  m_sourceDisplayPath = std::move(entries.sourceDisplayPath);
  m_filespaceId = std::move(entries.filespaceId);
  m_sourcePath = std::move(entries.sourcePath);
  for (const std::wstring& name : entries.names) {
    m_entries.push_back(EntryNamed(name));
  }
}

void CDDFormatHVXFilesData::AddToDataObject(Com::IDataObject* object) {
  EntriesText entries{m_sourceDisplayPath, m_filespaceId, m_sourcePath, {}};
  for (const auto& entry : m_entries) {
    entries.names.push_back(entry.m_newName);
  }
  Com::SetFormatText(object, EntriesFormat(), entries.Write());
}

void CDDFormatHVXFilesData::Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
                                 IDropFolder& folder) {
  const std::wstring targetDisplayPath = folder.GetDisplayPath();
  const std::wstring targetPath = target.GetChildFolderPath();
  // Both parts must match: the same path in another filespace is a different folder.
  const bool ontoSource = target.filespaceId == m_filespaceId && Common::PathEqual()(targetPath, m_sourcePath);
  // Works on a copy, so the new names chosen below do not change the names this object holds.
  std::vector<HVXClient::BatchCopyMoveEntryName> entries = m_entries;
  int move = (drop.effect & Com::DROPEFFECT_MOVE) != 0 ? TCopyMoveData::Move : TCopyMoveData::Copy;
  if (ontoSource) {
    // Onto its own folder the copy bit decides: move alone (2) returns here, while copy and move
    // together (1 | 2 = 3) goes on as a copy under new names.
    if ((drop.effect & Com::DROPEFFECT_COPY) == 0) {
      return;  // moved onto its own folder: already there
    }
    for (auto& entry : entries) {
      entry.m_newName = folder.MakeUniqueCopyName(entry.m_newName);
    }
    // Overrides the move chosen above when both bits were set; otherwise the originals would be
    // moved to the copy names.
    move = TCopyMoveData::Copy;
  }
  client.CopyMove(TCopyMoveData(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(drop.window)), m_filespaceId,
                                m_sourcePath, target.filespaceId, targetPath, m_sourceDisplayPath, targetDisplayPath,
                                std::move(entries), move));
}

bool CDDFormatHVXFilesData::PrepareExternalDrop(CHVXClientManager& client) {
  // With no entry or several, nothing is fetched and the drop may proceed.
  if (m_entries.size() != 1) {
    return true;
  }
  bool cancelled = false;
  try {
    MirrorFileWithProgress(client, EntryLocation{m_filespaceId, m_sourcePath, m_entries.front().m_newName}, &cancelled);
  } catch (const Common::ExAbort&) {
    // An abort that did not come from the dialog's Cancel is passed on to the caller instead of
    // being taken for a refusal.
    if (cancelled) {
      return false;  // its user gave the download up: the drop goes with it
    }
    throw;
  }
  return true;
}

void CDDFormatHVXFilesData::AdjustDropEffect(Com::DWORD* effect, const EntryLocation& target) {
  // Between different filespaces the proposed effect stays as it was.
  if (effect != nullptr && target.filespaceId == m_filespaceId) {
    *effect = Com::DROPEFFECT_MOVE;
  }
}

std::unique_ptr<IDragDropFormat> CDDFormatHVXFilesDataFactory::Create(Com::IDataObject* data) {
  return std::make_unique<CDDFormatHVXFilesData>(data);
}

bool CDDFormatHVXFilesDataFactory::Accepts(Com::IDataObject* data) {
  return data != nullptr && Com::OffersFormat(data, EntriesFormat());
}

}  // namespace Explorer
