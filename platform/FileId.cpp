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

// The generation of the entry that lstat described, or false when it cannot be had. It comes from the
// entry's file handle, so the entry is never opened: opening and closing a descriptor would drop the
// record locks this process holds on the file (SQLite's, when the entry is one of our databases), and would
// need read access.
bool ReadGeneration(const std::string& path, const struct stat& entry, std::uint32_t& generation) {
  alignas(struct file_handle) unsigned char buffer[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<struct file_handle*>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mountId, 0) != 0) return false;
  // Other file systems lay their handles out in their own ways; only this one is read, and only when it
  // names the same inode (the entry may have been replaced since lstat).
  if (handle->handle_type != kHandleInode32Generation || handle->handle_bytes != 8) return false;
  std::uint32_t words[2];
  std::memcpy(words, handle->f_handle, sizeof words);
  if (words[0] != static_cast<std::uint32_t>(entry.st_ino) || static_cast<std::uint64_t>(entry.st_ino) > 0xFFFFFFFFu) {
    return false;
  }
  generation = words[1];
  return true;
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
  result.hasGeneration = ReadGeneration(path, entry, result.generation);
  identity = result;
  return kErrorSuccess;
}

}  // namespace Platform
