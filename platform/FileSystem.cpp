#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileStatusPosix.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);  // never retried: the descriptor is gone even on EINTR
}

// Errors of calls on an existing descriptor: ENOENT cannot mean a missing parent there.
DWORD ErrorOf(int err) { return Win32ErrorFromErrno(err); }
DWORD ErrorOf(int err, const std::string& path) {
  if (err == EISDIR) return kErrorAccessDenied;
  return Win32ErrorFromErrno(err, path);
}

// ---- Share modes --------------------------------------------------------------------------------------
//
// Every open with data access holds shared OFD locks on bytes far beyond any data: one byte per access it
// has, one per access it does not share. A conflict shows as another description's lock on the opposite
// byte (F_OFD_GETLK asking for an exclusive lock). Own bytes are taken before the others' are examined, so
// of two racing opens at least one sees the other.

constexpr off_t kShareLockBase = static_cast<off_t>(1) << 62;
enum ShareByte : off_t { kHaveRead = 0, kHaveWrite = 1, kDenyRead = 2, kDenyWrite = 3, kDenyDelete = 4 };

bool HoldShareByte(int fd, ShareByte byte) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockBase + byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Whether another open holds the byte. A file system without lock support shows no conflict.
bool ShareByteHeldByOther(int fd, ShareByte byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockBase + byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_GETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 && lock.l_type != F_UNLCK;
}

// Takes the open's share bytes and checks them against the other opens. Returns 0 or 32.
DWORD EnterShareMode(int fd, bool readable, bool read, bool write, DWORD share) {
  const bool denyRead = (share & kFileShareRead) == 0;
  const bool denyWrite = (share & kFileShareWrite) == 0;
  const bool denyDelete = (share & kFileShareDelete) == 0;
  if (readable) {
    // Locks cannot be placed where the file system has none; the checks below then find nothing either.
    if (read) HoldShareByte(fd, kHaveRead);
    if (write) HoldShareByte(fd, kHaveWrite);
    if (denyRead) HoldShareByte(fd, kDenyRead);
    if (denyWrite) HoldShareByte(fd, kDenyWrite);
    if (denyDelete) HoldShareByte(fd, kDenyDelete);
  }
  if ((read && ShareByteHeldByOther(fd, kDenyRead)) || (write && ShareByteHeldByOther(fd, kDenyWrite)) ||
      (denyRead && ShareByteHeldByOther(fd, kHaveRead)) || (denyWrite && ShareByteHeldByOther(fd, kHaveWrite))) {
    return kErrorSharingViolation;
  }
  return kErrorSuccess;
}

// Whether one of our opens of the regular file at `path` keeps others from deleting or renaming it.
bool DeletionDeniedByAnOpen(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool denied = ShareByteHeldByOther(fd, kDenyDelete);
  CloseDescriptor(fd);
  return denied;
}

// ---- Files ----------------------------------------------------------------------------------------------

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

DWORD DescriptorTimes(int fd, FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) {
  Detail::EntryStatus status;
  if (const int err = Detail::StatDescriptor(fd, status); err != 0) return ErrorOf(err);
  creation = status.creationTime;
  lastAccess = status.lastAccessTime;
  lastWrite = status.lastWriteTime;
  return kErrorSuccess;
}

DWORD DescriptorInformation(int fd, FileInformation& information) {
  Detail::EntryStatus status;
  if (const int err = Detail::StatDescriptor(fd, status); err != 0) return ErrorOf(err);
  information = FileInformation();
  information.attributes = status.attributes;
  information.creationTime = status.creationTime;
  information.lastAccessTime = status.lastAccessTime;
  information.lastWriteTime = status.lastWriteTime;
  information.volumeSerialNumber = static_cast<DWORD>(status.device);
  information.fileSize = status.size;
  information.numberOfLinks = status.links;
  information.fileIndex = status.inode;
  return kErrorSuccess;
}

