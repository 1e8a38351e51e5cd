#include "shell/explorer/FileStreamDataFormat.h"

#include <cerrno>
#include <optional>

#include "common/File.h"
#include "ipc/AppStrings.h"
#include "platform/SystemError.h"
#include "shell/com/Clipboard.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/com/DroppedFiles.h"
#include "shell/com/StagingFolder.h"
#include "shell/explorer/ClientManager.h"

namespace Explorer {

namespace {

constexpr unsigned kStrCannotGetTempPath = 2023;  // "Cannot get the system temporary path"
constexpr unsigned kStrCannotReadUpload = 2066;   // "Can't read data to upload"

[[noreturn]] void CannotRead() { throw ExErrorResponse(LoadAppString(kStrCannotReadUpload)); }

// The bytes of virtual file `index` as global memory; nothing when the object has none, or none but an
// empty block.
std::optional<std::vector<std::uint8_t>> ContentAsMemory(Com::IDataObject* object, std::int32_t index) {
  const Com::FORMATETC asked{Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS), nullptr, Com::DVASPECT_CONTENT,
                             index, Com::TYMED_HGLOBAL};
  Com::STGMEDIUM medium;
  if (Com::Failed(object->GetData(&asked, &medium))) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  if (medium.tymed == Com::TYMED_HGLOBAL) {
    bytes = Com::GlobalBytes(medium.hGlobal);
  }
  Com::ReleaseStgMedium(&medium);
  if (bytes.empty()) {
    return std::nullopt;
  }
  return bytes;
}

// Copies the content of virtual file `index` as `name` into `folder`: from its stream when the object gives
// one, else from its global memory.
void CopyContent(Com::IDataObject* object, std::int32_t index, const std::wstring& folder, const std::wstring& name) {
  Com::ComRef<Com::IStream> stream;
  if (Com::Failed(Com::OpenVirtualFile(object, index, stream.Put()))) {
    const std::optional<std::vector<std::uint8_t>> bytes = ContentAsMemory(object, index);
    if (!bytes) {
      CannotRead();
    }
    stream = Com::ComRef<Com::IStream>(Com::CreateMemoryStream(*bytes));
  }
  const int error = Com::WriteStreamToFolder(folder, name, stream.Get(), true);
  if (error == EIO) {
    CannotRead();
  }
  if (error != 0) {
    throw Common::ExFile(Common::ExFile::Write, folder + L"/" + name, Platform::Win32ErrorFromErrno(error), error);
  }
}

}  // namespace

void CDDFormatFileStreamData::AddToDataObject(Com::IDataObject* object) {
  if (auto* own = dynamic_cast<Com::DataObject*>(object)) {
    NSEKit::AddVirtualFiles(*own, m_files);
  }
}

void CDDFormatFileStreamData::Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
                                   IDropFolder& folder) {
  std::vector<std::uint8_t> block;
  if (!Com::GetFormatBytes(drop.object, Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW), -1, &block) ||
      block.empty()) {
    return;
  }
  const std::optional<std::vector<Com::FileDescriptor>> files = Com::ParseFileGroupDescriptor(block);
  if (!files) {
    CannotRead();  // fewer descriptors than the block says: the object's data are broken
  }
  std::unique_ptr<Com::StagingFolder> staging;
  if (Com::StagingFolder::Create(staging) != 0) {
    throw ExErrorResponse(LoadAppString(kStrCannotGetTempPath));
  }
  // From here every failure removes the staging folder with what it holds (its destructor).
  std::vector<std::wstring> paths;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::optional<std::wstring> name = Com::DroppedFileName((*files)[i].name);
    if (!name) {
      throw ExErrorResponse(LoadAppString(kStrInvalidNameSymbols));
    }
    CopyContent(drop.object, static_cast<std::int32_t>(i), staging->GetPath(), *name);
    paths.push_back(staging->GetPath() + L"/" + *name);
  }
  client.UploadFiles(TUploadData(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(drop.window)),
                                 target.filespaceId, target.GetChildFolderPath(), folder.GetDisplayPath(), true,
                                 std::move(paths), staging->GetPath(), false));
  staging->Keep();  // the manager's upload job removes it when it ends
}

std::unique_ptr<IDragDropFormat> CDDFormatFileStreamDataFactory::Create(Com::IDataObject*) {
  return std::make_unique<CDDFormatFileStreamData>();
}

bool CDDFormatFileStreamDataFactory::Accepts(Com::IDataObject* data) {
  return Com::OffersFormat(data, Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW));
}

}  // namespace Explorer
