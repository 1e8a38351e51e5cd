#pragma once
// The file system as the rest of the system sees it: one interface, `FileSystem`, with the Windows-shaped
// calls the system was designed on (CreateFileW, FindFirstFileW, MoveFileExW, Get/SetFileAttributesW,
// DeleteFileW, ...) and their Win32 error numbers. The code above calls `CurrentFileSystem()`: the Linux
// file system (POSIX calls), or whatever a test put in its place with `ScopedFileSystemForTest` (for
// example the fault-injecting double of platform/testing/FaultInjectionFileSystem.h).
//
// Every call returns a Win32 error number (0 on success) and never throws; outputs are valid only on
// success. After a failure, `LastErrno()` (platform/SystemError.h) on the same thread gives the errno the
// error came from, or 0 when the error was not a system call's (an emulated sharing violation, a move that
// would replace). Paths are wide strings, converted to file-name bytes losslessly
// (Platform::FileNameToBytes), so a name read from disk can always be handed back. "/" is the only
// separator: a backslash, a ':' and every other character but NUL are ordinary characters of a name. The
// long-path form of a path is the path itself: no prefix, no length limit beyond the kernel's
// (ENAMETOOLONG gives 206).
//
// Windows semantics kept on Linux:
// - Missing file 2, missing parent folder (or a parent that is a file) 3, exists 183 (80 for CreateFile with
//   kCreateNew), not empty 145, access denied 5, sharing violation 32, no space 112; errors without a Win32
//   counterpart (a link loop, too many open files, an I/O error) are 1, their errno kept as said above.
// - Attributes: directory 0x10; read-only 0x1 = no write bit in the mode; hidden 0x2 = a name that starts
//   with "." (the Linux convention) or the hidden bit set; hidden and system 0x4 as set by SetFileAttributes
//   live in the extended attribute "user.hvx.attributes" (a decimal number); a symbolic link is a reparse
//   point (0x400), with 0x10 added when it points to a folder; fifos, sockets and devices are 0x40 (device);
//   a plain file with nothing else set is 0x80 (normal). Links are never followed when reading attributes.
// - Share modes between our own opens (in any process) are emulated with open-file-description locks on
//   bytes far beyond any data: an open whose access another open does not share, or which does not share
//   an access another open holds, fails with 32; so do DeleteFile and MoveFileEx of a file that an open does
//   not share for deletion. Two opens racing may both fail with 32 (never both succeed wrongly); callers
//   retry sharing violations. Programs that do not use these locks are not seen. Checking a file's sharing
//   for DeleteFile and MoveFileEx never drops the classic record locks this process holds on it (SQLite's).
// - Named streams are reached only through OpenNamedStream, which takes the stream's name apart from the
//   path: the stream "name" of a file is its extended attribute "user.name", with the same bytes. A file
//   system without extended attributes refuses with 50 (not supported).
// - MoveFileEx without kMoveFileReplaceExisting never overwrites (renameat2 RENAME_NOREPLACE): an existing
//   target gives 183 and both files stay as they were. ExchangeNames swaps two names (RENAME_EXCHANGE).
// - Times are FILETIMEs at millisecond resolution: finer parts are dropped when reading and when setting.
//
// Every descriptor is opened O_CLOEXEC; EINTR is retried inside. A FileHandle or FindHandle belongs to one
// thread at a time; a FileSystem may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileAttributes.h"
#include "platform/FileId.h"
#include "platform/FileTime.h"
#include "platform/ItemStamp.h"
#include "platform/Types.h"

namespace Platform {

// Access, share and disposition values of CreateFile.
enum : DWORD {
  kGenericRead = 0x80000000,
  kGenericWrite = 0x40000000,
  kFileReadAttributes = 0x80,
  kFileShareRead = 0x1,
  kFileShareWrite = 0x2,
  kFileShareDelete = 0x4,
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kFileFlagOverlapped = 0x40000000,
  // The file is the user's alone, wherever it lies (Windows gives that by a security descriptor that
  // grants the owner alone): a file created is made mode 0600 whatever the umask, and a file of ours open
  // to others is closed to them when it is opened for writing.
  kFileFlagOwnerOnly = 0x00400000,
};

// MoveFileEx flags.
enum : DWORD {
  kMoveFileReplaceExisting = 0x1,
  kMoveFileWriteThrough = 0x8,
  // Not a MoveFileExW flag: the source is a file the caller made and closed itself, whose name no one else
  // was told, so no open of it can refuse the move and its sharing is not looked at (a look costs a
  // thread's round trip; a cache making thousands of placeholders pays it for each).
  kMoveFileSourceUnshared = 0x10000,
};

// SetFilePointerEx origins.
enum : int { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

// BY_HANDLE_FILE_INFORMATION: the file index is the inode number, the volume serial the low 32 bits of the
// device number.
struct FileInformation {
  DWORD attributes = 0;
  FILETIME creationTime = {};  // birth time where the file system keeps one, else 0
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  DWORD volumeSerialNumber = 0;
  std::uint64_t fileSize = 0;
  DWORD numberOfLinks = 0;
  std::uint64_t fileIndex = 0;
};

// An open file (the HANDLE of CreateFileW). Closed by the destructor.
class FileHandle {
 public:
  virtual ~FileHandle() = default;