class PosixFile final : public FileHandle {
 public:
  PosixFile(int fd, bool read, bool write, bool overlapped)
      : m_fd(fd), m_read(read), m_write(write), m_overlapped(overlapped) {}
  ~PosixFile() override { CloseDescriptor(m_fd); }

  DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
    read = 0;
    if (!m_read) return kErrorAccessDenied;
    ssize_t got;
    do {
      got = ::read(m_fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return ErrorOf(errno);
    read = static_cast<std::size_t>(got);
    return kErrorSuccess;
  }

  DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
    written = 0;
    if (!m_write) return kErrorAccessDenied;
    ssize_t put;
    do {
      put = ::write(m_fd, buffer, n);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return ErrorOf(errno);
    written = static_cast<std::size_t>(put);
    return kErrorSuccess;
  }

  DWORD GetSize(std::uint64_t& size) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return ErrorOf(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    const int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : SEEK_END;
    if (origin != kFileBegin && origin != kFileCurrent && origin != kFileEnd) return kErrorInvalidParameter;
    const off_t position = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    if (position < 0) return ErrorOf(errno);
    newPosition = static_cast<std::uint64_t>(position);
    return kErrorSuccess;
  }

  DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) override {
    return DescriptorTimes(m_fd, creation, lastAccess, lastWrite);
  }

  DWORD SetLastWriteTime(FILETIME lastWrite) override {
    if (!m_write) return kErrorAccessDenied;
    return SetDescriptorWriteTime(m_fd, lastWrite);
  }

  DWORD GetInformation(FileInformation& information) override { return DescriptorInformation(m_fd, information); }

  bool IsOverlapped() const override { return m_overlapped; }
  int NativeDescriptor() const override { return m_fd; }

  static DWORD SetDescriptorWriteTime(int fd, FILETIME lastWrite) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    const UnixTime time = FileTimeToUnixTime(lastWrite);
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanoseconds / 1000000 * 1000000);
    if (::futimens(fd, times) != 0) return ErrorOf(errno);
    return kErrorSuccess;
  }

 private:
  int m_fd;
  bool m_read;
  bool m_write;
  bool m_overlapped;
};

// ---- Named streams -------------------------------------------------------------------------------------
//
// A stream is an extended attribute "user.<name>" of the file. The handle keeps the bytes in memory and
// stores the whole value after every write, so what was written is on the file when Write returns.

DWORD XattrError(int err) {
  if (err == ENOTSUP) return kErrorNotSupported;
  if (err == E2BIG || err == ERANGE) return kErrorDiskFull;
  return ErrorOf(err);
}

class XattrStream final : public FileHandle {
 public:
  XattrStream(int fd, std::string attribute, std::vector<char> bytes, bool read, bool write, bool overlapped)
      : m_fd(fd),
        m_attribute(std::move(attribute)),
        m_bytes(std::move(bytes)),
        m_read(read),
        m_write(write),
        m_overlapped(overlapped) {}
  ~XattrStream() override { CloseDescriptor(m_fd); }

  DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
    read = 0;
    if (!m_read) return kErrorAccessDenied;
    if (m_position < m_bytes.size()) {
      read = std::min<std::size_t>(n, m_bytes.size() - static_cast<std::size_t>(m_position));
      std::memcpy(buffer, m_bytes.data() + m_position, read);
      m_position += read;
    }
    return kErrorSuccess;
  }

  DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
    written = 0;
    if (!m_write) return kErrorAccessDenied;
    std::vector<char> updated = m_bytes;
    if (updated.size() < m_position + n) updated.resize(static_cast<std::size_t>(m_position + n));
    if (n > 0) std::memcpy(updated.data() + m_position, buffer, n);
    if (const DWORD error = Store(updated); error != kErrorSuccess) return error;
    m_bytes = std::move(updated);
    m_position += n;
    written = n;
    return kErrorSuccess;
  }

  DWORD GetSize(std::uint64_t& size) override {
    size = m_bytes.size();
    return kErrorSuccess;
  }

  DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    std::int64_t base = 0;
    if (origin == kFileCurrent) {
      base = static_cast<std::int64_t>(m_position);
    } else if (origin == kFileEnd) {
      base = static_cast<std::int64_t>(m_bytes.size());
    } else if (origin != kFileBegin) {
      return kErrorInvalidParameter;
    }
    if (base + distance < 0) return kErrorInvalidParameter;
    m_position = static_cast<std::uint64_t>(base + distance);
    newPosition = m_position;
    return kErrorSuccess;
  }

  DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) override {
    return DescriptorTimes(m_fd, creation, lastAccess, lastWrite);
  }

  DWORD SetLastWriteTime(FILETIME lastWrite) override {
    if (!m_write) return kErrorAccessDenied;
    return PosixFile::SetDescriptorWriteTime(m_fd, lastWrite);
  }

  DWORD GetInformation(FileInformation& information) override {
    const DWORD error = DescriptorInformation(m_fd, information);
    information.fileSize = m_bytes.size();
    return error;
  }

  bool IsOverlapped() const override { return m_overlapped; }
  int NativeDescriptor() const override { return -1; }

  DWORD Store(const std::vector<char>& bytes) {
    int rc;
    do {
      rc = ::fsetxattr(m_fd, m_attribute.c_str(), bytes.data(), bytes.size(), 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? kErrorSuccess : XattrError(errno);
  }

 private:
  int m_fd;  // the file that holds the stream
  std::string m_attribute;
  std::vector<char> m_bytes;
  std::uint64_t m_position = 0;
  bool m_read;
  bool m_write;
  bool m_overlapped;
};

// Splits "folder/file:stream[:$DATA]" into the file and the stream name. False when the path names no
// stream: no ':' in its last component, or an existing file whose name holds the ':'.
bool SplitStreamPath(const std::string& path, std::string& file, std::string& stream) {
  const std::string::size_type slash = path.rfind('/');
  const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  const std::string::size_type colon = path.find(':', start);
  if (colon == std::string::npos || colon == start) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  file = path.substr(0, colon);
  stream = path.substr(colon + 1);
  static const std::string kDataSuffix = ":$DATA";
  if (stream.size() >= kDataSuffix.size() &&
      stream.compare(stream.size() - kDataSuffix.size(), kDataSuffix.size(), kDataSuffix) == 0) {
    stream.erase(stream.size() - kDataSuffix.size());
  }
  return true;
}

DWORD ReadXattr(int fd, const std::string& attribute, std::vector<char>& bytes, bool& exists) {
  exists = false;
  for (;;) {
    ssize_t size = ::fgetxattr(fd, attribute.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == EINTR) continue;
      if (errno == ENODATA) return kErrorSuccess;
      return XattrError(errno);
    }
    bytes.resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(fd, attribute.c_str(), bytes.data(), bytes.size());
    if (size < 0) {
      if (errno == EINTR || errno == ERANGE) continue;  // changed in between: ask again
      if (errno == ENODATA) return kErrorSuccess;
      return XattrError(errno);
    }
    bytes.resize(static_cast<std::size_t>(size));
    exists = true;
    return kErrorSuccess;
  }
}

