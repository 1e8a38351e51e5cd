/*
 * Shows a tree of organizations, filespaces and folders and returns the folder the user picks in
 * it. Loading the filespaces fills m_organizations, from which the top two levels of the tree are
 * built; folders are listed one level at a time, as a node is opened. Both editions of the service
 * hand a folder's listing over through the same finishing step, so the tree is filled in one
 * place. The map m_nodes ties tree items to their data, and an item without an entry there, such
 * as a placeholder or a proposed folder, cannot be chosen. Nodes can vanish whenever messages are
 * processed, so code that has waited checks that its items still exist.
 */
#include "manager/ui/SelectFilespaceFolderDlg.h"

#include <algorithm>
#include <utility>

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "ipc/AppStrings.h"
#include "platform/CaseFold.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Menu.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace ManagerUi {

namespace {

constexpr unsigned kStrSyncTo = 1068;
constexpr unsigned kStrReading = 1057;
constexpr unsigned kStrNewFolder = 1232;
constexpr unsigned kStrSelectFolder = 1233;
constexpr unsigned kStrInvalidName = 2051;
constexpr std::size_t kMaxLabel = 50;
constexpr std::size_t kLabelEnds = 25;
constexpr UiKit::DialogRect kTreePlace{7, 22, 248, 196};

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size());
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return CompareNoCase(a, b) == 0; }

// Text of nothing but blanks gives an empty string. Otherwise the inner blanks stay: in "  a b "
// the first kept position is 2 and the last is 4, so 3 characters are copied.
std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

}  // namespace

// An empty folder name stands for the root of a filespace, whose path is the parent path itself.
// Parent path "/" with folder "Docs" gives "/Docs/"; the closing slash lets the result serve as
// the parent path of the next level.
std::wstring CHVXSelectFilespaceFolderDlg::MakeFolderPath(const TPathData::Location& location) {
  return location.folderName.empty() ? location.parentPath : location.parentPath + location.folderName + L"/";
}

// The name becomes a single segment of a path, so a separator or a dot name would lead to another
// folder. Whatever else the service dislikes comes back as an error from the call that uses the
// name.
bool CHVXSelectFilespaceFolderDlg::IsValidFolderName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring::npos;
}

// The service must not be null, as it is asked for its edition here. That initializer reads the
// member m_service, since the parameter has been moved from, so m_service has to stay declared
// before m_serverEdition in the class.
CHVXSelectFilespaceFolderDlg::CHVXSelectFilespaceFolderDlg(std::shared_ptr<IFolderChooserService> service,
                                                           std::wstring localPath)
    : UiKit::Dialog(kTemplateId),
      m_service(std::move(service)),
      m_serverEdition(m_service->IsServerEdition()),
      m_localPath(std::move(localPath)),
      m_listings(std::make_shared<FolderListings>(*this)) {}

CHVXSelectFilespaceFolderDlg::~CHVXSelectFilespaceFolderDlg() {
  // A dialog that was never run, or ended without DoModal: nothing may reach it from now on.
  m_listings->AbortRunning();
  // The listings object holds a reference to this dialog from its construction, so the destructor
  // closes it and then waits for running operations before the members go.
  m_listings->Close();
  m_listings->WaitUntilNoneRunning();
}

const UiKit::MessageTable* CHVXSelectFilespaceFolderDlg::GetMessageMap() const {
  using Self = CHVXSelectFilespaceFolderDlg;
  // Built on the first call and shared by all dialogs of this class, which keeps the returned
  // pointer valid. It starts from the base's table, so messages not named here are still handled
  // there.
  static const auto map = UiKit::MessageMap<Self>(UiKit::Dialog::GetMessageMap())
                              .On(UiKit::kDestroyMessage, &Self::OnDestroyMessage)
                              .On(UiKit::kTimerMessage, &Self::OnTimer)
                              .On(FolderListings::kListingsDoneMessage, &Self::OnListingsDone)
                              .OnCommand(kNewFolderId, &Self::OnNewFolder)
                              .OnCommand(kRenameFolderCommand, &Self::OnRenameFolder)
                              .OnCommand(kRefreshId, &Self::OnRefresh)
                              .OnCommand(kExcludePublicId, &Self::OnExcludePublic)
                              .OnCommand(kAutoSyncId, &Self::OnAutoSync)
                              .OnCommand(kLocationId, &Self::OnLocationChanged)
                              .OnNotify(kTreeId, UiKit::kTreeItemExpanding, &Self::OnItemExpanding)
                              .OnNotify(kTreeId, UiKit::kTreeSelectionChanged, &Self::OnSelChanged)
                              .OnNotify(kTreeId, UiKit::kTreeEndLabelEdit, &Self::OnEndLabelEdit)
                              .OnNotify(kTreeId, UiKit::kTreeRightClick, &Self::OnRightClick);
  return &map;
}

