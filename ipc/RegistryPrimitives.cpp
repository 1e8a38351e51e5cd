/*
 * Reads, writes, deletes and updates registry values through a key that stays open between calls.
 * Each operation hands a small callback to CKeptRegistryKey::Call, which locks, opens the key if
 * needed, runs the callback and repeats it once when the key proves deleted. A failed open throws
 * from Open, while a failed callback comes back as a status that the operation turns into an
 * exception with its own reason. Strings and numbers are converted to and from bytes explicitly,
 * so the stored form does not depend on the width of wchar_t or the byte order of the machine.
 */
#include "ipc/RegistryPrimitives.h"

#include <memory>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "ipc/IRegistryAccessor.h"
#include "platform/SystemError.h"

namespace {

using Platform::Registry;
using Platform::RegistryKey;
using Platform::RegistryRoot;
using Platform::RegistryValue;

}  // namespace

std::wstring DecodeStoredString(const std::uint8_t* data, DWORD size) {
  std::u16string units;
  // Comparing i + 1 keeps the second byte of each pair inside the data: with size 5 the pairs at 0
  // and 2 are read and byte 4 is ignored. Size 0 gives an empty text.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  return Common::FromUtf16(units);
}

// The terminator is part of the result, so "no" becomes the six bytes 6E 00 6F 00 00 00 and an
// empty text becomes two zero bytes.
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

CKeptRegistryKey::CKeptRegistryKey(std::shared_ptr<Registry> registry, RegistryRoot root, std::wstring subkey,
                                   bool write)
    : m_registry(std::move(registry)),
      m_root(root),
      m_subkey(std::move(subkey)),
      m_access(write ? Platform::kKeyRead | Platform::kKeyWrite : Platform::kKeyRead) {}

// `call` runs with m_mutex held, and the mutex is not recursive: the callback must not use the
// same CKeptRegistryKey again. It may also run twice, so it has to set up its own inputs on each
// run.
DWORD CKeptRegistryKey::Call(bool create, const std::wstring& name, const std::function<DWORD(RegistryKey&)>& call) {
  std::lock_guard lock(m_mutex);
  const DWORD error = call(Open(create, name));
  if (error != Platform::kErrorKeyDeleted) {
    return error;
  }
  // The hive file was deleted or replaced: what the key holds is no longer the hive.
  m_key.reset();
  // There is one retry only; its status is returned whatever it is. With `create` false, a key
  // that no longer exists makes Open throw here instead.
  return call(Open(create, name));
}

// Expects m_mutex to be held. `create` matters only while no key is open; a key that is already
// open is returned as it is.
RegistryKey& CKeptRegistryKey::Open(bool create, const std::wstring& name) {
  if (!m_key) {
    std::unique_ptr<RegistryKey> key;
    const DWORD error = create ? m_registry->CreateKey(m_root, m_subkey, m_access, &key)
                               : m_registry->OpenKey(m_root, m_subkey, m_access, &key);
    if (error != Platform::kErrorSuccess) {
      throw ExRegistryError(ExRegistryError::OpenKey, error, name);
    }
    // Stored only after success, so a failed open leaves m_key null and the next call tries again.
    m_key = std::move(key);
  }
  return *m_key;
}

std::wstring RegistryReadString(CKeptRegistryKey& key, const std::wstring& name) {
  std::vector<std::uint8_t> buffer(kRegistryStringBufferBytes);
  DWORD size = kRegistryStringBufferBytes;
  const DWORD error = key.Call(false, name, [&](RegistryKey& open) {
    // `size` carries the capacity in and the value's length out. It is set again on each run
    // because a first attempt may have changed it, and the retry must offer the full buffer.
    size = kRegistryStringBufferBytes;
    return open.QueryValue(name, nullptr, buffer.data(), &size);
  });
  if (error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::QueryValue, error, name);
  }
  return DecodeStoredString(buffer.data(), size);
}

DWORD RegistryReadDword(CKeptRegistryKey& key, const std::wstring& name) {
  // Zeroed so that a value shorter than 4 bytes reads correctly: the single byte 05 gives 5.
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  DWORD size = sizeof bytes;
  const DWORD error = key.Call(false, name, [&](RegistryKey& open) {
    size = sizeof bytes;
    return open.QueryValue(name, nullptr, bytes, &size);
  });
  if (error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::QueryValue, error, name);
  }
  // Each byte is widened to DWORD before the shift, which keeps a high top byte out of the sign
  // bit of an int. The bytes 80 70 00 00 give 0x7080, or 28800.
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

void RegistryWriteString(CKeptRegistryKey& key, const std::wstring& name, const std::wstring& text) {
  const std::vector<std::uint8_t> bytes = EncodeStoredString(text);
  RegistrySetValue(key, name, Platform::kRegSz, bytes.data(), static_cast<DWORD>(bytes.size()));
}

void RegistryWriteDword(CKeptRegistryKey& key, const std::wstring& name, DWORD value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  RegistrySetValue(key, name, Platform::kRegDword, bytes, sizeof bytes);
}

void RegistrySetValue(CKeptRegistryKey& key, const std::wstring& name, DWORD type, const std::uint8_t* data,
                      DWORD size) {
  const DWORD error = key.Call(true, name, [&](RegistryKey& open) { return open.SetValue(name, type, data, size); });
  if (error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::SetValue, error, name);
  }
}

void RegistryDeleteValue(CKeptRegistryKey& key, const std::wstring& name) {
  const DWORD error = key.Call(false, name, [&](RegistryKey& open) { return open.DeleteValue(name); });
  // A value that is already gone is the wanted outcome. A missing key does not get this far,
  // because Open has thrown by then.
  if (error != Platform::kErrorSuccess && error != Platform::kErrorFileNotFound) {
    throw ExRegistryError(ExRegistryError::DeleteValue, error, name);
  }
}

// `update` is called from inside the key's callback, with its mutex held, so it must compute the
// new text without using the same key.
void RegistryUpdateString(CKeptRegistryKey& key, const std::wstring& name,
                          const std::function<std::wstring(const std::wstring& current)>& update) {
  const DWORD error = key.Call(true, name, [&](RegistryKey& open) {
    return open.UpdateValue(name, [&](const std::optional<RegistryValue>& current) {
      std::wstring text;
      // The same limit as RegistryReadString: a larger value counts as empty text, and what
      // `update` returns then replaces it.
      if (current && current->data.size() <= kRegistryStringBufferBytes) {
        text = DecodeStoredString(current->data.data(), static_cast<DWORD>(current->data.size()));
      }
      return RegistryValue{Platform::kRegSz, EncodeStoredString(update(text))};
    });
  });
  // A failure while reading the old value inside UpdateValue is also reported with the reason
  // SetValue.
  if (error != Platform::kErrorSuccess) {
    throw ExRegistryError(ExRegistryError::SetValue, error, name);
  }
}
