/*
 * Finds the entries of a folder that match a mask and hands them out one at a time. A mask without
 * wildcards is first tried as an exact name with a single lstat; otherwise the folder is opened
 * and read until a name matches, so a returned handle already stands on its first entry. Status
 * and extra attribute bits are fetched only on request, cached beside the entry, and must be
 * forgotten whenever the enumeration moves on.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CaseFold.h"
#include "platform/FileId.h"
#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

using Detail::ErrorOf;

constexpr DWORD kErrorNoMoreFiles = 18;

// A shortcut: MatchFrom accepts every name for both masks too, only by walking it character by
// character.
bool IsMatchAll(const std::wstring& mask) { return mask == L"*" || mask == L"*.*"; }
bool HasWildcards(const std::wstring& mask) { return mask.find_first_of(L"*?") != std::wstring::npos; }

// The details of one entry, looked at in two steps when asked: its status (one statx), then the hidden and
// system bits kept apart from it. An entry that vanished since it was read is a plain file without size
// or times.
class EntryDetails {
 public:
  // Must be called for each new entry, or the next one would be answered from the previous entry's
  // cached status.
  void Forget() {
    m_stage = Stage::kNone;
    m_statusError = 0;
  }

  const FindData& Status(int dirFd, const std::string& name, const std::string& fullPath, FindData& data) {
    if (m_stage == Stage::kNone) {
      m_statusError = Detail::StatNoFollowWithoutXattr(dirFd, name, fullPath, m_status);
      Fill(data);
      // The stage advances after a failed look as well, so the error is remembered and the entry
      // is not looked at again until Forget.
      m_stage = Stage::kStatus;
    }
    return data;
  }

  const FindData& All(int dirFd, const std::string& name, const std::string& fullPath, FindData& data) {
    // The bits are added to a status already in hand, so this look comes first. Once the stage is
    // kAll, Status returns the same data with those bits still in it.
    Status(dirFd, name, fullPath, data);
    if (m_stage == Stage::kStatus) {
      if (m_statusError == 0) {
        Detail::AddHiddenSystemBits(fullPath, m_status);
        data.attributes = m_status.attributes;
      }
      m_stage = Stage::kAll;
    }
    return data;
  }

  DWORD Stamp(int dirFd, const std::string& name, const std::string& fullPath, FindData& data, ItemStamp& stamp) {
    Status(dirFd, name, fullPath, data);
    if (m_statusError != 0) return ErrorOf(m_statusError, fullPath);
    stamp = Detail::StampOf(m_status);
    return kErrorSuccess;
  }

  // The identity from the status's numbers; only the generation is asked for.
  DWORD Identity(int dirFd, const std::string& name, const std::string& fullPath, FindData& data,
                 FileIdentity& identity) {
    Status(dirFd, name, fullPath, data);
    if (m_statusError != 0) return ErrorOf(m_statusError, fullPath);
    // The status keeps the major number in the high 32 bits and the minor in the low ones, while
    // the identity wants the packed device number: 0x800000001 becomes makedev(8, 1).
    const auto major = static_cast<unsigned>(m_status.device >> 32);
    const auto minor = static_cast<unsigned>(m_status.device & 0xFFFFFFFFu);
    identity = CompleteFileIdentity(dirFd, name, static_cast<std::uint64_t>(makedev(major, minor)), m_status.inode);
    return kErrorSuccess;
  }

 private:
  enum class Stage { kNone, kStatus, kAll };

  void Fill(FindData& data) const {
    // Only the attributes are written here; size and times stay zero because the caller supplies a
    // freshly reset record.
    if (m_statusError != 0) {
      data.attributes = kFileAttributeNormal;
      return;
    }
    data.attributes = m_status.attributes;
    data.creationTime = m_status.creationTime;
    data.lastAccessTime = m_status.lastAccessTime;
    data.lastWriteTime = m_status.lastWriteTime;
    data.fileSize = m_status.size;
  }

  Stage m_stage = Stage::kNone;
  int m_statusError = 0;
  Detail::EntryStatus m_status;
};

// Enumerates an open folder, entry by entry, keeping those that match the mask.
class PosixFind final : public FindHandle {
 public:
  // Takes ownership of the open folder stream. The match-all flag is computed from the member
  // mask, since the parameter has been moved from by then; this relies on m_mask being declared
  // before m_matchAll.
  PosixFind(DIR* dir, std::string folder, std::wstring mask)
      : m_dir(dir), m_folder(std::move(folder)), m_mask(std::move(mask)), m_matchAll(IsMatchAll(m_mask)) {}
  ~PosixFind() override { ::closedir(m_dir); }

  const std::wstring& GetFileName() const override { return m_data.fileName; }

  bool IsDirectory() override {
    if (m_type == DT_DIR) return true;
    // The type from the folder record settles most cases without a status call. A link may point
    // to a folder, and some file systems report no type, so these two need the look.
    if (m_type != DT_LNK && m_type != DT_UNKNOWN) return false;
    return (GetDataWithoutHiddenBits().attributes & kFileAttributeDirectory) != 0;
  }

  const FindData& GetData() override { return m_details.All(::dirfd(m_dir), m_nameBytes, FullPath(), m_data); }

  const FindData& GetDataWithoutHiddenBits() override {
    return m_details.Status(::dirfd(m_dir), m_nameBytes, FullPath(), m_data);
  }

  DWORD GetIdentity(FileIdentity& identity) override {
    return m_details.Identity(::dirfd(m_dir), m_nameBytes, FullPath(), m_data, identity);
  }

  DWORD GetStamp(ItemStamp& stamp) override {
    return m_details.Stamp(::dirfd(m_dir), m_nameBytes, FullPath(), m_data, stamp);
  }

  DWORD Next() override {
    for (;;) {
      // readdir returns null both at the end and on an error, and only a changed errno tells them
      // apart, so it is cleared before each read.
      errno = 0;
      SetLastErrno(0);
      const struct dirent* entry = ::readdir(m_dir);
      if (entry == nullptr) {
        if (errno != 0) return ErrorOf(errno);
        return kErrorNoMoreFiles;
      }
      std::wstring name = FileNameFromBytes(entry->d_name);
      if (!m_matchAll && !MatchFileMask(name, m_mask)) continue;
      // Nothing of the current entry changes until a match is found, so after the last one the
      // handle still describes that last match.
      m_nameBytes = entry->d_name;
      m_type = entry->d_type;
      m_data = FindData();
      m_data.fileName = std::move(name);
      m_details.Forget();
      // An empty string is the signal for FullPath to build the path again for the new name.
      m_fullPath.clear();
      return kErrorSuccess;
    }
  }

 private:
  const std::string& FullPath() {
    if (m_fullPath.empty()) m_fullPath = m_folder + "/" + m_nameBytes;
    return m_fullPath;
  }

  DIR* m_dir;
  std::string m_folder;
  std::wstring m_mask;
  bool m_matchAll;
  std::string m_nameBytes;
  std::string m_fullPath;  // made when first needed
  unsigned char m_type = DT_UNKNOWN;
  FindData m_data;
  EntryDetails m_details;
};

// The one entry of a mask without wildcards that names an existing entry exactly: no need to read the
// whole folder.
class SingleEntryFind final : public FindHandle {
 public:
  // Keeps no folder open and no status: the path is looked at again when details are first asked
  // for, so the entry may have vanished by then.
  SingleEntryFind(const std::string& folder, const std::string& nameBytes, std::wstring name)
      : m_fullPath(folder + "/" + nameBytes) {
    m_data.fileName = std::move(name);
  }

  const std::wstring& GetFileName() const override { return m_data.fileName; }
  bool IsDirectory() override { return (GetDataWithoutHiddenBits().attributes & kFileAttributeDirectory) != 0; }

  // The full path serves as the name too, relative to the working directory if it is not absolute.
  const FindData& GetData() override { return m_details.All(AT_FDCWD, m_fullPath, m_fullPath, m_data); }
  const FindData& GetDataWithoutHiddenBits() override {
    return m_details.Status(AT_FDCWD, m_fullPath, m_fullPath, m_data);
  }
  DWORD GetIdentity(FileIdentity& identity) override {
    return m_details.Identity(AT_FDCWD, m_fullPath, m_fullPath, m_data, identity);
  }
  DWORD GetStamp(ItemStamp& stamp) override { return m_details.Stamp(AT_FDCWD, m_fullPath, m_fullPath, m_data, stamp); }

  DWORD Next() override { return kErrorNoMoreFiles; }

 private:
  std::string m_fullPath;
  FindData m_data;
  EntryDetails m_details;
};

bool MatchFrom(const std::wstring& name, std::size_t n, const std::wstring& mask, std::size_t m) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  std::size_t starMask = std::wstring::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison because a name may itself contain "*": with
    // the order reversed, mask "*b" would consume the star of "*ab" as a plain character and then
    // fail.
    if (m < mask.size() && mask[m] == L'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == L'?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::wstring::npos) {
      // The latest star swallows one more character and the rest of the mask is retried: for
      // "a.tar.gz" and "*.gz", the first dot fails at "t", and the retries go on until the star
      // covers "a.tar".
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  // "name.*" also matches "name" without an extension, as FindFirstFileW does.
  if (m + 2 == mask.size() && mask[m] == L'.' && mask[m + 1] == L'*') return true;
  // Any mask left over still needs characters the name lacks, so "report" does not match
  // "report?".
  return m == mask.size();
}

}  // namespace

bool MatchFileMask(const std::wstring& name, const std::wstring& mask) {
  if (IsMatchAll(mask)) return true;
  return MatchFrom(name, 0, mask, 0);
}

namespace Detail {

DWORD FindFirstFile(const std::string& folderBytes, const std::wstring& mask, std::unique_ptr<FindHandle>& find) {
  // Cleared first, so the caller holds no stale handle after a failure.
  find.reset();
  if (folderBytes.empty()) return kErrorPathNotFound;
  if (mask.empty()) return kErrorFileNotFound;

  if (!HasWildcards(mask)) {
    const std::string nameBytes = FileNameToBytes(mask);
    const std::string fullPath = folderBytes + "/" + nameBytes;
    struct stat st {};
    // lstat lets a dangling link count as found. Any failure, not just a missing name, falls
    // through to opening the folder, which then decides the error.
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
      // The Win32 number is chosen here by hand, so the errno has to be recorded separately for
      // LastErrno.
      SetLastErrno(err);
      return kErrorPathNotFound;
    }
    return ErrorOf(err, folderBytes);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved before close can overwrite it. The descriptor is closed by hand only here, because a
    // successful fdopendir hands it over to the stream.
    const int err = errno;
    ::close(fd);
    return ErrorOf(err);
  }
  auto handle = std::make_unique<PosixFind>(dir, folderBytes, mask);
  const DWORD error = handle->Next();
  // Running out of entries before the first match means nothing was found, so 18 becomes 2; the
  // discarded handle closes the folder.
  if (error == kErrorNoMoreFiles) return kErrorFileNotFound;
  if (error != kErrorSuccess) return error;
  find = std::move(handle);
  return kErrorSuccess;
}

}  // namespace Detail
}  // namespace Platform
