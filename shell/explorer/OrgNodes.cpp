/*
 * Implements the organization and filespace levels of the tree on top of the shared manager
 * client. When an organization is listed, it asks the client for filespace records and turns the
 * matching ones into child nodes. The nodes can also be written to bytes and rebuilt by the
 * archive constructors, whose reading order has to match Serialize. Menu commands and deletion
 * reach the organization with the selected children, and the work is passed on to the client.
 * Runtime errors while listing, running a command or deleting are shown to the user and become a
 * false result; Validate returns false without a message.
 */
#include "shell/explorer/OrgNodes.h"

#include <set>
#include <stdexcept>

#include "common/VisibleText.h"
#include "ipc/AppStrings.h"
#include "ipc/DesktopServices.h"
#include "platform/CaseFold.h"
#include "shell/com/ManagerStart.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/ExplorerResources.h"

namespace Explorer {

namespace {

constexpr unsigned kStrShortName = 2177;
constexpr unsigned kStrTitle = 2178;
constexpr unsigned kStrDescription = 2179;
constexpr unsigned kStrFtpPath = 2180;
constexpr unsigned kStrCreateFilespace = 2135;
constexpr unsigned kStrCreateFilespaceHelp = 2191;
constexpr unsigned kStrDelete = 2153;
constexpr unsigned kStrDeleteHelp = 2134;
constexpr unsigned kStrShowDeleted = 2185;
constexpr unsigned kStrShowDeletedHelp = 2186;
constexpr unsigned kStrDeleteCount = 2143;
constexpr unsigned kStrDeleteOne = 2144;
constexpr unsigned kStrNoPublicFilespaces = 2096;
constexpr unsigned kStrFilespaceTip = 2176;

// The header gives ChildDeserializer the same numbers, 2 for the filespace class and 3 for the
// organization class; keep both places in step.
constexpr std::uint8_t kFileSpaceKind = 2;
constexpr std::uint8_t kOrgsKind = 3;
constexpr int kOwnerLevel = 5;
constexpr int kFilespaceResource = 1;

// Unlike the filespace value below, this one has no drop target, delete or link bit.
constexpr Com::DWORD kOrgAttributes = Com::SFGAO_HASSUBFOLDER | Com::SFGAO_FOLDER | Com::SFGAO_BROWSABLE;
// Has subfolders, folder, browsable, drop target, can delete, can link.
constexpr Com::DWORD kFileSpaceAttributes = 0xA8000124;

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size());
}

CHVXClientManager& Client() { return *CHVXClientManager::Instance(); }

// The same image of icon group `id` for both sizes, as the nodes hand out one icon for both.
bool ModuleIcon(unsigned id, int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) {
  const Com::ResourceTable& resources = Explorer::ExplorerResources();
  const Com::IconImage* largeImage = resources.LoadIcon(id, largeSize);
  const Com::IconImage* smallImage = resources.LoadIcon(id, smallSize);
  // Both images must be found before either output is set, so on failure the caller's handles stay
  // as they were.
  if (largeImage == nullptr || smallImage == nullptr) {
    return false;
  }
  *large = std::make_shared<Com::IconImage>(*largeImage);
  *small = std::make_shared<Com::IconImage>(*smallImage);
  return true;
}

}  // namespace

// The verb has to stay equal to the one ChvxnsextOrgs::OnMenuCommand compares with, or the item
// would do nothing.
void AddCreateFilespaceItem(NSEKit::CShellMenu& menu) {
  menu.AddItem(LoadAppString(kStrCreateFilespace), L"addfilespace", LoadAppString(kStrCreateFilespaceHelp));
}

// ---- filespaces ----

ChvxnsextFileSpace::ChvxnsextFileSpace(std::wstring filespaceId, std::wstring title, std::wstring shortName,
                                       std::wstring ftpPath, std::wstring description)
    : ChvxnsextFolderNodeBase({std::move(filespaceId), L"/", L""}),
      m_title(std::move(title)),
      m_shortName(std::move(shortName)),
      m_ftpPath(std::move(ftpPath)),
      m_description(std::move(description)) {}

