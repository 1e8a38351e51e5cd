/*
 * Carries out what a node asks for its entry by sending requests through the client, and brings
 * the node's own data in line once a request has succeeded. RenameEntryNode builds on RenameEntry,
 * which checks the name, sends the request and updates the record; the node's location and the
 * view follow only after that. ResolveChildByName works on a fresh listing of the folder instead
 * of a lookup by path.
 */
#include "shell/explorer/EntryOperations.h"

#include <stdexcept>

#include "ipc/AppStrings.h"
#include "platform/CaseFold.h"
#include "shell/com/ManagerStart.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/PathComponent.h"

namespace Explorer {

namespace {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

}  // namespace

bool ValidateEntry(CHVXClientManager& client, const DirEntryRecord& record, bool isFile) {
  try {
    if (!Com::IsManagerLoggedIn(client)) {
      return false;
    }
    const EntryLocation& location = *record.location;
    // The kind is part of the question: the caller says whether it expects a file or a folder at
    // the path.
    return client.CheckPathExistence(location.filespaceId, location.GetFullPath(), isFile)->m_value;
  } catch (...) {
    return false;
  }
}

bool RenameEntry(CHVXClientManager& client, DirEntryRecord& record, const std::wstring& newName, const void* owner) {
  if (!Com::IsManagerLoggedIn(client) || newName.empty()) {
    return false;
  }
  const EntryLocation& location = *record.location;
  const std::wstring newPath = location.folderPath + newName;
  const std::wstring oldPath = location.GetFullPath();
  if (HasInvalidNameSymbols(newName)) {
    ShowErrorText(owner, LoadAppString(kStrInvalidNameSymbols));
    return false;
  }
  try {
    client.Rename(location.filespaceId, oldPath, newPath);
    // Reached only when the request did not throw, so a failed rename leaves the record as it was.
    record.entry.entryName = newName;
    return true;
  } catch (const std::runtime_error& e) {
    ShowException(owner, e);
    return false;
  }
}

bool RenameEntryNode(CHVXClientManager& client, NSEKit::CNSEItem& node, EntryLocation& location, DirEntryRecord& record,
                     const std::wstring& newName, const void* owner) {
  if (!RenameEntry(client, record, newName, owner)) {
    return false;
  }
  // Changed only after RenameEntry, which builds the old path from the record's location; a
  // failure leaves the node's paths unchanged.
  location.name = newName;
  if (const NSEKit::FolderRef folder = node.GetParentFolder()) {
    folder->RefreshView(false);
  }
  return true;
}

bool StartEntryDescriptor(const std::wstring& name, Com::FileDescriptor* descriptor) {
  std::size_t units = 0;
  for (const wchar_t c : name) {
    // A character above 0xFFFF takes a surrogate pair in UTF-16. With 258 plain characters and one
    // of these, the count is 258 + 2 = 260 and the name is refused; 259 plain characters pass.
    units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
  }
  *descriptor = Com::FileDescriptor();
  if (units >= Com::kFileDescriptorNameUnits || !IsUsableEntryName(name)) {
    return false;
  }
  descriptor->name = name;
  return true;
}

void DeleteEntry(CHVXClientManager& client, const DirEntryRecord& record) {
  client.DeleteEntries(record.location->filespaceId, {record.location->GetFullPath()});
}

NSEKit::ItemRef ResolveChildByName(NSEKit::CNSEFolder& folder, NSEKit::NameContext& context) {
  NSEKit::CNSEItemList children(folder);
  try {
    if (!folder.EnumChildren(Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS | Com::SHCONTF_INCLUDEHIDDEN, children,
                             context.owner)) {
      context.unresolved = Com::E_FAIL;  // not listed (the user was told why): not known to be missing
      return {};
    }
  } catch (...) {
    // A listing that throws counts as one that failed, so the caller does not take the name for
    // missing.
    context.unresolved = Com::E_FAIL;
    return {};
  }
  NSEKit::ItemRef match;
  for (const NSEKit::ItemRef& child : children.Items()) {
    // The listing may hold nodes of another kind, for which this is null; they have no names to
    // compare.
    ChvxnsextPathComponent* node = AsPathComponent(child.Get());
    if (node != nullptr && (EqualNoCase(context.name, node->GetName(kShellPathName)) ||
                            EqualNoCase(context.name, node->GetName(kWebLinkName)))) {
      match = child;
    }
  }
  return match;
}

}  // namespace Explorer