// Operations may still run when the modal loop ends, so they are stopped and waited for before the
// caller gets the result.
int CHVXSelectFilespaceFolderDlg::DoModal() {
  const int result = UiKit::Dialog::DoModal();
  EndListings();
  return result;
}

// UpdateData(true) comes through here to copy the controls into the members. Code that needs the
// current text or check boxes therefore calls it first, as OnLocationChanged does before it reads
// m_location.
void CHVXSelectFilespaceFolderDlg::DoDataExchange(UiKit::DataExchange& exchange) {
  exchange.Text(kLocationId, m_location);
  exchange.Check(kExcludePublicId, m_excludePublic);
  exchange.Check(kAutoSyncId, m_autoSync);
}

bool CHVXSelectFilespaceFolderDlg::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  // The tree is made at run time and must exist before FullRefresh, which fills it. Until then
  // m_tree is null, which UpdateButtons allows for.
  m_tree = GetDesktop().Create<CTreeCtrlCh>(shared_from_this(), kTreeId);
  m_tree->SetStyle(UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop);
  m_tree->SetRect(kTreePlace);
  m_tree->Show(true);

  std::wstring label = FormatAppString(kStrSyncTo, {m_localPath});
  // Shortens the middle of a long label so that both ends stay readable. Of 60 characters the
  // first 25 and the last 25 remain, with three dots in place of the 10 between.
  if (label.size() > kMaxLabel) {
    label = label.substr(0, kLabelEnds) + L"..." + label.substr(label.size() - kLabelEnds);
  }
  GetChild(kLabelId)->SetText(label);
  FullRefresh();
  return result;
}

// The location and names come from m_result, which OnOK fills just before it ends the dialog;
// after a cancel they tell nothing.
HVXUi::FolderChoice CHVXSelectFilespaceFolderDlg::GetFolderChoice() const {
  return {m_result.location.filespaceId,
          m_result.location.GetPath(),
          m_result.organizationName,
          m_result.filespaceName,
          m_result.filespaceTitle,
          m_result.accessLevel,
          IsAutoSync()};
}

// ---- loading ----

void CHVXSelectFilespaceFolderDlg::FullRefresh() {
  // Starts over from the list of filespaces. The location control is emptied along with its
  // member, because LoadOrganizations reads the controls back into the members. It stays disabled
  // until organizations are there for a typed path to be matched against.
  UpdateButtons();
  m_location.clear();
  GetChild(kLocationId)->SetText(L"");
  GetChild(kLocationId)->Enable(false);
  LoadOrganizations();
  Activate();
  SetTimer(kFolderAnimationTimer, kAnimationPeriod);
}

// Reads the check boxes, empties the tree and its data, and asks for the filespaces. The server
// edition gets them in this call and builds the tree at once; otherwise a placeholder is animated
// until OnListingsDone passes the result to OnFilespacesLoaded. An abort ends the load without a
// message.
void CHVXSelectFilespaceFolderDlg::LoadOrganizations() {
  UpdateData(true);
  m_tree->SelectItem(UiKit::kTreeRoot);
  // Listings name their node by its tree item, so they are dropped before the items are deleted.
  m_listings->DropAll();
  m_tree->DeleteAllItemsAndData();
  m_organizations.clear();
  m_nodes.clear();
  const bool showAnonymous = m_excludePublic == 0;
  try {
    if (m_serverEdition) {
      UiKit::WaitCursor wait(shared_from_this());
      BuildOrganizations(m_service->GetFileSpaces(showAnonymous));
      GetChild(kLocationId)->Enable(true);
      BuildTree();
    } else {
      const auto operation = m_service->CreateGetFileSpaces(showAnonymous);
      SetImage(AddPlaceholder(UiKit::kTreeRoot), kFirstLoadingImage);
      SetTimer(kFilespaceAnimationTimer, kAnimationPeriod);
      m_listings->BeginFilespaces(operation);
    }
  } catch (const Common::ExAbort&) {
  } catch (const std::exception& failure) {
    ShowError(ExceptionToUserText(failure));
  }
}

// The animation stops on success and failure alike. A failure with an empty error text is not
// reported to the user; on success BuildTree removes the placeholder along with the rest of the
// old tree.
void CHVXSelectFilespaceFolderDlg::OnFilespacesLoaded(const FolderListings::FilespacesResult& result) {
  KillTimer(kFilespaceAnimationTimer);
  if (!result.filespaces) {
    // A failure leaves the root placeholder; Refresh tries again.
    if (!result.error.empty()) {
      ShowError(result.error);
    }
    return;
  }
  BuildOrganizations(*result.filespaces);
  GetChild(kLocationId)->Enable(true);
  BuildTree();
}

