#pragma once
// What the kit's folders hand their hooks for menus, verbs and data transfer, and the virtual files a
// data object offers: files whose contents come from a stream the folder opens when a target asks.

#include <functional>
#include <string>
#include <vector>

#include "shell/com/ContextMenu.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/DropTarget.h"
#include "shell/com/DroppedFiles.h"
#include "shell/nsekit/Item.h"
#include "shell/nsekit/Menu.h"

namespace NSEKit {

// A command of a context menu that the kit does not carry out itself (CNSEFolder::OnMenuCommand).
struct MenuCommand {
  const CShellMenuItem* item = nullptr;  // the chosen item; null when the command came by verb alone
  std::wstring verb;
  CNSEItemList selection;  // the items the menu was made for; empty for the background
  const void* owner = nullptr;
};

// A drag over a folder, a drop or a paste into it.
struct DropContext {
  Com::IDataObject* object = nullptr;
  Com::DWORD keys = 0;     // MK_*
  Com::DWORD allowed = 0;  // the effects the source allows
  Com::DWORD effect = 0;   // in: what the kit proposes; out: what the folder would do or did
  const void* owner = nullptr;
  Com::POINTL point;
  bool pasting = false;        // a paste, not a drag
  bool movedByTarget = false;  // out: the folder carried out a move itself (the source deletes nothing)
};

// The one effect a drop carried out when its folder answered `effect`: a folder that left both a copy
// and a move did a copy, so the source never deletes what may not have been moved.
inline Com::DWORD SingleDropEffect(Com::DWORD effect) {
  return (effect & Com::DROPEFFECT_COPY) != 0 ? Com::DROPEFFECT_COPY : effect & Com::DROPEFFECT_MOVE;
}

struct VirtualFile {
  Com::FileDescriptor descriptor;
  // A new stream of the contents from their start, for each target that asks.
  std::function<Com::HRESULT(Com::IStream** stream)> open;
};

// Offers `files` in `object`: "FileGroupDescriptorW" with their descriptors and "FileContents" (streams,
// by index). False when a descriptor cannot be packed (a name too long), and nothing is offered then.
bool AddVirtualFiles(Com::DataObject& object, std::vector<VirtualFile> files);
// What a target reads of them: Com::GetVirtualFiles, Com::OpenVirtualFile (DroppedFiles.h).

}  // namespace NSEKit
