#pragma once
// One look at a local item, and the one check every act that deletes, replaces or moves aside a local item
// makes first: "this is still the item I looked at". A download's exchange, a local deletion, a conflict
// swap and the first run's move aside each look at the item when they decide, and act only while a look
// taken right before the act is still that one: the same device and inode, the same kind, the same size,
// and the same modification and change times to the nanosecond. Anything else standing there is the user's
// and is kept.
//
// A look also tells whether the item is the one a record describes (Shows), and whether it changed lately
// (ChangedWithin): a file a program is still writing is never replaced or moved under it.
//
// Looks are plain values; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/File.h"
#include "platform/FileSystem.h"
#include "sync/FileInfo.h"

namespace HVXSync {

class LocalItemLook {
 public:
  // The item at exactly this name (a link is looked at itself, never followed); none when it is missing or
  // cannot be read.
  static std::optional<LocalItemLook> Take(const std::wstring& fullPath);
  // The open file as it is now (its record keeps no id: an open file is known by its stamp). Throws
  // Common::ExFile when the file cannot be looked at.
  static LocalItemLook Of(Common::File& opened);

  // The item as the scanners record it: its full path, id, size, time and change time.
  const LocalFileInfo& Record() const { return m_record; }
  const Platform::ItemStamp& Stamp() const { return m_stamp; }
  bool IsPlainFile() const { return m_stamp.kind == Platform::ItemStamp::Kind::kFile; }
  bool IsFolder() const { return m_stamp.kind == Platform::ItemStamp::Kind::kFolder; }

  // Still the item looked at before, unchanged: device, inode, kind, size and both times to the nanosecond.
  bool IsSameUnchanged(const LocalItemLook& before) const { return m_stamp == before.m_stamp; }
  // The same across a move of the item itself that this engine made since `before` (a move, an exchange
  // of names, sets the change time): everything but the change time, which cannot have gone back.
  bool IsSameAfterOwnMove(const LocalItemLook& before) const { return SameAfterOwnMove(m_stamp, before.m_stamp); }
  static bool SameAfterOwnMove(const Platform::ItemStamp& after, const Platform::ItemStamp& before);
  // The stamp alone of the item at exactly this path (one look at the entry, nothing more read), for the
  // look right after a move this engine made; none when nothing stands there.
  static std::optional<Platform::ItemStamp> StampAt(const std::wstring& fullPath);
  // Whether this is the item `record` describes as it was then: its file id (when both know one), its
  // kind, its size, its time (whole seconds), and its change time where the record knows one
  // (ChangeTimesAgree).
  bool Shows(const LocalFileInfo& record) const;
  // Whether the item changed less than `quiet` before `now`: a program may be writing it still.
  bool ChangedWithin(std::chrono::milliseconds quiet,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  LocalItemLook() = default;

  LocalFileInfo m_record;
  Platform::ItemStamp m_stamp;
};

}  // namespace HVXSync
