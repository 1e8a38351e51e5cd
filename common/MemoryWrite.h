#pragma once
// A byte sink in memory with an upper limit: the body of an answer that is kept whole.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ReadWrite.h"

namespace Common {

class MemoryWrite final : public IWrite {
 public:
  explicit MemoryWrite(std::uint32_t maxSize) : m_maxSize(maxSize) {}

  // Appends the bytes; when they would take the held bytes beyond the maximum, throws std::runtime_error
  // "Too much data" and appends nothing.
  void Write(const void* buffer, std::size_t n) override;
  void Finish() override { m_finished = true; }
  // The number of bytes held.
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(m_data.size()); }

  const std::vector<unsigned char>& GetData() const { return m_data; }
  bool IsFinished() const { return m_finished; }

 private:
  const std::uint32_t m_maxSize;
  std::vector<unsigned char> m_data;
  bool m_finished = false;
};

}  // namespace Common