// Groups the flat list of filespaces by organization. Records belong together when their short
// names match without regard to case and both or neither belong to the member's own organization:
// "Acme" and "ACME" from elsewhere become one entry, with the id, name and title of the first
// record.
void CHVXSelectFilespaceFolderDlg::BuildOrganizations(const HVXClient::Records::FilespaceList& filespaces) {
  const std::wstring ownId = m_service->GetMemberOrganizationId();
  m_organizations.clear();
  for (const auto& record : filespaces.filespaces) {
    const bool own = record.orgId == ownId;
    auto organization = std::find_if(m_organizations.begin(), m_organizations.end(), [&](const auto& known) {
      return known->own == own && EqualNoCase(known->name, record.orgShortname);
    });
    if (organization == m_organizations.end()) {
      auto made = std::make_shared<TOrganizationData>();
      made->id = record.orgId;
      made->name = record.orgShortname;
      made->title = record.orgDisplayName;
      made->own = own;
      m_organizations.push_back(made);
      // Adding to the vector may have moved its elements, so the iterator is taken anew before it
      // is used below.
      organization = std::prev(m_organizations.end());
    }
    auto filespace = std::make_shared<TFileSpaceData>();
    filespace->organization = *organization;
    filespace->id = record.fileSpaceId;
    filespace->shortName = record.shortname;
    filespace->title = record.title;
    filespace->accessLevel = record.authority;
    (*organization)->filespaces.push_back(filespace);
  }
  // The member's own organization comes first, the others follow by name without regard to case.
  // With "Beta" as the own one, the order is Beta, Acme, Zeta. Equal names keep the order of the
  // service.
  std::stable_sort(m_organizations.begin(), m_organizations.end(), [](const auto& a, const auto& b) {
    if (a->own != b->own) {
      return a->own;
    }
    return CompareNoCase(a->name, b->name) < 0;
  });
}

// Rebuilds the tree from m_organizations. Pending listings go first, since they refer to items
// about to be deleted, and the buttons are updated while m_nodes is empty, which disables them
// until a new selection.
void CHVXSelectFilespaceFolderDlg::BuildTree() {
  m_listings->DropAll();
  m_nodes.clear();
  m_tree->DeleteAllItemsAndData();
  UpdateButtons();
  for (const auto& organization : m_organizations) {
    std::stable_sort(organization->filespaces.begin(), organization->filespaces.end(),
                     [](const auto& a, const auto& b) { return CompareNoCase(a->shortName, b->shortName) < 0; });
    const UiKit::TreeItem organizationItem = m_tree->InsertItem(
        UiKit::kTreeRoot, organization->name, std::make_unique<TOrganizationToolTipData>(organization->title));
    SetImage(organizationItem, kOrganizationImage);
    auto organizationPath = std::make_shared<TPathData>();
    organizationPath->organizationName = organization->name;
    // An organization carries no filespace and no location, so the code that lists, creates or
    // renames turns back on the isOrganization mark.
    m_nodes[organizationItem] = {true, false, organizationPath, nullptr};
    for (const auto& filespace : organization->filespaces) {
      const UiKit::TreeItem item = m_tree->InsertItem(organizationItem, filespace->shortName);
      SetImage(item, kFilespaceImage);
      // The placeholder gives the filespace a child, so that it can be opened before its folders
      // are known. Opening it starts the real listing.
      SetImage(AddPlaceholder(item), kFirstLoadingImage);
      // A filespace is its own root folder: parent path "/" and no folder name. MakeFolderPath
      // turns that into "/", the parent path of the folders at its first level.
      auto path = std::make_shared<TPathData>(TPathData{organization->id,
                                                        organization->name,
                                                        filespace->shortName,
                                                        filespace->title,
                                                        filespace->accessLevel,
                                                        {filespace->id, L"/", L""}});
      m_nodes[item] = {false, true, path, filespace};
    }
  }
}

