#include "platform/FileId.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace Platform {
namespace {

int OpenForIoctl(const std::string& path, bool directory) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
  for (;;) {
    // O_NOATIME keeps the access time as it was; only the owner (or root) may ask for it.
    int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The generation of the entry that lstat described, or false when it cannot be had.
bool ReadGeneration(const std::string& path, const struct stat& entry, std::uint32_t& generation) {
  if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) return false;
  const int fd = OpenForIoctl(path, S_ISDIR(entry.st_mode));
  if (fd < 0) return false;
  bool ok = false;
  struct stat opened {};
  long version = 0;
  // The entry may have been replaced between lstat and open: take the generation only from the same inode.
  if (::fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino &&
      ::ioctl(fd, FS_IOC_GETVERSION, &version) == 0) {
    generation = static_cast<std::uint32_t>(version);
    ok = true;
  }
  ::close(fd);
  return ok;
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
