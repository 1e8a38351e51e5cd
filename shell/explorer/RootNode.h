#pragma once
// The root of the folder tree: the library's registered class, shown as "HVX Dazozuvi" in the Computer
// folder and as the handler of "HVX://" links.

#include <memory>
#include <string>
#include <vector>

#include "shell/explorer/PathComponent.h"
#include "shell/nsekit/Folder.h"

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
};
