#pragma once
// Folders, moves, deletions, attributes and path arithmetic on local paths, and one look at a path
// (FileStatus).
//
// Local paths use "/" (kLocalSeparator) alone: a "\" is an ordinary character of a Linux file name. Their
// long-path form is the path itself. The pure string helpers split local paths at "/" where they take no
// separator argument; for other text (Windows-form paths, the service's paths) the caller names the
// separator. Every call on the file system goes through Platform::CurrentFileSystem(). Failures throw
// ExFileUtils with the operation, the caller's paths, the Win32 error and the errno behind it, except where
// a function is said to return false. Any thread.

#include <cstdint>
#include <string>

#include "common/Exception.h"

namespace Common {

class ExFileUtils final : public ExceptionImpl<ExFileUtils, ExSystemError> {
 public:
  enum Operation {
    CreateDirectory = 0,
    Move = 1,  // path = destination, second path = source
    GetAttributes = 2,
    SetAttributes = 3,
    DeleteFile = 4,
    RemoveDirectory = 5,
    LongPathName = 6,
    SpecialFolder = 8,
  };

  ExFileUtils(int operation, std::wstring path, std::wstring secondPath, DWORD error, int systemErrno = 0)
      : ExceptionImpl(error, systemErrno),
        m_operation(operation),
        m_path(std::move(path)),
        m_secondPath(std::move(secondPath)) {}

  int GetOperation() const { return m_operation; }
  const std::wstring& GetPath() const { return m_path; }
  const std::wstring& GetSecondPath() const { return m_secondPath; }
  const char* what() const noexcept override { return "ExFileUtils"; }

 private:
  int m_operation;
  std::wstring m_path;
  std::wstring m_secondPath;
};

// Both separators of Windows-form text, and the characters that end an extension's search there.
inline constexpr const char* kPathSeparators = "\\/";
inline constexpr const wchar_t* kWidePathSeparators = L"\\/";
inline constexpr const char* kExtensionSeparators = ".\\/";
inline constexpr const wchar_t* kWideExtensionSeparators = L".\\/";
// The separator of local paths.
inline constexpr wchar_t kLocalSeparator = L'/';

// One look at a path's attributes, without following a final symbolic link. A value: the three fields are
// read directly.
struct FileStatus {
  // Missing with the parent folder present: not existing, determined. Missing parent folder: not
  // determined. Any other failure throws ExFileUtils(GetAttributes).
  explicit FileStatus(const std::wstring& path);

  bool exists = false;
  bool determined = false;  // false only when the parent folder is missing
  DWORD attributes = 0;

