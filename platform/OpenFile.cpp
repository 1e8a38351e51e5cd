// Opening files and named streams, the share modes between our opens, and the handles that come of them.

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"
#include "platform/NoLinksBelow.h"
#include "platform/OverlappedIo.h"
#include "platform/PrivateData.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/ThreadName.h"

namespace Platform {
namespace {

using Detail::CloseDescriptor;
using Detail::ErrorOf;
using Detail::OpenRetrying;
using Detail::XattrError;

// ---- Share modes --------------------------------------------------------------------------------------
//
// Every open with data access holds shared OFD locks on bytes far beyond any data: one byte per access it
// has, one per access it does not share. A conflict shows as another description's lock on the opposite
// byte (F_OFD_GETLK asking for an exclusive lock). Own bytes are taken before the others' are examined, so
// of two racing opens at least one sees the other.

constexpr off_t kShareLockBase = static_cast<off_t>(1) << 62;
enum ShareByte : off_t { kHaveRead = 0, kHaveWrite = 1, kDenyRead = 2, kDenyWrite = 3, kDenyDelete = 4 };

// One OFD lock request on a share byte: F_OFD_SETLK places `type`, F_OFD_GETLK asks whether another lock
// is in the way of it (then `lock` describes that one). Returns the fcntl result.
int ShareByteRequest(int fd, ShareByte byte, int command, short type, struct flock& lock) {
  lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareLockBase + byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

bool HoldShareByte(int fd, ShareByte byte) {
  struct flock lock {};
  return ShareByteRequest(fd, byte, F_OFD_SETLK, F_RDLCK, lock) == 0;
}

// Whether another open holds the byte. A file system without lock support shows no conflict.
bool ShareByteHeldByOther(int fd, ShareByte byte) {
  struct flock lock {};
  return ShareByteRequest(fd, byte, F_OFD_GETLK, F_WRLCK, lock) == 0 && lock.l_type != F_UNLCK;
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

// ---- Files ----------------------------------------------------------------------------------------------

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

DWORD DescriptorTimes(int fd, FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) {
  Detail::EntryStatus status;
  if (const int err = Detail::StatDescriptor(fd, false, status); err != 0) return ErrorOf(err);
  creation = status.creationTime;
  lastAccess = status.lastAccessTime;
  lastWrite = status.lastWriteTime;
  return kErrorSuccess;
}

DWORD DescriptorInformation(int fd, bool dotName, FileInformation& information) {
  Detail::EntryStatus status;
  if (const int err = Detail::StatDescriptor(fd, dotName, status); err != 0) return ErrorOf(err);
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

DWORD SetDescriptorWriteTime(int fd, FILETIME lastWrite) {
  struct timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  const UnixTime time = FileTimeToUnixTime(lastWrite);
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = static_cast<long>(time.nanoseconds / 1000000 * 1000000);
  if (::futimens(fd, times) != 0) return ErrorOf(errno);
  return kErrorSuccess;
}

// What a file and a named stream share: the descriptor of the file (owned), the access it was opened with,
// and the file's times. Every call starts with LastErrno cleared, so an error it returns carries its own
// errno or none.
class DescriptorHandle : public FileHandle {
 public:
  DescriptorHandle(int fd, bool read, bool write, bool overlapped, bool dotName)
      : m_fd(fd), m_read(read), m_write(write), m_overlapped(overlapped), m_dotName(dotName) {}
  ~DescriptorHandle() override { CloseDescriptor(m_fd); }
  DescriptorHandle(const DescriptorHandle&) = delete;
  DescriptorHandle& operator=(const DescriptorHandle&) = delete;

  DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) override {
    SetLastErrno(0);
    return DescriptorTimes(m_fd, creation, lastAccess, lastWrite);
  }

  DWORD SetLastWriteTime(FILETIME lastWrite) override {
    SetLastErrno(0);
    if (!m_write) return kErrorAccessDenied;
    return SetDescriptorWriteTime(m_fd, lastWrite);
  }

  bool IsOverlapped() const override { return m_overlapped; }

  DWORD GetStamp(ItemStamp& stamp) override {
    SetLastErrno(0);
    if (const int err = Detail::StampDescriptor(m_fd, stamp); err != 0) return ErrorOf(err);
    return kErrorSuccess;
  }

 protected:
  const int m_fd;
  const bool m_read;
  const bool m_write;
  const bool m_overlapped;
  const bool m_dotName;
};

class PosixFile final : public DescriptorHandle {
 public:
  // The descriptor of an overlapped handle is declared a regular file to the asynchronous I/O layer while
  // it is open: its writes then need no look at what it is.
  PosixFile(int fd, bool read, bool write, bool overlapped, bool dotName)
      : DescriptorHandle(fd, read, write, overlapped, dotName) {
    if (m_overlapped) RegisterFileDescriptor(m_fd);
  }
  ~PosixFile() override {
    if (m_overlapped) UnregisterFileDescriptor(m_fd);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
    SetLastErrno(0);
    read = 0;
    if (!m_read) return kErrorAccessDenied;
    return Transfer([&] { return ::read(m_fd, buffer, n); }, read);
  }

  DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
    SetLastErrno(0);
    written = 0;
    if (!m_write) return kErrorAccessDenied;
    return Transfer([&] { return ::write(m_fd, buffer, n); }, written);
  }

  DWORD WriteAt(const void* buffer, std::size_t n, std::uint64_t offset, std::size_t& written) override {
    SetLastErrno(0);
    written = 0;
    if (!m_write) return kErrorAccessDenied;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return kErrorInvalidParameter;
    return Transfer([&] { return ::pwrite(m_fd, buffer, n, static_cast<off_t>(offset)); }, written);
  }

  DWORD GetSize(std::uint64_t& size) override {
    SetLastErrno(0);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return ErrorOf(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    SetLastErrno(0);
    const int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : SEEK_END;
    if (origin != kFileBegin && origin != kFileCurrent && origin != kFileEnd) return kErrorInvalidParameter;
    const off_t position = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    if (position < 0) return ErrorOf(errno);
    newPosition = static_cast<std::uint64_t>(position);
    return kErrorSuccess;
  }

  DWORD GetInformation(FileInformation& information) override {
    SetLastErrno(0);
    return DescriptorInformation(m_fd, m_dotName, information);
  }

  int NativeDescriptor() const override { return m_fd; }

 private:
  // Runs a read or write call again while a signal interrupts it; `count` gets the bytes it moved.
  template <typename Call>
  static DWORD Transfer(Call call, std::size_t& count) {
    ssize_t moved;
    do {
      moved = call();
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) return ErrorOf(errno);
    count = static_cast<std::size_t>(moved);
    return kErrorSuccess;
  }
};

// ---- Named streams -------------------------------------------------------------------------------------
//
// A stream is an extended attribute "user.<name>" of the file. The handle keeps the bytes in memory and
// stores the whole value after every write, so what was written is on the file when Write returns.

// The descriptor is the file's that holds the stream.
class XattrStream final : public DescriptorHandle {
 public:
  XattrStream(int fd, std::string attribute, std::vector<char> bytes, bool read, bool write, bool overlapped,
              bool dotName)
      : DescriptorHandle(fd, read, write, overlapped, dotName),
        m_attribute(std::move(attribute)),
        m_bytes(std::move(bytes)) {}

  DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
    SetLastErrno(0);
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
    SetLastErrno(0);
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
    SetLastErrno(0);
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

  DWORD GetInformation(FileInformation& information) override {
    SetLastErrno(0);
    const DWORD error = DescriptorInformation(m_fd, m_dotName, information);
    information.fileSize = m_bytes.size();
    return error;
  }

  int NativeDescriptor() const override { return -1; }

  DWORD Store(const std::vector<char>& bytes) {
    int rc;
    do {
      rc = ::fsetxattr(m_fd, m_attribute.c_str(), bytes.data(), bytes.size(), 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? kErrorSuccess : XattrError(errno);
  }

 private:
  std::string m_attribute;
  std::vector<char> m_bytes;
  std::uint64_t m_position = 0;
};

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

}  // namespace

namespace {

std::mutex g_privateFoldersLock;
std::vector<std::string> g_privateFolders;  // guarded by g_privateFoldersLock; without trailing "/"

}  // namespace

void SetPrivateDataFolders(const std::vector<std::wstring>& folders) {
  std::vector<std::string> bytes;
  for (const std::wstring& folder : folders) {
    std::string path = FileNameToBytes(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!path.empty()) bytes.push_back(std::move(path));
  }
  std::lock_guard lock(g_privateFoldersLock);
  g_privateFolders = std::move(bytes);
}

namespace Detail {

bool IsPrivateLocation(const std::string& path) {
  std::lock_guard lock(g_privateFoldersLock);
  for (const std::string& folder : g_privateFolders) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

DWORD OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
               std::unique_ptr<FileHandle>& file) {
  file.reset();
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  const bool overlapped = (flags & kFileFlagOverlapped) != 0;
  if (path.empty()) return kErrorPathNotFound;

  int createFlags = 0;
  switch (disposition) {
    case kCreateNew: createFlags = O_CREAT | O_EXCL; break;
    case kCreateAlways:
    case kOpenAlways: createFlags = O_CREAT; break;
    case kOpenExisting: break;
    default: return kErrorInvalidParameter;
  }

  // An open that may create or write the file never passes through a link below a ScopedNoLinksBelow's
  // root; a read is taken as the path says.
  const bool changes = write || createFlags != 0;
  const auto openItem = [&](int openFlags, unsigned mode) {
    return changes ? OpenItem(path, openFlags, mode) : OpenRetrying(path.c_str(), openFlags, mode);
  };
  int fd = -1;
  bool readable = true;
  if (!read && !write && createFlags == 0) {
    // No data access: an attribute look that needs no permission on the file and never blocks.
    fd = openItem(O_PATH, 0);
    readable = false;
  } else {
    const bool ownerOnly = (flags & kFileFlagOwnerOnly) != 0 || IsPrivateLocation(path);
    const unsigned mode = ownerOnly ? 0600 : 0666;
    fd = openItem((write ? O_RDWR : O_RDONLY) | O_NONBLOCK | createFlags, mode);
    if (fd < 0 && write && !read && errno == EACCES) {
      // A write-only open of a file we may not read: it works, without share locks of its own.
      fd = openItem(O_WRONLY | O_NONBLOCK | createFlags, mode);
      readable = false;
    }
  }
  if (fd < 0) {
    if (errno == EEXIST && disposition == kCreateNew) {
      SetLastErrno(EEXIST);
      return kErrorFileExists;
    }
    return ErrorOf(errno, path);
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
  // Private data is the user's alone, whatever the umask let through when it was created.
  if (write && (st.st_mode & 0777) != 0600 && st.st_uid == ::geteuid() &&
      ((flags & kFileFlagOwnerOnly) != 0 || IsPrivateLocation(path))) {
    ::fchmod(fd, 0600);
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
  file = std::make_unique<PosixFile>(fd, read, write, overlapped, IsDotName(path));
  return kErrorSuccess;
}

DWORD OpenNamedStream(const std::string& path, const std::string& stream, DWORD access, DWORD disposition, DWORD flags,
                      std::unique_ptr<FileHandle>& file) {
  file.reset();
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  const bool overlapped = (flags & kFileFlagOverlapped) != 0;
  if (path.empty()) return kErrorPathNotFound;
  if (stream.empty() || stream.find(':') != std::string::npos || stream.find('/') != std::string::npos) {
    return kErrorInvalidName;
  }
  if (disposition != kCreateNew && disposition != kCreateAlways && disposition != kOpenExisting &&
      disposition != kOpenAlways) {
    return kErrorInvalidParameter;
  }
  // A stream that may be created or written is never reached through a link below a ScopedNoLinksBelow's
  // root (its value goes onto the file opened).
  const bool changes = write || disposition != kOpenExisting;
  const auto openItem = [&](int openFlags, unsigned mode) {
    return changes ? OpenItem(path, openFlags, mode) : OpenRetrying(path.c_str(), openFlags, mode);
  };
  int fd = openItem(O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT && disposition != kOpenExisting) {
    // As on NTFS, creating a stream of a missing file creates the file with an empty main stream.
    fd = openItem(O_RDONLY | O_CREAT | O_NONBLOCK, 0666);
  }
  if (fd < 0) return ErrorOf(errno, path);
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
                                              write, overlapped, IsDotName(path));
  if (empty) {
    if (const DWORD stored = handle->Store({}); stored != kErrorSuccess) return stored;
  }
  file = std::move(handle);
  return kErrorSuccess;
}

// The look needs a descriptor of the file, and closing a descriptor drops every classic record lock that
// the closing file table holds on the file: SQLite's locks on a database of this process would be gone,
// and another process could write the database under it. So the look runs on a thread with a file table
// of its own, whose close drops only that table's locks: none.
namespace {

// Gives the calling thread a file table of its own that holds no descriptor but `keep` (AT_FDCWD: none).
// A plain copy of the whole table would hold, while the look runs, every file the other threads have open:
// a file they close meanwhile would stay open in the copy with its share bytes, and their next move or
// delete of it would meet a sharing violation of their own making.
int UnshareFileTable(int keep) {
  if (keep < 0) {
    if (::close_range(0, ~0U, CLOSE_RANGE_UNSHARE) == 0) return 0;
  } else if (::close_range(static_cast<unsigned>(keep) + 1, ~0U, CLOSE_RANGE_UNSHARE) == 0) {
    if (keep > 0) ::close_range(0, static_cast<unsigned>(keep) - 1, 0);
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL) return errno;
  // A kernel without close_range: a copy of the table, as good as it gets.
  return ::unshare(CLONE_FILES) == 0 ? 0 : errno;
}

// The look itself, on a thread whose file table holds no other thread's files: whether another open of
// the file at `path` (relative to `dirFd`) keeps it from being deleted.
bool DeletionDenied(int dirFd, const std::string& path) {
  int fd;
  do {
    fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;  // cannot be opened to look: no open of ours can be seen either
  const bool denied = ShareByteHeldByOther(fd, kDenyDelete);
  CloseDescriptor(fd);
  return denied;
}

// One thread that lives as long as the process and looks at paths for every caller, in a file table that it
// emptied when it started, so a move or delete need not start a thread of its own (a download of many
// small files moves each of them into place). Only where the kernel empties a table of its own
// (close_range): a copied table would keep the files others had open then. Never destroyed: the thread may
// wait on it while the process ends.
class ShareLooker {
 public:
  // The process's looker, started on first use and again in a forked child (which has no thread of its
  // parent's); null where no emptied table can be had.
  static ShareLooker* Get() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer refuses a thread started in a child forked by a process that has threads; with a
    // thread per look the process keeps no thread of ours between looks.
    return nullptr;
#endif
    static std::atomic<ShareLooker*> current{nullptr};
    static std::atomic<bool> unavailable{false};
    ShareLooker* looker = current.load();
    if (looker != nullptr && looker->m_pid == ::getpid()) return looker;
    if (unavailable.load()) return nullptr;
    auto* started = new ShareLooker();
    if (!started->Start()) {
      delete started;
      unavailable.store(true);
      return nullptr;
    }
    if (current.compare_exchange_strong(looker, started)) return started;  // a parent's looker is left
    started->Stop();
    delete started;
    return current.load();
  }

  bool Look(const std::string& path) {
    const std::lock_guard caller(m_callerLock);
    std::unique_lock lock(m_lock);
    m_path = &path;
    m_answered = false;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_answered; });
    m_path = nullptr;
    return m_denied;
  }

 private:
  ShareLooker() : m_pid(::getpid()) {}

  // False when the thread cannot be started or cannot empty its table.
  bool Start() {
    try {
      m_thread = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
      return false;
    }
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_ready.has_value(); });
    if (*m_ready) {
      m_thread.detach();
      return true;
    }
    lock.unlock();
    m_thread.join();
    return false;
  }
  void Stop() {
    {
      const std::lock_guard lock(m_lock);
      m_stop = true;
      m_changed.notify_all();
    }
    // Started detached: wait for the thread's last touch of the object.
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_stopped; });
  }

  void Serve() {
    SetCurrentThreadName("hvx-sharelook");
    const bool emptied = ::close_range(0, ~0U, CLOSE_RANGE_UNSHARE) == 0;
    std::unique_lock lock(m_lock);
    m_ready = emptied;
    m_changed.notify_all();
    if (!emptied) return;
    for (;;) {
      m_changed.wait(lock, [this] { return m_stop || (m_path != nullptr && !m_answered); });
      if (m_stop) break;
      m_denied = DeletionDenied(AT_FDCWD, *m_path);
      m_answered = true;
      m_changed.notify_all();
    }
    m_stopped = true;
    m_changed.notify_all();
  }

  const pid_t m_pid;
  std::thread m_thread;
  std::mutex m_callerLock;  // one look at a time
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::optional<bool> m_ready;  // the table was emptied
  const std::string* m_path = nullptr;
  bool m_answered = false;
  bool m_denied = false;
  bool m_stop = false;
  bool m_stopped = false;
};

}  // namespace

DWORD CheckDeletionSharing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kErrorSuccess;
  if (ShareLooker* looker = ShareLooker::Get()) return looker->Look(path) ? kErrorSharingViolation : kErrorSuccess;
  return CheckDeletionSharingAt(AT_FDCWD, path);
}

// The file table of the look's thread holds `dirFd` too.
DWORD CheckDeletionSharingAt(int dirFd, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return kErrorSuccess;
  int unshareError = 0;
  bool denied = false;
  try {
    std::thread look([&] {
      SetCurrentThreadName("hvx-sharelook");
      unshareError = UnshareFileTable(dirFd);
      if (unshareError == 0) denied = DeletionDenied(dirFd, path);
    });
    look.join();
  } catch (const std::system_error& e) {
    return ErrorOf(e.code().value());
  }
  if (unshareError != 0) return ErrorOf(unshareError);
  return denied ? kErrorSharingViolation : kErrorSuccess;
}

}  // namespace Detail
}  // namespace Platform
