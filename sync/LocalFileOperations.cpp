#include "sync/LocalFileOperations.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/Exception.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "sync/ConflictName.h"
#include "sync/FileInfo.h"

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

constexpr DWORD kErrorNotSameDevice = 17;

// Puts an item moved aside back under its name; when something else took the name meanwhile, both stay,
// ours beside it under a conflict name.
void PutBack(const std::wstring& aside, const std::wstring& path) {
  try {
    Common::FileUtils::MoveFile(aside, path, false, false);
    return;
  } catch (const Common::ExFileUtils& failure) {
    if (failure.GetError() != kErrorAlreadyExists) throw;
  }
  if (MoveToConflictNameOf(aside, path).empty()) {
    throw Common::ExFileUtils(Common::ExFileUtils::Move, path, aside, kErrorAlreadyExists);
  }
}

// PutBack while another failure is on its way out: that one is told.
void PutBackAfterFailure(const std::wstring& aside, const std::wstring& path) {
  try {
    PutBack(aside, path);
  } catch (const Common::Exception&) {
    // The first failure is the one told.
  }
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
  if (m_isFolder) {
    DeleteFolder();
  } else {
    DeleteFile();
  }
}

void LocalDelete::DeleteFile() {
  if (!m_checked) {
    Common::FileUtils::ClearReadOnly(m_path);
    if (Common::FileUtils::Exists(m_path, false)) Common::FileUtils::DeleteFile(m_path);
    return;
  }
  // The one look before the act: anything but the item the deletion was decided on is the user's.
  const std::optional<LocalItemLook> now = LocalItemLook::Take(m_path);
  if (!now) return;
  if (!m_seen || !now->IsSameUnchanged(*m_seen)) {
    m_kept = true;
    return;
  }
  // Our own acts from here on (the read-only mode cleared, the move aside) move the change time.
  Common::FileUtils::ClearReadOnly(m_path);
  const std::optional<std::wstring> aside = MoveAside();
  if (!aside) return;
  const std::optional<LocalItemLook> moved = LocalItemLook::Take(*aside);
  if (!moved || !moved->IsSameAfterOwnMove(*now)) {
    PutBack(*aside, m_path);
    m_kept = true;
    return;
  }
  try {
    Common::FileUtils::DeleteFile(*aside);
  } catch (const Common::Exception&) {
    PutBackAfterFailure(*aside, m_path);
    throw;
  }
}

void LocalDelete::DeleteFolder() {
  Common::FileUtils::ClearReadOnly(m_path);
  if (!Common::FileUtils::Exists(m_path, true)) return;
  // An empty folder goes at once: the system removes only a folder that holds nothing.
  if (Common::FileUtils::RemoveDirectory(m_path) || !IsRemovableFolder(m_path)) return;
  const std::optional<std::wstring> aside = MoveAside();
  if (!aside) return;
  bool removable = false;
  try {
    removable = IsStillTheFolder(*aside);
  } catch (const Common::Exception&) {
    PutBackAfterFailure(*aside, m_path);
    throw;
  }
  // What could not be removed stays where the user looks for it.
  if (!removable || !Common::FileUtils::TryRemoveTree(*aside, true)) PutBack(*aside, m_path);
}

std::optional<std::wstring> LocalDelete::MoveAside() const {
  // Out of the watched folders the move is seen as the item's deletion, and a move back as its creation:
  // what a deletion and an editor's save by rename show anyway.
  try {
    Common::FileUtils::MoveFile(m_path, m_aside, false, false);
    return m_aside;
  } catch (const Common::ExFileUtils& failure) {
    // Gone already is no failure; the work folder gone (also a 3) is one.
    if (!EntryExists(m_path)) return std::nullopt;
    if (failure.GetError() != kErrorNotSameDevice) throw;
  }
  std::wstring folder, name;
  SplitPath(m_path, folder, name);
  const std::wstring beside = JoinPath(
      folder, L".~hvxe-delete-" + Common::FromUtf8(boost::uuids::to_string(boost::uuids::random_generator()())),
      kSeparator);
  try {
    Common::FileUtils::MoveFile(m_path, beside, false, false);
  } catch (const Common::ExFileUtils&) {
    if (!EntryExists(m_path)) return std::nullopt;
    throw;
  }
  return beside;
}

bool LocalDelete::IsStillTheFolder(const std::wstring& aside) const {
  // A folder alone: a file, a link or a special file put in its place is another item.
  DWORD attributes = 0;
  if (Platform::CurrentFileSystem().GetFileAttributes(aside, attributes) != 0 ||
      (attributes & (Platform::kFileAttributeReparsePoint | Platform::kFileAttributeDevice)) != 0 ||
      (attributes & Platform::kFileAttributeDirectory) == 0) {
    return false;
  }
  return IsRemovableFolder(aside);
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

void LocalRename::TakeChangeTimeAt(const std::wstring& target, const std::optional<LocalItemLook>& before) {
  // The move set the file's change time. Seen at its new name unchanged but for that, it is recorded with
  // the change time it shows there; changed by then, it keeps the one read before the move, and its
  // contents are looked at.
  if (!m_moved || !before || !before->IsPlainFile()) return;
  const std::optional<Platform::ItemStamp> after = LocalItemLook::StampAt(target);
  if (after && LocalItemLook::SameAfterOwnMove(*after, before->Stamp())) m_moved->changeTime = after->changeTime;
}

void LocalRename::Run() {
  // Whatever else took the old name since the item was seen there stays: moved, a folder the user made in
  // a file's place would go to the file's new name, and neither side would hold what the other does.
  DWORD attributes = 0;
  if (Platform::CurrentFileSystem().GetFileAttributes(m_from, attributes) == 0 &&
      ((attributes & Platform::kFileAttributeDirectory) != 0) != (m_kind == Kind::kFolder)) {
    throw Common::ExFileUtils(Common::ExFileUtils::Move, m_to, m_from, kErrorFileNotFound);
  }
  // Read before the move: once at its new name, the user may change it at once.
  const std::optional<LocalItemLook> before = LocalItemLook::Take(m_from);
  if (before) m_moved = before->Record();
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
    TakeChangeTimeAt(target, before);
    return;
  }
  // A new spelling of the same name goes through a temporary name beside it: a folder that compares names
  // without case (vfat, a case-folding ext4 folder) finds the item itself at the new name and refuses a
  // move that must not replace.
  const std::wstring temporary = target + L".hvxe-rename";
  Common::FileUtils::MoveFile(m_from, temporary, false, false);
  try {
    Common::FileUtils::MoveFile(temporary, target, false, false);
    TakeChangeTimeAt(target, before);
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