// Only the filespace id is kept from the stored location; path and name are set to the top folder
// again. The base is initialized before the body runs, so the location is consumed first and the
// four strings follow in the order Serialize wrote them.
ChvxnsextFileSpace::ChvxnsextFileSpace(NSEKit::ArchiveReader& archive)
    : ChvxnsextFolderNodeBase({EntryLocation::Read(archive).filespaceId, L"/", L""}) {
  m_title = archive.ReadString();
  m_shortName = archive.ReadString();
  m_ftpPath = archive.ReadString();
  m_description = archive.ReadString();
}

std::wstring ChvxnsextFileSpace::GetName(int kind) { return PathNameOf(kind, m_shortName); }

Com::DWORD ChvxnsextFileSpace::GetAttributes() { return kFileSpaceAttributes; }

Com::HRESULT ChvxnsextFileSpace::GetClassID(Com::CLSID* clsid) {
  *clsid = Explorer::kFileSpaceClsid;
  return Com::S_OK;
}

// Layout: version 1, kind 2, location, title, short name, FTP path, description. The archive
// constructor starts after the first two bytes, so a change of field or order here needs the same
// change there.
void ChvxnsextFileSpace::Serialize(NSEKit::ArchiveWriter& archive) {
  archive.WriteByte(kPersistedVersion);
  archive.WriteByte(kFileSpaceKind);
  m_location.Write(archive);
  archive.WriteString(m_title);
  archive.WriteString(m_shortName);
  archive.WriteString(m_ftpPath);
  archive.WriteString(m_description);
}

// Column numbers follow the headings that ChvxnsextOrgs::GetColumnInfo gives, since the
// organization is the folder that shows these items.
bool ChvxnsextFileSpace::GetColumnText(int column, std::wstring* text) {
  switch (column) {
    case 0: *text = m_shortName; return true;
    case 1: *text = m_title; return true;
    case 2: *text = m_description; return true;
    case 3: *text = m_ftpPath; return true;
    default: return false;
  }
}

int ChvxnsextFileSpace::Compare(NSEKit::CNSEItem& other, int column) {
  auto* filespace = dynamic_cast<ChvxnsextFileSpace*>(&other);
  if (filespace == nullptr) {
    return CNSEItem::Compare(other, column);
  }
  // Stays null for column 0 and for unknown columns, which are then ordered by short name alone.
  const std::wstring ChvxnsextFileSpace::*field = nullptr;
  switch (column) {
    case 1: field = &ChvxnsextFileSpace::m_title; break;
    case 2: field = &ChvxnsextFileSpace::m_description; break;
    case 3: field = &ChvxnsextFileSpace::m_ftpPath; break;
    default: break;
  }
  if (field != nullptr) {
    // Equal fields fall through to the short name: titles "Docs" and "docs" count as equal, so
    // short names "a" and "b" decide, and "a" comes first.
    if (const int order = CompareNoCase(this->*field, filespace->*field); order != 0) {
      return order;
    }
  }
  return CompareNoCase(m_shortName, filespace->m_shortName);
}

// A tip is one line per field; what the service gives fills a field and stays on its line, every control
// character in its visible form.
bool ChvxnsextFileSpace::GetInfoTip(std::wstring* tip) {
  // May be empty for an item that lies in no folder; the tip then gets an empty organization text.
  const NSEKit::FolderRef organization = GetParentFolder();
  *tip = FormatAppString(
      kStrFilespaceTip,
      {Common::VisibleText(m_shortName), Common::VisibleText(m_title), Common::VisibleText(m_description),
       Common::VisibleText(organization ? organization->GetDisplayName() : std::wstring())});
  return true;
}

bool ChvxnsextFileSpace::Validate() {
  try {
    CHVXClientManager& client = Client();
    // The login test comes first and stops the expression, so the path is looked up only while a
    // member is logged in. An exception of whatever type counts as not valid.
    return Com::IsManagerLoggedIn(client) && client.CheckPathExistence(m_location.filespaceId, L"/", false)->m_value;
  } catch (...) {
    return false;
  }
}

