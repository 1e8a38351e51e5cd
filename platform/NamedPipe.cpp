#include "platform/NamedPipe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/KnownFolders.h"
#include "platform/OverlappedIo.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
constexpr std::size_t kPipePrefixLength = sizeof(kPipePrefix) / sizeof(wchar_t) - 1;
// The longest socket path: the address holds it with its terminating NUL.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsPlainNameCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'_' || c == L'@';
}

// FNV-1a: small, and the same in every build of every program, which is all both ends need.
std::uint64_t NameHash(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

// "/" of the socket folders' paths: empty for the real one, or the absolute folder that HVX_PIPE_ROOT names
// (tests), without trailing slashes.
std::string SystemRoot() {
  const char* root = ::getenv("HVX_PIPE_ROOT");
  if (root == nullptr || root[0] != '/') {
    return {};
  }
  std::string prefix = root;
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.pop_back();
  }
  return prefix;
}

// A real folder (not a link) that nobody but its owner may change.
bool IsFolderOnlyItsOwnerMayChange(const struct stat& st) { return S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0; }

// The user's folder: the session's runtime folder when the system made it for this user, else a private
// folder in /tmp. Environment variables play no part, so a program started outside the desktop session (a
// cron job, a plain shell) finds the same sockets as the session's programs.
DWORD UserSocketFolder(std::string& folder) {
  const std::string root = SystemRoot();
  const uid_t uid = ::geteuid();
  const std::string runtime = root + "/run/user/" + std::to_string(uid);
  struct stat st {};
  if (::lstat(runtime.c_str(), &st) == 0 && IsFolderOnlyItsOwnerMayChange(st) && st.st_uid == uid) {
    folder = runtime + "/hvx";
  } else {
    folder = root + "/tmp/hvx-" + std::to_string(uid);
  }
  return CreateOwnerOnlyFolder(FileNameFromBytes(folder));
}

// The machine's folder. Its parent must be root's and closed to others, so that only root can have made
// the folder or given it to the service's account; the folder itself must be closed to everyone but its
// owner. Sets `owner` to the folder's owner. With `create`, a missing folder is made (0755: the sockets'
// own modes and the folder's, which the installation may narrow to a group, decide who gets in).
DWORD MachineSocketFolder(bool create, std::string& folder, uid_t& owner) {
  const std::string parent = SystemRoot() + "/run";
  folder = parent + "/hvx";
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) {
    return Win32ErrorFromErrno(errno, parent);
  }
  if (!IsFolderOnlyItsOwnerMayChange(st) || st.st_uid != 0) {
    return kErrorAccessDenied;
  }
  if (create && ::mkdir(folder.c_str(), 0755) == 0) {
    ::chmod(folder.c_str(), 0755);  // whatever the umask
  }
  if (::lstat(folder.c_str(), &st) != 0) {
    return Win32ErrorFromErrno(errno, folder);
  }
  if (!IsFolderOnlyItsOwnerMayChange(st)) {
    return kErrorAccessDenied;
  }
  owner = st.st_uid;
  return kErrorSuccess;
}

// The folder of a scope's sockets, and whom the ends of its connections must run as.
struct ScopeFolder {
  std::string path;
  PipeScope scope = PipeScope::kUser;
  uid_t owner = 0;  // machine scope: the folder's owner, the service's account when it is not root

  // A server may serve the scope: the user's own, or root or the service's account.
  bool IsTrustedServer(uid_t uid) const {
    return scope == PipeScope::kUser ? uid == ::geteuid() : uid == 0 || uid == owner;
  }
  // A client may be served: the user's own; every user reaches the service (its folder decides who).
  bool IsAcceptedClient(uid_t uid) const { return scope == PipeScope::kMachine || uid == ::geteuid(); }
};

DWORD FindScopeFolder(PipeScope scope, bool forServer, ScopeFolder& folder) {
  folder.scope = scope;
  if (scope == PipeScope::kUser) {
    return UserSocketFolder(folder.path);
  }
  if (DWORD error = MachineSocketFolder(forServer, folder.path, folder.owner); error != kErrorSuccess) {
    return error;
  }
  // A server that clients would refuse does not get to bind.
  return !forServer || folder.IsTrustedServer(::geteuid()) ? kErrorSuccess : kErrorAccessDenied;
}

