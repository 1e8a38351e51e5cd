/*
 * Works out where the user's data, cache, settings, autostart and temporary folders lie, and
 * creates folders and files that only this user may enter or read. Locations come from environment
 * variables first and the home folder second; paths are handled as bytes inside and become wide
 * text at the public calls that deal in it. Creation runs in two stages: mkdir, which accepts an
 * entry that already exists, then a check of the last folder's type and owner. That check is what
 * makes accepting an existing entry sound, so the order must stay.
 */
#include "platform/KnownFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"

namespace Platform {

namespace {

// An empty result stands for unset, empty and relative values alike, so callers need one test to
// fall back.
std::string AbsoluteEnv(const char* name) {
  const char* value = ::getenv(name);
  return (value != nullptr && value[0] == '/') ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested. The
  // strings of `entry` live in `buffer`; the return copies the folder before the buffer goes away.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string WithoutTrailingSlashes(std::string path) {
  // Stops at one character, so "/" stays "/" while "/home/u//" becomes "/home/u".
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

int MakeFolder(const std::string& path) {
  int rc;
  do {
    rc = ::mkdir(path.c_str(), 0700);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The entry must be a folder of ours, reached without following a link at its last component.
DWORD CheckOwnFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return Win32ErrorFromErrno(errno, path);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

// The entry must be a folder of ours (a link is not followed); its mode is then made exactly 0700, so a
// folder of ours that was left open to others is closed again. Done through one descriptor, so the entry
// checked is the entry changed.
DWORD CloseOwnFolder(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With these flags a symbolic link or a plain file at the last component fails with ELOOP or
    // ENOTDIR; both mean the entry is not a real folder.
    return errno == ELOOP || errno == ENOTDIR ? kErrorAccessDenied : Win32ErrorFromErrno(errno, path);
  }
  struct stat st {};
  DWORD error = kErrorSuccess;
  if (::fstat(fd, &st) != 0) {
    error = Win32ErrorFromErrno(errno);
  } else if (st.st_uid != ::geteuid()) {
    error = kErrorAccessDenied;
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    error = Win32ErrorFromErrno(errno);
  }
  ::close(fd);
  return error;
}

DWORD CreatePrivateFolderBytes(const std::string& path) {
  // A NUL has to be refused here: the system calls below take C strings and would act on the path
  // cut short at it.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return kErrorInvalidParameter;
  }
  // A trailing slash would make lstat follow a symbolic link at the last component and defeat the
  // check at the end.
  std::string target = WithoutTrailingSlashes(path);
  // Create from the top down; existing parts are passed over.
  for (std::string::size_type slash = target.find('/', 1);; slash = target.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? target : target.substr(0, slash);
    int err = MakeFolder(part);
    if (err != 0 && err != EEXIST) {
      return err == ENOTDIR ? kErrorPathNotFound : Win32ErrorFromErrno(err, part);
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // Only the last folder has to be ours; parents such as /home usually belong to someone else.
  return CheckOwnFolder(target);
}

}  // namespace

DWORD CreatePrivateFolder(const std::wstring& path) { return CreatePrivateFolderBytes(FileNameToBytes(path)); }

DWORD CreateOwnerOnlyFolder(const std::wstring& path) {
  const std::string bytes = FileNameToBytes(path);
  if (DWORD error = CreatePrivateFolderBytes(bytes); error != kErrorSuccess) {
    return error;
  }
  // The slashes are stripped again because `bytes` is still the caller's text, and O_NOFOLLOW does
  // not stop at a link that is followed by a slash.
  return CloseOwnFolder(WithoutTrailingSlashes(bytes));
}

DWORD GetKnownFolderPath(KnownFolder folder, bool create, std::wstring& path) {
  struct Location {
    const char* variable;
    const char* fallback;  // below the home folder
    const char* below;     // below the base folder
  };
  static constexpr Location kUserData{"XDG_DATA_HOME", "/.local/share", ""};
  static constexpr Location kUserCache{"XDG_CACHE_HOME", "/.cache", ""};
  static constexpr Location kUserConfig{"XDG_CONFIG_HOME", "/.config", ""};
  static constexpr Location kStartup{"XDG_CONFIG_HOME", "/.config", "/autostart"};
  static constexpr Location kProfile{nullptr, "", ""};
  const Location& location = folder == KnownFolder::UserData     ? kUserData
                             : folder == KnownFolder::UserCache  ? kUserCache
                             : folder == KnownFolder::UserConfig ? kUserConfig
                             : folder == KnownFolder::Profile    ? kProfile
                                                                 : kStartup;
  std::string found = location.variable != nullptr ? AbsoluteEnv(location.variable) : std::string();
  const char* below = location.below;
  if (folder == KnownFolder::Startup) {
    // This variable names the autostart folder itself, so nothing is appended to it;
    // $XDG_CONFIG_HOME=/cfg, by contrast, gives /cfg/autostart.
    if (std::string moved = AbsoluteEnv("HVX_AUTOSTART_DIR"); !moved.empty()) {
      found = std::move(moved);
      below = "";
    }
  }
  if (found.empty()) {
    std::string home = HomeFolder();
    if (home.empty()) {
      return kErrorPathNotFound;
    }
    found = WithoutTrailingSlashes(home) + location.fallback;
  }
  found = WithoutTrailingSlashes(found);
  if (below[0] != '\0') {
    // A base of "/" is dropped first, so the result is "/autostart" and not "//autostart".
    found = (found == "/" ? std::string() : found) + below;
  }
  if (create) {
    if (DWORD error = CreatePrivateFolderBytes(found); error != kErrorSuccess) {
      return error;
    }
  }
  path = FileNameFromBytes(found);
  return kErrorSuccess;
}

DWORD GetUserTempFolder(std::wstring& path) {
  std::string base = AbsoluteEnv("TMPDIR");
  if (base.empty()) {
    base = "/tmp";
  }
  std::string folder = WithoutTrailingSlashes(base) + "/hvx-" + std::to_string(::geteuid());
  // Only the last folder is made, so the base must exist. EEXIST is no error yet: CloseOwnFolder
  // decides whether the existing entry is ours.
  int err = MakeFolder(folder);
  if (err != 0 && err != EEXIST) {
    return Win32ErrorFromErrno(err, folder);
  }
  if (DWORD error = CloseOwnFolder(folder); error != kErrorSuccess) {
    return error;
  }
  path = FileNameFromBytes(folder);
  return kErrorSuccess;
}

DWORD CreatePrivateFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                        const std::string& contents, std::string& path) {
  std::string name = folder + "/" + prefix + "XXXXXX" + suffix;
  // The suffix length tells mkostemps where the six X's end; it writes the chosen characters into
  // `name`, which the error paths and the result then use.
  UniqueFd file(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!file.IsValid()) {
    return Win32ErrorFromErrno(errno, name);
  }
  DWORD error = WriteAll(file.Get(), contents.data(), contents.size());
  // The descriptor is released and closed by hand because some write errors are reported only by
  // close.
  if (error == kErrorSuccess && ::close(file.Release()) != 0) {
    error = Win32ErrorFromErrno(errno);
  }
  if (error != kErrorSuccess) {
    file.Reset();
    ::unlink(name.c_str());
    return error;
  }
  path = std::move(name);
  return kErrorSuccess;
}

DWORD CreatePrivateUniqueFolder(const std::string& parent, const std::string& prefix, std::string& path) {
  std::string name = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    // Saved at once, since later calls may change errno before it is translated.
    const int err = errno;
    SetLastErrno(err);
    return Win32ErrorFromErrno(err, name);
  }
  path = std::move(name);
  return kErrorSuccess;
}

}  // namespace Platform
