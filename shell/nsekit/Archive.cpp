/*
 * Appends numbers, strings and date-times to a growing byte vector and reads them back from a
 * borrowed span. Nothing in the bytes names their types, so a reader has to make its calls in the
 * order in which the writer made its own. Reads pass through Take, which checks the size and then
 * moves m_at forward; a failed read throws ExArchive.
 */
#include "shell/nsekit/Archive.h"

#include <algorithm>

#include "platform/TextCodec.h"

namespace NSEKit {

namespace {

constexpr std::uint8_t kLongerLength = 0xFF;
constexpr std::uint16_t kWideMarker = 0xFFFE;  // after a first FF: the text is UTF-16

}  // namespace

// Shifting makes the order independent of the machine: 0x1234 with size 2 gives 34 12. `size` must
// not exceed 8, since a shift by 64 bits or more is undefined.
void ArchiveWriter::WriteLittleEndian(std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void ArchiveWriter::WriteByte(std::uint8_t value) { m_bytes.push_back(value); }
void ArchiveWriter::WriteInt32(std::int32_t value) { WriteLittleEndian(static_cast<std::uint32_t>(value), 4); }
void ArchiveWriter::WriteInt64(std::int64_t value) { WriteLittleEndian(static_cast<std::uint64_t>(value), 8); }

void ArchiveWriter::WriteString(const std::wstring& text) {
  // Counted in UTF-16 units, not in wchar_t, because ReadString takes twice this number of bytes.
  const std::uint64_t length = Platform::Utf16Length(text);
  WriteByte(kLongerLength);
  WriteLittleEndian(kWideMarker, 2);
  if (length < 0xFF) {
    WriteByte(static_cast<std::uint8_t>(length));
  } else {
    WriteByte(kLongerLength);
    // FFFE cannot stand as a two-byte length, since it is the marker's value. With 65534 units the
    // bytes after the marker are FF, FF FF, FE FF 00 00.
    if (length < 0xFFFE) {
      WriteLittleEndian(length, 2);
    } else {
      WriteLittleEndian(0xFFFF, 2);
      if (length < 0xFFFFFFFF) {
        WriteLittleEndian(length, 4);
      } else {
        WriteLittleEndian(0xFFFFFFFF, 4);
        WriteLittleEndian(length, 8);
      }
    }
  }
  Platform::AppendUtf16Le(text, m_bytes);
}

void ArchiveWriter::WriteDateTime(const Common::DateTime& value) {
  for (int field : {value.date.year, value.date.month, value.date.day, value.time.hour, value.time.minute,
                    value.time.second, value.time.fraction}) {
    WriteInt32(field);
  }
}

std::span<const std::uint8_t> ArchiveReader::Take(std::uint64_t size, ExArchive::Reason reason) {
  // Compared as 64 bits before the casts below, so a huge size cannot be cut down to one that
  // fits. On a throw m_at stays where it was.
  if (size > Remaining()) {
    throw ExArchive(reason);
  }
  const auto taken = m_bytes.subspan(m_at, static_cast<std::size_t>(size));
  m_at += static_cast<std::size_t>(size);
  return taken;
}

std::uint64_t ArchiveReader::ReadLittleEndian(int size) {
  const auto bytes = Take(static_cast<std::uint64_t>(size), ExArchive::EndOfData);
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    value |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
  }
  return value;
}

std::uint8_t ArchiveReader::ReadByte() { return static_cast<std::uint8_t>(ReadLittleEndian(1)); }
std::int32_t ArchiveReader::ReadInt32() { return static_cast<std::int32_t>(ReadLittleEndian(4)); }
std::int64_t ArchiveReader::ReadInt64() { return static_cast<std::int64_t>(ReadLittleEndian(8)); }

std::uint64_t ArchiveReader::ReadLongLength() {
  // After a two-byte length of FFFF (or FFFE after the marker) the length takes four bytes, and after a
  // four-byte FFFFFFFF eight.
  const std::uint64_t length32 = ReadLittleEndian(4);
  return length32 < 0xFFFFFFFF ? length32 : ReadLittleEndian(8);
}

std::wstring ArchiveReader::ReadString() {
  bool wide = false;
  std::uint64_t length = ReadByte();
  if (length == kLongerLength) {
    // These two bytes are either the marker or the length of a text without one. FF FE FF 03
    // therefore means wide text of 3 units, and 6 bytes are taken.
    std::uint64_t length16 = ReadLittleEndian(2);
    if (length16 == kWideMarker) {
      wide = true;
      length = ReadByte();
      length16 = length == kLongerLength ? ReadLittleEndian(2) : length;
    }
    if (length == kLongerLength) {
      length = length16 < 0xFFFE ? length16 : ReadLongLength();
    }
  }
  if (!wide) {
    const auto bytes = Take(length, ExArchive::LengthPastEnd);
    return Platform::FileNameFromBytes(std::string(bytes.begin(), bytes.end()));
  }
  // Dividing what remains avoids overflow: a length of 2^63 doubled would wrap to 0 and pass the
  // check in Take.
  if (length > Remaining() / 2) {
    throw ExArchive(ExArchive::LengthPastEnd);
  }
  return Platform::DecodeUtf16Le(Take(length * 2, ExArchive::LengthPastEnd));
}

Common::DateTime ArchiveReader::ReadDateTime() {
  Common::DateTime value;
  // One statement per field keeps the reads in the order of WriteDateTime. The values are not
  // checked for range here.
  value.date.year = ReadInt32();
  value.date.month = ReadInt32();
  value.date.day = ReadInt32();
  value.time.hour = ReadInt32();
  value.time.minute = ReadInt32();
  value.time.second = ReadInt32();
  value.time.fraction = ReadInt32();
  return value;
}

std::size_t ArchiveReader::ReadCount(std::size_t minimumElementSize) {
  const std::int64_t count = ReadInt64();
  // With 19 bytes left and elements of at least 4, 19 / 4 = 4, so a count of 5 throws. The max
  // keeps a minimum of 0 from dividing by zero.
  if (count < 0 || static_cast<std::uint64_t>(count) > Remaining() / std::max<std::size_t>(minimumElementSize, 1)) {
    throw ExArchive(ExArchive::CountPastEnd);
  }
  return static_cast<std::size_t>(count);
}

}  // namespace NSEKit
