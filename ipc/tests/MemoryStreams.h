#pragma once
// In-memory byte source and sink for tests, benchmarks and fuzz targets of the pipe framing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ReadWrite.h"

namespace IpcTesting {

// Hands out at most `chunk` bytes per Read, as a pipe does.
class MemoryReader final : public Common::IRead {
 public:
  explicit MemoryReader(std::string_view data, std::size_t chunk = SIZE_MAX) : m_data(data), m_chunk(chunk) {}
  void Rewind() { m_pos = 0; }

  std::size_t Read(void* buffer, std::size_t n) override {
    const std::size_t count = std::min({n, m_chunk, m_data.size() - m_pos});
    if (count > 0) std::memcpy(buffer, m_data.data() + m_pos, count);
    m_pos += count;
    return count;
  }
  void Seek(std::uint64_t position) override { m_pos = std::min<std::size_t>(position, m_data.size()); }
  std::size_t Position() const { return m_pos; }

 private:
  std::string m_data;
  std::size_t m_chunk;
  std::size_t m_pos = 0;
};

// Collects the bytes and counts the Write calls.
class MemoryWriter final : public Common::IWrite {
 public:
  void Write(const void* buffer, std::size_t n) override {
    m_data.append(static_cast<const char*>(buffer), n);
    ++m_writes;
  }
  void Finish() override {}
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(m_data.size()); }

  const std::string& Data() const { return m_data; }
  int WriteCount() const { return m_writes; }
  void Clear() {
    m_data.clear();
    m_writes = 0;
  }

 private:
  std::string m_data;
  int m_writes = 0;
};

}  // namespace IpcTesting
