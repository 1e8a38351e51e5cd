#include "sync/LocalFileOperations.h"

#include "common/Exception.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace HVXSync {
namespace {

using Common::FileUtils::JoinPath;
constexpr wchar_t kSeparator = Common::kLocalSeparator;
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAlreadyExists = 183;

bool EntryExists(const std::wstring& path) {
  DWORD attributes = 0;
  return Platform::CurrentFileSystem().GetFileAttributes(path, attributes) == 0;
}

// Splits at the last "/": the folder ("/" for an item of the root) and the name.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  folder = Common::FileUtils::GetParentPath(path);
  if (folder.empty() && !path.empty() && path[0] == kSeparator) folder = kSeparator;
  name = Common::FileUtils::GetFileName(path);
}

}  // namespace

std::wstring FindNameInFolder(const std::wstring& folder, const std::wstring& name) {
  if (EntryExists(JoinPath(folder, name, kSeparator))) return name;
  std::wstring found;
  try {
    // The mask matches without case; "*" and "?" in the name match more, which the comparison removes.
    for (Common::FileList list(folder, name); !list.IsEnd(); list.Next()) {
      if (Common::PathEqual()(list.GetName(), name) && (found.empty() || list.GetName() < found)) {
        found = list.GetName();
      }
    }
  } catch (const Common::ExFileList&) {
    return std::wstring();
  }
  return found;
}

std::wstring ResolveCaseVariants(const std::wstring& path) {
  if (path.empty() || EntryExists(path)) return path;
  std::wstring folder, name;
  SplitPath(path, folder, name);
  if (folder.empty() || folder == path) return path;
  folder = ResolveCaseVariants(folder);
  const std::wstring found = FindNameInFolder(folder, name);
  return JoinPath(folder, found.empty() ? name : found, kSeparator);
}

// --- delete

bool LocalDelete::IsRemovableFolder(const std::wstring& folder) {
  for (Common::FileList list(folder); !list.IsEnd(); list.Next()) {
    const DWORD attributes = list.GetAttributes();
    if ((attributes & (Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice)) != 0) return false;
    if ((attributes & Platform::kFileAttributeDirectory) != 0) {
      if (!IsRemovableFolder(JoinPath(folder, list.GetName(), kSeparator))) return false;
    } else if ((attributes & Platform::kFileAttributeHidden) == 0 ||
               !Common::PathEqual()(list.GetName(), L"thumbs.db")) {
      return false;
    }
  }
  return true;
}

void LocalDelete::Run() {
  Common::FileUtils::ClearReadOnly(m_path);
  if (m_isFolder) {
    if (!Common::FileUtils::Exists(m_path, true)) return;
    if (!Common::FileUtils::RemoveDirectory(m_path) && IsRemovableFolder(m_path)) {
      Common::FileUtils::TryRemoveTree(m_path, true);
    }
  } else if (Common::FileUtils::Exists(m_path, false)) {
    Common::FileUtils::DeleteFile(m_path);
  }
}

// --- create folder

bool LocalCreateDirectory::TakeStanding(const std::wstring& target) {
  DWORD attributes = 0;
  if (Platform::CurrentFileSystem().GetFileAttributes(target, attributes) != Platform::kErrorSuccess) return false;
  if ((attributes & Platform::kFileAttributeDirectory) == 0 ||
      (attributes & Platform::kFileAttributeReparsePoint) != 0) {
    throw Common::ExFileUtils(Common::ExFileUtils::CreateDirectory, m_path, std::wstring(), kErrorAlreadyExists);
  }
  m_made = LocalFileInfo::FromPath(target);
  return true;
}

void LocalCreateDirectory::Run() {
  const std::wstring target = ResolveCaseVariants(m_path);
  if (TakeStanding(target)) return;
  Common::FileUtils::CreateDirectoryBelow(m_root, Common::FileUtils::GetParentPath(target));
  // Made under a name no one else knows and read there: once at its path, the user may change it at once
  // (delete it, put a file in its place), and what stands there by the time it is recorded is no longer
  // what was made.
  Common::FileUtils::CreateDirectoryOrThrow(m_temporary);
  DWORD moved = Platform::kErrorSuccess;
  try {
    m_made = LocalFileInfo::FromPath(m_temporary);
    moved = Platform::CurrentFileSystem().MoveFileEx(m_temporary, target, 0);
  } catch (const Common::Exception&) {
    Platform::CurrentFileSystem().RemoveDirectory(m_temporary);
    throw;
  }
  if (moved == Platform::kErrorSuccess) return;
  const int cause = Platform::LastErrno();
  Platform::CurrentFileSystem().RemoveDirectory(m_temporary);
  m_made.reset();
  // Something took the path meanwhile: a folder serves as well.
  if (moved == kErrorAlreadyExists && TakeStanding(target)) return;
  throw Common::ExFileUtils(Common::ExFileUtils::CreateDirectory, m_path, std::wstring(), moved, cause);
}

// --- rename

void LocalRename::Run() {
  // Whatever else took the old name since the item was seen there stays: moved, a folder the user made in
  // a file's place would go to the file's new name, and neither side would hold what the other does.
  DWORD attributes = 0;
  if (Platform::CurrentFileSystem().GetFileAttributes(m_from, attributes) == 0 &&
      ((attributes & Platform::kFileAttributeDirectory) != 0) != (m_kind == Kind::kFolder)) {
    throw Common::ExFileUtils(Common::ExFileUtils::Move, m_to, m_from, kErrorFileNotFound);
  }
  // Read before the move: once at its new name, the user may change it at once.
  m_moved = LocalFileInfo::TryFromPath(m_from);
  std::wstring folder, name;
  SplitPath(m_to, folder, name);
  if (!folder.empty()) folder = ResolveCaseVariants(folder);
  const std::wstring target = folder.empty() ? name : JoinPath(folder, name, kSeparator);
  const std::wstring existing = folder.empty() ? std::wstring() : FindNameInFolder(folder, name);
  // A sibling of another case is the same name to the service; only the item itself may change its case.
  if (!existing.empty() && existing != name && JoinPath(folder, existing, kSeparator) != m_from) {
    throw Common::ExFileUtils(Common::ExFileUtils::Move, m_to, m_from, kErrorAlreadyExists);
  }
  if (target == m_from || !Common::PathEqual()(target, m_from)) {
    Common::FileUtils::MoveFile(m_from, target, false, false);
    return;
  }
  // A new spelling of the same name goes through a temporary name beside it: a folder that compares names
  // without case (vfat, a case-folding ext4 folder) finds the item itself at the new name and refuses a
  // move that must not replace.
  const std::wstring temporary = target + L".hvxe-rename";
  Common::FileUtils::MoveFile(m_from, temporary, false, false);
  try {
    Common::FileUtils::MoveFile(temporary, target, false, false);
  } catch (const Common::Exception&) {
    // Back under its old name, so it is not left under the temporary one.
    try {
      Common::FileUtils::MoveFile(temporary, m_from, false, false);
    } catch (const Common::Exception&) {
      // The first failure is the one told.
    }
    throw;
  }
}

}  // namespace HVXSync
