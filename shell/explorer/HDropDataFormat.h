#pragma once
// Local files (a CF_HDROP list) dropped onto a folder of the tree: the manager uploads them (moved when
// the drop moves). A drop whose object asks to wait for the transfer ("HVX Wait For Transfer") waits for the
// upload under a progress dialog whose Cancel ends it (UploadProgressDialog.h). The tree also offers a
// single dragged file this way, by its local mirror path.

#include <string>
#include <vector>

#include "shell/explorer/DragDropFormat.h"

namespace Explorer {

class CDDFormatHDROPData final : public IDragDropFormat {
 public:
  // The one local file `path`.
  explicit CDDFormatHDROPData(std::wstring path) : m_paths{std::move(path)} {}
  // Every path of the object's CF_HDROP list; the drop waits for the upload when the object asks so.
  explicit CDDFormatHDROPData(Com::IDataObject* object);

  void AddToDataObject(Com::IDataObject* object) override;
  void Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
            IDropFolder& folder) override;

  const std::vector<std::wstring>& GetPaths() const { return m_paths; }

 private:
  std::vector<std::wstring> m_paths;
  bool m_waitForUpload = false;
};

// Accepts a data object whose CF_HDROP list can be read.
class CDDFormatHDROPDataFactory final : public IDragDropFormatFactory {
 public:
  std::unique_ptr<IDragDropFormat> Create(Com::IDataObject* data) override;
  bool Accepts(Com::IDataObject* data) override;
};

}  // namespace Explorer
