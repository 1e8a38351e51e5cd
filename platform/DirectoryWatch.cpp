#include "platform/DirectoryWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

std::atomic<std::size_t> g_maxWatchedFolders{std::numeric_limits<std::size_t>::max()};

// How long a move whose destination half has not been read yet may wait for it. The system queues both
// halves within one rename call, so this only bridges a read that fell between them.
constexpr int kMovePairWaitMilliseconds = 10;

// One read of the inotify descriptor; whole events only, so 64 KB holds at least a few hundred.
constexpr std::size_t kReadBufferSize = 65536;

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kContentEvents = IN_MODIFY | IN_ATTRIB | IN_ACCESS;

// The content events that the filter asks to be reported as Modified.
std::uint32_t ReportedContentEvents(DWORD filter) {
  std::uint32_t events = 0;
  if (filter & kNotifyChangeAttributes) {
    events |= IN_ATTRIB;
  }
  if (filter & (kNotifyChangeSize | kNotifyChangeLastWrite)) {
    events |= IN_MODIFY;
  }
  if (filter & kNotifyChangeLastWrite) {
    events |= IN_ATTRIB;  // a modification time set with utimes arrives as an attribute change
  }
  if (filter & kNotifyChangeLastAccess) {
    events |= IN_ACCESS;
  }
  return events;
}

std::uint32_t MaskForFilter(DWORD filter) {
  // Names are always watched, whatever the filter: folders created or moved need their watches; so are
  // attribute changes: a folder that could not be watched for lack of access may have become readable.
  return kNameEvents | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK |
         ReportedContentEvents(filter);
}

