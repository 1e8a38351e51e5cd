#pragma once
// Change notification for a folder tree: the stand-in for a folder handle opened for listing and read with
// ReadDirectoryChangesW (whole subtree, overlapped, with a completion routine).
//
// Backed by inotify, which watches single folders: the watch keeps one inotify watch per folder of the tree.
// A folder created in the tree or moved into it gets its whole subtree watched before its Added record is
// delivered; only the folder itself is reported, so a consumer that enumerates a newly added folder misses
// nothing that was written into it before its watch existed. A folder renamed or moved within the tree keeps
// its watches under the new path; a folder moved out of the tree loses them.
//
// Records come in the Windows form: a rename within the tree is a RenamedOldName record directly followed by
// its RenamedNewName record (the halves are matched by the system's move cookie and never split between two
// reads); a name moved out of the tree is Removed, a name moved in is Added. Paths are relative to the watched
// folder, with "/" between components; names read from disk keep invalid UTF-8 bytes losslessly
// (FileNameFromBytes).
//
// Failures a read completes with:
// - kErrorNotifyEnumDir: records were lost (the system's queue overflowed, or a folder could not be watched
//   because the watch limit was reached or this process may not read it), or a folder that could not be
//   read is watched now (what happened in it meanwhile was not seen). The watch goes on; the caller rescans
//   the tree.
// - kErrorWatchLimit: the same, when the reason is that the watch limit refused a folder of the tree: the
//   watch goes on without that folder, so changes in it are not seen until the tree is watched anew.
//
// A folder of the tree that this process may not read cannot be watched. It is remembered, and watched as
// soon as a change of its attributes (or of a folder above it) lets it be read: attribute changes are always
// watched for that, and reported only when the filter asks for them.
// - kErrorFileNotFound: the watched folder itself was deleted, moved away or its file system unmounted. This
//   is final: every later read completes with it. Records read before that point are delivered first. (Linux
//   cannot keep a watched folder from being deleted; callers learn of it this way.)
// - kErrorOperationAborted: the read was cancelled (CancelIo).
//
// Threads: OpenDirectoryWatch may run on any thread; from the first ReadChanges on, every call and the
// destruction belong to the thread that issued it (the reading thread), except that the object may be
// destroyed on any thread once the reading thread has ended or no read is in flight.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

// Notify filter bits of the Windows interface. Only the first seven are understood.
inline constexpr DWORD kNotifyChangeFileName = 0x1;     // files created, deleted, renamed
inline constexpr DWORD kNotifyChangeDirName = 0x2;      // folders created, deleted, renamed
inline constexpr DWORD kNotifyChangeAttributes = 0x4;   // mode, owner, extended attributes, time stamps
inline constexpr DWORD kNotifyChangeSize = 0x8;         // content written or truncated
inline constexpr DWORD kNotifyChangeLastWrite = 0x10;   // content written; modification time set
inline constexpr DWORD kNotifyChangeLastAccess = 0x20;  // content read
inline constexpr DWORD kNotifyChangeCreation = 0x40;    // Linux keeps no settable creation time: no records

// Actions of a record (FILE_ACTION_*).
inline constexpr DWORD kFileActionAdded = 1;
inline constexpr DWORD kFileActionRemoved = 2;
inline constexpr DWORD kFileActionModified = 3;
inline constexpr DWORD kFileActionRenamedOldName = 4;
inline constexpr DWORD kFileActionRenamedNewName = 5;

// ERROR_NOTIFY_ENUM_DIR: changes were lost, enumerate the folder again.
inline constexpr DWORD kErrorNotifyEnumDir = 1022;
// ERROR_DISK_FULL, what the system's "no space" for one more watch maps to: the per-user watch limit
// (fs.inotify.max_user_watches) was reached.
inline constexpr DWORD kErrorWatchLimit = 112;

struct DirectoryChangeRecord {
  DWORD action = 0;
  std::wstring name;  // relative to the watched folder

  friend bool operator==(const DirectoryChangeRecord&, const DirectoryChangeRecord&) = default;
};

class DirectoryWatch {
 public:
  // Receives the end of a read on the reading thread, inside one of its alertable waits: the Win32 error
  // (0 on success) and the records, oldest first. A successful read always holds at least one record.
  using Completion = std::function<void(DWORD error, std::vector<DirectoryChangeRecord>&& records)>;

  virtual ~DirectoryWatch() = default;

  // Begins one read (one at a time). Returns false with `error` set when it cannot begin (a read is already
  // in flight: 87; the reactor refused the descriptor: its error). Otherwise the completion runs exactly
  // once, on this thread, in a later alertable wait.
  virtual bool ReadChanges(Completion completion, DWORD& error) = 0;

  // Cancels the read in flight, if any: its completion runs with kErrorOperationAborted in the next
  // alertable wait. Records not yet delivered stay queued for a later read.
  virtual void CancelIo() = 0;
};

// Starts watching `folder` (an absolute path; a symbolic link to a folder is followed, links inside the tree
// are not) for the changes that `filter` names. Returns null with `error` set when the folder cannot be
// watched, mapped by Win32ErrorFromErrno: 2 or 3 it does not exist, 3 it is not a folder, 5 no access, 112 the
// watch limit was reached.
// Subfolders that vanish are passed over; one that cannot be read, or is refused by the watch limit, makes
// the first read complete with kErrorNotifyEnumDir.
//
// `unwatchedNames`: entries of `folder` itself (not of its subfolders) by these exact names are neither
// watched nor reported, nor is anything in them: a folder where the caller keeps files of its own, whose
// every write would otherwise cost the system a queued event and the reader a record. A name moved there
// from the tree is reported Removed, one moved from there into the tree Added, as for a move across the
// tree's border.
std::unique_ptr<DirectoryWatch> OpenDirectoryWatch(const std::wstring& folder, DWORD filter, DWORD& error,
                                                   const std::vector<std::wstring>& unwatchedNames = {});

// Lowers the number of folders one watch may hold (as the system's per-user limit would) until destroyed,
// so tests can reach the limit. Nests; for tests only.
class ScopedMaxWatchedFoldersOverrideForTest {
 public:
  explicit ScopedMaxWatchedFoldersOverrideForTest(std::size_t maxFolders);
  ~ScopedMaxWatchedFoldersOverrideForTest();
  ScopedMaxWatchedFoldersOverrideForTest(const ScopedMaxWatchedFoldersOverrideForTest&) = delete;
  ScopedMaxWatchedFoldersOverrideForTest& operator=(const ScopedMaxWatchedFoldersOverrideForTest&) = delete;

 private:
  std::size_t m_previous;
};

}  // namespace Platform
