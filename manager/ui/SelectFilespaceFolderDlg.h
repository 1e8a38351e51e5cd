#pragma once
// The chooser of the filespace folder a local folder is to be synchronized with (dialog 1072): a tree of
// the member's organizations, their filespaces and, listed when first opened, their folders; folders can
// be created and renamed on the service; OK returns the chosen node with the "Auto sync" choice.
//
// The manager runs it modally on the thread that serves the add-synchronization request. Listings run
// asynchronously in the desktop edition (their completions hand over to the dialog's thread by a posted
// message) and as plain calls under a wait cursor in the server edition. However the dialog ends (OK,
// Cancel, the close box, an EndDialog at log-off, the thread's quit), every listing still running is
// aborted and waited for before DoModal returns, and nothing that completes later reaches the dialog.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/FolderChooserService.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/FolderListings.h"
#include "manager/ui/TreeCtrlCh.h"
#include "ui/kit/Dialog.h"

namespace ManagerUi {

class CHVXSelectFilespaceFolderDlg final : public UiKit::Dialog {
 public:
  static constexpr int kTemplateId = 1072;
  static constexpr int kLabelId = 1043;
  static constexpr int kRefreshId = 1072;
  static constexpr int kTreeId = 1045;
  static constexpr int kLocationId = 1061;
  static constexpr int kExcludePublicId = 1051;
  static constexpr int kAutoSyncId = 1083;
  static constexpr int kNewFolderId = 1057;
  static constexpr int kRenameFolderCommand = 32819;
  static constexpr int kContextMenuId = 1088;
  // The tree's images (bitmap 1074) as icons: kImageIconBase + the image's index.
  static constexpr int kImageIconBase = 10740;
  static constexpr int kFolderImage = 0;
  static constexpr int kSelectedFolderImage = 1;
  static constexpr int kFirstLoadingImage = 4;
  static constexpr int kLoadingFrames = 8;
  static constexpr int kOrganizationImage = 12;
  static constexpr int kFilespaceImage = 13;
  // Timer 1 animates the folder listings, timer 2 the filespace listing.
  static constexpr std::uintptr_t kFolderAnimationTimer = 1;
  static constexpr std::uintptr_t kFilespaceAnimationTimer = 2;
  static constexpr std::chrono::milliseconds kAnimationPeriod{100};

  struct TFileSpaceData;
  struct TOrganizationData {
    std::wstring id;
    std::wstring name;
    std::wstring title;
    bool own = false;
    std::vector<std::shared_ptr<TFileSpaceData>> filespaces;
  };
  struct TFileSpaceData {
    std::weak_ptr<TOrganizationData> organization;
    std::wstring id;
    std::wstring shortName;
    std::wstring title;
    std::wstring accessLevel;
  };
  struct TPathData {
    struct Location {
      std::wstring filespaceId;
      std::wstring parentPath;
      std::wstring folderName;
      std::wstring GetPath() const { return parentPath + folderName; }
      friend bool operator==(const Location&, const Location&) = default;
    };
    std::wstring organizationId;
    std::wstring organizationName;
    std::wstring filespaceName;
    std::wstring filespaceTitle;
    std::wstring accessLevel;
    Location location;
    friend bool operator==(const TPathData&, const TPathData&) = default;
  };
  // The tip text of an organization: its title.
  class TOrganizationToolTipData final : public CTreeCtrlCh::ItemDataABSTRACT {
   public:
    explicit TOrganizationToolTipData(std::wstring title) : m_title(std::move(title)) {}
    std::wstring GetText() const override { return m_title; }

   private:
    const std::wstring m_title;
  };

  // The path of the folders under a node: the parent path alone for a filespace, else the folder's path
  // and "/".
  static std::wstring MakeFolderPath(const TPathData::Location& location);
  // Whether a name typed for a folder may name one: not empty, ".", "..", and without "/" or "\".
  static bool IsValidFolderName(const std::wstring& name);

  // `localPath`: the local folder to be synchronized, shown in the label.
  CHVXSelectFilespaceFolderDlg(std::shared_ptr<IFolderChooserService> service, std::wstring localPath);
  ~CHVXSelectFilespaceFolderDlg() override;

