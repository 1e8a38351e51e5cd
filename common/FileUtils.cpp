/*
 * Wraps the current file system's calls, which report Win32 error codes, in functions that throw
 * ExFileUtils with the path as the caller gave it, and adds path helpers that work on text alone.
 * Some codes are answers rather than failures, such as an existing folder in CreateDirectory or a
 * non-empty one in RemoveDirectory. The Try functions and the yes-or-no questions about a path's
 * status turn failures into false. LastErrno is read right after the failed call, before another
 * system call can replace it.
 */
#include "common/FileUtils.h"

#include "common/FileListError.h"
#include "common/PathCompare.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace Common {

using Platform::CurrentFileSystem;

FileStatus::FileStatus(const std::wstring& path) {
  DWORD found = 0;
  const DWORD error = CurrentFileSystem().GetFileAttributes(FileUtils::ToLongPath(path), found);
  switch (error) {
    case Platform::kErrorSuccess:
      exists = true;
      determined = true;
      attributes = found;
      break;
    // The item is known to be missing. With a missing parent, the next case, determined is not
    // set, so callers can tell the two apart.
    case Platform::kErrorFileNotFound: determined = true; break;
    case Platform::kErrorPathNotFound: break;
    default: throw ExFileUtils(ExFileUtils::GetAttributes, path, std::wstring(), error, Platform::LastErrno());
  }
}

