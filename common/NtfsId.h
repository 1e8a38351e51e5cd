#pragma once
// The identity of a local file as the sync engine stores it: a 64-bit value, 0 meaning "no id", with a
// fixed 16-digit text form kept in the mirror database.
//
// Linux has no NTFS file index; the value is read from the entry's inode (see FromFile). The caller keeps
// the device: an id is meaningful only within one file system.

#include <cstdint>
#include <string>

#include "common/Exception.h"

namespace Platform {
struct FileIdentity;
}

namespace Common {

class FileList;

class ExNtfsIdParseError final : public ExceptionImpl<ExNtfsIdParseError, Exception> {
 public:
  const char* what() const noexcept override { return "ExNtfsIdParseError"; }
};

class ExNtfsIdReadError final : public ExceptionImpl<ExNtfsIdReadError, Exception> {
 public:
  const char* what() const noexcept override { return "ExNtfsIdReadError"; }
};

class NtfsId {
 public:
  NtfsId() = default;

  void Clear() { m_low = m_high = 0; }
  bool IsNull() const { return m_low == 0 && m_high == 0; }

  // Signed 64-bit order: the high halves compared as signed numbers, then the low halves as unsigned.
  bool operator<(const NtfsId& other) const {
    if (m_high != other.m_high) return static_cast<std::int32_t>(m_high) < static_cast<std::int32_t>(other.m_high);
    return m_low < other.m_low;
  }
  bool operator==(const NtfsId& other) const { return m_low == other.m_low && m_high == other.m_high; }
  bool operator!=(const NtfsId& other) const { return !(*this == other); }

  // 16 upper-case hexadecimal digits of the value's 8 bytes, least significant byte first: the value
  // 0x0001000000000A2B is "2B0A000000000100".
  std::wstring ToText() const;
  // The reverse of ToText (either case). A length other than 16 throws ExNtfsIdParseError, a character that
  // is no digit ExHexadecimal.
  static NtfsId FromText(const std::wstring& text);

  // The id of the entry at `path` itself (a symbolic link is not followed). The low half is the inode
  // number. ext4 hands a deleted file's inode number to the next new file at once; where the file
  // system reports an inode generation (which changes on each reuse) and the inode number fits in 32 bits,
  // the generation is the high half, so a new file does not take over the id of one deleted just before.
  // Any failure (missing entry, no access) throws ExNtfsIdReadError. Any thread.
  static NtfsId FromFile(const std::wstring& path);
  // The same, and the number of the device that holds the entry, when `device` is not null.
  static NtfsId FromFile(const std::wstring& path, std::uint64_t* device);
  // The same for the current entry of a folder listing, from the listing's own look at it where it can
  // tell (else from its path).
  static NtfsId FromListEntry(FileList& list, std::uint64_t* device);

 private:
  NtfsId(std::uint32_t low, std::uint32_t high) : m_low(low), m_high(high) {}
  static NtfsId FromIdentity(const Platform::FileIdentity& identity, std::uint64_t* device);

  std::uint32_t m_low = 0;
  std::uint32_t m_high = 0;
};

}  // namespace Common
