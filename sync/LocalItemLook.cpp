/*
 * Reads a local item into two parallel views, a stamp from the file system and a record as the
 * scanners keep it, and compares such looks later. Take fills both from one folder entry found by
 * path, while Of fills them from an open file and leaves the record's id unset. Shows checks a
 * look against a stored record, SameAfterOwnMove compares two stamps, and ChangedWithin measures
 * the stamp's age.
 */
#include "sync/LocalItemLook.h"

#include "common/FileList.h"
#include "platform/FileTime.h"
#include "platform/SystemError.h"

namespace HVXSync {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// The whole second of a stamp's time, as a record keeps it.
Common::DateTime WholeSecondOf(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / kNanosecondsPerSecond;
  // Division rounds toward zero, so times before 1970 need one second less: -1500000000 ns gives
  // -1 with remainder -500000000, and becomes -2.
  if (nanoseconds % kNanosecondsPerSecond < 0) --seconds;
  const std::optional<FILETIME> time = Platform::FileTimeFromUnixTime({seconds, 0});
  return time ? WholeSeconds(Common::DateTimeFromFileTime(*time)) : Common::DateTime();
}

}  // namespace

std::optional<LocalItemLook> LocalItemLook::Take(const std::wstring& fullPath) {
  const std::size_t slash = fullPath.find_last_of(L'/');
  // "/docs/a.txt" splits into "/docs" and "a.txt"; "/a" has its slash at 0 and would leave an
  // empty folder, so "/" is used.
  const std::wstring folder = slash == std::wstring::npos || slash == 0 ? L"/" : fullPath.substr(0, slash);
  const std::wstring name = slash == std::wstring::npos ? fullPath : fullPath.substr(slash + 1);
  // A missing name is answered at once, without reading the whole folder for the names the mask matches.
  Platform::ItemStamp probe;
  if (Platform::CurrentFileSystem().GetItemStamp(fullPath, probe) == Platform::kErrorFileNotFound) return std::nullopt;
  try {
    for (Common::FileList list(folder, name); !list.IsEnd(); list.Next()) {
      // The name went in as a mask, which can match other entries too; only the exact name counts.
      if (list.GetName() != name) continue;
      LocalItemLook look;
      if (list.GetStamp(look.m_stamp) != Platform::kErrorSuccess) return std::nullopt;
      look.m_record = LocalFileInfo::FromListEntry(list);
      look.m_record.path = fullPath;
      // The record and the stamp come from the one look at the entry (a folder's record keeps no change
      // time).
      if (!look.m_record.isDirectory) look.m_record.changeTime = look.m_stamp.changeTime;
      return look;
    }
  } catch (const Common::Exception&) {
    // The folder cannot be read: nothing is known of the item.
  }
  return std::nullopt;
}

LocalItemLook LocalItemLook::Of(Common::File& opened) {
  LocalItemLook look;
  look.m_stamp = opened.GetStamp();
  look.m_record.path = opened.GetPath();
  look.m_record.isDirectory = look.m_stamp.kind == Platform::ItemStamp::Kind::kFolder;
  look.m_record.size = static_cast<std::int64_t>(look.m_stamp.size);
  // Cut to the whole second because Shows compares this field for equality with a record's time.
  look.m_record.mtime = WholeSecondOf(look.m_stamp.modifyTime);
  look.m_record.changeTime = look.m_stamp.changeTime;
  look.m_record.synced = true;
  return look;
}

bool LocalItemLook::SameAfterOwnMove(const Platform::ItemStamp& after, const Platform::ItemStamp& before) {
  Platform::ItemStamp moved = after;
  if (moved.changeTime < before.changeTime) return false;
  // With the change time levelled, the comparison covers all the other fields; an equal or later
  // change time has passed the test above.
  moved.changeTime = before.changeTime;
  return moved == before;
}

std::optional<Platform::ItemStamp> LocalItemLook::StampAt(const std::wstring& fullPath) {
  Platform::ItemStamp stamp;
  if (Platform::CurrentFileSystem().GetItemStamp(fullPath, stamp) != Platform::kErrorSuccess) return std::nullopt;
  return stamp;
}

bool LocalItemLook::Shows(const LocalFileInfo& record) const {
  // A null id on either side proves nothing, so the decision falls to the kind, size and times
  // below.
  if (!m_record.localId.IsNull() && !record.localId.IsNull() && m_record.localId != record.localId) return false;
  if (m_record.isDirectory != record.isDirectory) return false;
  // A folder matches on kind, and on id where both are known; its size and times are not compared.
  if (record.isDirectory) return IsFolder();
  return IsPlainFile() && m_record.size == record.size && m_record.mtime == record.mtime &&
         ChangeTimesAgree(m_stamp.changeTime, record.changeTime);
}

bool LocalItemLook::ChangedWithin(std::chrono::milliseconds quiet, std::chrono::system_clock::time_point now) const {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(m_stamp.changeTime)));
  // The bound is strict: with a quiet of 2000 ms, a change 1999 ms ago counts and one 2000 ms ago
  // does not. A change time ahead of `now` gives a negative age, which counts as recent for any
  // quiet of zero or more.
  return now - changed < quiet;
}

}  // namespace HVXSync
