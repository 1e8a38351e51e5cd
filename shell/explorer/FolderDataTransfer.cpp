// ChvxnsextFolderCommon's part in copy, cut, paste, drag and drop: what a data object of the folder's items
// carries, which effect a drag over the folder proposes, what a drop into it does, and what the folder
// does when its items were dropped elsewhere.

#include <stdexcept>

#include "common/Exception.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/ManagerStart.h"
#include "shell/com/MenuModel.h"
#include "shell/com/UiService.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/DownloadProgressDialog.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/ExplorerResources.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FileStreamDataFormat.h"
#include "shell/explorer/FolderCommon.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/FolderNodeBase.h"
#include "shell/explorer/HDropDataFormat.h"
#include "shell/explorer/HVXFilesDataFormat.h"
#include "shell/explorer/UniqueNames.h"

namespace Explorer {

namespace {

constexpr Com::UINT kCopyHere = 32779;
constexpr Com::UINT kMoveHere = 32780;

CHVXClientManager& Client() { return *CHVXClientManager::Instance(); }

Com::CLIPFORMAT DragIdFormat() { return Com::RegisterClipboardFormatW(Explorer::kDragIdFormatName); }

// The drag id a data object carries; empty when it has none.
std::wstring DragIdOf(Com::IDataObject* object) {
  std::wstring id;
  if (object == nullptr || !Com::GetFormatText(object, DragIdFormat(), &id)) {
    return {};
  }
  return id;
}

// A folder node as the formats see the target of a drop.
class NodeDropFolder final : public IDropFolder {
 public:
  explicit NodeDropFolder(ChvxnsextFolderNodeBase& node) : m_node(node) {}
  std::wstring GetDisplayPath() override { return m_node.GetFullPath(kShellPathName); }
  std::wstring MakeUniqueCopyName(const std::wstring& name) override {
    return Explorer::MakeUniqueCopyName(Client(), m_node.GetLocation(), name);
  }