// Replaces the children of a node by a placeholder and requests its folders anew; an organization
// or an unknown item is left alone. The entry behind `data` survives DeleteChildren, which forgets
// just the nodes below. The request copies the id and path, so it does not depend on the node
// living on.
void CHVXSelectFilespaceFolderDlg::ListNode(UiKit::TreeItem node) {
  const NodeData* data = FindNode(node);
  if (!data || data->isOrganization) {
    return;
  }
  DeleteChildren(node);
  SetImage(AddPlaceholder(node), kFirstLoadingImage);
  FolderListings::Request request;
  request.filespaceId = data->path->location.filespaceId;
  request.path = data->path->location.GetPath();
  request.node = node;
  if (m_serverEdition) {
    try {
      UiKit::WaitCursor wait(shared_from_this());
      request.entries = m_service->Dir(request.filespaceId, request.path).entries;
    } catch (const Common::ExAbort&) {
      // Marked as aborted but without an error text, so OnListingsDone clears the placeholder and
      // shows no message.
      request.aborted = true;
    } catch (const Common::Exception& failure) {
      request.aborted = true;
      // Kept apart from other failures because a missing folder means the parent's listing is
      // outdated; OnListingsDone then lists the parent again.
      request.notFound = HVXClient::IsAPIFailureWithErrorId(failure, "FILE_DOES_NOT_EXIST");
      request.error = ExceptionToUserText(failure);
    } catch (const std::exception& failure) {
      request.aborted = true;
      request.error = ExceptionToUserText(failure);
    }
    // A listing that is already complete still goes through the done list, failures included, so
    // that OnListingsDone treats both editions alike.
    m_listings->AddDone(std::move(request));
    return;
  }
  try {
    request.operation = m_service->CreateDir(request.filespaceId, request.path);
  } catch (const std::exception& failure) {
    // No operation was started, so no completion would ever remove the placeholder.
    DeleteChildren(node);
    ShowError(ExceptionToUserText(failure));
    return;
  }
  m_listings->Begin(std::move(request));
}

// Takes over whatever has finished; one message may bring the filespaces and several folder
// listings. The filespaces go first because they rebuild the tree, and a listing for a node of the
// old tree is then skipped by the Exists test.
std::intptr_t CHVXSelectFilespaceFolderDlg::OnListingsDone(const UiKit::Message&) {
  if (auto filespaces = m_listings->TakeFilespaces()) {
    OnFilespacesLoaded(*filespaces);
  }
  for (const FolderListings::Request& request : m_listings->TakeDone()) {
    if (!m_tree->Exists(request.node)) {
      continue;  // deleted with its parent's reload meanwhile
    }
    DeleteChildren(request.node);
    // The tree may change while the message box is open, which is why the node's existence is
    // tested again before its parent is looked up.
    if (!request.error.empty()) {
      ShowError(request.error);
    }
    if (request.aborted) {
      // A folder that is gone: its parent shows what is there now.
      if (request.notFound && m_tree->Exists(request.node)) {
        // For a filespace the parent is an organization, where ListNode does nothing.
        ListNode(m_tree->GetParentItem(request.node));
      }
      continue;
    }
    FillListedNode(request);
  }
  return 0;
}

// Turns the entries of a finished listing into child nodes, sorted by name; entries that are not
// folders are left out. The caller has already removed the placeholder.
void CHVXSelectFilespaceFolderDlg::FillListedNode(const FolderListings::Request& request) {
  const NodeData* found = FindNode(request.node);
  if (!found) {
    return;
  }
  // A copy, because entries are added to m_nodes while the parent's data is still being read.
  const NodeData parent = *found;
  std::vector<const HVXClient::Records::DirEntry*> folders;
  for (const auto& entry : request.entries) {
    if (entry.type == HVXClient::Records::DirEntry::kFolder) {
      folders.push_back(&entry);
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto* a, const auto* b) { return CompareNoCase(a->entryName, b->entryName) < 0; });
  for (const auto* entry : folders) {
    const UiKit::TreeItem item = m_tree->InsertItem(request.node, entry->entryName);
    SetImage(item, kFolderImage);
    // What a folder holds is listed when it is opened; a folder found empty then loses its button.
    SetImage(AddPlaceholder(item), kFirstLoadingImage);
    // The copy brings along the names of the organization and filespace and the access level; just
    // the location changes. Under "/Docs/" an entry "Plans" gets the parent path "/Docs/" and the
    // folder name "Plans".
    auto path = std::make_shared<TPathData>(*parent.path);
    path->location = {parent.path->location.filespaceId, MakeFolderPath(parent.path->location), entry->entryName};
    m_nodes[item] = {false, false, path, parent.filespace};
  }
  if (!parent.isFilespace && !parent.isOrganization) {
    SetImage(request.node, kFolderImage);
  }
  m_tree->SetHasChildren(request.node, !folders.empty());
  // Has to come after the children are in place, as it may look for a new folder among them.
  FinishPendingWork(request.node);
}

