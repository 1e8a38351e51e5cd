#pragma once
// The identity of a file-system entry, the stand-in for NTFS's 64-bit file index.
//
// On Linux an entry is known by its device and inode numbers. Unlike NTFS, which does not hand out a
// file index again soon, ext4 reuses the inode number of a deleted file at once, so a new file can carry
// the number of one deleted a moment before. Where the file system keeps an inode generation (a number it
// changes each time it reuses an inode) in its file handles, it is read as well, so callers can tell the
// new file from the old one.

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace Platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Set only when the file system reports a generation for this entry (see ReadFileIdentity).
  bool hasGeneration = false;
  std::uint32_t generation = 0;
};

// Reads the identity of the entry at `path` (file-name bytes) itself: a symbolic link is not followed,
// the link's own identity is returned. The entry is never opened (name_to_handle_at), so no record lock
// of this process on it is lost and no read access is needed. The generation is given where the file
// handle holds a 32-bit inode number and a generation (ext2/3/4, XFS with 32-bit inodes). Returns 0 on
// success, else the Win32 error (2 missing entry, also one deleted or replaced while it was read; 3 missing
// parent folder, 5 access denied...), and `identity` is then unchanged.
// Any thread.
DWORD ReadFileIdentity(const std::string& path, FileIdentity& identity);

// The identity of the entry `name` of the open folder `dirFd` (or a path relative to it; AT_FDCWD for
// the working folder), whose device (st_dev) and inode numbers the caller has read without following a
// link: only the generation is read (one call, without opening the entry), and left out when the entry
// has been replaced since. For walks that look at each entry once anyway.
// Any thread.
FileIdentity CompleteFileIdentity(int dirFd, const std::string& name, std::uint64_t device, std::uint64_t inode);

}  // namespace Platform
