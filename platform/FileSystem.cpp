#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/statvfs.h>
#include <atomic>

#include <cerrno>
#include <string>

#include "platform/FileStatusPosix.h"
#include "platform/NoLinksBelow.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

using Detail::CheckDeletionSharing;
using Detail::CloseDescriptor;
using Detail::ErrorOf;
using Detail::OpenRetrying;
using Detail::XattrError;

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

std::string ParentFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Syncs and closes the opened folder `fd`.
DWORD SyncOpenedFolder(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  const int err = errno;
  CloseDescriptor(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  return rc == 0 || err == EINVAL ? kErrorSuccess : ErrorOf(err);
}

DWORD SyncFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return ErrorOf(errno, folder);
  return SyncOpenedFolder(fd);
}

// The folder an item's path names (`path`), as opened for the item (Detail::OpenFolderOf) or by its path.
DWORD SyncFolderOf(const Detail::ItemInFolder& item, const std::string& path) {
  if (!item.opened.IsValid()) return SyncFolder(ParentFolderOf(path));
  int fd;
  do {
    fd = ::openat(item.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorOf(errno);
  return SyncOpenedFolder(fd);
}

// The first steps of a change of names (a move, an exchange): the folders of both paths opened as the
// calls open them, the source there (the item itself, never a link's target), and, unless the caller owns
// it (kMoveFileSourceUnshared), sharing its deletion.
DWORD OpenFoldersOfMove(const std::string& source, const std::string& target, DWORD flags,
                        Detail::ItemInFolder& sourceItem, Detail::ItemInFolder& targetItem) {
  if (const int err = Detail::OpenFolderOf(source, sourceItem); err != 0) return ErrorOf(err, source);
  if (const int err = Detail::OpenFolderOf(target, targetItem); err != 0) return ErrorOf(err, target);
  struct stat st {};
  if (::fstatat(sourceItem.folder, sourceItem.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorOf(errno, source);
  }
  if ((flags & kMoveFileSourceUnshared) == 0) return CheckDeletionSharing(source);
  return kErrorSuccess;
}

// The last step of a change of names made with kMoveFileWriteThrough: both folders synced.
DWORD SyncFoldersOfMove(const Detail::ItemInFolder& sourceItem, const Detail::ItemInFolder& targetItem,
                        const std::string& source, const std::string& target, DWORD flags) {
  if ((flags & kMoveFileWriteThrough) == 0) return kErrorSuccess;
  if (const DWORD error = SyncFolderOf(targetItem, target); error != kErrorSuccess) return error;
  if (ParentFolderOf(source) != ParentFolderOf(target)) return SyncFolderOf(sourceItem, source);
  return kErrorSuccess;
}

// A move that never replaces where the file system has no RENAME_NOREPLACE: a hard link fails on an
// existing target, then the old name goes. Folders cannot be linked: checked, then renamed.
int RenameNoReplaceFallback(const Detail::ItemInFolder& from, const Detail::ItemInFolder& to) {
  struct stat st {};
  if (::fstatat(from.folder, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) != 0) return errno;
    if (::unlinkat(from.folder, from.name.c_str(), 0) != 0) {
      const int err = errno;
      ::unlinkat(to.folder, to.name.c_str(), 0);
      return err;
    }
    return 0;
  }
  if (::fstatat(to.folder, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0 ? 0 : errno;
}

// Every call starts with LastErrno cleared, so an error it returns carries its own errno or none.
class LinuxFileSystem final : public FileSystem {
 public:
  DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   std::unique_ptr<FileHandle>& file) override {
    SetLastErrno(0);
    return Detail::OpenFile(FileNameToBytes(path), access, share, disposition, flags, file);
  }

  DWORD OpenNamedStream(const std::wstring& path, const std::wstring& stream, DWORD access, DWORD /*share*/,
                        DWORD disposition, DWORD flags, std::unique_ptr<FileHandle>& file) override {
    SetLastErrno(0);
    return Detail::OpenNamedStream(FileNameToBytes(path), FileNameToBytes(stream), access, disposition, flags, file);
  }

  DWORD CreateDirectory(const std::wstring& path) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    const bool owned = Detail::IsPrivateLocation(bytes);
    Detail::ItemInFolder item;
    if (const int err = Detail::OpenFolderOf(bytes, item); err != 0) return ErrorOf(err, bytes);
    if (::mkdirat(item.folder, item.name.c_str(), owned ? 0700 : 0777) == 0) {
      // The umask may have taken owner bits as well.
      if (owned) ::fchmodat(item.folder, item.name.c_str(), 0700, 0);
      return kErrorSuccess;
    }
    return ErrorOf(errno, bytes);
  }

  DWORD RemoveDirectory(const std::wstring& path) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    Detail::ItemInFolder item;
    if (const int err = Detail::OpenFolderOf(bytes, item); err != 0) return ErrorOf(err, bytes);
    if (::unlinkat(item.folder, item.name.c_str(), AT_REMOVEDIR) == 0) return kErrorSuccess;
    const int err = errno;
    if (err == EEXIST) {
      SetLastErrno(err);
      return kErrorDirNotEmpty;
    }
    return ErrorOf(err, bytes);
  }

  DWORD DeleteFile(const std::wstring& path) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    Detail::ItemInFolder item;
    if (const int err = Detail::OpenFolderOf(bytes, item); err != 0) return ErrorOf(err, bytes);
    struct stat st {};
    if (::fstatat(item.folder, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOf(errno, bytes);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if (const DWORD error = CheckDeletionSharing(bytes); error != kErrorSuccess) return error;
    if (::unlinkat(item.folder, item.name.c_str(), 0) == 0) return kErrorSuccess;
    return ErrorOf(errno, bytes);
  }

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    SetLastErrno(0);
    const std::string source = FileNameToBytes(from);
    const std::string target = FileNameToBytes(to);
    const bool replace = (flags & kMoveFileReplaceExisting) != 0;
    Detail::ItemInFolder sourceItem;
    Detail::ItemInFolder targetItem;
    if (const DWORD error = OpenFoldersOfMove(source, target, flags, sourceItem, targetItem); error != kErrorSuccess) {
      return error;
    }
    const char* sourceName = sourceItem.name.c_str();
    const char* targetName = targetItem.name.c_str();
    struct stat st {};
    if (replace) {
      if (::fstatat(targetItem.folder, targetName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // MoveFileExW replaces files only; a folder in the way is not given up.
        if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
        const DWORD error = CheckDeletionSharing(target);
        if (error == kErrorSharingViolation) return kErrorAccessDenied;
        if (error != kErrorSuccess) return error;
      }
      if (::renameat(sourceItem.folder, sourceName, targetItem.folder, targetName) != 0) {
        const int err = errno;
        if (err == EISDIR || err == ENOTEMPTY) {
          SetLastErrno(err);
          return kErrorAccessDenied;
        }
        return ErrorOf(err, target);
      }
    } else if (::renameat2(sourceItem.folder, sourceName, targetItem.folder, targetName, RENAME_NOREPLACE) != 0) {
      int err = errno;
      if (err == EINVAL || err == ENOSYS) err = RenameNoReplaceFallback(sourceItem, targetItem);
      if (err != 0) return ErrorOf(err, target);
    }
    return SyncFoldersOfMove(sourceItem, targetItem, source, target, flags);
  }

  DWORD ExchangeNames(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    SetLastErrno(0);
    const std::string source = FileNameToBytes(from);
    const std::string target = FileNameToBytes(to);
    Detail::ItemInFolder sourceItem;
    Detail::ItemInFolder targetItem;
    if (const DWORD error = OpenFoldersOfMove(source, target, flags, sourceItem, targetItem); error != kErrorSuccess) {
      return error;
    }
    const char* sourceName = sourceItem.name.c_str();
    const char* targetName = targetItem.name.c_str();
    struct stat st {};
    if (::fstatat(targetItem.folder, targetName, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOf(errno, target);
    // Both names change: an open of the target that does not share deletion refuses as it refuses a replace.
    const DWORD error = CheckDeletionSharing(target);
    if (error == kErrorSharingViolation) return kErrorAccessDenied;
    if (error != kErrorSuccess) return error;
    if (::renameat2(sourceItem.folder, sourceName, targetItem.folder, targetName, RENAME_EXCHANGE) != 0) {
      const int err = errno;
      if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        SetLastErrno(err);
        return kErrorNotSupported;
      }
      return ErrorOf(err, target);
    }
    return SyncFoldersOfMove(sourceItem, targetItem, source, target, flags);
  }

  DWORD GetFileAttributes(const std::wstring& path, DWORD& attributes) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    if (bytes.empty()) return kErrorPathNotFound;
    Detail::EntryStatus status;
    if (const int err = Detail::StatNoFollow(AT_FDCWD, bytes, bytes, status); err != 0) return ErrorOf(err, bytes);
    attributes = status.attributes;
    return kErrorSuccess;
  }

  DWORD GetItemStamp(const std::wstring& path, ItemStamp& stamp) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    if (bytes.empty()) return kErrorPathNotFound;
    Detail::EntryStatus status;
    if (const int err = Detail::StatNoFollowWithoutXattr(AT_FDCWD, bytes, bytes, status); err != 0) {
      return ErrorOf(err, bytes);
    }
    stamp = Detail::StampOf(status);
    return kErrorSuccess;
  }

  DWORD SetFileAttributes(const std::wstring& path, DWORD attributes) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    // The item is opened itself, never a link's target, and below a ScopedNoLinksBelow's root through no
    // link; the changes then act on what was opened, by its descriptor's name in /proc (an O_PATH
    // descriptor takes no fchmod or fsetxattr), so a link swapped in after the look is not followed either.
    const UniqueFd item(Detail::OpenItem(bytes, O_PATH | O_NOFOLLOW));
    if (!item.IsValid()) return ErrorOf(errno, bytes);
    struct stat st {};
    if (::fstat(item.Get(), &st) != 0) return ErrorOf(errno, bytes);
    if (S_ISLNK(st.st_mode)) return kErrorSuccess;
    const std::string opened = "/proc/self/fd/" + std::to_string(item.Get());

    const bool readOnly = (attributes & kFileAttributeReadOnly) != 0;
    mode_t mode = st.st_mode & 07777;
    if (readOnly) {
      mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if (IsReadOnlyMode(st.st_mode)) {
      mode |= S_IWUSR;
    }
    if (mode != (st.st_mode & 07777) && ::chmod(opened.c_str(), mode) != 0) return ErrorOf(errno, bytes);

    const DWORD hiddenSystem = attributes & (kFileAttributeHidden | kFileAttributeSystem);
    // Linux keeps user extended attributes on files and folders only: a fifo, socket or device has no
    // hidden or system bit to clear, and none can be set on it.
    const bool keepsXattrs = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    int rc;
    if (hiddenSystem != 0) {
      if (!keepsXattrs) return kErrorNotSupported;
      const std::string value = std::to_string(hiddenSystem);
      do {
        rc = ::setxattr(opened.c_str(), Detail::kAttributesXattr, value.data(), value.size(), 0);
      } while (rc < 0 && errno == EINTR);
      if (rc != 0) return XattrError(errno);
    } else if (keepsXattrs) {
      do {
        rc = ::removexattr(opened.c_str(), Detail::kAttributesXattr);
      } while (rc < 0 && errno == EINTR);
      if (rc != 0 && errno != ENODATA && errno != ENOTSUP) return XattrError(errno);
    }
    return kErrorSuccess;
  }

  DWORD GetLongPathName(const std::wstring& path, std::wstring& longPath) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    if (bytes.empty()) return kErrorPathNotFound;
    struct stat st {};
    if (::lstat(bytes.c_str(), &st) != 0) return ErrorOf(errno, bytes);
    longPath = path;
    return kErrorSuccess;
  }

  bool HasReadWriteAccess(const std::wstring& path) override {
    const std::string bytes = FileNameToBytes(path);
    return ::faccessat(AT_FDCWD, bytes.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  }

  bool IsFixedVolume(const std::wstring& path) override { return Detail::IsFixedVolume(FileNameToBytes(path)); }

  DWORD GetDiskFreeSpace(const std::wstring& path, std::uint64_t& freeBytes) override {
    const std::string bytes = FileNameToBytes(path);
    struct statvfs volume {};
    if (::statvfs(bytes.c_str(), &volume) != 0) return ErrorOf(errno, bytes);
    freeBytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    return kErrorSuccess;
  }

  DWORD FindFirstFile(const std::wstring& folder, const std::wstring& mask,
                      std::unique_ptr<FindHandle>& find) override {
    SetLastErrno(0);
    return Detail::FindFirstFile(FileNameToBytes(folder), mask, find);
  }

  bool RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors, const TreeStepCheck& check,
                  TreeStepFailure& failure) override {
    SetLastErrno(0);
    const std::string bytes = FileNameToBytes(path);
    Detail::ItemInFolder item;
    if (const int err = Detail::OpenFolderOf(bytes, item); err != 0) {
      failure = TreeStepFailure{TreeStep::ListFolder, path, ErrorOf(err, bytes), err};
      return false;
    }
    return Detail::RemoveTree(bytes, item.folder, item.name, resetAttributes, ignoreErrors, check, failure);
  }
};