  // ReadFile at the current position: `read` is 0 at the end of the file. 5 without read access.
  virtual DWORD Read(void* buffer, std::size_t n, std::size_t& read) = 0;
  // WriteFile at the current position; may write fewer bytes than asked. 5 without write access.
  virtual DWORD Write(const void* buffer, std::size_t n, std::size_t& written) = 0;
  // Write at `offset` without using or moving the current position (a pwrite); may write fewer bytes
  // than asked. 5 without write access.
  virtual DWORD WriteAt(const void* buffer, std::size_t n, std::uint64_t offset, std::size_t& written);
  // GetFileSizeEx.
  virtual DWORD GetSize(std::uint64_t& size) = 0;
  // SetFilePointerEx: moves by `distance` from the origin; a position before the start gives 87.
  virtual DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& newPosition) = 0;
  // GetFileTime; a time the file system does not keep is 0.
  virtual DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) = 0;
  // SetFILETIME of the last-write time only. 5 without write access. For a named stream it sets the time of
  // the file that holds it.
  virtual DWORD SetLastWriteTime(FILETIME lastWrite) = 0;
  // GetFileInformationByHandle.
  virtual DWORD GetInformation(FileInformation& information) = 0;
  // The stamp of the open file (of the file holding a named stream), as it is now: a look that cannot miss
  // the file by its name. 50 where the handle cannot tell it.
  virtual DWORD GetStamp(ItemStamp& stamp) {
    static_cast<void>(stamp);
    return 50;
  }

  // Whether the file was opened with kFileFlagOverlapped.
  virtual bool IsOverlapped() const = 0;
  // The descriptor, for the asynchronous I/O layer (pread/pwrite at explicit offsets); stays owned by this
  // object. -1 for a named stream, which has no descriptor of its own.
  virtual int NativeDescriptor() const = 0;
  // Asked by the asynchronous I/O layer before it issues a read (or a write) on NativeDescriptor(), on the
  // issuing thread: 0 lets the request go; any other error fails it with that error. A file of the system
  // lets everything go; a test double fails or holds requests here.
  virtual DWORD AdmitOverlappedIo(bool write) { return 0; }
};

// One entry of a folder enumeration (WIN32_FIND_DATAW).
struct FindData {
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  std::uint64_t fileSize = 0;
  std::wstring fileName;
};

// A folder enumeration (FindFirstFileW/FindNextFileW). Entries come in the order of the folder, "." and
// ".." included as Windows gives them. The name is read at once; the rest of an entry (one lstat, one
// extended-attribute read) only when asked, so listing names stays as cheap as reading the folder.
class FindHandle {
 public:
  virtual ~FindHandle() = default;

  // The current entry's name.
  virtual const std::wstring& GetFileName() const = 0;
  // Whether the current entry is a folder (or a link to one); may need an lstat.
  virtual bool IsDirectory() = 0;
  // The whole current entry. An entry that vanished since it was read gives its name with attributes
  // kFileAttributeNormal and zero size and times.
  virtual const FindData& GetData() = 0;
  // The current entry from the one look at it, without reading the hidden and system bits kept apart from
  // it (a read of its own; a leading dot counts as hidden already, and bits GetData read stay): for
  // callers that need the kind, size and times alone.
  virtual const FindData& GetDataWithoutHiddenBits() { return GetData(); }
  // The identity of the current entry itself, as ReadFileIdentity gives it, from the same look at the
  // entry: 0, or the Win32 error (2 when the entry vanished, 50 where the enumeration cannot tell it).
  virtual DWORD GetIdentity(FileIdentity& identity) {
    static_cast<void>(identity);
    return 50;
  }
  // The stamp of the current entry itself, from the same look at it as the data above: 0, or the Win32
  // error (2 when the entry vanished, 50 where the enumeration cannot tell it).
  virtual DWORD GetStamp(ItemStamp& stamp) {
    static_cast<void>(stamp);
    return 50;
  }
  // FindNextFileW: 18 when there are no more entries.
  virtual DWORD Next() = 0;
};

// The steps of RemoveTree, as its failure and its step check name them.
enum class TreeStep {
  ListFolder,       // opening and listing a folder (FindFirstFileW)
  SetAttributes,    // normal attributes for an entry (SetFileAttributesW)
  DeleteFile,       // a file, a special file or a link (DeleteFileW)
  RemoveDirectory,  // an emptied folder (RemoveDirectoryW)
};