// The folder and the socket path of a pipe name.
DWORD SocketPath(const std::wstring& pipeName, PipeScope scope, bool forServer, ScopeFolder& folder,
                 std::string& path) {
  if (pipeName.size() <= kPipePrefixLength) {
    return kErrorInvalidName;
  }
  for (std::size_t i = 0; i < kPipePrefixLength; ++i) {
    if (AsciiLower(pipeName[i]) != kPipePrefix[i]) {
      return kErrorInvalidName;
    }
  }
  std::wstring name = pipeName.substr(kPipePrefixLength);
  bool plain = name[0] != L'.';
  for (wchar_t& c : name) {
    c = AsciiLower(c);
    plain = plain && IsPlainNameCharacter(c);
  }
  if (DWORD error = FindScopeFolder(scope, forServer, folder); error != kErrorSuccess) {
    return error;
  }
  if (plain && folder.path.size() + 1 + name.size() <= kMaxSocketPath) {
    path = folder.path + "/" + EncodeUtf8(name);
    return kErrorSuccess;
  }
  char hashed[20];
  std::snprintf(hashed, sizeof hashed, "#%016llx", static_cast<unsigned long long>(NameHash(EncodeUtf8(name))));
  path = folder.path + "/" + hashed;
  return path.size() <= kMaxSocketPath ? kErrorSuccess : kErrorFilenameExcedRange;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  return address;
}

int ConnectRetryingInterrupts(int fd, const sockaddr_un& address) {
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Holds the socket folder's lock: processes of the user that create or remove socket files take turns, so
// none removes a file that another has just bound.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (m_fd >= 0) {
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  const int m_fd;
};

// The file a process serving a name keeps locked for as long as it listens. Finding it locked is finding a
// live server without connecting to it, which that server would take for a client. "#" never follows a
// socket's own name, so no socket file is ever named like a lock file.
std::string ListenerLockPath(const std::string& socketPath) { return socketPath + "#lock"; }

// The listening socket of a name in this process, shared by its instances.
struct Listener {
  int fd;
  int lockFd;  // holds the lock of ListenerLockPath
  std::string folder;
  dev_t device;  // identity of the socket file we bound, so that we never remove another's
  ino_t inode;
  int instances;
};

std::mutex g_listenersMutex;
std::map<std::string, Listener> g_listeners;  // by socket path; guarded by g_listenersMutex

// Takes the name's listener lock: 231 when another process holds it.
DWORD LockListener(const std::string& path, int& lockFd) {
  const std::string lockPath = ListenerLockPath(path);
  lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    return Win32ErrorFromErrno(errno, lockPath);
  }
  int rc;
  do {
    rc = ::flock(lockFd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    return kErrorSuccess;
  }
  const int err = errno;
  ::close(lockFd);
  return err == EWOULDBLOCK ? kErrorPipeBusy : Win32ErrorFromErrno(err, lockPath);
}

// Gives the name up: its lock file goes first, then the lock. Under the folder lock, so nobody opens the
// lock file in between.
void UnlockListener(const std::string& path, int lockFd) {
  ::unlink(ListenerLockPath(path).c_str());
  ::close(lockFd);
}

// Where a listener binds before its socket is renamed to the name clients look for. Names of clients never
// begin with "." (such names are hashed), so this one is the listener's own; where it would not fit in a
// socket address, the socket is bound at its name directly.
std::string ListenerBindPath(const ScopeFolder& folder, const std::string& path) {
  char binding[20];
  std::snprintf(binding, sizeof binding, ".%016llx", static_cast<unsigned long long>(NameHash(path)));
  std::string bindPath = folder.path + "/" + binding;
  return bindPath.size() <= kMaxSocketPath ? bindPath : path;
}