namespace FileUtils {
namespace {

const std::wstring kUncLongPrefix = L"\\\\?\\UNC";
const std::wstring kLongPrefix = L"\\\\?\\";

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A local path without trailing separators ("/" stays "/").
std::wstring TrimTrailingLocalSeparators(const std::wstring& path) {
  // Stopping at one character keeps the root: "/a/b//" becomes "/a/b" and "//" becomes "/". An
  // empty path stays empty.
  std::wstring::size_type end = path.size();
  while (end > 1 && path[end - 1] == kLocalSeparator) --end;
  return path.substr(0, end);
}

bool DeleteFileWorker(const std::wstring& path, bool ignoreErrors) {
  return ignoreErrors ? TryDeleteFile(path) : DeleteFile(path);
}

// Has no case for ListFolder, which would come out as RemoveDirectory; RemoveTreeWorker therefore
// handles that step before calling this.
ExFileUtils::Operation OperationOf(Platform::TreeStep step) {
  switch (step) {
    case Platform::TreeStep::SetAttributes: return ExFileUtils::SetAttributes;
    case Platform::TreeStep::DeleteFile: return ExFileUtils::DeleteFile;
    default: return ExFileUtils::RemoveDirectory;
  }
}

bool RemoveTreeWorker(const std::wstring& path, bool resetAttributes, bool ignoreErrors) {
  // A link given as the folder is removed itself: what it points to is not ours to delete.
  DWORD attributes = 0;
  // A failed attribute read is not reported here: the walk below then meets the path itself and
  // reports its own error.
  if (CurrentFileSystem().GetFileAttributes(ToLongPath(path), attributes) == Platform::kErrorSuccess &&
      (attributes & Platform::kFileAttributeReparsePoint) != 0) {
    return DeleteFileWorker(path, ignoreErrors);
  }
  // The file system walks the tree: below `path` it goes relative to open folders, so depth does not matter.
  Platform::TreeStepFailure failure;
  if (CurrentFileSystem().RemoveTree(ToLongPath(path), resetAttributes, ignoreErrors, {}, failure)) return true;
  if (ignoreErrors) return false;
  // A folder that could not be listed is reported as a listing failure, with the path of the
  // failing item rather than the root of the tree.
  if (failure.step == Platform::TreeStep::ListFolder) {
    throw ExFileList(ExFileList::FindFailed, failure.path, failure.error, failure.systemErrno);
  }
  throw ExFileUtils(OperationOf(failure.step), failure.path, std::wstring(), failure.error, failure.systemErrno);
}

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

}  // namespace

std::wstring ToLongPath(const std::wstring& path) { return path; }

std::wstring FromLongPath(const std::wstring& path) {
  // The UNC prefix has to be tested first, since the plain prefix is the beginning of it. The
  // backslash put in front restores the pair: "\\?\UNC\server\share" becomes "\\server\share".
  if (StartsWith(path, kUncLongPrefix)) return L"\\" + path.substr(kUncLongPrefix.size());
  if (StartsWith(path, kLongPrefix)) return path.substr(kLongPrefix.size());
  return path;
}

// Returns true when the folder was created and false when it already existed. It tries the full
// path first and climbs only on a missing parent: for "/a/b/c" with just "/a" present, the first
// try fails, the recursion creates "/a/b", and then "/a/b/c" is created.
bool CreateDirectory(const std::wstring& path) {
  const std::wstring folder = TrimTrailingLocalSeparators(path);
  const DWORD error = CurrentFileSystem().CreateDirectory(ToLongPath(folder));
  if (error == Platform::kErrorSuccess) return true;
  if (error == Platform::kErrorAlreadyExists) return false;
  const std::wstring::size_type separator = folder.rfind(kLocalSeparator);
  // The recursion ends where no parent is left to create: at a name without a separator, or at one
  // directly under the root, such as "/a".
  if (error != Platform::kErrorPathNotFound || separator == std::wstring::npos || separator == 0) {
    throw ExFileUtils(ExFileUtils::CreateDirectory, path, std::wstring(), error, Platform::LastErrno());
  }
  // The result is ignored, because a parent that has appeared in the meantime serves as well as
  // one created here.
  CreateDirectory(folder.substr(0, separator));
  CreateDirectoryOrThrow(folder);
  return true;
}

// Works like CreateDirectory but never creates the root. With root "/r" missing, "/r/a/b" climbs
// to "/r/a" and then to "/r", where the recursion stops with error kErrorPathNotFound instead of
// creating it.
bool CreateDirectoryBelow(const std::wstring& root, const std::wstring& path) {
  const std::wstring top = TrimTrailingLocalSeparators(root);
  const std::wstring folder = TrimTrailingLocalSeparators(path);
  // The separator after the common part matters: without that test "/root2" would pass as lying
  // below "/root". The comparison is by exact characters, case included.
  const bool below =
      folder.size() > top.size() && folder.compare(0, top.size(), top) == 0 && folder[top.size()] == kLocalSeparator;
  if (!below) {
    // Asking for the root itself is allowed when it exists; false says that nothing was created.
    if (folder == top && Exists(top, true)) return false;
    throw ExFileUtils(ExFileUtils::CreateDirectory, path, std::wstring(), Platform::kErrorPathNotFound);
  }
  const DWORD error = CurrentFileSystem().CreateDirectory(ToLongPath(folder));
  if (error == Platform::kErrorSuccess) return true;
  if (error == Platform::kErrorAlreadyExists) return false;
  if (error != Platform::kErrorPathNotFound) {
    throw ExFileUtils(ExFileUtils::CreateDirectory, path, std::wstring(), error, Platform::LastErrno());
  }
  // A separator is certain to be found, as the test above saw one right after the root, so the
  // parent is never shorter than the root.
  CreateDirectoryBelow(top, folder.substr(0, folder.rfind(kLocalSeparator)));
  CreateDirectoryOrThrow(folder);
  return true;
}

// Creates exactly one level. Unlike CreateDirectory, it treats an existing folder as a failure, so
// a normal return means that this call made it.
void CreateDirectoryOrThrow(const std::wstring& path) {
  const DWORD error = CurrentFileSystem().CreateDirectory(ToLongPath(path));
  if (error != Platform::kErrorSuccess)
    throw ExFileUtils(ExFileUtils::CreateDirectory, path, std::wstring(), error, Platform::LastErrno());
}

void MoveFile(const std::wstring& from, const std::wstring& to, bool replace, bool writeThrough) {
  DWORD flags = 0;
  if (replace) flags |= Platform::kMoveFileReplaceExisting;
  if (writeThrough) flags |= Platform::kMoveFileWriteThrough;
  const DWORD error = CurrentFileSystem().MoveFileEx(ToLongPath(from), ToLongPath(to), flags);
  // The exception's main path is the destination; the source goes second.
  if (error != Platform::kErrorSuccess) throw ExFileUtils(ExFileUtils::Move, to, from, error, Platform::LastErrno());
}

// Passes neither the replace nor the write-through flag, only the one that declares the source
// unshared.
void MoveOwnNewFile(const std::wstring& from, const std::wstring& to) {
  const DWORD error =
      CurrentFileSystem().MoveFileEx(ToLongPath(from), ToLongPath(to), Platform::kMoveFileSourceUnshared);
  if (error != Platform::kErrorSuccess) throw ExFileUtils(ExFileUtils::Move, to, from, error, Platform::LastErrno());
}

// A missing item throws here, whereas FileStatus takes it as an answer.
DWORD GetAttributes(const std::wstring& path) {
  DWORD attributes = 0;
  const DWORD error = CurrentFileSystem().GetFileAttributes(path, attributes);
  if (error != Platform::kErrorSuccess)
    throw ExFileUtils(ExFileUtils::GetAttributes, path, std::wstring(), error, Platform::LastErrno());
  return attributes;
}

// Overwrites the whole attribute set; ClearReadOnly is the one that takes away a single bit and
// keeps the others.
void SetNormalAttributes(const std::wstring& path, bool ignoreErrors) {
  const DWORD error = CurrentFileSystem().SetFileAttributes(ToLongPath(path), Platform::kFileAttributeNormal);
  if (error != Platform::kErrorSuccess && !ignoreErrors) {
    throw ExFileUtils(ExFileUtils::SetAttributes, path, std::wstring(), error, Platform::LastErrno());
  }
}

// Returns true or throws, never false; the result exists so that DeleteFileWorker can use it
// interchangeably with TryDeleteFile.
bool DeleteFile(const std::wstring& path) {
  const DWORD error = CurrentFileSystem().DeleteFile(ToLongPath(path));
  if (error != Platform::kErrorSuccess)
    throw ExFileUtils(ExFileUtils::DeleteFile, path, std::wstring(), error, Platform::LastErrno());
  return true;
}

bool TryDeleteFile(const std::wstring& path) {
  return CurrentFileSystem().DeleteFile(ToLongPath(path)) == Platform::kErrorSuccess;
}

bool RemoveDirectory(const std::wstring& path) {
  const DWORD error = CurrentFileSystem().RemoveDirectory(ToLongPath(path));
  if (error == Platform::kErrorSuccess) return true;
  // A folder that still has entries is an expected outcome and gives false; a missing one throws
  // like other failures.
  if (error == Platform::kErrorDirNotEmpty) return false;
  throw ExFileUtils(ExFileUtils::RemoveDirectory, path, std::wstring(), error, Platform::LastErrno());
}

bool RemoveTree(const std::wstring& path, bool resetAttributes) {
  return RemoveTreeWorker(path, resetAttributes, false);
}

bool TryRemoveTree(const std::wstring& path, bool resetAttributes) {
  // Ignoring errors covers the steps of the walk, but the calls can still throw, so exceptions are
  // turned into false as well.
  try {
    return RemoveTreeWorker(path, resetAttributes, true);
  } catch (const std::exception&) {
    return false;
  }
}

std::wstring GetLongPathName(const std::wstring& path) {
  std::wstring longPath;
  const DWORD error = CurrentFileSystem().GetLongPathName(ToLongPath(path), longPath);
  if (error != Platform::kErrorSuccess)
    throw ExFileUtils(ExFileUtils::LongPathName, path, std::wstring(), error, Platform::LastErrno());
  return FromLongPath(longPath);
}

std::wstring GetLongPathNameOrSame(const std::wstring& path) {
  try {
    return GetLongPathName(path);
  } catch (const ExFileUtils&) {
    return path;
  }
}

// A hint, not a proof: "PROGRA~1" qualifies, and so does a long name such as "notes~".
bool MayBeShortName(const std::wstring& path) { return path.find(L'~') != std::wstring::npos; }

bool IsSameOrSubPath(const std::wstring& base, const std::wstring& path, wchar_t separator) {
  if (base.empty() || path.empty()) return false;
  std::wstring::size_type n = base.size();
  // One trailing separator of the base does not count: "/a/" compares as "/a" with n = 2. A base
  // of "/" gives n = 0 and so covers each path that starts with the separator.
  if (base[n - 1] == separator) --n;
  // Checks the boundary before the text: with n = 2, "/a/b" has a separator at index 2 and passes,
  // while "/ab" does not. It also makes sure that path holds the n characters compared next.
  if (path.size() != n && (path.size() <= n || path[n] != separator)) return false;
  return Platform::CompareNoCase(base.data(), n, path.data(), n) == 0;
}

// The part of path below base, without separators at either end: base "/a/" and path "/A/b/c/"
// give "b/c", and a path equal to its base gives an empty string. Because the base is matched
// without regard to case, it is cut off by length, not by searching for it.
std::wstring MakeRelativePath(const std::wstring& path, const std::wstring& base, wchar_t separator) {
  if (IsSameOrSubPath(base, path, separator)) {
    std::wstring::size_type baseEnd = base.size();
    while (baseEnd > 0 && base[baseEnd - 1] == separator) --baseEnd;
    std::wstring::size_type begin = baseEnd;
    std::wstring::size_type end = path.size();
    while (begin < end && path[begin] == separator) ++begin;
    while (end > begin && path[end - 1] == separator) --end;
    return path.substr(begin, end - begin);
  }
  // A path outside the base comes back whole apart from trailing separators, so "/x/y/" gives
  // "/x/y". Here a lone separator becomes empty, unlike in TrimTrailingLocalSeparators.
  std::wstring::size_type end = path.size();
  while (end > 0 && path[end - 1] == separator) --end;
  return path.substr(0, end);
}

bool ClearReadOnly(const std::wstring& path) {
  DWORD attributes = 0;
  if (CurrentFileSystem().GetFileAttributes(path, attributes) != Platform::kErrorSuccess) return false;
  // With the bit already clear there is nothing to write, and the call succeeds without needing
  // the right to change attributes.
  if ((attributes & Platform::kFileAttributeReadOnly) == 0) return true;
  return CurrentFileSystem().SetFileAttributes(path, attributes & ~Platform::kFileAttributeReadOnly) ==
         Platform::kErrorSuccess;
}

bool IsLockFile(const std::wstring& path) {
  const std::wstring name = GetFileName(path);
  // At least one character has to follow the two-character prefix. The name is judged first, so
  // other files cost no attribute read.
  if (name.size() < 3) return false;
  if (name.compare(0, 2, L"~$") != 0 && name.compare(0, 2, L".~") != 0) return false;
  try {
    const FileStatus status(path);
    return status.IsFile() && status.IsHidden();
  } catch (const Exception&) {
    return false;
  }
}

// Judges the name alone: eight hex digits, with the extension tmp or none, as in "1A2B3C4D.tmp" or
// "1A2B3C4D".
bool IsTempFileName(const std::wstring& path) {
  const std::wstring name = GetFileName(path);
  const std::wstring extension = GetExtension(name);
  if (!extension.empty() && !PathEqual()(extension, L"tmp")) return false;
  // The extra one is the dot: "1A2B3C4D.tmp" has 12 characters, and 12 - 3 - 1 leaves 8. With a
  // bare trailing dot the extension is empty but the dot stays in the stem, making 9 characters,
  // so the name is refused.
  const std::wstring stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
  if (stem.size() != 8) return false;
  for (const wchar_t c : stem) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// The kind has to match, so a folder gives false when a file is asked for. False also covers a
// status that could not be read, so it does not prove that the path is free.
bool Exists(const std::wstring& path, bool asDirectory) {
  try {
    const FileStatus status(path);
    return asDirectory ? status.IsExistingDirectory() : status.IsFile();
  } catch (const std::exception&) {
    return false;
  }
}

bool HasReadWriteAccess(const std::wstring& path) { return CurrentFileSystem().HasReadWriteAccess(path); }

bool IsFixedDrive(const std::wstring& path) {
  // Paths of the form "\\server" and those that do not start at the local root are answered
  // without asking the file system.
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return false;
  if (path.empty() || path[0] != kLocalSeparator) return false;
  return CurrentFileSystem().IsFixedVolume(path);
}

std::wstring AddTrailingSeparator(const std::wstring& path, wchar_t separator) {
  // An empty path does get a separator, so JoinPath with an empty folder and "a" gives "/a" for
  // the separator "/", not a relative "a".
  if (!path.empty() && path.back() == separator) return path;
  return path + separator;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name, wchar_t separator) {
  return AddTrailingSeparator(folder, separator) + name;
}

std::wstring GetFileName(const std::wstring& path) { return GetFileName(path, kLocalSeparator); }
std::wstring GetExtension(const std::wstring& name) { return GetExtension(name, kLocalSeparator); }
std::wstring GetParentPath(const std::wstring& path) { return GetParentPath(path, kLocalSeparator); }

// A path that ends in the separator has an empty file name; one without a separator is returned
// whole.
std::wstring GetFileName(const std::wstring& path, wchar_t separator) {
  const std::wstring::size_type found = path.rfind(separator);
  return found == std::wstring::npos ? path : path.substr(found + 1);
}

std::wstring GetExtension(const std::wstring& name, wchar_t separator) {
  // Searching for the dot and the separator together keeps a dot in a folder name from counting:
  // in "a.b/c" the last hit is the separator, so there is no extension. A leading dot does count:
  // ".profile" gives "profile".
  const std::wstring::size_type found = name.find_last_of(std::wstring{L'.', separator});
  if (found == std::wstring::npos || name[found] != L'.') return std::wstring();
  return name.substr(found + 1);
}

// The result is empty both for "a" and for "/a", so a caller cannot tell a relative name from an
// item directly under the root by it.
std::wstring GetParentPath(const std::wstring& path, wchar_t separator) {
  const std::wstring::size_type found = path.rfind(separator);
  return found == std::wstring::npos ? std::wstring() : path.substr(0, found);
}

// Changes the string in place, one character for one, so its length and the positions in it stay
// valid.
void ReplaceSeparators(std::wstring& path, bool toBackslash) {
  const wchar_t from = toBackslash ? L'/' : L'\\';
  const wchar_t to = toBackslash ? L'\\' : L'/';
  for (wchar_t& c : path) {
    if (c == from) c = to;
  }
}

std::wstring ToBackslashes(const std::wstring& path) {
  std::wstring copy = path;
  ReplaceSeparators(copy, true);
  return copy;
}

}  // namespace FileUtils
}  // namespace Common
