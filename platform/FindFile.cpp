#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CaseFold.h"
#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

using Detail::ErrorOf;

constexpr DWORD kErrorNoMoreFiles = 18;

bool IsMatchAll(const std::wstring& mask) { return mask == L"*" || mask == L"*.*"; }
bool HasWildcards(const std::wstring& mask) { return mask.find_first_of(L"*?") != std::wstring::npos; }

// The details of an entry beside its name; an entry that vanished since it was read is a plain file
// without size or times.
void FillDetails(int dirFd, const std::string& name, const std::string& fullPath, FindData& data) {
  Detail::EntryStatus status;
  if (Detail::StatNoFollow(dirFd, name, fullPath, status) != 0) {
    data.attributes = kFileAttributeNormal;
    return;
  }
  data.attributes = status.attributes;
  data.creationTime = status.creationTime;
  data.lastAccessTime = status.lastAccessTime;
  data.lastWriteTime = status.lastWriteTime;
  data.fileSize = status.size;
}

// Enumerates an open folder, entry by entry, keeping those that match the mask.
class PosixFind final : public FindHandle {
 public:
  PosixFind(DIR* dir, std::string folder, std::wstring mask)
      : m_dir(dir), m_folder(std::move(folder)), m_mask(std::move(mask)), m_matchAll(IsMatchAll(m_mask)) {}
  ~PosixFind() override { ::closedir(m_dir); }

  const std::wstring& GetFileName() const override { return m_data.fileName; }

  bool IsDirectory() override {
    if (!m_haveDetails) {
      if (m_type == DT_DIR) return true;
      if (m_type != DT_LNK && m_type != DT_UNKNOWN) return false;
    }
    return (GetData().attributes & kFileAttributeDirectory) != 0;
  }

  const FindData& GetData() override {
    if (!m_haveDetails) {
      FillDetails(::dirfd(m_dir), m_nameBytes, m_folder + "/" + m_nameBytes, m_data);
      m_haveDetails = true;
    }
    return m_data;
  }

  DWORD Next() override {
    for (;;) {
      errno = 0;
      SetLastErrno(0);
      const struct dirent* entry = ::readdir(m_dir);
      if (entry == nullptr) {
        if (errno != 0) return ErrorOf(errno);
        return kErrorNoMoreFiles;
      }
      std::wstring name = FileNameFromBytes(entry->d_name);
      if (!m_matchAll && !MatchFileMask(name, m_mask)) continue;
      m_nameBytes = entry->d_name;
      m_type = entry->d_type;
      m_data = FindData();
      m_data.fileName = std::move(name);
      m_haveDetails = false;
      return kErrorSuccess;
    }
  }

 private:
  DIR* m_dir;
  std::string m_folder;
  std::wstring m_mask;
  bool m_matchAll;
  std::string m_nameBytes;
  unsigned char m_type = DT_UNKNOWN;
  FindData m_data;
  bool m_haveDetails = false;
};

// The one entry of a mask without wildcards that names an existing entry exactly: no need to read the
// whole folder.
class SingleEntryFind final : public FindHandle {
 public:
  SingleEntryFind(std::string folder, std::string nameBytes, std::wstring name)
      : m_folder(std::move(folder)), m_nameBytes(std::move(nameBytes)) {
    m_data.fileName = std::move(name);
  }

  const std::wstring& GetFileName() const override { return m_data.fileName; }
  bool IsDirectory() override { return (GetData().attributes & kFileAttributeDirectory) != 0; }

  const FindData& GetData() override {
    if (!m_haveDetails) {
      const std::string fullPath = m_folder + "/" + m_nameBytes;
      FillDetails(AT_FDCWD, fullPath, fullPath, m_data);
      m_haveDetails = true;
    }
    return m_data;
  }

  DWORD Next() override { return kErrorNoMoreFiles; }

 private:
  std::string m_folder;
  std::string m_nameBytes;
  FindData m_data;
  bool m_haveDetails = false;
};

bool MatchFrom(const std::wstring& name, std::size_t n, const std::wstring& mask, std::size_t m) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  std::size_t starMask = std::wstring::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == L'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == L'?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::wstring::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  // "name.*" also matches "name" without an extension, as FindFirstFileW does.
  if (m + 2 == mask.size() && mask[m] == L'.' && mask[m + 1] == L'*') return true;
  return m == mask.size();
}

}  // namespace

bool MatchFileMask(const std::wstring& name, const std::wstring& mask) {
  if (IsMatchAll(mask)) return true;
  return MatchFrom(name, 0, mask, 0);
}

namespace Detail {

DWORD FindFirstFile(const std::string& folderBytes, const std::wstring& mask, std::unique_ptr<FindHandle>& find) {
  find.reset();
  if (folderBytes.empty()) return kErrorPathNotFound;
  if (mask.empty()) return kErrorFileNotFound;

  if (!HasWildcards(mask)) {
    const std::string nameBytes = FileNameToBytes(mask);
    const std::string fullPath = folderBytes + "/" + nameBytes;
    struct stat st {};
    if (::lstat(fullPath.c_str(), &st) == 0) {
      find = std::make_unique<SingleEntryFind>(folderBytes, nameBytes, mask);
      return kErrorSuccess;
    }
    // Not there under this exact name: a name that differs only in case is found by reading the folder.
  }

  int fd;
  do {
    fd = ::open(folderBytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // The folder is the parent of what is looked for: a missing or non-folder parent is 3.
    if (err == ENOENT || err == ENOTDIR) {
      SetLastErrno(err);
      return kErrorPathNotFound;
    }
    return ErrorOf(err, folderBytes);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return ErrorOf(err);
  }
  auto handle = std::make_unique<PosixFind>(dir, folderBytes, mask);
  const DWORD error = handle->Next();
  if (error == kErrorNoMoreFiles) return kErrorFileNotFound;
  if (error != kErrorSuccess) return error;
  find = std::move(handle);
  return kErrorSuccess;
}

}  // namespace Detail
}  // namespace Platform
