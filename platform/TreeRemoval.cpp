// FileSystem::RemoveTree of the Linux file system: a walk down the tree relative to folder descriptors.
//
// Paths are never handed to the system below the top folder, so a tree deeper than the longest path the
// system takes (206 for every path-based call) is removed as any other. Only the descriptor of the folder
// being emptied stays open: going down opens the subfolder from it and closes it; coming back opens ".."
// of the emptied folder and checks that it is still the folder the walk came from. Each folder's entries
// are read when it is opened, so a folder is listed once however its subfolders are handled.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform::Detail {
namespace {

enum class EntryKind { Folder, Link, Other };

struct Entry {
  std::string name;
  EntryKind kind;
};

// A folder of the walk, from the top down to the folder being emptied.
struct Frame {
  std::string name;  // in its parent (for the top: its path)
  dev_t device = 0;  // identity, to find it again through ".." of its subfolder
  ino_t inode = 0;
  std::vector<Entry> entries;  // as listed when it was opened
  std::size_t next = 0;
  std::size_t pathLength = 0;  // of the walk's path up to and including this folder
};

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The system's errors of opening a folder to list it, as FindFirstFileW gives them: a missing folder, or one
// that is no folder, is 3.
DWORD ListingError(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
    SetLastErrno(err);
    return kErrorPathNotFound;
  }
  return ErrorOf(err);
}

DWORD ReadEntries(int folderFd, std::vector<Entry>& entries) {
  const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return ErrorOf(errno);
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int err = errno;
    CloseDescriptor(listFd);
    return ErrorOf(err);
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        type = ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_REG
               : S_ISDIR(st.st_mode)                                             ? DT_DIR
               : S_ISLNK(st.st_mode)                                             ? DT_LNK
                                                                                 : DT_REG;
      }
      entries.push_back({entry->d_name, type == DT_DIR   ? EntryKind::Folder
                                        : type == DT_LNK ? EntryKind::Link
                                                         : EntryKind::Other});
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  return err == 0 ? kErrorSuccess : ErrorOf(err);
}

class TreeRemoval {
 public:
  // The top is the folder `topName` of `topFolder` (AT_FDCWD and the top's path when it is opened by path);
  // `top` is its path as the failures and the step check name it.
  TreeRemoval(const std::string& top, int topFolder, const std::string& topName, bool resetAttributes,
              bool ignoreErrors, const TreeStepCheck& check, TreeStepFailure& failure)
      : m_path(top),
        m_topFolder(topFolder),
        m_topName(topName),
        m_reset(resetAttributes),
        m_ignore(ignoreErrors),
        m_check(check),
        m_failure(failure) {}

  ~TreeRemoval() { CloseDescriptor(m_fd); }
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;

  bool Run() {
    EnterFolder(m_topFolder, m_topName);
    while (!m_frames.empty() && !m_stopped) {
      Frame& frame = m_frames.back();
      if (frame.next == frame.entries.size()) {
        LeaveFolder();
        continue;
      }
      const Entry entry = frame.entries[frame.next++];
      m_path.resize(frame.pathLength);
      m_path += '/';
      m_path += entry.name;
      if (entry.kind == EntryKind::Folder) {
        EnterFolder(m_fd, entry.name);
        continue;
      }
      if (m_reset && entry.kind == EntryKind::Other) {
        Step(TreeStep::SetAttributes, [&] { return ResetAttributes(m_fd, entry.name); });
      }
      if (!m_stopped) {
        Step(TreeStep::DeleteFile, [&] { return DeleteEntry(m_fd, entry.name); });
      }
    }
    return m_complete && !m_stopped;
  }

 private:
  // Runs one step on the entry at m_path: the check first, then `action` (0, or a Win32 error with
  // LastErrno set). Returns whether it worked; a failure that counts is kept, and ends the walk unless
  // errors are ignored.
  template <typename Action>
  bool Step(TreeStep step, const Action& action) {
    SetLastErrno(0);
    DWORD error = m_check ? m_check(step, FileNameFromBytes(m_path)) : kErrorSuccess;
    if (error == kErrorSuccess) {
      error = action();
    }
    if (error == kErrorSuccess) {
      return true;
    }
    if (m_ignore) {
      // The walk goes on without the reset; only what stays counts.
      m_complete = m_complete && step == TreeStep::SetAttributes;
      return false;
    }
    m_failure = TreeStepFailure{step, FileNameFromBytes(m_path), error, LastErrno()};
    m_complete = false;
    m_stopped = true;
    return false;
  }

