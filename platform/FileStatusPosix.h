#pragma once
// Inside the file-system stand-in only: one look at a path (statx without following links) turned into
// Windows attributes, sizes and FILETIMEs. Shared by the file functions and the folder enumeration.

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace Platform::Detail {

// The extended attribute that keeps the hidden (0x2) and system (0x4) attributes.
inline constexpr const char* kAttributesXattr = "user.hvx.attributes";

struct EntryStatus {
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t links = 0;
  std::uint32_t mode = 0;
};

// Looks at `name` relative to the folder descriptor `dirFd` (or AT_FDCWD), whose full path is `fullPath`,
// without following a final symbolic link. Returns 0 or the errno.
int StatNoFollow(int dirFd, const std::string& name, const std::string& fullPath, EntryStatus& status);

// The same for an open descriptor.
int StatDescriptor(int fd, EntryStatus& status);

// The FILETIME of a Unix instant, cut to whole milliseconds; 0 for instants it cannot hold.
FILETIME FileTimeFromUnixMilliseconds(std::int64_t seconds, std::int64_t nanoseconds);

// The hidden and system bits kept on the path (0 when none, or when the file system keeps no extended
// attributes).
DWORD ReadHiddenSystemBits(const std::string& fullPath);

}  // namespace Platform::Detail
