#include "ipc/RegistryPrimitives.h"

#include <memory>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "platform/SystemError.h"

namespace {

using Platform::Registry;
using Platform::RegistryKey;
using Platform::RegistryRoot;
using Platform::RegistryValue;

// The text of a stored string: UTF-16LE up to the first NUL, or to the end of the data (an odd last byte
// is no code unit and is dropped).
std::wstring DecodeStoredString(const std::uint8_t* data, DWORD size) {
  std::u16string units;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  return Common::FromUtf16(units);
}

std::vector<std::uint8_t> EncodeStoredString(const std::wstring& text) {
  const std::u16string units = Common::ToUtf16(text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve((units.size() + 1) * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::unique_ptr<RegistryKey> OpenKey(Registry& registry, RegistryRoot root, const std::wstring& subkey, DWORD access,
                                     const std::wstring& name) {
  std::unique_ptr<RegistryKey> key;
  if (DWORD error = registry.OpenKey(root, subkey, access, &key); error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::OpenKey, error, name);
  }
  return key;
}

std::unique_ptr<RegistryKey> CreateKey(Registry& registry, RegistryRoot root, const std::wstring& subkey, DWORD access,
                                       const std::wstring& name) {
  std::unique_ptr<RegistryKey> key;
  if (DWORD error = registry.CreateKey(root, subkey, access, &key); error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::OpenKey, error, name);
  }
  return key;
}

}  // namespace

std::wstring RegistryReadString(Registry& registry, RegistryRoot root, const std::wstring& subkey,
                                const std::wstring& name) {
  auto key = OpenKey(registry, root, subkey, Platform::kKeyRead, name);
  std::vector<std::uint8_t> buffer(kRegistryStringBufferBytes);
  DWORD size = kRegistryStringBufferBytes;
  if (DWORD error = key->QueryValue(name, nullptr, buffer.data(), &size); error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::QueryValue, error, name);
  }
  return DecodeStoredString(buffer.data(), size);
}

DWORD RegistryReadDword(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name) {
  auto key = OpenKey(registry, root, subkey, Platform::kKeyRead, name);
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  DWORD size = sizeof bytes;
  if (DWORD error = key->QueryValue(name, nullptr, bytes, &size); error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::QueryValue, error, name);
  }
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

void RegistryWriteString(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name,
                         const std::wstring& text) {
  const std::vector<std::uint8_t> bytes = EncodeStoredString(text);
  RegistrySetValue(registry, root, subkey, name, Platform::kRegSz, bytes.data(), static_cast<DWORD>(bytes.size()));
}

void RegistryWriteDword(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name,
                        DWORD value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  RegistrySetValue(registry, root, subkey, name, Platform::kRegDword, bytes, sizeof bytes);
}

void RegistrySetValue(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name,
                      DWORD type, const std::uint8_t* data, DWORD size) {
  auto key = CreateKey(registry, root, subkey, Platform::kKeyWrite, name);
  if (DWORD error = key->SetValue(name, type, data, size); error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::SetValue, error, name);
  }
}

void RegistryDeleteValue(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name) {
  auto key = OpenKey(registry, root, subkey, Platform::kKeyWrite, name);
  const DWORD error = key->DeleteValue(name);
  if (error != Platform::kErrorSuccess && error != Platform::kErrorFileNotFound) {
    throw ExRegistryError(ExRegistryError::DeleteValue, error, name);
  }
}

void RegistryUpdateString(Registry& registry, RegistryRoot root, const std::wstring& subkey, const std::wstring& name,
                          const std::function<std::wstring(const std::wstring& current)>& update) {
  auto key = CreateKey(registry, root, subkey, Platform::kKeyRead | Platform::kKeyWrite, name);
  const DWORD error = key->UpdateValue(name, [&](const std::optional<RegistryValue>& current) {
    std::wstring text;
    if (current && current->data.size() <= kRegistryStringBufferBytes) {
      text = DecodeStoredString(current->data.data(), static_cast<DWORD>(current->data.size()));
    }
    return RegistryValue{Platform::kRegSz, EncodeStoredString(update(text))};
  });
  if (error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::SetValue, error, name);
  }
}