// Does what was waiting for the node's listing: proposes a new folder for OnNewFolder, or selects
// the folder that CreateFolder has just made. In both members kTreeRoot means that nothing waits,
// which works because the root itself is never listed.
void CHVXSelectFilespaceFolderDlg::FinishPendingWork(UiKit::TreeItem node) {
  if (m_newFolderParent == node) {
    // Cleared before the calls below, so that one request proposes one folder even if they lead
    // back here.
    m_newFolderParent = UiKit::kTreeRoot;
    // The proposed item gets no entry in m_nodes, as the service has no such folder yet.
    // OnEndLabelEdit creates it or lets it go.
    const UiKit::TreeItem item = m_tree->InsertItem(node, LoadAppString(kStrNewFolder));
    SetImage(item, kFolderImage);
    m_tree->Expand(node);
    m_tree->EditLabel(item);
  }
  if (m_rememberedParent != node) {
    return;
  }
  // The folder just made, now that the service's listing shows it.
  for (const UiKit::TreeItem child : m_tree->GetChildren(node)) {
    if (IsRealItem(child) && EqualNoCase(m_tree->GetItemText(child), m_rememberedName)) {
      m_tree->SelectItem(child);
      break;
    }
  }
  // Forgotten even when no child matched, so that a later listing does not move the selection
  // unexpectedly.
  m_rememberedName.clear();
  m_rememberedParent = UiKit::kTreeRoot;
}

// ---- the tree ----

std::intptr_t CHVXSelectFilespaceFolderDlg::OnItemExpanding(const UiKit::Notification& notification) {
  // Lists a filespace or folder each time the tree announces that it is opening; the placeholder
  // shows until the result arrives. Returning 0 lets the node open and 1 refuses, which
  // OnNewFolder sees as a failed Expand. Organizations already have all their children from
  // BuildTree.
  const auto& tree = static_cast<const UiKit::TreeNotification&>(notification);
  const NodeData* data = FindNode(tree.item);
  if (!data || data->isOrganization) {
    return 0;
  }
  if (!m_service->IsLoggedNoWait()) {
    return 1;  // stays closed, and is listed when opened again after a login
  }
  ListNode(tree.item);
  return 0;
}

std::intptr_t CHVXSelectFilespaceFolderDlg::OnSelChanged(const UiKit::Notification& notification) {
  const auto& tree = static_cast<const UiKit::TreeNotification&>(notification);
  UpdateButtons();
  // While a typed path is followed, the text belongs to the user and is not rewritten.
  // m_typedSelection extends this to a notification for the typed item that arrives later;
  // selecting another item ends that protection.
  if (!m_followingTypedPath) {
    if (IsRealItem(tree.item) && tree.item != m_typedSelection) {
      std::wstring location;
      // Walks up to the root and puts each name in front: "Docs/", then "Shared/Docs/", then
      // "Acme/Shared/Docs/". OnLocationChanged can read this form back.
      for (UiKit::TreeItem item = tree.item; item != UiKit::kTreeRoot; item = m_tree->GetParentItem(item)) {
        location = m_tree->GetItemText(item) + L"/" + location;
      }
      m_location = location;
      GetChild(kLocationId)->SetText(location);
    }
    if (tree.item != m_typedSelection) {
      m_typedSelection = UiKit::kTreeRoot;
    }
  }
  return 0;
}

// Ends both kinds of label edit, the renaming of an existing folder and the naming of a proposed
// one. The text is absent when the edit was cancelled, and an existing folder then stays as it is.
std::intptr_t CHVXSelectFilespaceFolderDlg::OnEndLabelEdit(const UiKit::Notification& notification) {
  const auto& tree = static_cast<const UiKit::TreeNotification&>(notification);
  m_rememberedName.clear();
  m_rememberedParent = UiKit::kTreeRoot;
  if (IsRealItem(tree.item)) {
    if (tree.text) {
      RenameRemoteFolder(tree.item, *tree.text);
    }
  } else {
    // Enter on the proposed name creates a folder with it; Escape creates nothing. The folder goes
    // under the node it was proposed in, wherever the selection went meanwhile.
    CreateFolder(m_tree->GetParentItem(tree.item), tree.item, tree.text);
  }
  return 0;
}

// Creates the folder on the service and lists the parent again in every case, which also removes
// the proposed item after a cancel. The name and parent are remembered before that listing starts,
// so that FinishPendingWork can select the new folder when it shows up.
void CHVXSelectFilespaceFolderDlg::CreateFolder(UiKit::TreeItem parent, UiKit::TreeItem newItem,
                                                const std::optional<std::wstring>& name) {
  if (name) {
    if (!IsValidFolderName(*name)) {
      ShowError(LoadAppString(kStrInvalidName));
      m_tree->DeleteItem(newItem);
    } else if (MakeRemoteFolder(parent, *name)) {
      m_tree->SetItemText(newItem, *name);
      m_rememberedName = *name;
      m_rememberedParent = parent;
    } else {
      m_tree->DeleteItem(newItem);
    }
  }
  // The service's listing shows what it really has.
  ListNode(parent);
}

