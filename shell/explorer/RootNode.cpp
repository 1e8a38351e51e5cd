#include "shell/explorer/RootNode.h"

#include "ipc/AppStrings.h"
#include "ipc/ServiceAddress.h"
#include "shell/explorer/ExplorerModule.h"

namespace {

constexpr unsigned kStrInfoTip = 2181;
// Has subfolders, folder, browsable.
constexpr Com::DWORD kRootAttributes = Com::SFGAO_HASSUBFOLDER | Com::SFGAO_FOLDER | Com::SFGAO_BROWSABLE;

}  // namespace

Com::HRESULT ChvxnsextRoot::GetNamespaceCLSID(Com::CLSID* clsid) {
  *clsid = Explorer::kRootClsid;
  return Com::S_OK;
}

Com::HRESULT ChvxnsextRoot::GetClassID(Com::CLSID* clsid) { return GetNamespaceCLSID(clsid); }

void ChvxnsextRoot::GetRegistrationEntries(std::vector<NSEKit::RegistrationEntry>& entries) {
  NSEKit::RegistrationEntry entry;
  entry.attributes = kRootAttributes;
  entry.name = LoadAppString(kStrProductName);
  entry.infoTip = LoadAppString(kStrInfoTip);
  entry.location = NSEKit::NamespaceLocation::UrlProtocol;
  entry.linkScheme = Explorer::kLinkScheme;
  entries.push_back(entry);
  entry.location = NSEKit::NamespaceLocation::MyComputer;
  entry.linkScheme.clear();
  entries.push_back(entry);
}

std::wstring ChvxnsextRoot::GetName(int kind) {
  switch (kind) {
    case kShellPathName: return Explorer::kLinkPrefix;
    case kWebLinkName: return GetServiceUrl() + L"files/";
    default: return {};
  }
}