DWORD OpenListener(const ScopeFolder& folder, const std::string& path, Listener& listener) {
  const FolderLock lock(folder.path);
  int lockFd = -1;
  if (DWORD error = LockListener(path, lockFd); error != kErrorSuccess) {
    return error;
  }
  // With the lock free, a socket file is a leftover of a server that ended without removing it.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      UnlockListener(path, lockFd);
      return kErrorAccessDenied;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const DWORD error = Win32ErrorFromErrno(errno, path);
      UnlockListener(path, lockFd);
      return error;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const DWORD error = Win32ErrorFromErrno(errno);
    UnlockListener(path, lockFd);
    return error;
  }
  // The socket is bound under a name of its own and renamed into place once it listens: a client that
  // finds the name can connect (one finding it between bind and listen would be refused). The listener
  // lock keeps that name to this process; a leftover of a crashed server is removed first.
  const std::string bindPath = ListenerBindPath(folder, path);
  ::unlink(bindPath.c_str());
  const sockaddr_un address = SocketAddress(bindPath);
  struct stat bound {};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    UnlockListener(path, lockFd);
    return Win32ErrorFromErrno(err, path);
  }
  // The service's socket is open to every user who may enter its folder; a user's socket is closed by its
  // folder anyway.
  const bool openToAll = folder.scope == PipeScope::kMachine;
  if ((openToAll && ::chmod(bindPath.c_str(), 0666) != 0) || ::listen(fd, SOMAXCONN) != 0 ||
      ::lstat(bindPath.c_str(), &bound) != 0 || (bindPath != path && ::rename(bindPath.c_str(), path.c_str()) != 0)) {
    const int err = errno;
    ::unlink(bindPath.c_str());
    ::close(fd);
    UnlockListener(path, lockFd);
    return Win32ErrorFromErrno(err, path);
  }
  listener = Listener{fd, lockFd, folder.path, bound.st_dev, bound.st_ino, 0};
  return kErrorSuccess;
}

void CloseListener(const std::string& path, const Listener& listener) {
  {
    const FolderLock lock(listener.folder);
    struct stat current {};
    if (::lstat(path.c_str(), &current) == 0 && current.st_dev == listener.device && current.st_ino == listener.inode) {
      ::unlink(path.c_str());
    }
    UnlockListener(path, listener.lockFd);
  }
  ::close(listener.fd);
}

// One descriptor held in reserve. When the process has no descriptor left, giving it up makes room to take
// one waiting client off the queue and close it: that client learns at once that it was refused, instead
// of waiting in the queue for a server that cannot take it.
std::mutex g_reserveMutex;
int g_reserveFd = -1;  // guarded by g_reserveMutex

void HoldReserveDescriptor() {
  std::lock_guard lock(g_reserveMutex);
  if (g_reserveFd < 0) {
    g_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
}

void RefuseWaitingClient(int listenFd) {
  std::lock_guard lock(g_reserveMutex);
  if (g_reserveFd >= 0) {
    ::close(g_reserveFd);
    g_reserveFd = -1;
  }
  if (const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
    ::close(fd);
  }
  g_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool PeerCredentials(int fd, ucred& credentials) {
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

class SocketPipeInstance final : public PipeInstance {
 public:
  SocketPipeInstance(std::string path, ScopeFolder folder, int listenFd, DWORD sendBufferBytes)
      : m_path(std::move(path)),
        m_folder(std::move(folder)),
        m_listenFd(listenFd),
        m_sendBufferBytes(sendBufferBytes) {}

  ~SocketPipeInstance() override {
    std::lock_guard lock(g_listenersMutex);
    auto it = g_listeners.find(m_path);
    if (it != g_listeners.end() && --it->second.instances == 0) {
      CloseListener(it->first, it->second);
      g_listeners.erase(it);
    }
  }

  DWORD Connect(Event* cancel, DWORD milliseconds, const std::function<void(const RefusedPipeClient&)>& onRefused,
                int& connection) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Event* const events[] = {cancel};
    const std::span<Event* const> waitedEvents(events, cancel != nullptr ? 1 : 0);
    const FdWait listening[] = {{m_listenFd, kIoReadable}};
    for (;;) {
      DWORD wait = kInfinite;
      if (milliseconds != kInfinite) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<DWORD>(left) : 0;
      }
      const DWORD result = WaitAny(waitedEvents, listening, wait, false);
      if (result == kWaitTimeout) {
        return kErrorWaitTimeout;
      }
      if (result == kWaitFailed) {
        return LastWaitError();
      }
      if (result < waitedEvents.size()) {
        return kErrorOperationAborted;
      }
      const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        // Another instance took the client, or the client gave up before we came.
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO) {
          continue;
        }
        if (err == EMFILE || err == ENFILE) {
          RefuseWaitingClient(m_listenFd);
        }
        return Win32ErrorFromErrno(err);
      }
      ucred peer{};
      if (!PeerCredentials(fd, peer) || !m_folder.IsAcceptedClient(peer.uid)) {
        ::close(fd);
        if (onRefused) {
          onRefused(RefusedPipeClient{static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid)});
        }
        continue;
      }
      if (m_sendBufferBytes > 0) {
        const int size = static_cast<int>(m_sendBufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      }
      RegisterSocketDescriptor(fd);
      connection = fd;
      return kErrorSuccess;
    }
  }

 private:
  const std::string m_path;
  const ScopeFolder m_folder;
  const int m_listenFd;  // owned by the listener entry, which lives at least as long as this instance
  const DWORD m_sendBufferBytes;
};

}  // namespace

