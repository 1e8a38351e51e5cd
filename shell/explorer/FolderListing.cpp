// ChvxnsextFolderCommon: the columns of a folder's view, the listing of its children, their rebuilding
// from persisted bytes, the default action on a file, link commands inside names, and the choice made in
// a common file dialog.

#include <iterator>
#include <optional>
#include <string>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/PipeClient.h"
#include "platform/CaseFold.h"
#include "shell/com/ProgramStart.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/DownloadProgressDialog.h"
#include "shell/explorer/EntryRecords.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/FileNode.h"
#include "shell/explorer/FolderCommon.h"
#include "shell/explorer/FolderNode.h"
#include "shell/explorer/LocalCopyAccess.h"

namespace Explorer {

namespace {

// Headers of the details columns, by column.
constexpr unsigned kColumnTitles[] = {2136, 2137, 2138, 2139, 2140, 2141, 2142};
constexpr unsigned kStrConfirmOpenLink = 2300;
constexpr unsigned kStrEntryNotFound = 2082;
constexpr wchar_t kOpenCommand[] = L"OPEN";

CHVXClientManager& Client() { return *CHVXClientManager::Instance(); }

// A name "entry?command" or "entry?command&argument", taken apart at the first "?" and the first "&" after it.
struct LinkCommand {
  std::wstring entryName;
  std::wstring command;
  std::wstring argument;
};

std::optional<LinkCommand> SplitLinkCommand(const std::wstring& name) {
  const std::size_t question = name.find(L'?');
  if (question == std::wstring::npos) {
    return std::nullopt;
  }
  LinkCommand link{name.substr(0, question), name.substr(question + 1), {}};
  if (const std::size_t ampersand = link.command.find(L'&'); ampersand != std::wstring::npos) {
    link.argument = link.command.substr(ampersand + 1);
    link.command.erase(ampersand);
  }
  return link;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

// Downloads the file at `location` into the local mirror under the "Downloading" dialog and returns its
// local path, never executable; throws Common::ExAbort when it was cancelled or failed.
std::wstring FetchToMirror(const EntryLocation& location) {
  std::wstring localPath = MirrorFileWithProgress(Client(), location);
  RemoveExecuteBits(localPath);
  return localPath;
}

// Hands the local copy to the program the desktop opens it with.
void OpenLocalCopy(const std::wstring& path) { Com::OpenWithDesktop(path); }

}  // namespace

bool ChvxnsextFolderCommon::GetColumnInfo(int column, NSEKit::ColumnInfo* info) {
  if (column < 0 || column >= static_cast<int>(std::size(kColumnTitles))) {
    return false;
  }
  info->title = LoadAppString(kColumnTitles[column]);
  info->key.reset();
  if (column == 0) {
    info->key = NSEKit::kItemNameKey;
  }
  return true;
}

bool ChvxnsextFolderCommon::EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void* owner) {
  try {
    if (!Client().EnsureManagerRunning()) {
      return false;
    }
    const int mode = flags == (Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS) ? CHVXReqDir::kFastDir : 1;
    const auto listing = Client().Dir(m_location->filespaceId, m_location->GetFullPath(), mode);
    const std::wstring childFolderPath = m_location->GetChildFolderPath();
    // The answer is this listing's own: its entries move into the children.
    for (HVXClient::Records::DirEntry& entry : listing->m_result.entries) {
      // A name that is no single component would name another place than the entry.
      if (!IsUsableEntryName(entry.entryName)) {
        continue;
      }
      if (entry.type == HVXClient::Records::DirEntry::kFolder && (flags & Com::SHCONTF_FOLDERS) != 0) {
        list.Add(new ChvxnsextFolder(m_location->filespaceId, childFolderPath, std::move(entry)));
      } else if (entry.type == HVXClient::Records::DirEntry::kFile && (flags & Com::SHCONTF_NONFOLDERS) != 0) {
        list.Add(new ChvxnsextFile(m_location->filespaceId, childFolderPath, std::move(entry)));
      }
    }
    return true;
  } catch (const Common::ExAbort&) {
    return false;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

NSEKit::ItemRef ChvxnsextFolderCommon::CreateChildFromData(NSEKit::ArchiveReader& archive) {
  std::optional<PersistedEntryNode> node = EntryNodeArchive::Read(archive);
  if (!node) {
    return {};
  }
  // Rebuilt for each look of the shell at an item: the decoded texts move into the node.
  if (node->kind == EntryNodeArchive::kFolderKind) {
    return NSEKit::ItemRef(new ChvxnsextFolder(std::move(node->location.filespaceId),
                                               std::move(node->location.folderPath), std::move(node->entry)));
  }
  return NSEKit::ItemRef(new ChvxnsextFile(std::move(node->location.filespaceId), std::move(node->location.folderPath),
                                           std::move(node->entry)));
}

bool ChvxnsextFolderCommon::OnOpen(const NSEKit::CNSEItemList& selection, const void* owner) {
  auto* file = selection.GetCount() == 1 ? dynamic_cast<ChvxnsextFile*>(selection.GetAt(0)) : nullptr;
  if (file == nullptr) {
    return true;
  }
  try {
    const std::wstring localPath = FetchToMirror(file->GetLocation());
    SetLocalCopyReadOnly(localPath, WantsReadOnlyCopy(file->GetEntry(), Client().GetLoggedMember()));
    OpenLocalCopy(localPath);
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

ChvxnsextFolderCommon::Resolution ChvxnsextFolderCommon::ResolveDisplayName(NSEKit::NameContext& context,
                                                                            NSEKit::CNSEFolder& folder,
                                                                            NSEKit::ItemRef* item) {
  try {
    if (const std::optional<LinkCommand> link = SplitLinkCommand(context.name)) {
      if (!EqualNoCase(link->command, kOpenCommand) || !link->argument.empty() || !IsUsableEntryName(link->entryName)) {
        return Resolution::kNotHandled;
      }
      const EntryLocation location{m_location->filespaceId, m_location->GetChildFolderPath(), link->entryName};
      // A link may name anything: the user is asked about a file the service has, never about one it has not.
      if (!Client().CheckPathExistence(location.filespaceId, location.GetFullPath(), true)->m_value) {
        ShowErrorText(context.owner, FormatAppString(kStrEntryNotFound, {link->entryName}));
        context.unresolved = Com::E_NOTFOUND;
        return Resolution::kAbandoned;
      }
      // A link may come from anywhere: the user decides whether a file of the service is started.
      if (!ConfirmBox(OwnerHandle(context.owner), FormatAppString(kStrConfirmOpenLink, {link->entryName}))) {
        context.unresolved = Com::E_CANCELLED;
        return Resolution::kAbandoned;
      }
      try {
        OpenLocalCopy(FetchToMirror(location));
      } catch (const Common::ExAbort&) {
        // The download was cancelled, or failed: nothing was opened.
        context.unresolved = Com::E_ABORT;
        return Resolution::kAbandoned;
      }
      context.unresolved = Com::S_FALSE;  // carried out: the file opened, and the link names no item
      return Resolution::kAbandoned;
    }
    if (!context.makeNewItem || !IsUsableEntryName(context.name)) {
      return Resolution::kNotHandled;
    }
    HVXClient::Records::DirEntry entry;
    entry.type = HVXClient::Records::DirEntry::kFile;
    entry.entryName = context.name;
    NSEKit::ItemRef created(new ChvxnsextFile(m_location->filespaceId, m_location->GetChildFolderPath(), entry));
    NSEKit::CNSEItemList placed(folder);
    placed.Add(created);
    if (placed.GetCount() != 1) {
      return Resolution::kNotHandled;
    }
    *item = created;
    return Resolution::kResolved;
  } catch (const std::runtime_error& e) {
    ShowException(context.owner, e);
    context.unresolved = Com::E_FAIL;  // the name was not looked at (the user was told why)
    return Resolution::kAbandoned;
  }
}

std::wstring ChvxnsextFolderCommon::OnFileDialogSelection(const std::wstring& name, NSEKit::CNSEFolder& folder,
                                                          int dialogKind) {
  auto* selected = m_selection.GetCount() > 0 ? dynamic_cast<ChvxnsextFile*>(m_selection.GetAt(0)) : nullptr;
  if (dialogKind == kOpenDialog) {
    if (selected == nullptr) {
      return {};
    }
    try {
      return FetchToMirror(selected->GetLocation());
    } catch (const std::runtime_error& e) {
      ShowException(nullptr, e);
    }
    return {};
  }
  if (dialogKind != kSaveDialog) {
    return {};
  }
  try {
    if (selected != nullptr) {
      return FetchToMirror(selected->GetLocation());
    }
    if (m_selection.GetCount() == 0 && IsUsableEntryName(name)) {
      NSEKit::NameContext context{nullptr, name, true};
      NSEKit::ItemRef typed;
      folder.ResolveDisplayName(context, &typed);
      typed = {};
      return FetchToMirror({m_location->filespaceId, m_location->GetChildFolderPath(), name});
    }
  } catch (const ExErrorResponse&) {
    // A new name the service does not know yet: the program creates the file itself.
  } catch (const Common::ExAbort&) {
    // The same, as the download dialog reports it.
  } catch (const std::runtime_error& e) {
    ShowException(nullptr, e);
  }
  return {};
}

}  // namespace Explorer