// The step of RemoveTree that failed: the path it acted on (the tree's path joined with the names below
// it), the Win32 error and the errno behind it (0 when none).
struct TreeStepFailure {
  TreeStep step = TreeStep::ListFolder;
  std::wstring path;
  DWORD error = 0;
  int systemErrno = 0;
};

// Asked before each step of RemoveTree with the step and its path: 0 lets the step run, any other value
// fails it with that Win32 error (LastErrno is taken as its errno). Test doubles inject faults this way.
using TreeStepCheck = std::function<DWORD(TreeStep step, const std::wstring& path)>;

// The calls on paths. Implementations: the Linux file system (`SystemFileSystem`) and test doubles.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // CreateFileW (no security attributes, no template). `access` is a combination of kGenericRead,
  // kGenericWrite and kFileReadAttributes (or 0: no data access), `share` of kFileShare*, `disposition`
  // one of kCreateNew, kCreateAlways, kOpenExisting, kOpenAlways, `flags` 0 or kFileFlagOverlapped and
  // kFileFlagOwnerOnly.
  // The path always names the file itself, whatever characters its name holds. Folders, fifos, sockets
  // and devices are refused with 5, as CreateFileW refuses folders without backup semantics. Opening an
  // existing file for writing whose mode has no write bit gives 5, also for root. kCreateAlways
  // truncates only after the sharing check has passed.
  virtual DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                           std::unique_ptr<FileHandle>& file) = 0;

  // CreateFileW of the alternate data stream `stream` of the file at `path` (Windows' "path:stream"):
  // arguments and sharing as CreateFile. The stream is an extended attribute of the file; the handle keeps
  // its bytes in memory and stores the whole value after every write, so what was written is on the file
  // when Write returns. Creating a stream of a missing file creates the file, empty, as NTFS does; a
  // missing stream opened with kOpenExisting gives 2, an existing one with kCreateNew 80. An empty stream
  // name, or one holding ':' or '/', gives 123; the file being a folder or a special file 5; a file
  // system without extended attributes 50; a value the file system cannot hold 112. The handle has no
  // descriptor of its own (NativeDescriptor -1); its last-write time is the file's.
  virtual DWORD OpenNamedStream(const std::wstring& path, const std::wstring& stream, DWORD access, DWORD share,
                                DWORD disposition, DWORD flags, std::unique_ptr<FileHandle>& file) = 0;

  // CreateDirectoryW: 183 when the name exists (as anything), 3 when the parent is missing.
  virtual DWORD CreateDirectory(const std::wstring& path) = 0;
  // RemoveDirectoryW: 145 when not empty; a file or a symbolic link (even to a folder) is not a folder: 3.
  virtual DWORD RemoveDirectory(const std::wstring& path) = 0;
  // DeleteFileW: removes a file, a special file or a symbolic link (never its target); a folder gives 5;
  // 32 when one of our opens does not share deletion. A read-only file is removed as any other (Windows
  // refuses it with 5): the callers clear the attribute first where they mean to delete it.
  virtual DWORD DeleteFile(const std::wstring& path) = 0;
  // MoveFileExW with kMoveFileReplaceExisting and kMoveFileWriteThrough (the folder entries are synced to
  // disk before it returns). Without replace an existing target gives 183 and nothing changes. Another
  // file system gives 17. 32 when one of our opens of the source does not share deletion; with replace,
  // 5 when the target is a folder or one of our opens of it does not share deletion. kMoveFileSourceUnshared
  // skips the look at the source's sharing.
  virtual DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) = 0;
  // Two existing items trade names in one step (renameat2 RENAME_EXCHANGE; Windows comes closest with
  // ReplaceFileW, whose backup name is where the replaced file goes): what stood at `to` is then at `from`,
  // and `from`'s item at `to`. A replace that keeps what it replaced, so a caller can look at that item
  // and keep it when it is not what the caller meant to replace. Items of any kind trade (files, folders,
  // links, never followed). 2 when either is missing, 3 for a missing folder on the way; 32 when one of our
  // opens of `from` does not share deletion, 5 when one of `to` does not (as MoveFileEx's replace); 17 on
  // another file system; 50 where the file system cannot exchange. Flags: kMoveFileWriteThrough,
  // kMoveFileSourceUnshared (for `from`) as MoveFileEx takes them. Nothing changes on a failure.
  virtual DWORD ExchangeNames(const std::wstring& from, const std::wstring& to, DWORD flags) = 0;

  // GetFileAttributesW (the link itself, not its target).
  virtual DWORD GetFileAttributes(const std::wstring& path, DWORD& attributes) = 0;
  // The stamp of the entry at the path itself (a link is not followed): 0, 2 for a missing entry, 3 for a
  // missing folder on the way.
  virtual DWORD GetItemStamp(const std::wstring& path, ItemStamp& stamp) = 0;
  // SetFileAttributesW: applies read-only (mode write bits: cleared, or the owner's set again), hidden and
  // system; folder and other bits are ignored. A symbolic link has no attributes of its own: success
  // without touching its target. A fifo, socket or device keeps no hidden or system bit: clearing them
  // succeeds, setting them gives 50, as where the file system refuses extended attributes. A name starting
  // with "." stays hidden whatever is set.
  virtual DWORD SetFileAttributes(const std::wstring& path, DWORD attributes) = 0;
  // GetLongPathNameW: there are no short names; the path itself once it is found to exist (2 or 3 if not).
  virtual DWORD GetLongPathName(const std::wstring& path, std::wstring& longPath) = 0;
  // Effective-identity check that the process may read and write the path.
  virtual bool HasReadWriteAccess(const std::wstring& path) = 0;
  // GetDriveTypeW == DRIVE_FIXED for the volume holding the path: false for network file systems and for
  // paths that cannot be examined.
  virtual bool IsFixedVolume(const std::wstring& path) = 0;
  // GetDiskFreeSpaceExW's bytes free to the caller on the volume holding `path` (an existing file or
  // folder): the blocks the process may still fill.
  virtual DWORD GetDiskFreeSpace(const std::wstring& path, std::uint64_t& freeBytes) = 0;

  // Removes the folder `path` and everything in it, in the order of RemoveTree of the file utilities: a
  // folder is listed, its files and links deleted, its subfolders removed the same way, then the folder
  // itself. Links are removed, never followed; `path` itself must be a folder (3 at the first step
  // otherwise). Below `path` the walk goes relative to open folder descriptors, so the tree may be deeper
  // than any path the system takes; it holds a few descriptors whatever the depth. With `resetAttributes`,
  // every entry is given normal attributes before it is listed or deleted: a read-only file is made
  // writable, and a folder gets its owner's read, write and search rights, so a folder closed to everyone
  // (mode 000) is opened up and emptied (hidden and system bits are left: they never keep an entry from
  // being deleted here). Returns true when everything is gone. Without `ignoreErrors` the walk stops at
  // the first step that fails and `failure` tells it; with it the walk goes past failed steps, removes
  // what it can and returns false if anything stayed (a failed reset of attributes alone does not count).
  // `check` (may be empty) is asked before every step.
  virtual bool RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors, const TreeStepCheck& check,
                          TreeStepFailure& failure) = 0;

  // FindFirstFileW of folder + "/" + mask. The mask is matched as FindFirstFileW does, without regard to
  // case: "*" any run of characters, "?" any one character, "*.*" everything. 2 when nothing matches, 3
  // when the folder is missing or not a folder.
  virtual DWORD FindFirstFile(const std::wstring& folder, const std::wstring& mask,
                              std::unique_ptr<FindHandle>& find) = 0;
};

