/*
 * Converts between a file's inode identity, a pair of 32-bit halves and a hexadecimal text. The
 * path route and the listing route both obtain a Platform::FileIdentity and meet in FromIdentity,
 * which picks the halves. ToText and FromText share one byte order, so a stored id reads back
 * equal.
 */
#include "common/NtfsId.h"

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Hex.h"
#include "common/Text.h"
#include "platform/FileId.h"
#include "platform/SystemError.h"

namespace Common {
namespace {

constexpr std::size_t kTextLength = 16;

}  // namespace

std::wstring NtfsId::ToText() const {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(m_low >> (8 * i));
    bytes[4 + i] = static_cast<char>(m_high >> (8 * i));
  }
  return ToHex(bytes);
}

NtfsId NtfsId::FromText(const std::wstring& text) {
  if (text.size() != kTextLength) throw ExNtfsIdParseError();
  const std::string bytes = FromHex(text);
  NtfsId id;
  for (int i = 0; i < 4; ++i) {
    // Where char is signed, a byte such as 0x80 would otherwise sign-extend and set every higher
    // bit.
    id.m_low |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    id.m_high |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
  }
  return id;
}

NtfsId NtfsId::FromFile(const std::wstring& path) { return FromFile(path, nullptr); }

NtfsId NtfsId::FromFile(const std::wstring& path, std::uint64_t* device) {
  Platform::FileIdentity identity;
  if (Platform::ReadFileIdentity(ToFileNameBytes(path), identity) != 0) throw ExNtfsIdReadError();
  return FromIdentity(identity, device);
}

NtfsId NtfsId::FromListEntry(FileList& list, std::uint64_t* device) {
  Platform::FileIdentity identity;
  const DWORD error = list.GetIdentity(identity);
  // Only this error falls back to reading by path; any other one throws.
  if (error == Platform::kErrorNotSupported) {
    return FromFile(FileUtils::JoinPath(list.GetPath(), list.GetName(), kLocalSeparator), device);
  }
  if (error != 0) throw ExNtfsIdReadError();
  return FromIdentity(identity, device);
}

NtfsId NtfsId::FromIdentity(const Platform::FileIdentity& identity, std::uint64_t* device) {
  if (device != nullptr) *device = identity.device;
  const auto low = static_cast<std::uint32_t>(identity.inode);
  const auto high = static_cast<std::uint32_t>(identity.inode >> 32);
  // An inode such as 0x100000005 needs the high half itself: low 5, high 1, generation left out.
  if (high == 0 && identity.hasGeneration) return NtfsId(low, identity.generation);
  return NtfsId(low, high);
}

}  // namespace Common
