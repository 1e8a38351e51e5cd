/*
 * Implements the top folder of the namespace: it describes its registrations, lists organizations
 * as its children and turns link addresses into paths below itself. EnumChildren asks the client
 * manager for the filespaces and folds them into one node per organization; the menu methods later
 * recognize such a node in the selection by its type. In listing and menu commands a
 * std::runtime_error goes to ShowException and becomes false, while other exceptions pass through.
 */
#include "shell/explorer/RootNode.h"

#include <map>
#include <stdexcept>

#include "ipc/AppStrings.h"
#include "ipc/ServiceAddress.h"
#include "platform/CaseFold.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/ExplorerResources.h"
#include "shell/explorer/OrgNodes.h"

namespace Explorer {

namespace {

constexpr unsigned kStrInfoTip = 2181;
constexpr unsigned kStrShortName = 2177;
constexpr unsigned kStrTitle = 2178;
constexpr unsigned kStrPublicFilespaces = 2060;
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
  // The vector stores a copy, so changing the location and clearing the scheme below affects only
  // the second registration; name, info tip and attributes are shared by both.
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

bool ChvxnsextRoot::EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) {
  try {
    CHVXClientManager& client = *CHVXClientManager::Instance();
    if (!client.EnsureManagerRunning(0)) {
      return false;
    }
    const bool canCreate = client.CanCreateFilespace();
    const std::wstring currentId = client.GetCurrentOrganizationId();
    // The children are all folders, so a request without folders succeeds with an empty list. The
    // manager has already been started and asked by this point, so a failure there is still
    // reported.
    if ((flags & Com::SHCONTF_FOLDERS) == 0) {
      return true;
    }
    // By id, ordinally; a later filespace of an organization gives its texts.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> organizations;
    const auto filespaces = client.GetFileSpaces(false);
    for (const HVXClient::Records::Filespace& record : filespaces->m_result.filespaces) {
      organizations[record.orgId] = {record.orgDisplayName, record.orgShortname};
    }
    bool currentMet = false;
    for (const auto& [id, texts] : organizations) {
      currentMet = currentMet || id == currentId;
      // Only the current organization's node may offer creation: with canCreate true, ids a, b and
      // c and the current id b, the nodes get false, true and false.
      list.Add(new ChvxnsextOrgs(id, texts.first, texts.second, canCreate && id == currentId, false));
    }
    // The map knows only organizations that own a filespace. Without this extra node, a member
    // whose organization owns none would have no node that carries canCreate.
    if (!currentMet) {
      list.Add(new ChvxnsextOrgs(currentId, client.GetCurrentOrganizationTitle(),
                                 client.GetCurrentOrganizationShortName(), canCreate, false));
    }
    const std::wstring publicName = LoadAppString(kStrPublicFilespaces);
    list.Add(new ChvxnsextOrgs(ChvxnsextOrgs::kPublicId, publicName, publicName, false, true));
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

NSEKit::ItemRef ChvxnsextRoot::CreateChildFromData(NSEKit::ArchiveReader& archive) {
  return NSEKit::DeserializeChild<ChvxnsextOrgs>(archive, kPersistedVersion);
}

bool ChvxnsextRoot::GetColumnInfo(int column, NSEKit::ColumnInfo* info) {
  switch (column) {
    case 0: *info = {LoadAppString(kStrShortName), NSEKit::kItemNameKey}; return true;
    case 1: *info = {LoadAppString(kStrTitle), std::nullopt}; return true;
    default: return false;
  }
}

bool ChvxnsextRoot::GetColumnText(int, std::wstring* text) {
  text->clear();
  return true;
}

Com::HRESULT ChvxnsextRoot::ResolvePath(std::wstring& path, const void* owner, NSEKit::ItemRef* item) {
  const std::wstring prefix = Explorer::kLinkPrefix;
  if (path.size() >= prefix.size() &&
      Platform::CompareNoCase(path.data(), prefix.size(), prefix.data(), prefix.size()) == 0) {
    path.erase(0, prefix.size());
  }
  return CNSEFolder::ResolvePath(path, owner, item);
}

bool ChvxnsextRoot::ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) {
  *item = ResolveChildByName(*this, context);
  return static_cast<bool>(*item);
}

void ChvxnsextRoot::AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) {
  if (selection.GetCount() != 1) {
    return;
  }
  // The cast gives null for an item that is no organization, and the menu then stays as it was.
  const auto* org = dynamic_cast<const ChvxnsextOrgs*>(selection.GetAt(0));
  if (org != nullptr && org->CanCreateFilespace()) {
    AddCreateFilespaceItem(menu);
  }
}

bool ChvxnsextRoot::OnMenuCommand(NSEKit::MenuCommand& command) {
  try {
    // An unknown verb or an unsuitable selection does nothing and still returns true; false is
    // kept for a command that threw a runtime error.
    if (command.verb == L"addfilespace" && command.selection.GetCount() == 1) {
      if (auto* org = dynamic_cast<ChvxnsextOrgs*>(command.selection.GetAt(0))) {
        org->CreateFilespace();
      }
    }
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(command.owner, e);
    return false;
  }
}

}  // namespace Explorer
