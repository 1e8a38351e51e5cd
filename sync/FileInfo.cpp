#include "sync/FileInfo.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/HashString.h"
#include "common/PathCompare.h"
#include "ipc/records/Utf16Order.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace HVXSync {
namespace {

// Local and remote paths alike use "/" between components; a "\" belongs to a name.
constexpr wchar_t kSeparator = Common::kLocalSeparator;

// The linked record of a first run: a copy of own, not synced, with the other side's attributes.
template <class Record>
Record LinkedRecord(const Record& own, const FileInfo& other) {
  if (own.isDirectory != other.isDirectory) throw Common::ExAbort();
  Record record = own;
  record.synced = false;
  record.CopyAttributes(other);
  return record;
}

}  // namespace

Common::DateTime FileInfo::ServiceTime() const {
  Common::DateTime exact = mtime;
  if (!exact.IsNull()) exact.time.fraction = serviceMilliseconds * 1000;
  return exact;
}

void FileInfo::SetServiceTime(const Common::DateTime& time) {
  mtime = WholeSeconds(time);
  serviceMilliseconds = time.IsNull() ? 0 : static_cast<std::uint16_t>(time.time.fraction / 1000);
}

Common::DateTime WholeSeconds(Common::DateTime value) {
  value.time.fraction = 0;
  return value;
}

bool FileInfo::ContentDiffers(const FileInfo& other) const {
  if (isDirectory) return false;
  return size != other.size || mtime != other.mtime;
}

bool FileInfo::PathDiffers(const FileInfo& other) const { return !Common::PathEqual()(path, other.path); }

std::uint32_t FileInfo::GetPathHash() const {
  std::wstring lower = path;
  Common::ToLower(lower);
  return Common::HashString(lower);
}

void FileInfo::CopyAttributes(const FileInfo& other) {
  remoteId = other.remoteId;
  size = other.size;
  mtime = other.mtime;
  serviceMilliseconds = other.serviceMilliseconds;
  isDirectory = other.isDirectory;
}

bool FileInfo::LiesBelow(const std::wstring& prefix) const {
  const std::size_t n = prefix.size();
  return path.size() > n + 1 && path[n] == kSeparator && Common::PathEqual()(path.substr(0, n), prefix);
}

bool FileInfo::ReplacePrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix) {
  if (!LiesBelow(oldPrefix)) return false;
  path = newPrefix + path.substr(oldPrefix.size());
  return true;
}

void FileInfo::ClearTexts() {
  // The storage goes too: a record kept empty for long (a previous record that follows its current one)
  // must not hold its old texts' memory.
  std::wstring().swap(path);
  remoteId.clear();
}

// --- local records

LocalFileInfo LocalFileInfo::FromListEntry(Common::FileList& list) { return FromListEntry(list, nullptr); }

LocalFileInfo LocalFileInfo::FromListEntry(Common::FileList& list, std::uint64_t* device) {
  LocalFileInfo record;
  record.path = Common::FileUtils::JoinPath(list.GetPath(), list.GetName(), kSeparator);
  record.isDirectory = list.IsDirectory();
  record.size = static_cast<std::int64_t>(list.GetSize());
  record.mtime = WholeSeconds(Common::DateTimeFromFileTime(list.GetLastWriteTime()));
  record.synced = true;
  try {
    record.localId = Common::NtfsId::FromListEntry(list, device);
  } catch (const Common::Exception&) {
    record.localId.Clear();
  }
  // A folder's change time moves with every name added or taken in it: no state of its own.
  Platform::ItemStamp stamp;
  if (!record.isDirectory && list.GetStamp(stamp) == Platform::kErrorSuccess) record.changeTime = stamp.changeTime;
  return record;
}

LocalFileInfo LocalFileInfo::FromPath(const std::wstring& fullPath) {
  const std::size_t separator = fullPath.rfind(kSeparator);
  const std::wstring folder = separator == std::wstring::npos ? std::wstring() : fullPath.substr(0, separator);
  const std::wstring name = separator == std::wstring::npos ? fullPath : fullPath.substr(separator + 1);
  // Only the entry of exactly this name counts, since a Linux folder can hold names that differ in case
  // alone. A name that is not there is answered at once: the lookup below would read the whole folder for
  // the names its mask also matches (other case, "*" and "?" as wildcards), only to refuse them all.
  DWORD attributes = 0;
  if (Platform::CurrentFileSystem().GetFileAttributes(fullPath, attributes) == Platform::kErrorFileNotFound) {
    throw Common::ExFileList(Common::ExFileList::FindFailed, fullPath, Platform::kErrorFileNotFound);
  }
  for (Common::FileList list(folder.empty() ? std::wstring(1, kSeparator) : folder, name); !list.IsEnd(); list.Next()) {
    if (list.GetName() == name) {
      LocalFileInfo record = FromListEntry(list);
      record.path = fullPath;
      return record;
    }
  }
  throw Common::ExFileList(Common::ExFileList::FindFailed, fullPath, 2);
}

