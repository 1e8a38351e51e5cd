/*
 * Carries a list of local paths between data objects and the client manager. The factory tests
 * that the list can be read, the constructor reads it together with the wait flag, and Drop turns
 * both into one upload request, run either directly or under a progress dialog.
 */
#include "shell/explorer/HDropDataFormat.h"

#include "shell/com/DropFiles.h"
#include "shell/com/DroppedFiles.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/UploadProgressDialog.h"

namespace Explorer {

CDDFormatHDROPData::CDDFormatHDROPData(Com::IDataObject* object)
    : m_waitForUpload(Com::GetDropEffect(object, Com::CFSTR_HVXWAITFORTRANSFER, 0) != 0) {
  Com::GetDropFiles(object, &m_paths);
}

void CDDFormatHDROPData::AddToDataObject(Com::IDataObject* object) { Com::SetDropFiles(object, m_paths); }

void CDDFormatHDROPData::Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
                              IDropFolder& folder) {
  // The move flag tests a single bit, so an effect of copy and move together (1 | 2 = 3) uploads
  // as a move.
  TUploadData data(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(drop.window)), target.filespaceId,
                   target.GetChildFolderPath(), folder.GetDisplayPath(), (drop.effect & Com::DROPEFFECT_MOVE) != 0,
                   m_paths, std::wstring(), m_waitForUpload);
  if (m_waitForUpload) {
    // Its sender waits for the files' time: under a progress dialog whose Cancel ends the upload.
    UploadWithProgress(client, std::move(data));
  } else {
    client.UploadFiles(std::move(data));
  }
}

std::unique_ptr<IDragDropFormat> CDDFormatHDROPDataFactory::Create(Com::IDataObject* data) {
  return std::make_unique<CDDFormatHDROPData>(data);
}

bool CDDFormatHDROPDataFactory::Accepts(Com::IDataObject* data) {
  // Read as a test and then dropped; Create reads the paths again.
  std::vector<std::wstring> paths;
  return data != nullptr && Com::GetDropFiles(data, &paths);
}

}  // namespace Explorer