  // Runs the dialog; returns once no listing of it runs any more. kResultOk when a node was accepted.
  int DoModal();
  // After kResultOk: the node accepted, and whether "Auto sync" was checked.
  const TPathData& GetResult() const { return m_result; }
  bool IsAutoSync() const { return m_autoSync == 1; }
  // What the manager's add-synchronization takes of the result: the filespace, the remote path, the names
  // the mirror's record keeps, the access level that decides about two-way mode, and "Auto sync".
  HVXUi::FolderChoice GetFolderChoice() const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  void OnOK() override;
  void OnCancel() override;
  const UiKit::MessageTable* GetMessageMap() const override;

 private:
  struct NodeData {
    bool isOrganization = false;
    bool isFilespace = false;
    std::shared_ptr<TPathData> path;
    std::shared_ptr<TFileSpaceData> filespace;
  };

  // Message handlers.
  std::intptr_t OnDestroyMessage(const UiKit::Message& message);
  std::intptr_t OnTimer(const UiKit::Message& message);
  std::intptr_t OnListingsDone(const UiKit::Message& message);
  std::intptr_t OnItemExpanding(const UiKit::Notification& notification);
  std::intptr_t OnSelChanged(const UiKit::Notification& notification);
  std::intptr_t OnEndLabelEdit(const UiKit::Notification& notification);
  std::intptr_t OnRightClick(const UiKit::Notification& notification);
  void OnNewFolder();
  void OnRenameFolder();
  void OnRefresh();
  void OnExcludePublic();
  void OnAutoSync();
  void OnLocationChanged();

  void FullRefresh();
  void LoadOrganizations();
  void OnFilespacesLoaded(const FolderListings::FilespacesResult& result);
  void BuildOrganizations(const HVXClient::Records::FilespaceList& filespaces);
  void BuildTree();
  void ListNode(UiKit::TreeItem node);
  void FillListedNode(const FolderListings::Request& request);
  void FinishPendingWork(UiKit::TreeItem node);
  // `name`: what was typed for the new item `newItem`; nothing when the edit was cancelled.
  void CreateFolder(UiKit::TreeItem parent, UiKit::TreeItem newItem, const std::optional<std::wstring>& name);
  bool MakeRemoteFolder(UiKit::TreeItem parent, const std::wstring& name);
  void RenameRemoteFolder(UiKit::TreeItem item, const std::wstring& name);
  void UpdateButtons();
  // Waits for the pending listings, handling the thread's messages; with `abort`, asks them to abort.
  void WaitForListings(bool abort);
  // Aborts every listing still running and waits for all of them; nothing is handed over afterwards.
  void EndListings();

  // Tree helpers.
  const NodeData* FindNode(UiKit::TreeItem item) const;
  bool IsRealItem(UiKit::TreeItem item) const { return FindNode(item) != nullptr; }
  UiKit::TreeItem AddPlaceholder(UiKit::TreeItem parent);
  void DeleteChildren(UiKit::TreeItem item);
  void ForgetSubtree(UiKit::TreeItem item);
  void ShowError(const std::wstring& text);
  void SetImage(UiKit::TreeItem item, int image);

  const std::shared_ptr<IFolderChooserService> m_service;
  const bool m_serverEdition;
  const std::wstring m_localPath;
  const std::shared_ptr<FolderListings> m_listings;

  // The owning thread only.
  std::shared_ptr<CTreeCtrlCh> m_tree;
  std::vector<std::shared_ptr<TOrganizationData>> m_organizations;
  std::map<UiKit::TreeItem, NodeData> m_nodes;
  TPathData m_result;
  // The node under which a new folder is to be proposed once it is listed.
  UiKit::TreeItem m_newFolderParent = UiKit::kTreeRoot;
  // A folder just made, selected once the listing of its parent shows it.
  std::wstring m_rememberedName;
  UiKit::TreeItem m_rememberedParent = UiKit::kTreeRoot;
  std::wstring m_location;
  bool m_busy = false;
  bool m_followingTypedPath = false;
  UiKit::TreeItem m_typedSelection = UiKit::kTreeRoot;
  int m_excludePublic = 1;
  int m_autoSync = 1;
  int m_folderFrame = 0;
  int m_filespaceFrame = 0;
};

}  // namespace ManagerUi