LocalFileInfo LocalFileInfo::FromPath(const std::wstring& fullPath, const FileInfo& other) {
  LocalFileInfo record = FromPath(fullPath);
  record.CopyAttributes(other);
  return record;
}

std::optional<LocalFileInfo> LocalFileInfo::TryFromPath(const std::wstring& fullPath) {
  try {
    return FromPath(fullPath);
  } catch (const Common::Exception&) {
    return std::nullopt;
  }
}

LocalFileInfo LocalFileInfo::Linked(const LocalFileInfo& own, const FileInfo& other) {
  return LinkedRecord(own, other);
}

void LocalFileInfo::MakeRelative(const std::wstring& root) {
  path.erase(0, root.size());
  // A list of records keeps the relative path for long: not the room of the full one.
  path.shrink_to_fit();
}

bool LocalFileInfo::IsSameAs(const LocalFileInfo& other) const {
  return localId == other.localId && path == other.path && remoteId == other.remoteId && size == other.size &&
         mtime == other.mtime && ChangeTimesAgree(changeTime, other.changeTime);
}

bool LocalFileInfo::MayDifferFrom(const LocalFileInfo& synchronized) const {
  return !isDirectory && !synchronized.isDirectory && !ChangeTimesAgree(changeTime, synchronized.changeTime);
}

void LocalFileInfo::LinkIds(LocalFileInfo& older) {
  if (localId.IsNull()) localId = older.localId;
  if (remoteId.empty()) remoteId = older.remoteId;
  older.localId = localId;
  older.remoteId = remoteId;
}

// --- remote records

RemoteFileInfo RemoteFileInfo::FromDirEntry(const HVXClient::Records::DirEntry& entry, const std::wstring& parentPath) {
  RemoteFileInfo record;
  record.remoteId = entry.entryId;
  record.path = parentPath + kSeparator + entry.entryName;
  record.size = entry.size;
  record.isDirectory = entry.type == HVXClient::Records::DirEntry::kFolder;
  record.synced = true;
  record.SetServiceTime(entry.modifyTime);
  return record;
}

RemoteFileInfo RemoteFileInfo::FromTreeEntry(const HVXClient::Records::TreeEntry& entry,
                                             const std::wstring& parentPath) {
  RemoteFileInfo record;
  record.remoteId = entry.entryId;
  record.path = parentPath + kSeparator + entry.name;
  record.size = entry.size;
  record.isDirectory = entry.folder;
  record.synced = true;
  record.SetServiceTime(entry.modifyTime);
  return record;
}

RemoteFileInfo RemoteFileInfo::FromOtherSide(const std::wstring& path, const FileInfo& other) {
  RemoteFileInfo record;
  record.path = path;
  record.synced = false;
  record.CopyAttributes(other);
  return record;
}

RemoteFileInfo RemoteFileInfo::Linked(const RemoteFileInfo& own, const FileInfo& other) {
  return LinkedRecord(own, other);
}

void RemoteFileInfo::MakeRelative(const std::wstring& /*filespaceId*/, const std::wstring& remoteRoot) {
  path.erase(0, remoteRoot.size());
  path.shrink_to_fit();
}

bool RemoteFileInfo::IsSameAs(const RemoteFileInfo& other) const {
  return path == other.path && remoteId == other.remoteId && size == other.size && mtime == other.mtime;
}

void RemoteFileInfo::LinkIds(RemoteFileInfo& older) {
  if (remoteId.empty()) {
    remoteId = older.remoteId;
  } else {
    older.remoteId = remoteId;
  }
}

// --- order

bool IdLess(const LocalFileInfo& a, const LocalFileInfo& b) { return a.localId < b.localId; }
bool IdLess(const RemoteFileInfo& a, const RemoteFileInfo& b) {
  return HVXClient::Records::Utf16Less()(a.remoteId.Text(), b.remoteId.Text());
}
bool IdEqual(const LocalFileInfo& a, const LocalFileInfo& b) { return a.localId == b.localId; }
bool IdEqual(const RemoteFileInfo& a, const RemoteFileInfo& b) { return a.remoteId == b.remoteId; }

namespace {

// Sorts a list of large records in place, equal records keeping their order: the places are sorted, then
// each record is moved along its cycle of the permutation. Neither a second list nor a merge buffer of
// records is ever held, which matters at the first synchronization of a large folder.
template <class FI>
void SortRecordsInPlace(std::vector<FI>& list) {
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&list](std::size_t a, std::size_t b) {
    if (IdLess(list[a], list[b])) return true;
    if (IdLess(list[b], list[a])) return false;
    return a < b;
  });
  // order[k] is the place of the record that belongs at k; a place done is marked by order[k] == k.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    FI held = std::move(list[start]);
    std::size_t k = start;
    while (order[k] != start) {
      const std::size_t next = order[k];
      list[k] = std::move(list[next]);
      order[k] = k;
      k = next;
    }
    list[k] = std::move(held);
    order[k] = k;
  }
}

}  // namespace

void SortById(std::vector<LocalFileInfo>& list) { SortRecordsInPlace(list); }
void SortById(std::vector<RemoteFileInfo>& list) { SortRecordsInPlace(list); }

}  // namespace HVXSync