DWORD OpenStream(const std::string& filePath, const std::string& stream, bool read, bool write, DWORD disposition,
                 bool overlapped, std::unique_ptr<FileHandle>& file) {
  if (stream.empty()) return kErrorInvalidName;
  if (stream.find(':') != std::string::npos || stream.find('/') != std::string::npos) return kErrorInvalidName;
  int fd = OpenRetrying(filePath.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT && disposition != kOpenExisting) {
    // As on NTFS, creating a stream of a missing file creates the file with an empty main stream.
    fd = OpenRetrying(filePath.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK, 0666);
  }
  if (fd < 0) return ErrorOf(errno, filePath);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseDescriptor(fd);
    return kErrorAccessDenied;
  }
  const std::string attribute = "user." + stream;
  std::vector<char> bytes;
  bool exists = false;
  DWORD error = ReadXattr(fd, attribute, bytes, exists);
  if (error == kErrorSuccess) {
    if (exists && disposition == kCreateNew) {
      error = kErrorFileExists;
    } else if (!exists && disposition == kOpenExisting) {
      error = kErrorFileNotFound;
    }
  }
  if (error != kErrorSuccess) {
    CloseDescriptor(fd);
    return error;
  }
  const bool empty = !exists || disposition == kCreateAlways;
  auto handle = std::make_unique<XattrStream>(fd, attribute, empty ? std::vector<char>() : std::move(bytes), read,
                                              write, overlapped);
  if (empty) {
    if (const DWORD stored = handle->Store({}); stored != kErrorSuccess) return stored;
  }
  file = std::move(handle);
  return kErrorSuccess;
}

}  // namespace

DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                 std::unique_ptr<FileHandle>& file) {
  file.reset();
  const std::string bytes = FileNameToBytes(path);
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  const bool overlapped = (flags & kFileFlagOverlapped) != 0;
  if (bytes.empty()) return kErrorPathNotFound;

  std::string streamFile;
  std::string stream;
  if (SplitStreamPath(bytes, streamFile, stream)) {
    return OpenStream(streamFile, stream, read, write, disposition, overlapped, file);
  }

  int createFlags = 0;
  switch (disposition) {
    case kCreateNew: createFlags = O_CREAT | O_EXCL; break;
    case kCreateAlways:
    case kOpenAlways: createFlags = O_CREAT; break;
    case kOpenExisting: break;
    default: return kErrorInvalidParameter;
  }

  int fd = -1;
  bool readable = true;
  if (!read && !write && createFlags == 0) {
    // No data access: an attribute look that needs no permission on the file and never blocks.
    fd = OpenRetrying(bytes.c_str(), O_PATH);
    readable = false;
  } else {
    fd = OpenRetrying(bytes.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | createFlags, 0666);
    if (fd < 0 && write && !read && errno == EACCES) {
      // A write-only open of a file we may not read: it works, without share locks of its own.
      fd = OpenRetrying(bytes.c_str(), O_WRONLY | O_NONBLOCK | createFlags, 0666);
      readable = false;
    }
  }
  if (fd < 0) {
    if (errno == EEXIST && disposition == kCreateNew) return kErrorFileExists;
    return ErrorOf(errno, bytes);
  }

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    CloseDescriptor(fd);
    return ErrorOf(err);
  }
  if (!S_ISREG(st.st_mode) || (write && disposition != kCreateNew && IsReadOnlyMode(st.st_mode))) {
    CloseDescriptor(fd);
    return kErrorAccessDenied;
  }
  if (read || write) {
    if (const DWORD error = EnterShareMode(fd, readable, read, write, share); error != kErrorSuccess) {
      CloseDescriptor(fd);
      return error;
    }
  }
  if (disposition == kCreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    CloseDescriptor(fd);
    return ErrorOf(err);
  }
  file = std::make_unique<PosixFile>(fd, read, write, overlapped);
  return kErrorSuccess;
}

DWORD CreateDirectory(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  if (::mkdir(bytes.c_str(), 0777) == 0) return kErrorSuccess;
  return ErrorOf(errno, bytes);
}

DWORD RemoveDirectory(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  if (::rmdir(bytes.c_str()) == 0) return kErrorSuccess;
  const int err = errno;
  if (err == EEXIST) return kErrorDirNotEmpty;
  return ErrorOf(err, bytes);
}

DWORD DeleteFile(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  struct stat st {};
  if (::lstat(bytes.c_str(), &st) != 0) return ErrorOf(errno, bytes);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (DeletionDeniedByAnOpen(bytes)) return kErrorSharingViolation;
  if (::unlink(bytes.c_str()) == 0) return kErrorSuccess;
  return ErrorOf(errno, bytes);
}