// Key and index are the same for every filespace, which fits ExtractIcon: it loads one icon group
// for all of them.
NSEKit::IconLocation ChvxnsextFileSpace::GetIconLocation() {
  return {NSEKit::IconLocation::Kind::Key, L"Filespace", 0};
}

bool ChvxnsextFileSpace::ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) {
  return ModuleIcon(Explorer::kFilespaceIcon, largeSize, smallSize, large, small);
}

// The node keeps no level of its own; the client is asked on every call.
int ChvxnsextFileSpace::GetResourceLevel() {
  return Client().GetResourceACLLevel(m_location.filespaceId, kFilespaceResource);
}

void ChvxnsextFileSpace::DeleteOnService() { Client().DeleteFileSpace(m_location.filespaceId); }

// ---- organizations ----

ChvxnsextOrgs::ChvxnsextOrgs(std::wstring id, std::wstring title, std::wstring shortName, bool canCreateFilespace,
                             bool isPublic)
    : m_id(std::move(id)),
      m_title(std::move(title)),
      m_shortName(std::move(shortName)),
      m_canCreateFilespace(canCreateFilespace),
      m_isPublic(isPublic) {}

// Reads in the order Serialize writes after its version and kind bytes. The two flags come back as
// they were when stored and are not asked of the manager again.
ChvxnsextOrgs::ChvxnsextOrgs(NSEKit::ArchiveReader& archive) {
  m_id = archive.ReadString();
  m_title = archive.ReadString();
  m_shortName = archive.ReadString();
  m_canCreateFilespace = archive.ReadBool();
  m_isPublic = archive.ReadBool();
}

std::wstring ChvxnsextOrgs::GetName(int kind) { return PathNameOf(kind, m_shortName); }

Com::DWORD ChvxnsextOrgs::GetAttributes() { return kOrgAttributes; }

Com::HRESULT ChvxnsextOrgs::GetClassID(Com::CLSID* clsid) {
  *clsid = Explorer::kOrgsClsid;
  return Com::S_OK;
}

void ChvxnsextOrgs::Serialize(NSEKit::ArchiveWriter& archive) {
  archive.WriteByte(kPersistedVersion);
  archive.WriteByte(kOrgsKind);
  archive.WriteString(m_id);
  archive.WriteString(m_title);
  archive.WriteString(m_shortName);
  archive.WriteBool(m_canCreateFilespace);
  archive.WriteBool(m_isPublic);
}

bool ChvxnsextOrgs::GetColumnText(int column, std::wstring* text) {
  switch (column) {
    case 0: *text = m_shortName; return true;
    case 1: *text = m_title; return true;
    default: return false;
  }
}

// Only the title column has an order of its own. An organization has no text for description or
// FTP path, so those columns sort by short name as column 0 does.
int ChvxnsextOrgs::Compare(NSEKit::CNSEItem& other, int column) {
  auto* org = dynamic_cast<ChvxnsextOrgs*>(&other);
  if (org == nullptr) {
    return CNSEItem::Compare(other, column);
  }
  if (column == 1) {
    if (const int order = CompareNoCase(m_title, org->m_title); order != 0) {
      return order;
    }
  }
  return CompareNoCase(m_shortName, org->m_shortName);
}

bool ChvxnsextOrgs::GetInfoTip(std::wstring* tip) {
  *tip = Common::VisibleText(m_title);
  return true;
}

// Compared with the client's answer on each call, so the icon can follow a change of the current
// organization without rebuilding the node.
bool ChvxnsextOrgs::IsCurrentOrganization() const { return m_id == Client().GetCurrentOrganizationId(); }

NSEKit::IconLocation ChvxnsextOrgs::GetIconLocation() {
  // The index makes the location differ between the current and the other state, as ExtractIcon
  // gives a different image for each.
  return {NSEKit::IconLocation::Kind::Key, m_id, IsCurrentOrganization() ? 1 : 0};
}