 private:
  ChvxnsextFolderNodeBase& m_node;
};

// The selected items as virtual files: a file with its content stream, a folder by its name alone.
std::vector<NSEKit::VirtualFile> VirtualFilesOf(const NSEKit::CNSEItemList& selection) {
  std::vector<NSEKit::VirtualFile> files;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    NSEKit::VirtualFile file;
    if (auto* fileNode = dynamic_cast<ChvxnsextFile*>(item.Get())) {
      if (!fileNode->GetFileDescriptor(&file.descriptor)) {
        continue;
      }
      const NSEKit::ItemRef kept = item;
      file.open = [kept](Com::IStream** stream) {
        *stream = static_cast<ChvxnsextFile*>(kept.Get())->GetContentStream();
        return *stream != nullptr ? Com::S_OK : Com::E_FAIL;
      };
    } else if (auto* folderNode = dynamic_cast<ChvxnsextFolder*>(item.Get())) {
      if (!folderNode->GetFileDescriptor(&file.descriptor)) {
        continue;
      }
    } else {
      continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

void ClearClipboard() {
  if (!Com::OpenClipboard(nullptr)) {
    return;
  }
  Com::EmptyClipboard();
  Com::CloseClipboard();
}

void ChvxnsextFolderCommon::FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection,
                                           ChvxnsextFolderNodeBase& folder) {
  if (selection.GetCount() == 0) {
    return;
  }
  std::vector<std::wstring> names;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    if (auto* node = dynamic_cast<ChvxnsextPathComponent*>(item.Get())) {
      names.push_back(node->GetName(kShellPathName));
    }
  }
  CDDFormatHVXFilesData(folder.GetFullPath(kShellPathName), folder.GetLocation(), names).AddToDataObject(&object);
  Com::SetFormatText(&object, DragIdFormat(), Client().DragIds().NewId());
  if (selection.GetCount() == 1) {
    if (auto* file = dynamic_cast<ChvxnsextFile*>(selection.GetAt(0))) {
      CDDFormatHDROPData(file->GetMirrorPath()).AddToDataObject(&object);
    }
  }
  CDDFormatFileStreamData(VirtualFilesOf(selection)).AddToDataObject(&object);
  Com::SetDropEffect(&object, Com::CFSTR_PREFERREDDROPEFFECT, Com::DROPEFFECT_COPY);
}

void ChvxnsextFolderCommon::FetchSingleFileForClipboard(const NSEKit::CNSEItemList& selection, const void* owner) {
  if (selection.GetCount() != 1) {
    return;
  }
  auto* file = dynamic_cast<ChvxnsextFile*>(selection.GetAt(0));
  if (file == nullptr) {
    return;
  }
  try {
    MirrorFileWithProgress(Client(), file->GetLocation());
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
  }
}

Com::DWORD ChvxnsextFolderCommon::ComputeDropEffect(const NSEKit::DropContext& context, IDragDropFormat* format) const {
  Com::DWORD effect = Com::DROPEFFECT_COPY;
  if (format != nullptr) {
    format->AdjustDropEffect(&effect, Location());
  }
  if ((context.keys & Com::MK_SHIFT) != 0) {
    effect = Com::DROPEFFECT_MOVE;
  }
  if ((context.keys & Com::MK_CONTROL) != 0) {
    effect = Com::DROPEFFECT_COPY;
  }
  return effect;
}

bool ChvxnsextFolderCommon::OnDragEnter(NSEKit::DropContext& context) {
  const std::unique_ptr<IDragDropFormat> format = Client().FindDragDropFormat(context.object);
  if (!format) {
    return false;
  }
  context.effect = ComputeDropEffect(context, format.get());
  m_dragRegistration.reset();
  const std::wstring id = DragIdOf(context.object);
  if (!id.empty()) {
    m_dragRegistration = Client().DragIds().Register(id);
  }
  return true;
}

bool ChvxnsextFolderCommon::OnDragOver(NSEKit::DropContext& context) {
  const std::unique_ptr<IDragDropFormat> format = Client().FindDragDropFormat(context.object);
  context.effect = ComputeDropEffect(context, format.get());
  return true;
}

void ChvxnsextFolderCommon::OnDragLeave() { m_dragRegistration.reset(); }

bool ChvxnsextFolderCommon::ChooseRightDragEffect(NSEKit::DropContext& context) {
  if (context.pasting || context.owner == nullptr || (context.point.x == 0 && context.point.y == 0)) {
    return true;
  }
  const Com::Menu* resource = Explorer::ExplorerResources().LoadMenu(Explorer::kRightDragMenu);
  if (resource == nullptr) {
    return true;
  }
  const std::unique_ptr<Com::MenuModel> menu =
      Com::MenuModel::FromResource(*resource, [](unsigned id) { return Explorer::LoadExplorerString(id); });
  switch (Com::TrackPopupMenu(Com::GetSubMenu(menu.get(), 0), Com::TPM_RETURNCMD | Com::TPM_RIGHTBUTTON,
                              context.point.x, context.point.y, context.owner)) {
    case kCopyHere: context.effect = Com::DROPEFFECT_COPY; return true;
    case kMoveHere: context.effect = Com::DROPEFFECT_MOVE; return true;
    default: return false;
  }
}

bool ChvxnsextFolderCommon::OnDrop(NSEKit::DropContext& context, ChvxnsextFolderNodeBase& folder) {
  m_dragRegistration.reset();
  try {
    CHVXClientManager& client = Client();
    if (!Com::IsManagerLoggedIn(client)) {
      // Nothing was done: no effect, so a source that moves deletes nothing.
      context.effect = Com::DROPEFFECT_NONE;
      return true;
    }
    std::unique_ptr<IDragDropFormat> format = client.FindDragDropFormat(context.object);
    if ((context.keys & Com::MK_LBUTTON) != 0) {
      context.effect = ComputeDropEffect(context, format.get());
    } else if ((context.keys & Com::MK_RBUTTON) != 0 && !ChooseRightDragEffect(context)) {
      return false;
    }
    // One effect, the one reported back: both allowed is a copy, so nothing is moved that the source
    // would not know about.
    context.effect = NSEKit::SingleDropEffect(context.effect);
    if (context.allowed != 0 && (context.effect & context.allowed) == 0) {
      context.effect = NSEKit::SingleDropEffect(context.allowed);  // what the source allows instead
    }
    if (!format) {
      context.effect = Com::DROPEFFECT_NONE;
      return true;
    }
    NodeDropFolder target(folder);
    format->Drop(client, DropInformation{context.object, context.owner, context.effect}, Location(), target);
    // Entries of the tree and local files are moved by the manager's own job: the source must not delete
    // what that job is still moving.
    const bool managerMoves = dynamic_cast<CDDFormatHVXFilesData*>(format.get()) != nullptr ||
                              dynamic_cast<CDDFormatHDROPData*>(format.get()) != nullptr;
    context.movedByTarget = managerMoves && context.effect == Com::DROPEFFECT_MOVE;
    return true;
  } catch (const Common::ExAbort&) {
    // Its user cancelled it (the upload's progress dialog): nothing to tell.
    return false;
  } catch (const std::runtime_error& e) {
    ShowException(context.owner, e);
    return false;
  }
}

bool ChvxnsextFolderCommon::OnDragSourceDrop(Com::IDataObject* object) {
  try {
    std::vector<std::wstring> paths;
    if (object == nullptr || !Com::GetDropFiles(object, &paths)) {
      return true;
    }
    CHVXClientManager& client = Client();
    const std::wstring id = DragIdOf(object);
    if (!id.empty() && client.DragIds().Contains(id)) {
      return true;  // it lands on a folder of this process: the service copies or moves the entries
    }
    if (std::unique_ptr<IDragDropFormat> format = client.FindDragDropFormat(object)) {
      return format->PrepareExternalDrop(client);
    }
  } catch (const std::runtime_error& e) {
    ShowException(nullptr, e);
  }
  return true;
}

void ChvxnsextFolderCommon::OnDragDropDone(Com::IDataObject*, Com::DWORD performed, const NSEKit::CNSEItemList& items,
                                           NSEKit::CNSEFolder& folder) {
  try {
    CHVXClientManager& client = Client();
    if (!Com::IsManagerLoggedIn(client)) {
      return;
    }
    if (performed == Com::DROPEFFECT_MOVE) {
      for (const NSEKit::ItemRef& item : items.Items()) {
        // A folder went out as a name without what it holds: it stays on the service (a copy).
        auto* file = dynamic_cast<ChvxnsextFile*>(item.Get());
        if (file == nullptr) {
          continue;
        }
        if (file->Validate()) {
          client.DeleteEntries(file->GetLocation().filespaceId, {file->GetLocation().GetFullPath()});
        }
        folder.NotifyItemRemoved(*file);
      }
    }
  } catch (const std::runtime_error& e) {
    ShowException(nullptr, e);
  }
  if (NSEKit::FolderRef parent = folder.GetParentFolder()) {
    parent->NotifyItemUpdated(folder);
  }
  folder.RefreshView(true);
}

}  // namespace Explorer