namespace {

std::string ParentFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

DWORD SyncFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return ErrorOf(errno, folder);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  const int err = errno;
  CloseDescriptor(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  return rc == 0 || err == EINVAL ? kErrorSuccess : ErrorOf(err);
}

// A move that never replaces where the file system has no RENAME_NOREPLACE: a hard link fails on an
// existing target, then the old name goes. Folders cannot be linked: checked, then renamed.
int RenameNoReplaceFallback(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
      const int err = errno;
      ::unlink(to.c_str());
      return err;
    }
    return 0;
  }
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) {
  const std::string source = FileNameToBytes(from);
  const std::string target = FileNameToBytes(to);
  const bool replace = (flags & kMoveFileReplaceExisting) != 0;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return ErrorOf(errno, source);
  if (DeletionDeniedByAnOpen(source)) return kErrorSharingViolation;
  if (replace) {
    if (::lstat(target.c_str(), &st) == 0) {
      // MoveFileExW replaces files only; a folder in the way is not given up.
      if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
      if (DeletionDeniedByAnOpen(target)) return kErrorAccessDenied;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
      const int err = errno;
      return err == EISDIR || err == ENOTEMPTY ? kErrorAccessDenied : ErrorOf(err, target);
    }
  } else if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS) err = RenameNoReplaceFallback(source, target);
    if (err != 0) return ErrorOf(err, target);
  }
  if ((flags & kMoveFileWriteThrough) != 0) {
    if (const DWORD error = SyncFolder(ParentFolderOf(target)); error != kErrorSuccess) return error;
    const std::string sourceFolder = ParentFolderOf(source);
    if (sourceFolder != ParentFolderOf(target)) return SyncFolder(sourceFolder);
  }
  return kErrorSuccess;
}

DWORD GetFileAttributes(const std::wstring& path, DWORD& attributes) {
  const std::string bytes = FileNameToBytes(path);
  if (bytes.empty()) return kErrorPathNotFound;
  Detail::EntryStatus status;
  if (const int err = Detail::StatNoFollow(AT_FDCWD, bytes, bytes, status); err != 0) return ErrorOf(err, bytes);
  attributes = status.attributes;
  return kErrorSuccess;
}

DWORD SetFileAttributes(const std::wstring& path, DWORD attributes) {
  const std::string bytes = FileNameToBytes(path);
  struct stat st {};
  if (::lstat(bytes.c_str(), &st) != 0) return ErrorOf(errno, bytes);
  if (S_ISLNK(st.st_mode)) return kErrorSuccess;

  const bool readOnly = (attributes & kFileAttributeReadOnly) != 0;
  mode_t mode = st.st_mode & 07777;
  if (readOnly) {
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (IsReadOnlyMode(st.st_mode)) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(bytes.c_str(), mode) != 0) return ErrorOf(errno, bytes);

  const DWORD hiddenSystem = attributes & (kFileAttributeHidden | kFileAttributeSystem);
  int rc;
  if (hiddenSystem != 0) {
    const std::string value = std::to_string(hiddenSystem);
    do {
      rc = ::lsetxattr(bytes.c_str(), Detail::kAttributesXattr, value.data(), value.size(), 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) return XattrError(errno);
  } else {
    do {
      rc = ::lremovexattr(bytes.c_str(), Detail::kAttributesXattr);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0 && errno != ENODATA && errno != ENOTSUP) return XattrError(errno);
  }
  return kErrorSuccess;
}

DWORD GetLongPathName(const std::wstring& path, std::wstring& longPath) {
  const std::string bytes = FileNameToBytes(path);
  if (bytes.empty()) return kErrorPathNotFound;
  struct stat st {};
  if (::lstat(bytes.c_str(), &st) != 0) return ErrorOf(errno, bytes);
  longPath = path;
  return kErrorSuccess;
}

void CloseHandle(int descriptor) { CloseDescriptor(descriptor); }

bool HasReadWriteAccess(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  return ::faccessat(AT_FDCWD, bytes.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

}  // namespace Platform