// Returns true when the service made the folder. An abort gives false without a message, other
// failures are shown first. The separator is added before the name, so a parent "/Docs" and the
// name "Plans" give "/Docs/Plans".
bool CHVXSelectFilespaceFolderDlg::MakeRemoteFolder(UiKit::TreeItem parent, const std::wstring& name) {
  const NodeData* data = FindNode(parent);
  if (!data || data->isOrganization || !data->filespace) {
    return false;
  }
  const std::wstring path = Common::FileUtils::AddTrailingSeparator(data->path->location.GetPath(), L'/') + name;
  try {
    UiKit::WaitCursor wait(shared_from_this());
    m_service->MkDir(data->path->location.filespaceId, path);
    return true;
  } catch (const Common::ExAbort&) {
  } catch (const std::exception& failure) {
    ShowError(ExceptionToUserText(failure));
  }
  return false;
}

// Renames a folder within its parent; organizations and filespaces are refused here, even though
// OnRenameFolder lets a filespace's label be edited.
void CHVXSelectFilespaceFolderDlg::RenameRemoteFolder(UiKit::TreeItem item, const std::wstring& name) {
  const NodeData* data = FindNode(item);
  const UiKit::TreeItem parent = m_tree->GetParentItem(item);
  const NodeData* parentData = FindNode(parent);
  if (!data || data->isOrganization || data->isFilespace || !parentData) {
    return;
  }
  if (!IsValidFolderName(name)) {
    ShowError(LoadAppString(kStrInvalidName));
    return;
  }
  if (data->filespace) {
    const std::wstring oldPath = data->path->location.GetPath();
    const std::wstring newPath =
        Common::FileUtils::AddTrailingSeparator(parentData->path->location.GetPath(), L'/') + name;
    try {
      UiKit::WaitCursor wait(shared_from_this());
      m_service->Ren(data->path->location.filespaceId, oldPath, newPath);
    } catch (const Common::ExAbort&) {
    } catch (const std::exception& failure) {
      ShowError(ExceptionToUserText(failure));
    }
  }
  // Listing the parent also brings back the old name when the service refused. It comes last
  // because it deletes the item and the data that `data` points to.
  ListNode(parent);
}

std::intptr_t CHVXSelectFilespaceFolderDlg::OnRightClick(const UiKit::Notification& notification) {
  const auto& tree = static_cast<const UiKit::TreeNotification&>(notification);
  const NodeData* data = FindNode(tree.item);
  if (!data || data->isOrganization) {
    return 0;
  }
  // The menu's commands work on the selection, so the clicked item has to be selected before the
  // menu opens.
  m_tree->SelectItem(tree.item);
  UiKit::Menu menu = *UiKit::Menu::Load(GetDesktop().GetResources(), kContextMenuId).GetSubMenu(0);
  if (data->isFilespace || m_tree->GetParentItem(tree.item) == UiKit::kTreeRoot) {
    menu.DeleteItem(kRenameFolderCommand, UiKit::MenuBy::kCommand);
  }
  UiKit::TrackPopupMenu(GetDesktop(), GetTopLevel(), menu);
  return 0;
}

// Proposes a folder below the selected node. A node opened before has its children already and
// gets the proposal at once. Otherwise opening it starts a listing, and FinishPendingWork makes
// the proposal when that is done, which is why m_newFolderParent is set before Expand.
void CHVXSelectFilespaceFolderDlg::OnNewFolder() {
  const UiKit::TreeItem selected = m_tree->GetSelection();
  const NodeData* data = FindNode(selected);
  if (!data || data->isOrganization) {
    return;
  }
  m_newFolderParent = selected;
  if (m_tree->WasExpandedOnce(selected)) {
    m_tree->Expand(selected);
    FinishPendingWork(selected);
    return;
  }
  // An aborted listing leaves a node without children, so it gets a placeholder again to have
  // something to open.
  if (m_tree->GetChildren(selected).empty()) {
    AddPlaceholder(selected);
  }
  if (!m_tree->Expand(selected)) {
    m_newFolderParent = UiKit::kTreeRoot;  // refused: nobody is logged in
  }
}