DWORD GetPipeSocketPath(const std::wstring& pipeName, std::wstring& path, PipeScope scope) {
  ScopeFolder folder;
  std::string bytes;
  if (DWORD error = SocketPath(pipeName, scope, false, folder, bytes); error != kErrorSuccess) {
    return error;
  }
  path = FileNameFromBytes(bytes);
  return kErrorSuccess;
}

DWORD GetUserPipeFolder(std::wstring& folder) {
  std::string bytes;
  if (DWORD error = UserSocketFolder(bytes); error != kErrorSuccess) {
    return error;
  }
  folder = FileNameFromBytes(bytes);
  return kErrorSuccess;
}

DWORD CreatePipeInstance(const std::wstring& pipeName, DWORD sendBufferBytes, std::unique_ptr<PipeInstance>& instance,
                         PipeScope scope) {
  ScopeFolder folder;
  std::string path;
  if (DWORD error = SocketPath(pipeName, scope, true, folder, path); error != kErrorSuccess) {
    return error;
  }
  std::lock_guard lock(g_listenersMutex);
  auto it = g_listeners.find(path);
  if (it == g_listeners.end()) {
    Listener listener{};
    if (DWORD error = OpenListener(folder, path, listener); error != kErrorSuccess) {
      return error;
    }
    it = g_listeners.emplace(path, listener).first;
  }
  ++it->second.instances;
  HoldReserveDescriptor();
  instance = std::make_unique<SocketPipeInstance>(path, folder, it->second.fd, sendBufferBytes);
  return kErrorSuccess;
}

DWORD ConnectPipe(const std::wstring& pipeName, DWORD busyMilliseconds, int& connection, PipeScope scope) {
  ScopeFolder folder;
  std::string path;
  if (DWORD error = SocketPath(pipeName, scope, false, folder, path); error != kErrorSuccess) {
    return error;
  }
  // Without a limit on the wait for room, a blocking connect waits as long as the queue stays full; with
  // one, the send time-out bounds it; a wait of 0 only tries.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (busyMilliseconds == 0 ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    return Win32ErrorFromErrno(errno);
  }
  auto setSendTimeout = [fd](DWORD milliseconds) {
    timeval limit{};
    if (milliseconds != kInfinite) {
      limit.tv_sec = milliseconds / 1000;
      limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  };
  if (busyMilliseconds != 0) {
    setSendTimeout(busyMilliseconds);
  }
  const sockaddr_un address = SocketAddress(path);
  if (ConnectRetryingInterrupts(fd, address) != 0) {
    const int err = errno;
    ::close(fd);
    switch (err) {
      case ENOENT:
      case ECONNREFUSED: return kErrorFileNotFound;
      case EAGAIN: return kErrorPipeBusy;
      default: return Win32ErrorFromErrno(err, path);
    }
  }
  // Nothing is sent before the server is known to be one we may talk to.
  ucred peer{};
  if (!PeerCredentials(fd, peer) || !folder.IsTrustedServer(peer.uid)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  if (busyMilliseconds == 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  } else {
    setSendTimeout(kInfinite);
  }
  RegisterSocketDescriptor(fd);
  connection = fd;
  return kErrorSuccess;
}

void ShutdownPipe(int connection) { ::shutdown(connection, SHUT_RDWR); }

// A stream socket keeps what it had queued after SHUT_RD and marks the peer's sending side shut, so the
// peer's next send fails with EPIPE instead of being lost.
void EndPipeInput(int connection) { ::shutdown(connection, SHUT_RD); }

std::size_t PipeInputBytes(int connection) {
  int queued = 0;
  return ::ioctl(connection, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void ClosePipe(int connection) {
  UnregisterSocketDescriptor(connection);
  ::close(connection);
}

DWORD GetPipePeer(int connection, PipePeer& peer) {
  ucred credentials{};
  if (!PeerCredentials(connection, credentials)) {
    return errno == ENOTSOCK ? kErrorInvalidHandle : Win32ErrorFromErrno(errno);
  }
  peer = PipePeer{static_cast<int>(credentials.pid), static_cast<unsigned>(credentials.uid)};
  return kErrorSuccess;
}

}  // namespace Platform
