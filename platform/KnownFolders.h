#pragma once
// The user's known folders, on the XDG base-directory paths, and the per-user temporary folder.
//
// Paths come back without a trailing "/". Environment variables that hold a relative path are ignored,
// as the XDG rules require; without $HOME the home folder comes from the user database.

#include <string>

#include "platform/Types.h"

namespace Platform {

enum class KnownFolder {
  UserData,    // $XDG_DATA_HOME, default ~/.local/share
  UserCache,   // $XDG_CACHE_HOME, default ~/.cache
  UserConfig,  // $XDG_CONFIG_HOME, default ~/.config
  // The programs the desktop session starts at login: "autostart" in $XDG_CONFIG_HOME (default ~/.config),
  // where the entries of the XDG autostart rules lie. $HVX_AUTOSTART_DIR (absolute) moves it, as the
  // HVX_*_HIVE_DIR variables move the settings (Registry.h): a run that must leave the session's start
  // alone (a demonstration) points it elsewhere.
  Startup,
  // The user's home folder: $HOME, else the user database's entry.
  Profile,
};

// Finds a known folder; with `create`, creates it (and missing parents) as a private folder like
// CreatePrivateFolder. Returns 0 and sets `path`, or a Win32 error: 3 (path not found) when no home
// folder can be found, else the error of the failed creation. Any thread.
DWORD GetKnownFolderPath(KnownFolder folder, bool create, std::wstring& path);

// The per-user temporary folder: "hvx-<uid>" inside $TMPDIR (when absolute) or /tmp, with mode 0700 (an
// existing one of ours is closed again). An existing entry must be a real folder (not a symbolic link)
// owned by the effective uid, else the result is 5 (access denied): another user cannot plant it. Returns 0 and sets
// `path`, or a Win32 error. Any thread.
DWORD GetUserTempFolder(std::wstring& path);

// Creates `path` (absolute) and its missing parents; folders it creates get mode 0700. The last folder
// must then be a real folder owned by the effective uid: a symbolic link or a folder of another user
// gives 5 (access denied). An existing folder is fine. Returns 0 or a Win32 error: 3 when a parent is
// not a folder, 87 (invalid parameter) for a relative or empty path or one that holds a NUL character,
// else the error of the failed mkdir. Any thread.
DWORD CreatePrivateFolder(const std::wstring& path);

// CreatePrivateFolder for a folder that only this user may enter (sockets, crash reports): the last folder's
// mode is then made exactly 0700, so one of ours that was left open to others is closed again. The same
// results, and 5 as well for a folder this user may not open.
DWORD CreateOwnerOnlyFolder(const std::wstring& path);

// GetTempFileName for a file that only this user may read: creates "<folder>/<prefix>XXXXXX<suffix>", the six
// characters chosen so that the name was free (no one else can have made the file first), mode 0600,
// holding `contents`. Returns 0 and sets `path` (file-name bytes), or a Win32 error; after an error no file
// is left behind. Any thread.
DWORD CreatePrivateFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                        const std::string& contents, std::string& path);

// mkdtemp for a folder that only this user may enter: creates "<parent>/<prefix>XXXXXX", the six characters
// chosen so that the name was free, mode 0700. Returns 0 and sets `path` (file-name bytes), or the Win32
// error of the failed creation (3 when `parent` is missing), with LastErrno the errno. Any thread.
DWORD CreatePrivateUniqueFolder(const std::string& parent, const std::string& prefix, std::string& path);

}  // namespace Platform
