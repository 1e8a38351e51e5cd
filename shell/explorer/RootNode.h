#pragma once
// The root of the folder tree: the library's registered class, shown as "HVX Dazozuvi" in the Computer
// folder and as the handler of "HVX://" links.

#include <memory>
#include <string>
#include <vector>

#include "shell/explorer/FolderViewRegistration.h"
#include "shell/explorer/PathComponent.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

class ChvxnsextRoot : public NSEKit::CNSEFolder, public ChvxnsextPathComponent {
 public:
  ChvxnsextRoot() = default;

  Com::HRESULT GetNamespaceCLSID(Com::CLSID* clsid) override;
  Com::HRESULT GetClassID(Com::CLSID* clsid) override;
  // The link scheme "HVX" first, then the Computer folder; both folders that hold folders, named by the
  // product's name with the info tip "Access files in the Quorlane".
  void GetRegistrationEntries(std::vector<NSEKit::RegistrationEntry>& entries) override;

  // Kind 0: "HVX://"; kind 1: the service's address followed by "files/" (throws as GetServiceUrl when the
  // machine has no "URL" setting).
  std::wstring GetName(int kind) override;
  // None: the root holds the tree.
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return {}; }

  // The organizations of the member's filespaces in the order of their ids, the member's current
  // organization when it owns none of them, and last the public node.
  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) override;
  NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive) override;
  bool GetColumnInfo(int column, NSEKit::ColumnInfo* info) override;
  bool GetColumnText(int column, std::wstring* text) override;
  // An address "HVX://..." (the scheme in any case) names the path after the prefix; the rest of the path
  // is kept as it was typed.
  Com::HRESULT ResolvePath(std::wstring& path, const void* owner, NSEKit::ItemRef* item) override;
  // The organization whose path name matches, without regard to case.
  bool ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) override;
  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) override;
  bool OnMenuCommand(NSEKit::MenuCommand& command) override;
  void OnViewCreated() override { m_views.OnViewCreated(); }
  void OnViewDestroyed() override { m_views.OnViewDestroyed(); }

 private:
  FolderViewRegistration m_views{this};
};

}  // namespace Explorer