  bool IsFile() const { return exists && !IsDirectory(); }
  bool IsExistingDirectory() const { return exists && IsDirectory(); }
  bool IsDirectory() const { return (attributes & 0x10) != 0; }
  bool IsHidden() const { return (attributes & 0x2) != 0; }
  bool IsSystem() const { return (attributes & 0x4) != 0; }
};

namespace FileUtils {

// The path as the file system takes it. On Linux that is the path itself: no prefix, and "\" stays an
// ordinary character of a name.
std::wstring ToLongPath(const std::wstring& path);
// Strips the Windows long-path prefixes: "\\?\UNC" + rest gives "\" + rest, "\\?\" + rest gives rest
// (compared with case); anything else is returned unchanged.
std::wstring FromLongPath(const std::wstring& path);

// Creates the folder and any missing parents; false when it already existed. Trailing separators are
// ignored. ExFileUtils(CreateDirectory).
bool CreateDirectory(const std::wstring& path);
// Creates the folder alone; any failure (an existing one included) throws ExFileUtils(CreateDirectory).
void CreateDirectoryOrThrow(const std::wstring& path);
// Creates the folder and its missing parents below `root`, never `root` itself or anything above it: a
// root that is gone stays gone (a folder made in its place would be taken for it). False when the folder
// already existed. ExFileUtils(CreateDirectory, path, 3) when `root` is missing or `path` is not below it.
bool CreateDirectoryBelow(const std::wstring& root, const std::wstring& path);
// Moves a file or folder. Without replace an existing target fails with 183 and both stay as they were;
// with writeThrough the move is on disk when this returns. ExFileUtils(Move, to, from).
void MoveFile(const std::wstring& from, const std::wstring& to, bool replace, bool writeThrough);
// MoveFile without replace of a file the caller made and closed itself, whose name no one else knows: its
// sharing is not looked at.
void MoveOwnNewFile(const std::wstring& from, const std::wstring& to);
// ExFileUtils(GetAttributes).
DWORD GetAttributes(const std::wstring& path);
// Clears read-only, hidden and system. ExFileUtils(SetAttributes) unless ignoreErrors.
void SetNormalAttributes(const std::wstring& path, bool ignoreErrors);
// Deletes a file or a symbolic link. True, or ExFileUtils(DeleteFile).
bool DeleteFile(const std::wstring& path);
// The same without an exception: false on any failure, a missing file included.
bool TryDeleteFile(const std::wstring& path);
// False when the folder is not empty; other failures throw ExFileUtils(RemoveDirectory).
bool RemoveDirectory(const std::wstring& path);
// Deletes a folder with everything in it, clearing attributes first when asked (a folder closed to its
// owner, mode 000, is then opened up and emptied too). A symbolic link inside is removed itself, never
// followed; a link given as the folder is removed itself as well. The tree may be deeper than the longest
// path the system takes: below the folder the walk goes relative to open folders. True when everything
// went. Failures throw (ExFileUtils, ExFileList) with the path of the entry that failed.
bool RemoveTree(const std::wstring& path, bool resetAttributes = false);
// The same, ignoring every error: true when everything went.
bool TryRemoveTree(const std::wstring& path, bool resetAttributes);
// The path with short (8.3) names expanded, which Linux does not have: the path itself once it is found
// to exist. ExFileUtils(LongPathName) when it does not.
std::wstring GetLongPathName(const std::wstring& path);
// GetLongPathName, or the path unchanged when that fails. Never throws ExFileUtils.
std::wstring GetLongPathNameOrSame(const std::wstring& path);
// The path contains "~".
bool MayBeShortName(const std::wstring& path);
// Whether path is base or lies below it. A trailing separator of base is ignored; the character after
// base must be the separator; the comparison ignores case (PathEqual). Either empty: false.
bool IsSameOrSubPath(const std::wstring& base, const std::wstring& path, wchar_t separator);
// The part of path after base without separators at either end ("" for base itself), or path with its
// trailing separators removed when it does not lie under base.
std::wstring MakeRelativePath(const std::wstring& path, const std::wstring& base, wchar_t separator);
// Clears the read-only attribute where set; false when it cannot be read or changed.
bool ClearReadOnly(const std::wstring& path);
// An editor's lock file: an existing hidden file whose name has 3 or more characters and begins with "~$"
// or ".~". Failures give false.
bool IsLockFile(const std::wstring& path);
// The file name is 8 hexadecimal digits with no extension or the extension "tmp" (any case).
bool IsTempFileName(const std::wstring& path);
// The path exists as a folder (asDirectory) or as something else; any failure gives false.
bool Exists(const std::wstring& path, bool asDirectory);
// The process may read and write the path.
bool HasReadWriteAccess(const std::wstring& path);
// The path lies on a local fixed volume: false for "\\" paths, paths with a drive letter, relative paths
// and network file systems.
bool IsFixedDrive(const std::wstring& path);

// Appends the separator unless it is already the last character. (An empty path is not expected.)
std::wstring AddTrailingSeparator(const std::wstring& path, wchar_t separator);
// AddTrailingSeparator(folder, separator) + name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name, wchar_t separator);
// Local paths: "/" is the only separator, a "\" is part of a name.
// The part after the last "/", or the whole path.
std::wstring GetFileName(const std::wstring& path);
// The part after the last ".", provided no "/" follows it; else empty.
std::wstring GetExtension(const std::wstring& name);
// The part before the last "/", or empty.
std::wstring GetParentPath(const std::wstring& path);
// The same for a path of another kind, split at `separator` only: "\" for Windows-form text, "/" for the
// service's paths.
std::wstring GetFileName(const std::wstring& path, wchar_t separator);
std::wstring GetExtension(const std::wstring& name, wchar_t separator);
std::wstring GetParentPath(const std::wstring& path, wchar_t separator);
// In place: "/" to "\" when toBackslash, else "\" to "/".
void ReplaceSeparators(std::wstring& path, bool toBackslash);
// A copy with every "/" turned into "\".
std::wstring ToBackslashes(const std::wstring& path);

}  // namespace FileUtils
}  // namespace Common
