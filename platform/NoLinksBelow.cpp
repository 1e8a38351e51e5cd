/*
 * Resolves paths below a thread's current root one folder at a time, refusing symbolic links on
 * the way. A scope publishes its root through a thread-local pointer and puts the outer one back
 * when it ends, so scopes must end in reverse order, on the thread that made them. OpenFolderOf
 * reads that pointer and walks to the item's folder, and OpenItem then opens the last name
 * relative to it.
 */
#include "platform/NoLinksBelow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileStatusPosix.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

thread_local const std::string* t_root = nullptr;

// The root's bytes without a trailing "/" (the file system's root stays "/").
std::string RootBytes(const std::wstring& root) {
  std::string bytes = FileNameToBytes(root);
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  return bytes;
}

}  // namespace

ScopedNoLinksBelow::ScopedNoLinksBelow(const std::wstring& root) : m_root(RootBytes(root)), m_outer(t_root) {
  t_root = &m_root;
}

ScopedNoLinksBelow::~ScopedNoLinksBelow() { t_root = m_outer; }

namespace Detail {

int OpenFolderOf(const std::string& path, ItemInFolder& item) {
  item.folder = AT_FDCWD;
  item.name = path;
  item.opened.Reset();
  const std::string* root = t_root;
  if (root == nullptr || root->empty()) return 0;
  // The added slash keeps a root of /a/b from matching /a/bc. The root itself is shorter than the
  // prefix, so it is not walked.
  const std::string prefix = *root == "/" ? *root : *root + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return 0;

  UniqueFd folder(OpenRetrying(root->c_str(), O_PATH | O_DIRECTORY));
  if (!folder.IsValid()) return errno;
  std::size_t start = prefix.size();
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component == "..") return EACCES;
    if (slash == std::string::npos) {
      // A trailing slash leaves no last name: for root/a/ the walk has already entered a, and the
      // item is that folder itself.
      item.name = component.empty() ? std::string(".") : component;
      break;
    }
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    int next;
    do {
      next = ::openat(folder.Get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (next < 0 && errno == EINTR);
    if (next < 0) {
      // Kept because the fstatat below can overwrite errno.
      const int err = errno;
      // A link answers ELOOP or ENOTDIR, as the kernel decides: told apart from a file on the way by a look.
      struct stat status {};
      if (::fstatat(folder.Get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return ELOOP;
      }
      return err;
    }
    folder.Reset(next);
  }
  // Read before the move gives the descriptor away; the number is usable only while item.opened
  // holds it.
  item.folder = folder.Get();
  item.opened = std::move(folder);
  return 0;
}

int OpenItem(const std::string& path, int flags, unsigned mode) {
  ItemInFolder item;
  if (const int err = OpenFolderOf(path, item); err != 0) {
    errno = err;
    return -1;
  }
  if (item.opened.IsValid()) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(item.folder, item.name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace Detail
}  // namespace Platform