bool ChvxnsextOrgs::ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) {
  // The public node is tested first, so its icon needs no question about the current organization.
  const unsigned icon = IsPublicNode()
                            ? Explorer::kPublicIcon
                            : (IsCurrentOrganization() ? Explorer::kCurrentOrgIcon : Explorer::kOtherOrgIcon);
  return ModuleIcon(icon, largeSize, smallSize, large, small);
}

bool ChvxnsextOrgs::Validate() {
  try {
    if (!Com::IsManagerLoggedIn(Client())) {
      return false;
    }
    if (IsPublicNode()) {
      return true;
    }
    // The same list and the same id test as in ListFilespaces, so an organization found valid here
    // has at least one filespace to list. One match is enough.
    const auto filespaces = Client().GetFileSpaces(true);
    for (const HVXClient::Records::Filespace& record : filespaces->m_result.filespaces) {
      if (record.orgId == m_id) {
        return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

// These headings serve both kinds of children. Below the public node the children are
// organizations, which fill only columns 0 and 1.
bool ChvxnsextOrgs::GetColumnInfo(int column, NSEKit::ColumnInfo* info) {
  switch (column) {
    case 0: *info = {LoadAppString(kStrShortName), NSEKit::kItemNameKey}; return true;
    case 1: *info = {LoadAppString(kStrTitle), std::nullopt}; return true;
    case 2: *info = {LoadAppString(kStrDescription), std::nullopt}; return true;
    case 3: *info = {LoadAppString(kStrFtpPath), std::nullopt}; return true;
    default: return false;
  }
}

// Fills `list` with filespaces, or with organizations for the public node. A manager that cannot
// be started gives false without a message. When `flags` does not ask for folders the result is an
// empty list and true, as this level has nothing but folders.
bool ChvxnsextOrgs::EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) {
  try {
    if (!Client().EnsureManagerRunning(0)) {
      return false;
    }
    if ((flags & Com::SHCONTF_FOLDERS) != 0) {
      if (IsPublicNode()) {
        ListPublicOrganizations(list);
      } else {
        ListFilespaces(list);
      }
    }
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

// The client answers for all organizations at once, so the records are filtered here: for id "A"
// and records of A, B and A, two children are added.
void ChvxnsextOrgs::ListFilespaces(NSEKit::CNSEItemList& list) {
  const auto filespaces = Client().GetFileSpaces(true);
  for (const HVXClient::Records::Filespace& record : filespaces->m_result.filespaces) {
    if (record.orgId == m_id) {
      list.Add(new ChvxnsextFileSpace(record.fileSpaceId, record.title, record.shortname, record.ftppath,
                                      record.description));
    }
  }
}

// Lists each organization once that has a filespace open to anonymous access and is not among the
// member's own. With own filespaces in A, and the full list holding A, B (anonymous), B
// (anonymous) and C (not anonymous), the only node added is B.
void ChvxnsextOrgs::ListPublicOrganizations(NSEKit::CNSEItemList& list) {
  CHVXClientManager& client = Client();
  const bool canCreate = client.CanCreateFilespace();
  const std::wstring currentId = client.GetCurrentOrganizationId();
  std::set<std::wstring> own;
  const auto ownFilespaces = client.GetFileSpaces(false);
  for (const HVXClient::Records::Filespace& record : ownFilespaces->m_result.filespaces) {
    own.insert(record.orgId);
  }
  std::set<std::wstring> added;
  const auto allFilespaces = client.GetFileSpaces(true);
  for (const HVXClient::Records::Filespace& record : allFilespaces->m_result.filespaces) {
    // The insertion has to stay last: it runs only for records that pass the first two tests, so
    // `added` holds exactly the organizations listed. Its `second` is false for a repeated id,
    // which keeps duplicates out.
    if (record.ACLAnonymousAccess && !own.contains(record.orgId) && added.insert(record.orgId).second) {
      // The last argument marks the node as public, but its id is the organization's own, so
      // IsPublicNode is false for it and opening it lists filespaces. Creation is offered only
      // where the organization is the current one.
      list.Add(new ChvxnsextOrgs(record.orgId, record.orgDisplayName, record.orgShortname,
                                 canCreate && record.orgId == currentId, true));
    }
  }
  // Finding none is no failure: the listing stays empty and succeeds, and the manager is sent an
  // event with the text.
  if (added.empty()) {
    client.LogEvent(CHVXReqLogEvent::Event(1, 2, L"", L"", LoadAppString(kStrNoPublicFilespaces)));
  }
}

// Both classes are accepted, because an organization holds filespaces and the public node holds
// organizations. An exception while reading becomes an empty reference.
NSEKit::ItemRef ChvxnsextOrgs::CreateChildFromData(NSEKit::ArchiveReader& archive) {
  try {
    return NSEKit::DeserializeChild<ChvxnsextFileSpace, ChvxnsextOrgs>(archive, kPersistedVersion);
  } catch (const std::exception&) {
    return {};
  }
}

bool ChvxnsextOrgs::ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) {
  *item = ResolveChildByName(*this, context);
  return static_cast<bool>(*item);
}

void ChvxnsextOrgs::AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) {
  // Nothing selected means the menu is for this folder itself, so creating a filespace is the only
  // item it can get.
  if (selection.GetCount() == 0) {
    if (m_canCreateFilespace) {
      AddCreateFilespaceItem(menu);
    }
    return;
  }
  bool owner = true;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    if (auto* filespace = dynamic_cast<ChvxnsextFileSpace*>(item.Get())) {
      // One filespace below owner level is enough to leave out the delete item. With levels 5, 3
      // and 5 the result is false after the second, and the third is not asked, since && stops
      // early.
      owner = owner && filespace->GetResourceLevel() == kOwnerLevel;
    }
  }
  if (owner) {
    menu.AddItem(LoadAppString(kStrDelete), L"delete", LoadAppString(kStrDeleteHelp));
  }
  // Filespace and folder nodes have deleted files to show.
  if (selection.GetCount() == 1 && dynamic_cast<ChvxnsextFileSpace*>(selection.GetAt(0)) != nullptr) {
    menu.AddSeparator();
    menu.AddItem(LoadAppString(kStrShowDeleted), L"showdeleted", LoadAppString(kStrShowDeletedHelp));
  }
}

// A verb other than these three does nothing here and still returns true; "delete" is one of them,
// its work being in OnDelete.
bool ChvxnsextOrgs::OnMenuCommand(NSEKit::MenuCommand& command) {
  try {
    if (command.verb == L"addfilespace") {
      CreateFilespace();
    } else if (command.verb == L"showdeleted") {
      ChvxnsextFolderCommon::ShowDeletedOfSelection(command.selection, command.owner);
    } else if (command.verb == L"getlink") {
      ChvxnsextFolderCommon::CopyLinkOfSelection(command.selection, command.owner);
    }
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(command.owner, e);
    return false;
  }
}

void ChvxnsextOrgs::CreateFilespace() { Client().CreateFilespace(m_id); }

bool ChvxnsextOrgs::OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) {
  try {
    CHVXClientManager& client = Client();
    if (!Com::IsManagerLoggedIn(client)) {
      return false;
    }
    const std::size_t count = selection.GetCount();
    // Several items get one question with their number before the loop; a single filespace gets
    // its question, with its name, inside it. Either way a refusal returns before anything is
    // deleted.
    if (count > 1 && !ConfirmBox(OwnerHandle(owner), FormatAppString(kStrDeleteCount, {std::to_wstring(count)}))) {
      return false;
    }
    for (const NSEKit::ItemRef& item : selection.Items()) {
      auto* filespace = dynamic_cast<ChvxnsextFileSpace*>(item.Get());
      if (filespace == nullptr) {
        continue;
      }
      if (count == 1 &&
          !ConfirmBox(OwnerHandle(owner), FormatAppString(kStrDeleteOne, {filespace->GetDisplayName()}))) {
        return false;
      }
      // The service goes first, so the shell hears of a removal only after the deletion returned.
      // If the second of three throws, the first is already deleted and announced, the third is
      // untouched and the refresh below is skipped.
      filespace->DeleteOnService();
      NotifyItemRemoved(*filespace);
    }
    client.RefreshFolders(L"", L"");
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

}  // namespace Explorer
