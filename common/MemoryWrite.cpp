/*
 * Grows a byte vector, refusing whole any write past its cap.
 */
#include "common/MemoryWrite.h"

#include <stdexcept>

namespace Common {

void MemoryWrite::Write(const void* buffer, std::size_t n) {
  // Subtracting cannot wrap: the held size never exceeds m_maxSize.
  if (n > m_maxSize - m_data.size()) {
    throw std::runtime_error("Too much data");
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  m_data.insert(m_data.end(), bytes, bytes + n);
}

}  // namespace Common
