#pragma once
// The byte form in which the nodes of a namespace persist themselves into their item ids, and from which
// their folder rebuilds them: little-endian numbers, archive strings and date-times, written one after
// the other with nothing between them.
//
//   byte         1 byte
//   int32        4 bytes, little-endian
//   int64        8 bytes, little-endian
//   string       FF FE FF (the wide-text marker), the length n in UTF-16 units (one byte n when n < 255;
//                else FF and, when n < 0xFFFE, two bytes n; else FF FF and, when n < 0xFFFFFFFF, four
//                bytes n; else FF FF FF FF and eight bytes n), then the n UTF-16LE units. A string read
//                without the marker is n bytes in the ANSI code page (UTF-8 here).
//   date-time    seven int32: year, month, day, hour, minute, second, fraction
//
// "" takes 4 bytes; 254 characters take 512 bytes and 255 take 516.
//
// A reader never trusts what it reads: every length and count is held against the bytes that remain
// before anything is allocated for it, and a read past the end, a length longer than what remains or a
// count larger than what remains could hold throws ExArchive. The bytes come from item ids that any
// program may hand the shell.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Exception.h"

namespace NSEKit {

// The bytes of an archive do not hold what was asked for.
class ExArchive final : public Common::ExceptionImpl<ExArchive, Common::Exception> {
 public:
  enum Reason { EndOfData = 0, LengthPastEnd = 1, CountPastEnd = 2 };
  explicit ExArchive(Reason reason) : m_reason(reason) {}
  Reason GetReason() const { return m_reason; }
  const char* what() const noexcept override { return "ExArchive"; }

 private:
  Reason m_reason;
};

// The fewest bytes an archive string takes (the marker and a one-byte length).
inline constexpr std::size_t kMinimumArchiveStringSize = 4;

class ArchiveWriter {
 public:
  void WriteByte(std::uint8_t value);
  // A flag as the byte 1 or 0.
  void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
  void WriteInt32(std::int32_t value);
  void WriteInt64(std::int64_t value);
  void WriteString(const std::wstring& text);
  void WriteDateTime(const Common::DateTime& value);

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  void WriteLittleEndian(std::uint64_t value, int size);

  std::vector<std::uint8_t> m_bytes;
};

class ArchiveReader {
 public:
  // Reads `bytes`, which must outlive the reader.
  explicit ArchiveReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::uint8_t ReadByte();
  // A byte, any value but 0 being true.
  bool ReadBool() { return ReadByte() != 0; }
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  std::wstring ReadString();
  Common::DateTime ReadDateTime();
  // An int64 count of elements of which each takes at least `minimumElementSize` bytes (at least 1): a
  // negative count, or one that the remaining bytes cannot hold, throws ExArchive(CountPastEnd).
  std::size_t ReadCount(std::size_t minimumElementSize);

  std::size_t Remaining() const { return m_bytes.size() - m_at; }

 private:
  std::uint64_t ReadLittleEndian(int size);
  // The string length that follows a first length byte below 255 or the FF of a longer one.
  std::uint64_t ReadLongLength();
  std::span<const std::uint8_t> Take(std::uint64_t size, ExArchive::Reason reason);

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at = 0;
};

}  // namespace NSEKit
