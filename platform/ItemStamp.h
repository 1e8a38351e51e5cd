#pragma once
// The stamp of a file-system entry, as the file system (FileSystem.h) hands it out.

#include <cstdint>

namespace Platform {

// What one look at a file-system entry tells of it, to the nanosecond: which entry it is (device and inode
// numbers), its kind, its size and its two times. Two looks at an entry that give equal stamps saw the same
// entry unchanged in between: every write, truncation, rename, change of mode, owner, link count or
// extended attribute moves the change time, which no one can set to a value of their choice (a restored
// modification time does not bring the change time back). No Win32 counterpart: the file system's FILETIMEs
// hold milliseconds only, and Windows gives no change time.
struct ItemStamp {
  enum class Kind : std::uint8_t { kFile, kFolder, kLink, kOther };  // kOther: a fifo, socket or device

  std::uint64_t device = 0;  // major number in the high half, minor in the low
  std::uint64_t inode = 0;
  Kind kind = Kind::kOther;
  std::uint64_t size = 0;       // 0 for anything but a file
  std::int64_t modifyTime = 0;  // nanoseconds since 1970-01-01 UTC
  std::int64_t changeTime = 0;  // nanoseconds since 1970-01-01 UTC: the inode's last change of any kind

  bool operator==(const ItemStamp&) const = default;
};

}  // namespace Platform
