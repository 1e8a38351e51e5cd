/*
 * Converts the upload list between file keys and bytes: a count, then for each key the filespace
 * id and the path, each as a byte length followed by UTF-16 units, with all numbers low byte
 * first. Reading goes through ListReader, which checks each size against what remains of the
 * source before using it. Damaged structure ends the reading with Common::ExFile, while a
 * well-formed entry whose key fails CheckKey is set aside and the reading goes on.
 */
#include "sync/simplesync/UploadListFile.h"

#include <cstdint>

#include "common/File.h"
#include "common/Text.h"
#include "platform/SystemError.h"
#include "sync/simplesync/ExSimpleSync.h"

namespace SimpleSync {
namespace {

// The smallest entry: two empty strings, that is two lengths.
constexpr std::uint64_t kSmallestEntry = 8;

void AppendNumber(std::string& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

void AppendText(std::string& bytes, const std::wstring& text) {
  const std::u16string units = Common::ToUtf16(text);
  // The length counts bytes, not units: "ab" is written as 4, 0, 0, 0, then 61 00 62 00 in hex.
  AppendNumber(bytes, static_cast<std::uint32_t>(units.size() * 2));
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
}

// Reads the list's fields, keeping count of what remains of the source.
class ListReader {
 public:
  ListReader(Common::IReadWithSize& source, const std::wstring& path)
      : m_source(source), m_path(path), m_remaining(source.GetSize()) {}

  std::uint32_t Number() {
    unsigned char bytes[4];
    Take(bytes, sizeof bytes);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  std::wstring Text() {
    const std::uint32_t length = Number();
    // A unit takes two bytes, so an odd length cannot come from AppendText.
    if (length % 2 != 0) Refuse(Platform::kErrorInvalidData);
    // Checked before the buffer is made, so a damaged length cannot cause an allocation larger
    // than the rest of the file.
    if (length > m_remaining) Refuse(Platform::kErrorHandleEof);
    std::string bytes(length, '\0');
    Take(bytes.data(), length);
    std::u16string units(length / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return Common::FromUtf16(units);
  }

  // Refuses a count of entries that the rest of the file cannot hold.
  void CheckRoomFor(std::uint32_t entries) {
    // The product is 64-bit and cannot wrap. With 16 bytes left after the count, 2 entries pass
    // and 3 are refused, since they need at least 24.
    if (entries * kSmallestEntry > m_remaining) Refuse(Platform::kErrorHandleEof);
  }

  [[noreturn]] void Refuse(DWORD error) const { throw Common::ExFile(Common::ExFile::Read, m_path, error); }

 private:
  void Take(void* buffer, std::size_t n) {
    // A source that delivers fewer bytes than its size promised is refused like one that is too
    // short.
    if (n > m_remaining || m_source.ReadUpTo(buffer, n) != n) Refuse(Platform::kErrorHandleEof);
    m_remaining -= n;
  }

  Common::IReadWithSize& m_source;
  // Held by reference, so the path must outlive the reader.
  const std::wstring& m_path;
  std::uint64_t m_remaining;
};

}  // namespace

std::string EncodeUploadList(const std::vector<FileKey>& keys) {
  std::string bytes;
  AppendNumber(bytes, static_cast<std::uint32_t>(keys.size()));
  for (const FileKey& key : keys) {
    AppendText(bytes, key.filespaceId);
    AppendText(bytes, key.path);
  }
  return bytes;
}

UploadListEntries ReadUploadList(Common::IReadWithSize& source, const std::wstring& path) {
  ListReader reader(source, path);
  const std::uint32_t count = reader.Number();
  // Must precede the reserve below, which would otherwise trust any count found in the file.
  reader.CheckRoomFor(count);
  UploadListEntries entries;
  entries.keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    FileKey key;
    key.filespaceId = reader.Text();
    key.path = reader.Text();
    try {
      CheckKey(key.filespaceId, key.path);
      // The key is moved only after CheckKey has accepted it, so the handler below still finds it
      // whole.
      entries.keys.push_back(std::move(key));
    } catch (const ExSimpleSync&) {
      entries.refused.push_back(std::move(key));
    }
  }
  return entries;
}

}  // namespace SimpleSync
