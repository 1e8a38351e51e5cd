#pragma once
// Changes below a folder that never pass through a symbolic link below it.
//
// While a ScopedNoLinksBelow lives, the calls of the file system made on its thread that make, write, move
// or delete an item on a path below its root (CreateDirectory, RemoveDirectory, DeleteFile, MoveFileEx,
// ExchangeNames, RemoveTree, SetFileAttributes, CreateFile and OpenNamedStream when they may create or write) open the
// folders from the root down to the item's folder one by one without following links, and act on the
// item's name relative to the last of them. So a link that took the place of one of those
// folders at any moment before the call, however late after the caller looked at the path, is not
// followed: the call fails with 1 (errno ELOOP) and changes nothing, outside the root or inside it. The root
// itself, and paths that do not lie below it, are taken as they are; a ".." in a path below the root is
// refused with 5. The item's own name is never followed by these calls either: a link there is moved or
// deleted as the link itself, keeps no attributes, and is not opened to be written (1, errno ELOOP). What a
// handle opened so does later (writes, times) acts on the file opened. Scopes nest: the innermost one holds.
//
// The sync engine carries out its changes of a mirror's folder inside one, so nothing it writes, moves or
// deletes lands in, or vanishes from, a folder a link below the mirror shows.

#include <string>

#include "platform/UniqueFd.h"

namespace Platform {

class ScopedNoLinksBelow {
 public:
  explicit ScopedNoLinksBelow(const std::wstring& root);
  ~ScopedNoLinksBelow();
  ScopedNoLinksBelow(const ScopedNoLinksBelow&) = delete;
  ScopedNoLinksBelow& operator=(const ScopedNoLinksBelow&) = delete;

 private:
  const std::string m_root;
  const std::string* const m_outer;
};

namespace Detail {

// An item's folder as the calls act relative to it: `folder` is the opened folder (owned by `opened`), or
// AT_FDCWD with `name` the whole path when no scope of this thread holds the path.
struct ItemInFolder {
  int folder = -100;  // AT_FDCWD
  std::string name;
  UniqueFd opened;
};

// Opens the folder of `path` (bytes) as the innermost ScopedNoLinksBelow of the thread says. 0, or the
// errno: ELOOP when a folder on the way is a symbolic link, EACCES for a ".." below the root, else the
// open's own (ENOENT, ENOTDIR for a file on the way).
int OpenFolderOf(const std::string& path, ItemInFolder& item);

// Opens the item `path` names relative to its folder as OpenFolderOf opens it, with `flags` (O_CLOEXEC
// added, EINTR retried) and O_NOFOLLOW added when the folder was walked, so no link on the way or in the
// item's own place is followed below the root. The descriptor, or -1 with errno set (ELOOP for a link).
int OpenItem(const std::string& path, int flags, unsigned mode = 0);

}  // namespace Detail
}  // namespace Platform
