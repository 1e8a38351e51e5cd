/*
 * Builds a path by recursion: GetFullPath asks GetParentFullPath, which calls GetFullPath on the
 * parent until a node without a parent ends the chain. Each step holds its parent by a counted
 * reference while the names are joined.
 */
#include "shell/explorer/PathComponent.h"

#include "common/Text.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

std::wstring ChvxnsextPathComponent::GetFullPath(int kind) { return GetParentFullPath(kind) + GetName(kind); }

std::wstring ChvxnsextPathComponent::GetParentFullPath(int kind) {
  const std::shared_ptr<ChvxnsextPathComponent> parent = GetParent();
  if (!parent) {
    return {};
  }
  std::wstring path = parent->GetFullPath(kind);
  if (!path.empty() && path.back() != L'/') {
    path += L'/';
  }
  return path;
}

std::wstring WebLinkName(const std::wstring& name) { return Common::FromUtf8(Common::UrlEncode(name)); }

std::wstring PathNameOf(int kind, const std::wstring& name) {
  switch (kind) {
    case kShellPathName: return name;
    case kWebLinkName: return WebLinkName(name);
    default: return {};
  }
}

ChvxnsextPathComponent* AsPathComponent(NSEKit::CNSEItem* item) { return dynamic_cast<ChvxnsextPathComponent*>(item); }

std::shared_ptr<ChvxnsextPathComponent> ParentPathComponent(NSEKit::CNSEItem& item) {
  NSEKit::FolderRef folder = item.GetParentFolder();
  ChvxnsextPathComponent* parent = AsPathComponent(folder.Get());
  // Detach comes only after this test, so on the early return `folder` still owns its reference
  // and gives it back.
  if (parent == nullptr) {
    return {};
  }
  // The reference the folder came with is given back when the last copy of the pointer goes.
  NSEKit::CNSEFolder* held = folder.Detach();
  return std::shared_ptr<ChvxnsextPathComponent>(parent, [held](ChvxnsextPathComponent*) { held->Release(); });
}

}  // namespace Explorer
