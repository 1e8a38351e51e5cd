#pragma once
// The 32-bit hash of a path that keys the sync engine's in-memory path indexes.

#include <cstdint>
#include <string>

namespace Common {

// Bob Jenkins' lookup2 hash with initial value 0, fed with the text's UTF-16 code units where lookup2
// takes bytes (a unit is added at the byte's place, so units above 0xFF overlap their neighbours; the
// values are those of the system's stored and exchanged hashes, so this must not change). Case matters:
// callers that need a case-insensitive key lower-case the path first.
std::uint32_t HashString(const std::wstring& text);

}  // namespace Common
