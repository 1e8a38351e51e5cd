#pragma once
// The registry calls under both editions' accessors. Each opens the key, does one call and closes the key.
// Failures throw ExRegistryError with the reason of the failing call, its Win32 status and the value name.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Registry.h"
#include "platform/Types.h"

// The most a string read takes, in bytes; a larger value fails with 234.
inline constexpr DWORD kRegistryStringBufferBytes = 20480;

// The text of the value: its bytes as UTF-16LE up to the first NUL, or to the end of the data when there
// is none. The stored type is not examined.
std::wstring RegistryReadString(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                                const std::wstring& name);

// Up to 4 bytes of the value as a little-endian number (missing high bytes are 0); a longer value fails
// with 234. The stored type is not examined.
DWORD RegistryReadDword(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                        const std::wstring& name);

// REG_SZ: the text as UTF-16LE with its terminating NUL.
void RegistryWriteString(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                         const std::wstring& name, const std::wstring& text);

// REG_DWORD: 4 little-endian bytes.
void RegistryWriteDword(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                        const std::wstring& name, DWORD value);

// Creates the key when it is missing, then writes the value.
void RegistrySetValue(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                      const std::wstring& name, DWORD type, const std::uint8_t* data, DWORD size);

// A missing value is success; a missing key fails with reason 0.
void RegistryDeleteValue(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                         const std::wstring& name);

// Reads the string (missing or unreadable as by RegistryReadString: empty) and writes what `update`
// returns as REG_SZ, in one transaction. Creates the key when it is missing.
void RegistryUpdateString(Platform::Registry& registry, Platform::RegistryRoot root, const std::wstring& subkey,
                          const std::wstring& name,
                          const std::function<std::wstring(const std::wstring& current)>& update);
