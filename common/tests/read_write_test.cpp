/*
 * Checks the read loops IRead builds on Read: short counts must still fill the caller's buffer,
 * and data that ends before the first byte is told apart from data that ends part-way.
 * TrickleReader serves the bytes from memory in small pieces.
 */
#include "common/ReadWrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// Hands out at most `chunk` bytes per Read, as pipes do.
class TrickleReader : public IRead {
 public:
  TrickleReader(std::string data, std::size_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}
  std::size_t Read(void* buffer, std::size_t n) override {
    // The smallest limit wins: 8 bytes in chunks of 3 come as 3, 3, 2 and then 0, which marks the
    // end.
    const std::size_t count = std::min({n, m_chunk, m_data.size() - m_pos});
    std::memcpy(buffer, m_data.data() + m_pos, count);
    m_pos += count;
    return count;
  }
  void Seek(std::uint64_t position) override { m_pos = static_cast<std::size_t>(position); }

 private:
  std::string m_data;
  std::size_t m_chunk;
  std::size_t m_pos = 0;
};

TEST(ReadFull, GathersShortReads) {
  TrickleReader reader("abcdefgh", 3);
  char buffer[8];
  EXPECT_TRUE(reader.ReadFull(buffer, 8));
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  EXPECT_FALSE(reader.ReadFull(buffer, 8));  // clean end
}

TEST(ReadFull, ThrowsEofOnAShortRead) {
  TrickleReader reader("abcde", 2);
  char buffer[8];
  // The five bytes come as 2, 2 and 1; the next count is 0 with three still wanted, so this throws
  // instead of returning false.
  ExpectThrows<std::runtime_error>([&] { reader.ReadFull(buffer, 8); },
                                   [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Eof"); });
}

TEST(ReadUpTo, StopsAtTheEnd) {
  TrickleReader reader("abc", 1);
  char buffer[8];
  EXPECT_EQ(reader.ReadUpTo(buffer, 8), 3u);
  EXPECT_EQ(reader.ReadUpTo(buffer, 8), 0u);
}

}  // namespace
}  // namespace Common