// Constant-initialised, so the file system works in static constructors and after static destructors.
constinit LinuxFileSystem g_systemFileSystem;
constinit std::atomic<FileSystem*> g_currentFileSystem{&g_systemFileSystem};

}  // namespace

FileSystem& SystemFileSystem() { return g_systemFileSystem; }

// A handle without a positioned write of its own: there and back again around a write at the position.
DWORD FileHandle::WriteAt(const void* buffer, std::size_t n, std::uint64_t offset, std::size_t& written) {
  written = 0;
  std::uint64_t position = 0;
  std::uint64_t reached = 0;
  if (const DWORD error = SetPointer(0, kFileCurrent, position); error != kErrorSuccess) return error;
  if (const DWORD error = SetPointer(static_cast<std::int64_t>(offset), kFileBegin, reached); error != kErrorSuccess) {
    return error;
  }
  const DWORD error = Write(buffer, n, written);
  const DWORD back = SetPointer(static_cast<std::int64_t>(position), kFileBegin, reached);
  return error != kErrorSuccess ? error : back;
}

FileSystem& CurrentFileSystem() { return *g_currentFileSystem.load(); }

ScopedFileSystemForTest::ScopedFileSystemForTest(FileSystem& fileSystem)
    : m_previous(g_currentFileSystem.exchange(&fileSystem)) {}

ScopedFileSystemForTest::~ScopedFileSystemForTest() { g_currentFileSystem.store(m_previous); }

void CloseHandle(int descriptor) { CloseDescriptor(descriptor); }

}  // namespace Platform
