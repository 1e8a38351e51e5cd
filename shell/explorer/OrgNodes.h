#pragma once
// The two levels below the root: an organization node per organization of the member's filespaces (and
// the member's current organization), the "public" node that lists the other organizations with public
// filespaces, and the filespaces of an organization.

#include <memory>
#include <string>
#include <vector>

#include "ipc/records/Filespace.h"
#include "shell/explorer/FolderNodeBase.h"
#include "shell/explorer/FolderViewRegistration.h"
#include "shell/explorer/NodeKind.h"
#include "shell/explorer/PathComponent.h"
#include "shell/nsekit/ChildDeserializer.h"
#include "shell/nsekit/Folder.h"

namespace Explorer {

// Kinds of the persisted children of the upper levels (after the version byte 1).
inline constexpr std::uint8_t kPersistedVersion = 1;

// One filespace of an organization: a folder named by its short name that shows the filespace's top
// folder. What concerns its children is ChvxnsextFolderCommon's.
class ChvxnsextFileSpace : public ChvxnsextFolderNodeBase,
                           public NSEKit::ChildDeserializer<ChvxnsextFileSpace, 2>,
                           public TreeNodeKind {
 public:
  ChvxnsextFileSpace() : ChvxnsextFolderNodeBase({}) {}

  NodeKind GetNodeKind() const override { return NodeKind::kFileSpace; }
  ChvxnsextFileSpace(std::wstring filespaceId, std::wstring title, std::wstring shortName, std::wstring ftpPath,
                     std::wstring description);
  // Reads the fields after the version and kind bytes: the location, title, short name, FTP path and
  // description. Throws NSEKit::ExArchive for bytes that end early.
  explicit ChvxnsextFileSpace(NSEKit::ArchiveReader& archive);

  const std::wstring& GetFilespaceId() const { return m_location.filespaceId; }
  // The member's access level to the filespace (5 for its owner).
  int GetResourceLevel();
  // Deletes the filespace on the service.
  void DeleteOnService();

  std::wstring GetName(int kind) override;
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return ParentPathComponent(*this); }

  Com::DWORD GetAttributes() override;
  std::wstring GetDisplayName() override { return m_shortName; }
  Com::HRESULT GetClassID(Com::CLSID* clsid) override;
  void Serialize(NSEKit::ArchiveWriter& archive) override;
  bool GetColumnText(int column, std::wstring* text) override;
  // By title, description or FTP path for those columns, then by short name; without regard to case.
  int Compare(NSEKit::CNSEItem& other, int column) override;
  // Its short name, title, description and the organization that holds it.
  bool GetInfoTip(std::wstring* tip) override;
  NSEKit::IconLocation GetIconLocation() override;
  bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) override;
  // While a member is logged in: whether the filespace's top folder still exists.
  bool Validate() override;

 private:
  // Its location is {filespace id, "/", no name}: the filespace's top folder.
  std::wstring m_title;
  std::wstring m_shortName;
  std::wstring m_ftpPath;
  std::wstring m_description;
};

// An organization, or the public node (id "public") under which the organizations with public filespaces
// are listed.
class ChvxnsextOrgs : public NSEKit::CNSEFolder,
                      public ChvxnsextPathComponent,
                      public NSEKit::ChildDeserializer<ChvxnsextOrgs, 3> {
 public:
  static constexpr wchar_t kPublicId[] = L"public";

  ChvxnsextOrgs() = default;
  ChvxnsextOrgs(std::wstring id, std::wstring title, std::wstring shortName, bool canCreateFilespace, bool isPublic);
  // Reads the fields after the version and kind bytes: id, title, short name and the two flags.
  explicit ChvxnsextOrgs(NSEKit::ArchiveReader& archive);

  const std::wstring& GetId() const { return m_id; }
  const std::wstring& GetTitle() const { return m_title; }
  bool CanCreateFilespace() const { return m_canCreateFilespace; }
  bool IsPublic() const { return m_isPublic; }
  bool IsPublicNode() const { return m_id == kPublicId; }

  std::wstring GetName(int kind) override;
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return ParentPathComponent(*this); }

  // As an item of the root or of the public node.
  Com::DWORD GetAttributes() override;
  std::wstring GetDisplayName() override { return m_shortName; }
  Com::HRESULT GetClassID(Com::CLSID* clsid) override;
  void Serialize(NSEKit::ArchiveWriter& archive) override;
  bool GetColumnText(int column, std::wstring* text) override;
  int Compare(NSEKit::CNSEItem& other, int column) override;
  bool GetInfoTip(std::wstring* tip) override;
  NSEKit::IconLocation GetIconLocation() override;
  bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) override;
  // While a member is logged in: whether the organization still has a filespace the member can see; the
  // public node, which is always listed, is alive whenever a member is logged in.
  bool Validate() override;

  // As a folder.
  bool GetColumnInfo(int column, NSEKit::ColumnInfo* info) override;
  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) override;
  NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive) override;
  bool ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) override;
  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) override;
  bool OnMenuCommand(NSEKit::MenuCommand& command) override;
  bool OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) override;
  void OnViewCreated() override { m_views.OnViewCreated(); }
  void OnViewDestroyed() override { m_views.OnViewDestroyed(); }

  // The manager opens its page that creates a filespace in this organization.
  void CreateFilespace();

 private:
  void ListFilespaces(NSEKit::CNSEItemList& list);
  void ListPublicOrganizations(NSEKit::CNSEItemList& list);
  bool IsCurrentOrganization() const;

  std::wstring m_id;
  std::wstring m_title;
  std::wstring m_shortName;
  bool m_canCreateFilespace = false;
  bool m_isPublic = false;
  FolderViewRegistration m_views{this};
};

// The "Create filespace" item, which only the current organization of a member allowed to create
// filespaces offers.
void AddCreateFilespaceItem(NSEKit::CShellMenu& menu);

}  // namespace Explorer
