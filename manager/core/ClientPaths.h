#pragma once
// Checks of the paths that pipe clients send. Such a path is outside input: before it names a local file
// or folder that the manager creates, reads, writes or deletes, it must be absolute and free of ".."
// steps, and where it must lie inside a folder of ours, it must do so once symbolic links are resolved.
// A path that fails throws ExSystemErrorMisc with string 2080 ("Can't access file") naming the path, and
// error 161 (bad path name) or 5 (outside the folder it must be in). No state; any thread.

#include <string>

namespace ClientPaths {

// A local path: absolute, without a ".." component or a NUL.
void CheckLocalPath(const std::wstring& path);

// A remote entry as the open-file cache maps it to a local path: the filespace id is one plain name (not
// empty, ".", "..", and without "/" or NUL); the path is empty (the filespace itself) or begins with "/",
// and has no "." or ".." component or NUL.
void CheckRemotePath(const std::wstring& filespaceId, const std::wstring& path);

// CheckLocalPath, and `path` lies strictly inside `folder` when the symbolic links of both are resolved
// (parts of `path` that do not exist yet are taken as written).
void CheckInsideFolder(const std::wstring& path, const std::wstring& folder);

// CheckLocalPath, and `path` lies strictly inside one of the user's own folders: the home folder or the
// user's temporary folder (symbolic links resolved). For local files a client asks the manager to delete.
void CheckInsideUserFolders(const std::wstring& path);

}  // namespace ClientPaths
