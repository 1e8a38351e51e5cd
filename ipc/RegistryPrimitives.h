#pragma once
// The registry calls under both editions' accessors, on a key kept open between calls. Failures throw
// ExRegistryError with the reason of the failing call, its Win32 status and the value name.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Types.h"

// The most a string read takes, in bytes; a larger value fails with 234.
inline constexpr DWORD kRegistryStringBufferBytes = 20480;

// One key of a registry, opened on its first use and kept open, so a call costs one query of its hive and
// not an open of the hive and a walk of the key path. The hive is read anew by every call: a value that
// another process wrote is seen by the next read. A key whose hive file was deleted or replaced since it
// was opened is opened again. Any thread may call; the calls run one at a time.
class CKeptRegistryKey {
 public:
  // `write`: the key is opened for reading and writing (an open fails where the hive may not be written);
  // otherwise for reading only.
  CKeptRegistryKey(std::shared_ptr<Platform::Registry> registry, Platform::RegistryRoot root, std::wstring subkey,
                   bool write);

  // Runs `call` on the key and returns its status. A key that is not open is opened first, and with
  // `create` created when missing; a failure to open throws ExRegistryError(OpenKey) with `name`.
  DWORD Call(bool create, const std::wstring& name, const std::function<DWORD(Platform::RegistryKey&)>& call);

 private:
  Platform::RegistryKey& Open(bool create, const std::wstring& name);

  const std::shared_ptr<Platform::Registry> m_registry;
  const Platform::RegistryRoot m_root;
  const std::wstring m_subkey;
  const DWORD m_access;

  std::mutex m_mutex;
  // Guarded by m_mutex; null until opened.
  std::unique_ptr<Platform::RegistryKey> m_key;
};

// The text of stored string bytes: UTF-16LE up to the first NUL, or to the end of the data (an odd last
// byte is no code unit and is dropped).
std::wstring DecodeStoredString(const std::uint8_t* data, DWORD size);
// The bytes of a REG_SZ value: the text as UTF-16LE with a terminating NUL.
std::vector<std::uint8_t> EncodeStoredString(const std::wstring& text);

// The text of the value: its bytes as UTF-16LE up to the first NUL, or to the end of the data when there
// is none. The stored type is not examined. A missing key fails with reason 0.
std::wstring RegistryReadString(CKeptRegistryKey& key, const std::wstring& name);

// Up to 4 bytes of the value as a little-endian number (missing high bytes are 0); a longer value fails
// with 234. The stored type is not examined. A missing key fails with reason 0.
DWORD RegistryReadDword(CKeptRegistryKey& key, const std::wstring& name);

// The writes create the key when it is missing; `key` is one kept for writing.
// REG_SZ: the text as UTF-16LE with its terminating NUL.
void RegistryWriteString(CKeptRegistryKey& key, const std::wstring& name, const std::wstring& text);
// REG_DWORD: 4 little-endian bytes.
void RegistryWriteDword(CKeptRegistryKey& key, const std::wstring& name, DWORD value);
void RegistrySetValue(CKeptRegistryKey& key, const std::wstring& name, DWORD type, const std::uint8_t* data,
                      DWORD size);

// A missing value is success; a missing key fails with reason 0. `key` is one kept for writing.
void RegistryDeleteValue(CKeptRegistryKey& key, const std::wstring& name);

// Reads the string (missing or unreadable as by RegistryReadString: empty) and writes what `update`
// returns as REG_SZ, in one transaction. Creates the key when it is missing. `key` is one kept for writing.
void RegistryUpdateString(CKeptRegistryKey& key, const std::wstring& name,
                          const std::function<std::wstring(const std::wstring& current)>& update);
