#pragma once
// Inside the file-system stand-in only: what its source files share. One look at a path (statx without
// following links) turned into Windows attributes, sizes and FILETIMEs; the one errno-to-error step of the
// stand-in; and the parts of the Linux file system that live in files of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileTime.h"
#include "platform/Types.h"

// The types of the stand-in (FileSystem.h) that the parts below hand back, declared here so that this file
// stands below it.
namespace Platform {
class FileHandle;
class FindHandle;
struct ItemStamp;
enum class TreeStep;
struct TreeStepFailure;
}  // namespace Platform

namespace Platform::Detail {

// The extended attribute that keeps the hidden (0x2) and system (0x4) attributes.
inline constexpr const char* kAttributesXattr = "user.hvx.attributes";

struct EntryStatus {
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // major number in the high half, minor in the low
  std::uint64_t inode = 0;
  std::uint32_t links = 0;
  std::uint32_t mode = 0;
  // The times to the nanosecond (the FILETIMEs above hold milliseconds).
  std::int64_t writeTimeNs = 0;
  std::int64_t changeTimeNs = 0;
};

// The stamp (FileSystem.h) of a status taken without following a link.
ItemStamp StampOf(const EntryStatus& status);

// Looks at `name` relative to the folder descriptor `dirFd` (or AT_FDCWD), whose full path is `fullPath`,
// without following a final symbolic link. Returns 0 or the errno.
int StatNoFollow(int dirFd, const std::string& name, const std::string& fullPath, EntryStatus& status);
// StatNoFollow in two steps, for callers that need the hidden and system bits only at times: the look at
// the entry (one statx; a leading dot already counts as hidden), and the read of the extended attribute
// that keeps those bits.
int StatNoFollowWithoutXattr(int dirFd, const std::string& name, const std::string& fullPath, EntryStatus& status);
void AddHiddenSystemBits(const std::string& fullPath, EntryStatus& status);

// The same for an open descriptor; `dotName` tells that the file was opened by a name starting with ".".
int StatDescriptor(int fd, bool dotName, EntryStatus& status);
// The stamp of an open descriptor (one statx, no attribute read). Returns 0 or the errno.
int StampDescriptor(int fd, ItemStamp& stamp);

// Whether the last component of the path starts with "." and is neither "." nor "..": hidden on Linux.
bool IsDotName(const std::string& path);

// The FILETIME of a Unix instant, cut to whole milliseconds; 0 for instants it cannot hold.
FILETIME FileTimeFromUnixMilliseconds(std::int64_t seconds, std::int64_t nanoseconds);

// The hidden and system bits kept on the path (0 when none, or when the file system keeps no extended
// attributes).
DWORD ReadHiddenSystemBits(const std::string& fullPath);

// The Win32 error of a failed system call, keeping `err` as LastErrno. ENOENT is told apart by
// `failedPath` (see Win32ErrorFromErrno); EISDIR, which only opening a folder gives, is 5.
DWORD ErrorOf(int err, const std::string& failedPath = {});
// The same for a failed extended-attribute call: not supported 50, a value too large 112.
DWORD XattrError(int err);

// Whether `path` lies inside one of the private data folders (SetPrivateDataFolders).
bool IsPrivateLocation(const std::string& path);

// open(2) with O_CLOEXEC added, EINTR retried.
int OpenRetrying(const char* path, int flags, unsigned mode = 0);
// close(2) of a descriptor (-1 is ignored); never retried, the descriptor is gone even on EINTR.
void CloseDescriptor(int fd);

// The parts of the Linux file system: FileSystem::CreateFile, OpenNamedStream, FindFirstFile, IsFixedVolume
// and RemoveTree on the path's bytes.
DWORD OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
               std::unique_ptr<FileHandle>& file);
DWORD OpenNamedStream(const std::string& path, const std::string& stream, DWORD access, DWORD disposition, DWORD flags,
                      std::unique_ptr<FileHandle>& file);
DWORD FindFirstFile(const std::string& folder, const std::wstring& mask, std::unique_ptr<FindHandle>& find);
bool IsFixedVolume(const std::string& path);
// `check` is a TreeStepCheck. The tree is the folder `topName` of the opened folder `topFolder` (AT_FDCWD
// and `path` itself when it is opened by its path); `path` names it in failures and checks.
bool RemoveTree(const std::string& path, int topFolder, const std::string& topName, bool resetAttributes,
                bool ignoreErrors, const std::function<DWORD(TreeStep step, const std::wstring& path)>& check,
                TreeStepFailure& failure);

// Whether one of our opens of the regular file at `path` keeps others from deleting or renaming it: 0 when
// none does (or the file is no regular file, or cannot be looked at), 32 when one does, another error when
// the look could not be started. Never drops a record lock of this process.
DWORD CheckDeletionSharing(const std::string& path);
// The same for the entry `name` of the open folder `dirFd`.
DWORD CheckDeletionSharingAt(int dirFd, const std::string& name);

}  // namespace Platform::Detail
