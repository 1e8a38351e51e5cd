#pragma once
// File records: what the sync engine knows of one item of one side of a mirror. A LocalFileInfo describes
// an item of the local folder, a RemoteFileInfo an item of the filespace folder. Scanners make them, the
// sync lists pair and compare them, the mirror database keeps them between runs (FileStore.h).
//
// Records are plain values. Paths are relative to their side's root once MakeRelative has run: local paths
// "/Docs/a.txt" (a "\" is an ordinary name character on Linux), remote paths "/Docs/a.txt". Times are UTC
// and whole seconds: every way of making a record drops the fraction; a local file's record also keeps its
// inode's change time to the nanosecond, which tells a state of the same size and time from another. An
// empty path marks a record that describes no existing item.
//
// Identity: local records are known by their file id (localId), remote records by the service's entry id
// (remoteId); IdLess/IdEqual give the order the scanners sort by and the lists look up by.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/NtfsId.h"
#include "ipc/records/DirEntry.h"
#include "sync/SharedId.h"
#include "webapi/methods/TreeListing.h"

namespace Common {
class FileList;
}

namespace HVXSync {

class FileInfo {
 public:
  virtual ~FileInfo() = default;

  // A file whose size or modification time differs from the other's; never a folder.
  virtual bool ContentDiffers(const FileInfo& other) const;
  // The paths differ other than by letter case.
  virtual bool PathDiffers(const FileInfo& other) const;
  virtual bool IsValid() const { return !path.empty(); }
  virtual void Invalidate() { path.clear(); }
  // The hash of the lower-cased path, which keys path indexes that ignore case.
  virtual std::uint32_t GetPathHash() const;

  // Takes the other side's remoteId, size, mtime (with its service milliseconds) and isDirectory.
  void CopyAttributes(const FileInfo& other);
  // Moves the record from below oldPrefix to below newPrefix: true when the path lies strictly below
  // oldPrefix (compared without case, the next character "/"), and the path then starts with newPrefix;
  // otherwise false and the path stays.
  bool ReplacePrefix(const std::wstring& newPrefix, const std::wstring& oldPrefix);
  // The path lies strictly below the prefix (compared without case, the next character "/").
  bool LiesBelow(const std::wstring& prefix) const;
  // Empties path and remoteId and frees their storage (the texts of a record that can be rebuilt from
  // another).
  void ClearTexts();
  void SetSynced(bool flag) { synced = flag; }
  // mtime with the service's milliseconds: the time exactly as the service keeps it.
  Common::DateTime ServiceTime() const;
  // Takes a time as the service gives it: mtime its whole second, the milliseconds kept apart.
  void SetServiceTime(const Common::DateTime& time);

  std::wstring path;
  // The service's entry id: a remote record's own, a local record's linked entry (empty while unlinked).
  SharedId remoteId;
  std::int64_t size = 0;
  Common::DateTime mtime;  // UTC, whole seconds; all zero when not known
  // The small fields follow mtime and fill its last word: a mirror keeps several records of every item.
  //
  // The milliseconds of the time as the service gave it (0..999), carried along with mtime wherever the
  // record's time came from the service. Never compared: the service asks for its own time, exactly, before
  // it deletes a file (ServiceTime).
  std::uint16_t serviceMilliseconds = 0;
  bool isDirectory = false;
  // Read from its own side (disk, listing, a committed change), not derived from the other side's record.
  // Stored and loaded, never compared.
  bool synced = false;

 protected:
  FileInfo() = default;
  FileInfo(const FileInfo&) = default;
  FileInfo& operator=(const FileInfo&) = default;
  // Declared, so a moved record hands its texts over instead of copying them.
  FileInfo(FileInfo&&) noexcept = default;
  FileInfo& operator=(FileInfo&&) noexcept = default;
};

class LocalFileInfo final : public FileInfo {
 public:
  LocalFileInfo() = default;

