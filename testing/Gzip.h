#pragma once
// gzip encoding of answer bodies, for the stand-in's gzip fault. Test code.

#include <cstdint>
#include <string>
#include <string_view>

namespace Testing {

// The bytes as one gzip member. Throws std::runtime_error when zlib fails.
std::string GzipBytes(std::string_view bytes);
// `length` bytes of the file at `from`, starting at `offset`, gzip-encoded into the file at `to`; the
// encoded size. Throws std::runtime_error when a file or zlib fails.
std::uint64_t GzipFile(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to);

}  // namespace Testing