  // Normal attributes as removal needs them: a folder gets its owner's read, write and search rights, a
  // read-only file its owner's write right. Links are left alone (the check does not follow them).
  static DWORD ResetAttributes(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOf(errno);
    mode_t mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      mode |= S_IRWXU;
    } else if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
      mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777)) return kErrorSuccess;
    // Never follows a link that took the entry's place meanwhile.
    if (::fchmodat(dirFd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOf(errno);
    return kErrorSuccess;
  }

  static DWORD DeleteEntry(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOf(errno);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if (const DWORD error = CheckDeletionSharingAt(dirFd, name); error != kErrorSuccess) return error;
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return ErrorOf(errno);
    return kErrorSuccess;
  }

  static DWORD RemoveFolder(int dirFd, const std::string& name) {
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) return kErrorSuccess;
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) {
      SetLastErrno(err);
      return kErrorDirNotEmpty;
    }
    return ErrorOf(err);
  }

  // Opens the folder `name` of `dirFd` (m_path is its path) and makes it the one being emptied.
  void EnterFolder(int dirFd, const std::string& name) {
    if (m_reset && !Step(TreeStep::SetAttributes, [&] { return ResetAttributes(dirFd, name); }) && m_stopped) {
      return;
    }
    Frame frame;
    frame.name = name;
    frame.pathLength = m_path.size();
    int folderFd = -1;
    const bool listed = Step(TreeStep::ListFolder, [&] {
      folderFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folderFd < 0) return ListingError(errno);
      struct stat st {};
      if (::fstat(folderFd, &st) != 0) return ErrorOf(errno);
      frame.device = st.st_dev;
      frame.inode = st.st_ino;
      return ReadEntries(folderFd, frame.entries);
    });
    if (!listed) {
      CloseDescriptor(folderFd);
      if (!m_stopped) {
        // Not emptied: removing it can only work if it is empty already.
        Step(TreeStep::RemoveDirectory, [&] { return RemoveFolder(dirFd, name); });
      }
      return;
    }
    CloseDescriptor(m_fd);
    m_fd = folderFd;
    m_frames.push_back(std::move(frame));
  }

  // The folder being emptied has no entries left: goes back to its parent and removes it there.
  void LeaveFolder() {
    const Frame done = std::move(m_frames.back());
    m_frames.pop_back();
    m_path.resize(done.pathLength);
    if (m_frames.empty()) {
      CloseDescriptor(m_fd);
      m_fd = -1;
      Step(TreeStep::RemoveDirectory, [&] { return RemoveFolder(m_topFolder, done.name); });
      return;
    }
    const Frame& parent = m_frames.back();
    const int parentFd = ::openat(m_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    const bool sameParent =
        parentFd >= 0 && ::fstat(parentFd, &st) == 0 && st.st_dev == parent.device && st.st_ino == parent.inode;
    const int err = parentFd < 0 ? errno : 0;
    CloseDescriptor(m_fd);
    m_fd = parentFd;
    if (!sameParent) {
      // The folder was moved out of the tree meanwhile: the walk has lost its way back and ends.
      Step(TreeStep::RemoveDirectory, [&] { return err != 0 ? ErrorOf(err) : ErrorOf(ENOENT); });
      m_complete = false;
      m_stopped = true;
      return;
    }
    Step(TreeStep::RemoveDirectory, [&] { return RemoveFolder(m_fd, done.name); });
  }

  std::string m_path;  // the entry being handled: the top's path and the names below it
  const int m_topFolder;
  const std::string m_topName;
  const bool m_reset;
  const bool m_ignore;
  const TreeStepCheck& m_check;
  TreeStepFailure& m_failure;
  std::vector<Frame> m_frames;
  int m_fd = -1;           // the folder being emptied (m_frames.back())
  bool m_complete = true;  // nothing that counts failed
  bool m_stopped = false;  // the walk ends at once
};

}  // namespace

bool RemoveTree(const std::string& path, int topFolder, const std::string& topName, bool resetAttributes,
                bool ignoreErrors, const TreeStepCheck& check, TreeStepFailure& failure) {
  return TreeRemoval(path, topFolder, topName, resetAttributes, ignoreErrors, check, failure).Run();
}

}  // namespace Platform::Detail