  // The entry at which the folder enumeration stands: path = folder + "/" + name, synced, the id read from
  // the entry (null when it cannot be read).
  static LocalFileInfo FromListEntry(Common::FileList& list);
  // The same; `device` (when not null) gets the number of the entry's device when the id could be read, and
  // is left alone otherwise.
  static LocalFileInfo FromListEntry(Common::FileList& list, std::uint64_t* device);
  // The item at the full path, looked up in its parent folder under exactly its name. Throws
  // Common::ExFileList (FindFailed) when the parent cannot be read or holds no such name (error 2).
  static LocalFileInfo FromPath(const std::wstring& fullPath);
  // The same, then the other side's attributes (CopyAttributes).
  static LocalFileInfo FromPath(const std::wstring& fullPath, const FileInfo& other);
  // The item at the full path as FromPath reads it; none when it is missing or cannot be read.
  static std::optional<LocalFileInfo> TryFromPath(const std::wstring& fullPath);
  // The linked record of a first run: a copy of own, not synced, with the other side's attributes.
  // Throws Common::ExAbort when one is a folder and the other a file.
  static LocalFileInfo Linked(const LocalFileInfo& own, const FileInfo& other);

  // Drops the first root.size() characters of path (the caller knows path starts with root).
  void MakeRelative(const std::wstring& root);
  // Same item, same state: localId, path (with case), remoteId, size and mtime equal, and the change times
  // agree (ChangeTimesAgree).
  bool IsSameAs(const LocalFileInfo& other) const;
  // Whether the item, with the size and time of `synchronized` (the same item as last synchronized), may
  // still hold other contents: its change time is not the one synchronized. A change time not known (0)
  // on either side tells nothing.
  bool MayDifferFrom(const LocalFileInfo& synchronized) const;
  // Makes this record and its older version carry the same ids: an id missing here is taken from older,
  // then older takes both ids from here.
  void LinkIds(LocalFileInfo& older);
  bool HasId() const { return !localId.IsNull(); }

  Common::NtfsId localId;  // null when unknown
  // The change time of the item's inode when it was read, in nanoseconds since 1970
  // (Platform::ItemStamp::changeTime): every write moves it, and no one can put it back, as a modification
  // time can be. 0 when not known (a record made without a look at the item, or stored before change times
  // were kept); kChangeTimeUnverified for the synchronized state of a file another item took the place of,
  // whose contents the newcomer may not hold.
  std::int64_t changeTime = 0;

  static constexpr std::int64_t kChangeTimeUnverified = -1;
};

// Whether two change times say the same state: equal, or either not known (0).
inline bool ChangeTimesAgree(std::int64_t a, std::int64_t b) { return a == b || a == 0 || b == 0; }

class RemoteFileInfo final : public FileInfo {
 public:
  RemoteFileInfo() = default;

  // One listed entry below parentPath: path = parentPath + "/" + entryName, synced.
  static RemoteFileInfo FromDirEntry(const HVXClient::Records::DirEntry& entry, const std::wstring& parentPath);
  // The same of an entry of a whole tree's listing: path = parentPath + "/" + its relative name.
  static RemoteFileInfo FromTreeEntry(const HVXClient::Records::TreeEntry& entry, const std::wstring& parentPath);
  // The remote counterpart of a local record: the given path, not synced, the local record's attributes.
  static RemoteFileInfo FromOtherSide(const std::wstring& path, const FileInfo& other);
  // The linked record of a first run (see LocalFileInfo::Linked).
  static RemoteFileInfo Linked(const RemoteFileInfo& own, const FileInfo& other);

  // Drops the first remoteRoot.size() characters of path; the filespace id is not part of the path.
  void MakeRelative(const std::wstring& filespaceId, const std::wstring& remoteRoot);
  // path (with case), remoteId, size and mtime equal.
  bool IsSameAs(const RemoteFileInfo& other) const;
  // An empty remoteId here is taken from older; otherwise older takes this one.
  void LinkIds(RemoteFileInfo& older);
  bool HasId() const { return !remoteId.empty(); }
};

// The order of records by id: local ids as signed 64-bit numbers, remote ids by UTF-16 code units.
bool IdLess(const LocalFileInfo& a, const LocalFileInfo& b);
bool IdLess(const RemoteFileInfo& a, const RemoteFileInfo& b);
bool IdEqual(const LocalFileInfo& a, const LocalFileInfo& b);
bool IdEqual(const RemoteFileInfo& a, const RemoteFileInfo& b);

// Stable sort by IdLess: records with one id keep their order.
void SortById(std::vector<LocalFileInfo>& list);
void SortById(std::vector<RemoteFileInfo>& list);

// The full path of a local record's relative path below the mirror's local folder (the reverse of
// LocalFileInfo::MakeRelative).
inline std::wstring FullLocalPath(const std::wstring& root, const std::wstring& relativePath) {
  return root + relativePath;
}

// The value without its fraction of a second.
Common::DateTime WholeSeconds(Common::DateTime value);

}  // namespace HVXSync
