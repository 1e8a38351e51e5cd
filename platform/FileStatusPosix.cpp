/*
 * Turns one statx result into an EntryStatus and translates failed calls into Win32 errors. Looks
 * by name and by descriptor share the same path: StatxRetrying asks the kernel, FillFromStatx
 * copies the raw numbers, and AttributesOfMode derives the Windows bits. Hidden and system bits
 * come from an extended attribute, and a leading dot also counts as hidden. The normal attribute
 * stands for "no other bit", so it is set last or taken out again when a bit is added. The look
 * functions return an errno, which callers pass to ErrorOf.
 */
#include "platform/FileStatusPosix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/FileAttributes.h"
#include "platform/ItemStamp.h"
#include "platform/SystemError.h"

namespace Platform {

namespace {

FILETIME FromStatxTime(const struct statx_timestamp& t) {
  return Detail::FileTimeFromUnixMilliseconds(t.tv_sec, t.tv_nsec);
}

std::int64_t NanosecondsOf(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

// A result of 0 means a plain writable file; the callers turn it into the normal attribute after
// adding their own bits.
DWORD AttributesOfMode(std::uint32_t mode, bool linkToFolder) {
  DWORD attributes = 0;
  if (S_ISLNK(mode)) {
    attributes |= kFileAttributeReparsePoint;
    if (linkToFolder) attributes |= kFileAttributeDirectory;
    return attributes;
  }
  if (S_ISDIR(mode)) {
    attributes |= kFileAttributeDirectory;
  } else if (!S_ISREG(mode)) {
    attributes |= kFileAttributeDevice;
  }
  // Read-only means that nobody may write: mode 0444 gets the bit, 0464 does not, because the
  // group can still write.
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kFileAttributeReadOnly;
  return attributes;
}

void FillFromStatx(const struct statx& sx, Detail::EntryStatus& status) {
  status.mode = sx.stx_mode;
  status.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
  status.lastAccessTime = FromStatxTime(sx.stx_atime);
  status.lastWriteTime = FromStatxTime(sx.stx_mtime);
  // A file system without birth times leaves the mask bit clear, and stx_btime then holds nothing
  // usable.
  status.creationTime = (sx.stx_mask & STATX_BTIME) != 0 ? FromStatxTime(sx.stx_btime) : FILETIME{0, 0};
  status.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  status.inode = sx.stx_ino;
  status.links = sx.stx_nlink;
  status.writeTimeNs = NanosecondsOf(sx.stx_mtime);
  status.changeTimeNs = NanosecondsOf(sx.stx_ctime);
}

int StatxRetrying(int dirFd, const char* name, int flags, struct statx& sx) {
  for (;;) {
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

namespace Detail {

ItemStamp StampOf(const EntryStatus& status) {
  ItemStamp stamp;
  stamp.device = status.device;
  stamp.inode = status.inode;
  // A fifo, socket or device matches no branch and keeps the stamp's default kind.
  if (S_ISREG(status.mode)) {
    stamp.kind = ItemStamp::Kind::kFile;
  } else if (S_ISDIR(status.mode)) {
    stamp.kind = ItemStamp::Kind::kFolder;
  } else if (S_ISLNK(status.mode)) {
    stamp.kind = ItemStamp::Kind::kLink;
  }
  stamp.size = status.size;
  stamp.modifyTime = status.writeTimeNs;
  stamp.changeTime = status.changeTimeNs;
  return stamp;
}

FILETIME FileTimeFromUnixMilliseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  // Integer division drops the digits below a millisecond: 123456789 ns becomes 123000000.
  const UnixTime time{seconds, nanoseconds / 1000000 * 1000000};
  return FileTimeFromUnixTime(time).value_or(FILETIME{0, 0});
}

DWORD ReadHiddenSystemBits(const std::string& fullPath) {
  char value[16];
  ssize_t got;
  do {
    // One byte is held back for the terminator that strtoul needs. A value longer than 15 bytes
    // fails with ERANGE and reads as no bits.
    got = ::lgetxattr(fullPath.c_str(), kAttributesXattr, value, sizeof value - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  value[got] = '\0';
  const unsigned long bits = std::strtoul(value, nullptr, 10);
  // The value is decimal text: "6" gives hidden and system, "7" gives the same because the mask
  // drops bit 1, and text without a leading number gives 0.
  return static_cast<DWORD>(bits) & (kFileAttributeHidden | kFileAttributeSystem);
}

int StatNoFollowWithoutXattr(int dirFd, const std::string& name, const std::string& fullPath, EntryStatus& status) {
  struct statx sx {};
  if (const int err = StatxRetrying(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, sx); err != 0) {
    return err;
  }
  FillFromStatx(sx, status);
  bool linkToFolder = false;
  if (S_ISLNK(sx.stx_mode)) {
    struct statx target {};
    // This second look follows the link. A dangling link makes it fail, which leaves the link a
    // non-folder and is no error.
    linkToFolder = StatxRetrying(dirFd, name.c_str(), AT_NO_AUTOMOUNT, target) == 0 && S_ISDIR(target.stx_mode);
  }
  status.attributes = AttributesOfMode(sx.stx_mode, linkToFolder);
  if (IsDotName(fullPath)) status.attributes |= kFileAttributeHidden;
  if (status.attributes == 0) status.attributes = kFileAttributeNormal;
  return 0;
}

void AddHiddenSystemBits(const std::string& fullPath, EntryStatus& status) {
  if (S_ISLNK(status.mode)) return;  // a link keeps no attributes of its own
  const DWORD bits = ReadHiddenSystemBits(fullPath);
  // Normal must stand alone, so it goes before the bits are added. With no bits, the status stays
  // as it was.
  if (bits != 0) status.attributes = (status.attributes & ~DWORD{kFileAttributeNormal}) | bits;
}

// The entry is looked up through dirFd but its attribute through fullPath, so both must name the
// same entry. A failed attribute read does not fail the look.
int StatNoFollow(int dirFd, const std::string& name, const std::string& fullPath, EntryStatus& status) {
  if (const int err = StatNoFollowWithoutXattr(dirFd, name, fullPath, status); err != 0) return err;
  AddHiddenSystemBits(fullPath, status);
  return 0;
}

int StatDescriptor(int fd, bool dotName, EntryStatus& status) {
  struct statx sx {};
  // With AT_EMPTY_PATH the empty name means the descriptor itself.
  if (const int err = StatxRetrying(fd, "", AT_EMPTY_PATH, sx); err != 0) return err;
  FillFromStatx(sx, status);
  status.attributes = AttributesOfMode(sx.stx_mode, false);
  char value[16];
  ssize_t got;
  do {
    got = ::fgetxattr(fd, kAttributesXattr, value, sizeof value - 1);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    value[got] = '\0';
    status.attributes |=
        static_cast<DWORD>(std::strtoul(value, nullptr, 10)) & (kFileAttributeHidden | kFileAttributeSystem);
  }
  if (dotName) status.attributes |= kFileAttributeHidden;
  if (status.attributes == 0) status.attributes = kFileAttributeNormal;
  return 0;
}

int StampDescriptor(int fd, ItemStamp& stamp) {
  struct statx sx {};
  if (const int err = StatxRetrying(fd, "", AT_EMPTY_PATH, sx); err != 0) return err;
  EntryStatus status;
  FillFromStatx(sx, status);
  stamp = StampOf(status);
  return 0;
}

bool IsDotName(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/.b/", end drops from 6 to 5, the slash is found at 2 and the name is ".b", so the
  // result is true. "/" and an empty path leave an empty name and give false.
  const std::string::size_type slash = path.rfind('/', end - 1);
  const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name(path.data() + start, end - start);
  return name.size() > 0 && name[0] == '.' && name != "." && name != "..";
}

DWORD ErrorOf(int err, const std::string& failedPath) {
  SetLastErrno(err);
  if (err == EISDIR) return kErrorAccessDenied;
  return Win32ErrorFromErrno(err, failedPath);
}

DWORD XattrError(int err) {
  if (err == ENOTSUP) {
    SetLastErrno(err);
    return kErrorNotSupported;
  }
  if (err == E2BIG || err == ERANGE) {
    SetLastErrno(err);
    return kErrorDiskFull;
  }
  return ErrorOf(err);
}

// On failure the result is negative and errno is still that of open, for the caller to read at
// once.
int OpenRetrying(const char* path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace Detail
}  // namespace Platform
