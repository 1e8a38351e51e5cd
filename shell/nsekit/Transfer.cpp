/*
 * Packs the descriptors into one block that is set at once, then registers a callback that opens a
 * file's stream only when a target asks. A file's position among the descriptors is its `lindex`
 * in the contents request, so both must keep the same order.
 */
#include "shell/nsekit/Transfer.h"

#include <memory>

#include "shell/com/Clipboard.h"

namespace NSEKit {

bool AddVirtualFiles(Com::DataObject& object, std::vector<VirtualFile> files) {
  std::vector<Com::FileDescriptor> descriptors;
  for (const VirtualFile& file : files) {
    descriptors.push_back(file.descriptor);
  }
  const std::optional<std::vector<std::uint8_t>> group = Com::PackFileGroupDescriptor(descriptors);
  if (!group) {
    return false;
  }
  const Com::CLIPFORMAT descriptorFormat = Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW);
  const Com::CLIPFORMAT contentsFormat = Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS);
  if (Com::Failed(Com::SetFormatBytes(&object, descriptorFormat, *group))) {
    return false;
  }
  // The callback outlives this call, so it holds the files itself.
  auto shared = std::make_shared<std::vector<VirtualFile>>(std::move(files));
  object.Offer({contentsFormat, nullptr, Com::DVASPECT_CONTENT, -1, Com::TYMED_ISTREAM},
               [shared](const Com::FORMATETC& format, Com::STGMEDIUM* medium) {
                 // With two files, 0 and 1 pass; 2 and -1 answer DV_E_LINDEX.
                 if (format.lindex < 0 || static_cast<std::size_t>(format.lindex) >= shared->size()) {
                   return Com::DV_E_LINDEX;
                 }
                 const VirtualFile& file = (*shared)[static_cast<std::size_t>(format.lindex)];
                 Com::IStream* stream = nullptr;
                 const Com::HRESULT hr = file.open ? file.open(&stream) : Com::E_FAIL;
                 // Success without a stream counts as failure, so `medium` is filled only when
                 // there is a stream.
                 if (Com::Failed(hr) || stream == nullptr) {
                   return Com::Failed(hr) ? hr : Com::E_FAIL;
                 }
                 medium->tymed = Com::TYMED_ISTREAM;
                 medium->pstm = stream;
                 return Com::S_OK;
               });
  return true;
}

}  // namespace NSEKit