bool IsSameOrBelow(const std::string& path, const std::string& folder) {
  return folder.empty() || path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

std::string JoinRelative(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// One change as the system reported it, with a rename kept whole until it is handed out as two records.
struct Change {
  DWORD action = 0;  // 0 while the move is waiting for its destination half
  std::string name;
  std::string oldName;  // renames only
};

// The watches of a tree: folder path (relative to the root, "" for the root) by watch and back.
class WatchedFolders {
 public:
  std::size_t Size() const { return m_byWatch.size(); }

  const std::string* PathOf(int wd) const {
    auto it = m_byWatch.find(wd);
    return it == m_byWatch.end() ? nullptr : &it->second;
  }

  void Set(int wd, const std::string& path) {
    Erase(wd);
    m_byWatch[wd] = path;
    m_byPath[path] = wd;
  }

  void Erase(int wd) {
    auto it = m_byWatch.find(wd);
    if (it == m_byWatch.end()) {
      return;
    }
    auto byPath = m_byPath.find(it->second);
    if (byPath != m_byPath.end() && byPath->second == wd) {
      m_byPath.erase(byPath);
    }
    m_byWatch.erase(it);
  }

  // Folders that could not be watched for lack of access. Block and Unblock tell whether anything changed.
  bool Block(const std::string& path) { return m_blocked.insert(path).second; }
  bool Unblock(const std::string& path) { return m_blocked.erase(path) > 0; }

  // The blocked folders at or below `folder` ("" for all).
  std::vector<std::string> BlockedIn(const std::string& folder) const {
    std::vector<std::string> result;
    for (auto it = m_blocked.lower_bound(folder); it != m_blocked.end() && it->starts_with(folder); ++it) {
      if (IsSameOrBelow(*it, folder)) {
        result.push_back(*it);
      }
    }
    return result;
  }

  void UnblockIn(const std::string& folder) {
    for (const std::string& path : BlockedIn(folder)) {
      m_blocked.erase(path);
    }
  }

  void MoveBlocked(const std::string& from, const std::string& to) {
    for (const std::string& path : BlockedIn(from)) {
      m_blocked.erase(path);
      m_blocked.insert(to + path.substr(from.size()));
    }
  }

  // The watches of `folder` and of every folder below it ("" for all).
  std::vector<int> Subtree(const std::string& folder) const {
    std::vector<int> result;
    if (folder.empty()) {
      for (auto& [wd, path] : m_byWatch) {
        result.push_back(wd);
      }
      return result;
    }
    if (auto it = m_byPath.find(folder); it != m_byPath.end()) {
      result.push_back(it->second);
    }
    const std::string prefix = folder + "/";
    for (auto it = m_byPath.lower_bound(prefix); it != m_byPath.end() && it->first.starts_with(prefix); ++it) {
      result.push_back(it->second);
    }
    return result;
  }

 private:
  std::unordered_map<int, std::string> m_byWatch;
  std::map<std::string, int> m_byPath;  // ordered, so a subtree is one range
  std::set<std::string> m_blocked;      // ordered likewise
};

class InotifyDirWatch final : public DirectoryWatch {
 public:
  InotifyDirWatch(int fd, std::string root, DWORD filter, std::set<std::string> unwatchedNames)
      : m_fd(fd),
        m_root(std::move(root)),
        m_filter(filter),
        m_mask(MaskForFilter(filter)),
        m_reportedContentEvents(ReportedContentEvents(filter)),
        m_unwatchedNames(std::move(unwatchedNames)) {}

  ~InotifyDirWatch() override {
    m_io.reset();
    ::close(m_fd);
  }

  // Watches the whole tree; the error of the root when it cannot be watched, else 0.
  DWORD Start() { return WatchTree(std::string(), m_watches); }

  bool ReadChanges(Completion completion, DWORD& error) override {
    if (m_completion) {
      error = kErrorInvalidParameter;
      return false;
    }
    if (m_finalError == 0) {
      try {
        m_io = WatchIo(m_fd, kIoReadable, [this](unsigned) { return OnReadable(); });
      } catch (const std::system_error& e) {
        error = Win32ErrorFromErrno(e.code().value());
        return false;
      }
    }
    m_completion = std::move(completion);
    ++m_readId;
    if (m_finalError != 0 || m_rescanNeeded) {
      CompleteLater(m_readId, 0);
    }
    return true;
  }

  void CancelIo() override {
    if (!m_completion) {
      return;
    }
    m_io.reset();
    CompleteLater(m_readId, kErrorOperationAborted);
  }

 private:
  // Completes read `readId` in the next alertable wait, with `error` or, when 0, with what is due then.
  void CompleteLater(std::uint64_t readId, DWORD error) {
    std::weak_ptr<bool> alive = m_alive;
    QueueApc(CurrentThread(), [this, alive, readId, error] {
      if (alive.expired() || !m_completion || m_readId != readId) {
        return;
      }
      if (error != 0) {
        Complete(error, {});
      } else if (m_rescanNeeded) {
        Complete(TakeRescanError(), {});
      } else {
        Complete(m_finalError, {});
      }
    });
  }

  // Why the caller must rescan: a folder left unwatched for the watch limit, or else records lost. Clears
  // both flags.
  DWORD TakeRescanError() {
    const DWORD error = m_watchLimitReached ? kErrorWatchLimit : kErrorNotifyEnumDir;
    m_rescanNeeded = false;
    m_watchLimitReached = false;
    return error;
  }

  void Complete(DWORD error, std::vector<DirectoryChangeRecord> records) {
    m_io.reset();
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    completion(error, std::move(records));
  }

  // The reactor's handler: reads until there is something to hand out.
  bool OnReadable() {
    if (!m_completion) {
      return false;
    }
    alignas(inotify_event) char buffer[kReadBufferSize];
    for (;;) {
      ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EAGAIN) {
          if (HasWaitingMove()) {
            if (WaitForMoreEvents()) {
              continue;
            }
            SettleWaitingMoves();
          }
          break;
        }
        m_finalError = Win32ErrorFromErrno(errno);
        break;
      }
      ParseEvents(buffer, static_cast<std::size_t>(n));
      if (m_overflow || m_finalError != 0) {
        break;
      }
      if (!HasWaitingMove() && !m_changes.empty()) {
        break;
      }
    }

    if (m_overflow) {
      // What was read is incomplete and the paths of the watches may be stale: start over from the disk.
      m_overflow = false;
      m_changes.clear();
      m_waitingMoves.clear();
      Rewatch();
      Complete(TakeRescanError(), {});
      return true;
    }
    if (m_rescanNeeded) {
      // A folder is or was unwatched: the caller must rescan, so single records no longer matter.
      m_changes.clear();
      m_waitingMoves.clear();
      Complete(TakeRescanError(), {});
      return true;
    }
    if (!m_changes.empty()) {
      Complete(0, TakeRecords());
      return true;
    }
    if (m_finalError != 0) {
      Complete(m_finalError, {});
      return true;
    }
    return false;
  }

  bool WaitForMoreEvents() {
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, kMovePairWaitMilliseconds);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }

  void ParseEvents(const char* buffer, std::size_t size) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size && m_finalError == 0 && !m_overflow) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      std::string name(event->name, event->len == 0 ? 0 : ::strnlen(event->name, event->len));
      HandleEvent(*event, name);
    }
  }

  void HandleEvent(const inotify_event& event, const std::string& name) {
    if (event.mask & IN_Q_OVERFLOW) {
      m_overflow = true;
      return;
    }
    const std::string* folder = m_watches.PathOf(event.wd);
    if (folder == nullptr) {
      return;  // a watch that was removed; its last events mean nothing
    }
    const bool isRoot = event.wd == m_rootWd;
    if (isRoot && IsUnwatched(name)) {
      // Says nothing: a name moved there from the tree is settled as a move out of it, one moved from there
      // comes in as a move into it.
      return;
    }
    if (name.empty()) {
      // The folder of the watch itself. Changes of the watched folder are not reported; its end is final.
      if (isRoot && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        m_finalError = kErrorFileNotFound;
      } else if (event.mask & IN_IGNORED) {
        m_watches.Erase(event.wd);
      } else if (event.mask & IN_ATTRIB) {
        RetryBlockedIn(std::string(*folder));
      }
      return;
    }
    const bool isFolder = (event.mask & IN_ISDIR) != 0;
    const bool reportName = (m_filter & (isFolder ? kNotifyChangeDirName : kNotifyChangeFileName)) != 0;
    const std::string path = JoinRelative(*folder, name);

    if (event.mask & IN_CREATE) {
      if (isFolder) {
        AddTree(path);
      }
      if (reportName) {
        m_changes.push_back({kFileActionAdded, path, {}});
      }
    } else if (event.mask & IN_DELETE) {
      if (isFolder) {
        RemoveTree(path);
      }
      if (reportName) {
        m_changes.push_back({kFileActionRemoved, path, {}});
      }
    } else if (event.mask & IN_MOVED_FROM) {
      // Held in place until its destination half shows whether it stayed in the tree.
      m_waitingMoves[event.cookie] = WaitingMove{m_changes.size(), isFolder};
      m_changes.push_back({0, path, {}});
    } else if (event.mask & IN_MOVED_TO) {
      auto move = m_waitingMoves.find(event.cookie);
      if (move != m_waitingMoves.end()) {
        Change& change = m_changes[move->second.index];
        const std::string oldPath = std::move(change.name);
        if (isFolder) {
          RenameTree(oldPath, path);
        }
        change = reportName ? Change{kFileActionRenamedOldName, path, oldPath} : Change{};
        m_waitingMoves.erase(move);
      } else {
        if (isFolder) {
          AddTree(path);
        }
        if (reportName) {
          m_changes.push_back({kFileActionAdded, path, {}});
        }
      }
    } else if (event.mask & kContentEvents) {
      if (isFolder && (event.mask & IN_ATTRIB)) {
        RetryBlockedIn(path);
      }
      if (event.mask & m_reportedContentEvents) {
        m_changes.push_back({kFileActionModified, path, {}});
      }
    }
  }

  // An entry of the root that is left out ("" is the root itself, which never is).
  bool IsUnwatched(const std::string& relative) const {
    return !m_unwatchedNames.empty() && m_unwatchedNames.count(relative) != 0;
  }

  bool HasWaitingMove() const { return !m_waitingMoves.empty(); }

  // Moves whose destination never came left the tree.
  void SettleWaitingMoves() {
    for (auto& [cookie, move] : m_waitingMoves) {
      Change& change = m_changes[move.index];
      if (move.isFolder) {
        RemoveTree(change.name);
      }
      if (m_filter & (move.isFolder ? kNotifyChangeDirName : kNotifyChangeFileName)) {
        change.action = kFileActionRemoved;
      }
    }
    m_waitingMoves.clear();
  }

  std::vector<DirectoryChangeRecord> TakeRecords() {
    std::vector<DirectoryChangeRecord> records;
    records.reserve(m_changes.size());
    for (Change& change : m_changes) {
      if (change.action == 0) {
        continue;  // dropped by the filter
      }
      if (change.action == kFileActionRenamedOldName) {
        records.push_back({kFileActionRenamedOldName, FileNameFromBytes(change.oldName)});
        records.push_back({kFileActionRenamedNewName, FileNameFromBytes(change.name)});
      } else {
        records.push_back({change.action, FileNameFromBytes(change.name)});
      }
    }
    m_changes.clear();
    return records;
  }

  // Watch bookkeeping. Paths are relative to the root, "" for the root itself.

  std::string AbsolutePath(const std::string& relative) const {
    return relative.empty() ? m_root : m_root + "/" + relative;
  }

  // Adds watches for `top` and every folder below it to `watches`. Returns the error of `top` itself when it
  // cannot be watched. A folder below the root that cannot be watched for lack of access is kept as blocked
  // and watched once a change of attributes lets it be read; being blocked and being watched again both
  // complete a read with kErrorNotifyEnumDir, since what happens inside a blocked folder is not seen. A folder
  // refused by the watch limit does the same, once; a vanished one is passed over.
  DWORD WatchTree(const std::string& top, WatchedFolders& watches) {
    std::vector<std::string> folders{top};
    bool first = true;
    while (!folders.empty()) {
      std::string folder = std::move(folders.back());
      folders.pop_back();
      if (IsUnwatched(folder)) {
        continue;
      }
      const std::string absolute = AbsolutePath(folder);
      int wd;
      if (watches.Size() >= g_maxWatchedFolders.load()) {
        wd = -1;
        errno = ENOSPC;
      } else {
        // The root may be reached through a link; folders inside the tree never are.
        wd = ::inotify_add_watch(m_fd, absolute.c_str(), m_mask | (folder.empty() ? 0 : IN_DONT_FOLLOW));
      }
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) {
          m_rescanNeeded = true;
          m_watchLimitReached = true;
        } else if (IsAccessError(err) && !folder.empty() && watches.Block(folder)) {
          m_rescanNeeded = true;
        }
        if (first) {
          return Win32ErrorFromErrno(err, absolute);
        }
        continue;
      }
      if (folder.empty()) {
        m_rootWd = wd;
      }
      if (watches.Unblock(folder)) {
        m_rescanNeeded = true;
      }
      watches.Set(wd, folder);
      first = false;
      const int listError = ListSubfolders(folder, absolute, folders);
      if (IsAccessError(listError) && watches.Block(folder)) {
        m_rescanNeeded = true;  // watched, but its subfolders are unknown until it can be read
      }
    }
    return 0;
  }

  static bool IsAccessError(int err) { return err == EACCES || err == EPERM; }

  // Adds the subfolders of `folder` to `out`; 0, or the errno when the folder cannot be read.
  static int ListSubfolders(const std::string& folder, const std::string& absolute, std::vector<std::string>& out) {
    int dirFd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.empty() ? 0 : O_NOFOLLOW));
    if (dirFd < 0) {
      return errno;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(dirFd);
      return err;
    }
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
        continue;
      }
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isFolder) {
        out.push_back(JoinRelative(folder, entry->d_name));
      }
    }
    ::closedir(dir);
    return 0;
  }

  // A change of attributes of `folder` may have let this process read the blocked folders at or below it.
  void RetryBlockedIn(const std::string& folder) {
    for (const std::string& path : m_watches.BlockedIn(folder)) {
      WatchTree(path, m_watches);
    }
  }

  void AddTree(const std::string& folder) { WatchTree(folder, m_watches); }

  void RemoveTree(const std::string& folder) {
    for (int wd : m_watches.Subtree(folder)) {
      ::inotify_rm_watch(m_fd, wd);  // the system may have removed it already
      m_watches.Erase(wd);
    }
    m_watches.UnblockIn(folder);
  }

  void RenameTree(const std::string& from, const std::string& to) {
    for (int wd : m_watches.Subtree(from)) {
      m_watches.Set(wd, to + m_watches.PathOf(wd)->substr(from.size()));
    }
    m_watches.MoveBlocked(from, to);
  }

  // After an overflow: watches for every folder now on disk under its present path; the rest removed.
  void Rewatch() {
    WatchedFolders fresh;
    if (WatchTree(std::string(), fresh) != 0) {
      m_finalError = kErrorFileNotFound;
    }
    for (int wd : m_watches.Subtree(std::string())) {
      if (fresh.PathOf(wd) == nullptr) {
        ::inotify_rm_watch(m_fd, wd);
      }
    }
    m_watches = std::move(fresh);
  }

  struct WaitingMove {
    std::size_t index;  // of its change in m_changes
    bool isFolder;
  };

  // Constant after construction.
  const int m_fd;
  const std::string m_root;  // file-name bytes, without a trailing "/"
  const DWORD m_filter;
  const std::uint32_t m_mask;
  const std::uint32_t m_reportedContentEvents;
  const std::set<std::string> m_unwatchedNames;  // file-name bytes

  // Reading thread only.
  int m_rootWd = -1;
  WatchedFolders m_watches;
  std::vector<Change> m_changes;                                  // read, not yet handed out
  std::unordered_map<std::uint32_t, WaitingMove> m_waitingMoves;  // by move cookie
  bool m_overflow = false;
  bool m_rescanNeeded = false;       // a folder became unwatched or was watched again: the next read says 1022
  bool m_watchLimitReached = false;  // ... because the watch limit refused one: the next read says 112
  DWORD m_finalError = 0;
  Completion m_completion;  // set while a read is in flight
  std::uint64_t m_readId = 0;
  std::unique_ptr<IoWatch> m_io;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // queued completions check it
};

}  // namespace

std::unique_ptr<DirectoryWatch> OpenDirectoryWatch(const std::wstring& folder, DWORD filter, DWORD& error,
                                                   const std::vector<std::wstring>& unwatchedNames) {
  std::set<std::string> unwatched;
  for (const std::wstring& name : unwatchedNames) {
    // Only a name of the root itself: never the root, never a path below it.
    if (!name.empty() && name.find(L'/') == std::wstring::npos) {
      unwatched.insert(FileNameToBytes(name));
    }
  }
  std::string root = FileNameToBytes(folder);
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  auto watch = std::make_unique<InotifyDirWatch>(fd, root, filter & 0x7F, std::move(unwatched));
  error = watch->Start();
  if (error != 0) {
    return nullptr;
  }
  return watch;
}

ScopedMaxWatchedFoldersOverrideForTest::ScopedMaxWatchedFoldersOverrideForTest(std::size_t maxFolders)
    : m_previous(g_maxWatchedFolders.exchange(maxFolders)) {}

ScopedMaxWatchedFoldersOverrideForTest::~ScopedMaxWatchedFoldersOverrideForTest() {
  g_maxWatchedFolders.store(m_previous);
}

}  // namespace Platform
