#pragma once
// Virtual files ("FileGroupDescriptorW" with "FileContents") dropped onto a folder of the tree: each file's
// content is copied into a new private staging folder, then the manager uploads the copies and removes the
// folder when its job ends. The tree offers its own files this way when they are dragged out.
//
// A dropped name comes from whoever filled the data object, so only its last component names the copy
// ("../../x" and "/etc/x" both become "x" inside the staging folder); a name that leaves nothing ("", ".",
// "..") refuses the drop. A descriptor block shorter than its count says is refused too. Whenever the drop
// fails (a content that cannot be read, a refused name, the manager's answer), the staging folder is
// removed with everything in it and nothing is uploaded.

#include <vector>

#include "shell/explorer/DragDropFormat.h"
#include "shell/nsekit/Transfer.h"

namespace Explorer {

class CDDFormatFileStreamData final : public IDragDropFormat {
 public:
  // For a drop: the files are read from the dropped object.
  CDDFormatFileStreamData() = default;
  // For a drag out of the tree: the files (descriptors and content streams) the data object offers.
  explicit CDDFormatFileStreamData(std::vector<NSEKit::VirtualFile> files) : m_files(std::move(files)) {}

  // Offers the files as "FileGroupDescriptorW" and "FileContents" in an object the library made.
  void AddToDataObject(Com::IDataObject* object) override;
  void Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
            IDropFolder& folder) override;

 private:
  std::vector<NSEKit::VirtualFile> m_files;
};

// Accepts a data object that offers "FileGroupDescriptorW".
class CDDFormatFileStreamDataFactory final : public IDragDropFormatFactory {
 public:
  std::unique_ptr<IDragDropFormat> Create(Com::IDataObject* data) override;
  bool Accepts(Com::IDataObject* data) override;
};

}  // namespace Explorer
