#pragma once
// A file system for tests that fails or holds chosen calls, and forwards the rest.
//
// The code under test reaches the file system only through Platform::CurrentFileSystem(), so a test puts
// this double in its place and drives the code's recovery paths through the real Common::File,
// Common::FileUtils and Common::FileList: a file locked by an application (32), access denied (5), a disk
// that fills up (112 with ENOSPC), a move that does not happen, or a step that stops half way until the test
// lets it go on (to kill the process between two steps, or to change the disk meanwhile).
//
//   Platform::Testing::ScopedFileFaultsForTest faults;          // installed while it lives
//   faults.Fail(FileCall::Write, path, kErrorDiskFull, ENOSPC);  // every write to `path` fails
//   faults.Fail(FileCall::Open, path, kErrorSharingViolation, 0, 2);  // the next two opens fail
//   faults.Block(FileCall::Move, PathMatch::Under(folder));     // moves in the folder wait ...
//   ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, PathMatch::Under(folder), 10000));
//   faults.Release(FileCall::Move, PathMatch::Under(folder));   // ... until released
//
// Contract:
// - A call is checked against the faults in the order they were added. Blocks come first: a call that
//   matches a block waits until that block is released (or Clear), then is checked again. Then the first
//   matching failure with calls left makes it fail: it returns the Win32 error, sets LastErrno to the
//   given errno and touches nothing. Otherwise the call goes to the target file system unchanged.
// - Paths are matched as the code passes them (local paths are their own long-path form): exactly, any
//   path, or any path in a folder's tree. A move (an exchange of names too) matches by its source or its
//   target; reads, writes and time changes of an open file match by the path the file was opened with (for
//   a named stream, the file's). The steps of RemoveTree match as the calls they stand for, by the path they act on:
//   listing a folder as Find, normal attributes as SetAttributes, deleting as Delete, removing a folder as
//   RemoveDirectory. The asynchronous reads and writes of an overlapped file (Common::File::CreateAsyncRead
//   and CreateAsyncWrite) meet the Read and Write faults when they are issued: a failure fails the request
//   with the error, a block holds the issuing thread.
// - Handles opened through the double stay under its faults after the double is gone (they share its
//   state); they then forward as the target's handles would.
// - Thread-safe: any thread may call the file system and change the faults; a blocked call waits on its
//   own thread, never holding the double's lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace Platform::Testing {

// The kinds of calls a fault can be put on.
enum class FileCall {
  Open,  // CreateFile and OpenNamedStream
  CreateDirectory,
  RemoveDirectory,
  Delete,         // DeleteFile
  Move,           // MoveFileEx and ExchangeNames
  GetAttributes,  // GetFileAttributes and GetItemStamp
  SetAttributes,  // SetFileAttributes
  Find,           // FindFirstFile, by the folder
  Read,           // FileHandle::Read
  Write,          // FileHandle::Write
  SetTime,        // FileHandle::SetLastWriteTime
};

// Which paths a fault applies to. A plain path converts to an exact match.
class PathMatch {
 public:
  PathMatch(std::wstring path) : m_kind(Kind::Exactly), m_path(std::move(path)) {}  // NOLINT: implicit
  PathMatch(const wchar_t* path) : PathMatch(std::wstring(path)) {}                 // NOLINT: implicit
  static PathMatch Any() { return PathMatch(Kind::Any, std::wstring()); }
  // The folder itself and every path below it ("/" separated).
  static PathMatch Under(std::wstring folder) { return PathMatch(Kind::Under, std::move(folder)); }

  bool Matches(const std::wstring& path) const;
  friend bool operator==(const PathMatch& a, const PathMatch& b) {
    return a.m_kind == b.m_kind && a.m_path == b.m_path;
  }

 private:
  enum class Kind { Exactly, Any, Under };
  PathMatch(Kind kind, std::wstring path) : m_kind(kind), m_path(std::move(path)) {}

  Kind m_kind;
  std::wstring m_path;
};

class FaultInjectionFileSystem : public FileSystem {
 public:
  // A number of calls that never runs out: the fault holds until Clear.
  static constexpr int kEveryCall = -1;

  // Forwards to `target`, which must outlive the double and its handles.
  explicit FaultInjectionFileSystem(FileSystem& target);
  ~FaultInjectionFileSystem() override;

  // Makes the next `calls` calls of the kind on matching paths fail with the Win32 `error`, and with
  // `systemErrno` as LastErrno (0: the error came from no system call).
  void Fail(FileCall call, const PathMatch& paths, DWORD error, int systemErrno = 0, int calls = kEveryCall);
  // Makes calls of the kind on matching paths wait, before they do anything, until Release.
  void Block(FileCall call, const PathMatch& paths);
  // Waits until a call held by the block (call, paths) is waiting; false when none came within
  // `timeoutMs` milliseconds.
  bool WaitUntilBlocked(FileCall call, const PathMatch& paths, int timeoutMs);
  // Lets the calls held by the block (call, paths) go on, and removes the block.
  void Release(FileCall call, const PathMatch& paths);
  // Removes every fault and releases every waiting call.
  void Clear();
  // How many calls of the kind on matching paths came in so far (failed, held or forwarded).
  int CountCalls(FileCall call, const PathMatch& paths) const;
  // GetDiskFreeSpace answers `bytes` for every volume from now on (none: the target's answer again).
  void SetFreeSpace(std::optional<std::uint64_t> bytes);

  DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   std::unique_ptr<FileHandle>& file) override;
  DWORD OpenNamedStream(const std::wstring& path, const std::wstring& stream, DWORD access, DWORD share,
                        DWORD disposition, DWORD flags, std::unique_ptr<FileHandle>& file) override;
  DWORD CreateDirectory(const std::wstring& path) override;
  DWORD RemoveDirectory(const std::wstring& path) override;
  DWORD DeleteFile(const std::wstring& path) override;
  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override;
  DWORD ExchangeNames(const std::wstring& from, const std::wstring& to, DWORD flags) override;
  DWORD GetFileAttributes(const std::wstring& path, DWORD& attributes) override;
  DWORD GetItemStamp(const std::wstring& path, ItemStamp& stamp) override;
  DWORD SetFileAttributes(const std::wstring& path, DWORD attributes) override;
  DWORD GetLongPathName(const std::wstring& path, std::wstring& longPath) override;
  bool HasReadWriteAccess(const std::wstring& path) override;
  bool IsFixedVolume(const std::wstring& path) override;
  DWORD GetDiskFreeSpace(const std::wstring& path, std::uint64_t& freeBytes) override;
  DWORD FindFirstFile(const std::wstring& folder, const std::wstring& mask, std::unique_ptr<FindHandle>& find) override;
  bool RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors, const TreeStepCheck& check,
                  TreeStepFailure& failure) override;

  class Faults;

 private:
  FileSystem& m_target;
  std::shared_ptr<Faults> m_faults;
};

// A FaultInjectionFileSystem over the current file system, installed as the current one while it lives
// (ScopedFileSystemForTest).
class ScopedFileFaultsForTest final : public FaultInjectionFileSystem {
 public:
  ScopedFileFaultsForTest();

 private:
  ScopedFileSystemForTest m_installed;
};

}  // namespace Platform::Testing