// The Linux file system. Stateless; lives as long as the process.
FileSystem& SystemFileSystem();

// The file system that the code above the platform calls: SystemFileSystem(), unless a test has put
// another in its place. Any thread.
FileSystem& CurrentFileSystem();

// Makes `fileSystem` the current file system until the object is destroyed; the previous one comes back
// then. For tests: the file system must outlive the override, overrides nest, and a test installs one
// before it starts the threads that should see it and removes it after they stopped.
class ScopedFileSystemForTest {
 public:
  explicit ScopedFileSystemForTest(FileSystem& fileSystem);
  ~ScopedFileSystemForTest();
  ScopedFileSystemForTest(const ScopedFileSystemForTest&) = delete;
  ScopedFileSystemForTest& operator=(const ScopedFileSystemForTest&) = delete;

 private:
  FileSystem* m_previous;
};

// Whether a name matches a FindFirstFileW mask.
bool MatchFileMask(const std::wstring& name, const std::wstring& mask);

// CloseHandle of a descriptor that some stand-in handed out (-1 is no descriptor and is ignored).
void CloseHandle(int descriptor);

// Whether a machine-wide connection to a network exists (InternetGetConnectedState): a non-loopback
// interface is up and has an address. The interfaces are listed again only once the system told of a
// change of its links, addresses or routes since the last answer; a question costs no more otherwise.
bool IsInternetConnected();

// Makes IsInternetConnected answer `connected` while it lives. Scoped, for tests; not nested across threads.
class ScopedInternetConnectedForTest {
 public:
  explicit ScopedInternetConnectedForTest(bool connected);
  ~ScopedInternetConnectedForTest();
  ScopedInternetConnectedForTest(const ScopedInternetConnectedForTest&) = delete;
  ScopedInternetConnectedForTest& operator=(const ScopedInternetConnectedForTest&) = delete;

 private:
  int m_previous;
};

}  // namespace Platform
