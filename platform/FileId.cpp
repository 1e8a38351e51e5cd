#include "platform/FileId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SystemError.h"

namespace Platform {
namespace {

// The handle type of the common "32-bit inode number and generation" file handle (ext2/3/4, XFS with
// 32-bit inodes and others).
constexpr int kHandleInode32Generation = 1;

// What the file handle of an entry tells of its generation.
enum class Generation { kRead, kNotKept, kGone };

// The generation of the entry `name` (relative to `dirFd`) whose inode number is `inode`: kNotKept when the
// file system keeps none that can be read, kGone when the entry went or was replaced since its inode number
// was read. It comes from the entry's file handle, so the entry is never opened: opening and closing a
// descriptor would drop the record locks this process holds on the file (SQLite's, when the entry is one of
// our databases), and would need read access.
Generation ReadGeneration(int dirFd, const char* name, std::uint64_t inode, std::uint32_t& generation) {
  if (inode > 0xFFFFFFFFu) return Generation::kNotKept;  // no such handle holds it
  alignas(struct file_handle) unsigned char buffer[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<struct file_handle*>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(dirFd, name, handle, &mountId, 0) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Generation::kGone : Generation::kNotKept;
  }
  // Other file systems lay their handles out in their own ways; only this one is read.
  if (handle->handle_type != kHandleInode32Generation || handle->handle_bytes != 8) return Generation::kNotKept;
  std::uint32_t words[2];
  std::memcpy(words, handle->f_handle, sizeof words);
  if (words[0] != static_cast<std::uint32_t>(inode)) return Generation::kGone;
  generation = words[1];
  return Generation::kRead;
}

}  // namespace

DWORD ReadFileIdentity(const std::string& path, FileIdentity& identity) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    return Win32ErrorFromErrno(errno, path);
  }
  FileIdentity result;
  result.device = static_cast<std::uint64_t>(entry.st_dev);
  result.inode = static_cast<std::uint64_t>(entry.st_ino);
  const Generation generation = ReadGeneration(AT_FDCWD, path.c_str(), result.inode, result.generation);
  // An entry deleted or replaced between the two looks has no identity to give: half of one (the inode
  // number without its generation) would name another item than the one that stood there.
  if (generation == Generation::kGone) return Win32ErrorFromErrno(ENOENT, path);
  result.hasGeneration = generation == Generation::kRead;
  identity = result;
  return kErrorSuccess;
}

FileIdentity CompleteFileIdentity(int dirFd, const std::string& name, std::uint64_t device, std::uint64_t inode) {
  FileIdentity result;
  result.device = device;
  result.inode = inode;
  result.hasGeneration = ReadGeneration(dirFd, name.c_str(), inode, result.generation) == Generation::kRead;
  return result;
}

}  // namespace Platform