void CHVXSelectFilespaceFolderDlg::OnRenameFolder() {
  const UiKit::TreeItem selected = m_tree->GetSelection();
  const NodeData* data = FindNode(selected);
  if (data && !data->isOrganization) {
    m_tree->EditLabel(selected);
  }
}

// Lists just the selected filespace or folder again. With an organization or nothing selected,
// everything is loaded anew.
void CHVXSelectFilespaceFolderDlg::OnRefresh() {
  const UiKit::TreeItem selected = m_tree->GetSelection();
  if (IsRealItem(selected) && m_tree->GetParentItem(selected) != UiKit::kTreeRoot) {
    ListNode(selected);
    m_tree->SetFocus();
    return;
  }
  FullRefresh();
}

void CHVXSelectFilespaceFolderDlg::OnExcludePublic() { FullRefresh(); }

void CHVXSelectFilespaceFolderDlg::OnAutoSync() { UpdateData(true); }

// Follows a typed path such as "Acme/Shared/Docs" through the tree, opening and selecting one
// level after another. It stops at the first part without a match, which leaves the deepest match
// selected. An organization alone is not followed, as it cannot be chosen.
void CHVXSelectFilespaceFolderDlg::OnLocationChanged() {
  if (m_followingTypedPath) {
    return;
  }
  UpdateData(true);
  std::vector<std::wstring> parts;
  const std::wstring typed = Trim(m_location);
  // Empty parts are skipped: "Acme//Shared/" gives "Acme" and "Shared". When no slash is left, the
  // end is the length of the text, and the next start lies beyond it, which ends the loop.
  for (std::size_t begin = 0; begin <= typed.size();) {
    const std::size_t end = std::min(typed.find(L'/', begin), typed.size());
    if (end > begin) {
      parts.push_back(typed.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  if (parts.size() < 2) {
    return;
  }
  // The waits below process messages, so further changes of the text can arrive here; the flag
  // turns them away. The ways out of the loop all pass the line that resets it.
  m_followingTypedPath = true;
  UiKit::TreeItem current = UiKit::kTreeRoot;
  for (const std::wstring& part : parts) {
    if (current != UiKit::kTreeRoot) {
      m_tree->Expand(current);
    }
    // Expand has just requested the children of the current node, and they must be in the tree
    // before the next part can be matched. In the first round this waits for the filespaces.
    WaitForListings(false);
    if (IsDestroyed() || (current != UiKit::kTreeRoot && !m_tree->Exists(current))) {
      break;
    }
    UiKit::TreeItem match = UiKit::kTreeRoot;
    for (const UiKit::TreeItem child : m_tree->GetChildren(current)) {
      if (IsRealItem(child) && EqualNoCase(m_tree->GetItemText(child), part)) {
        match = child;
        break;
      }
    }
    if (match == UiKit::kTreeRoot) {
      break;
    }
    // Set before the selection changes, because OnSelChanged compares against it to spare the
    // typed text.
    m_typedSelection = match;
    m_tree->SelectItem(match);
    current = match;
  }
  m_followingTypedPath = false;
}

// ---- ending ----

void CHVXSelectFilespaceFolderDlg::OnOK() {
  // While listings are pending, OK just moves the focus to the tree and the dialog stays open.
  if (m_listings->HasPending()) {
    m_tree->SetFocus();
    return;
  }
  UpdateData(true);
  const NodeData* data = FindNode(m_tree->GetSelection());
  if (!data) {
    ShowError(LoadAppString(kStrSelectFolder));
    return;
  }
  // A copy, so that the choice outlives the tree and its nodes.
  m_result = *data->path;
  EndDialog(UiKit::kResultOk);
}

void CHVXSelectFilespaceFolderDlg::OnCancel() {
  // A wait further up the call stack is still processing messages and needs the dialog, so the
  // request to cancel is ignored until it returns.
  if (m_busy) {
    return;
  }
  WaitForListings(true);
  EndDialog(UiKit::kResultCancel);
}

// Processes messages until the listings are settled or the dialog is destroyed. The user can act
// meanwhile, so OK and New Folder are disabled and m_busy holds off OnCancel. With `abort` the
// running operations are told to stop first; without it they are left to finish.
void CHVXSelectFilespaceFolderDlg::WaitForListings(bool abort) {
  GetChild(UiKit::kResultOk)->Enable(false);
  GetChild(kNewFolderId)->Enable(false);
  m_busy = true;
  const auto queue = GetOwnerQueue();
  if (abort) {
    m_listings->AbortRunning();
  }
  // Each completion posts the dialog its hand-over, which wakes the loop.
  const bool settled = queue->RunLoop([&] { return IsDestroyed() || m_listings->IsSettled(); });
  if (!settled && abort) {
    m_listings->WaitUntilNoneRunning();  // the thread quits: its queue no longer runs
  }
  m_busy = false;
  // The dialog may have been destroyed during the wait, and then the buttons must not be touched.
  if (!IsDestroyed()) {
    UpdateButtons();
  }
}

// Used once the modal loop is over, so it waits for the operations to stop and not for their
// results to be handed over. Messages are processed meanwhile; if the loop ends early, the thread
// blocks instead.
void CHVXSelectFilespaceFolderDlg::EndListings() {
  m_listings->AbortRunning();
  const auto queue = GetOwnerQueue();
  if (!queue->RunLoop([&] { return !m_listings->IsRunning(); })) {
    m_listings->WaitUntilNoneRunning();
  }
  m_listings->Close();
}

// Stops the timers and cuts the listings off without waiting. The wait follows in EndListings or
// in the destructor.
std::intptr_t CHVXSelectFilespaceFolderDlg::OnDestroyMessage(const UiKit::Message&) {
  KillTimer(kFolderAnimationTimer);
  KillTimer(kFilespaceAnimationTimer);
  m_listings->DropAll();
  m_listings->AbortRunning();
  m_listings->Close();
  return 0;
}

// Moves the loading pictures on by one frame, wrapping around after kLoadingFrames. A pending
// node's placeholder is its first child, and all of them share one frame counter. The filespace
// timer does the same for the placeholder at the top of the tree.
std::intptr_t CHVXSelectFilespaceFolderDlg::OnTimer(const UiKit::Message& message) {
  if (message.wParam == kFolderAnimationTimer) {
    m_folderFrame = (m_folderFrame + 1) % kLoadingFrames;
    for (const UiKit::TreeItem node : m_listings->PendingNodes()) {
      const auto children = m_tree->GetChildren(node);
      if (!children.empty()) {
        SetImage(children.front(), kFirstLoadingImage + m_folderFrame);
      }
    }
  } else if (message.wParam == kFilespaceAnimationTimer) {
    m_filespaceFrame = (m_filespaceFrame + 1) % kLoadingFrames;
    const auto top = m_tree->GetChildren(UiKit::kTreeRoot);
    if (!top.empty()) {
      SetImage(top.front(), kFirstLoadingImage + m_filespaceFrame);
    }
  }
  return 0;
}

// ---- helpers ----

void CHVXSelectFilespaceFolderDlg::UpdateButtons() {
  // A filespace or folder can be chosen and can take a new folder; an organization, a placeholder
  // or no selection disables both buttons.
  const NodeData* data = m_tree ? FindNode(m_tree->GetSelection()) : nullptr;
  const bool enabled = data && !data->isOrganization;
  GetChild(UiKit::kResultOk)->Enable(enabled);
  GetChild(kNewFolderId)->Enable(enabled);
}

// Gives null for the root, placeholders and proposed folders. The pointer holds until the entry is
// erased, so it must not be used after the node's parent is listed again or the tree is rebuilt.
const CHVXSelectFilespaceFolderDlg::NodeData* CHVXSelectFilespaceFolderDlg::FindNode(UiKit::TreeItem item) const {
  const auto found = m_nodes.find(item);
  return found == m_nodes.end() ? nullptr : &found->second;
}

// Placeholders get no entry in m_nodes, which keeps them from being taken for a folder.
UiKit::TreeItem CHVXSelectFilespaceFolderDlg::AddPlaceholder(UiKit::TreeItem parent) {
  return m_tree->InsertItem(parent, LoadAppString(kStrReading));
}

void CHVXSelectFilespaceFolderDlg::DeleteChildren(UiKit::TreeItem item) {
  for (const UiKit::TreeItem child : m_tree->GetChildren(item)) {
    // The data goes first, because ForgetSubtree finds the descendants by asking the tree for
    // them.
    ForgetSubtree(child);
    m_tree->DeleteItem(child);
  }
}

void CHVXSelectFilespaceFolderDlg::ForgetSubtree(UiKit::TreeItem item) {
  for (const UiKit::TreeItem child : m_tree->GetChildren(item)) {
    ForgetSubtree(child);
  }
  m_nodes.erase(item);
}

void CHVXSelectFilespaceFolderDlg::SetImage(UiKit::TreeItem item, int image) {
  m_tree->SetItemIcon(item, kImageIconBase + image);
}

void CHVXSelectFilespaceFolderDlg::ShowError(const std::wstring& text) {
  UiKit::MessageBox(GetDesktop(), GetId(), text, GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | UiKit::kBoxIconExclamation);
}

}  // namespace ManagerUi
