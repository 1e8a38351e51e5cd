/*
 * Checks that a SHA-256 digest depends on the bytes alone, by hashing the same text whole, through
 * a reader that returns short pieces, and in two separate additions, then comparing the lowercase
 * hex.
 */
#include "common/ContentDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/ReadWrite.h"

namespace Common {
namespace {

std::string Hex(const ContentDigest::Value& value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : value) {
    // High half first, so the byte 0xe3 becomes "e3"; the unsigned type keeps both indexes within
    // 0 to 15.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Bytes of a text, read in pieces of at most `piece` bytes.
class PiecewiseSource final : public IRead {
 public:
  PiecewiseSource(std::string bytes, std::size_t piece) : m_bytes(std::move(bytes)), m_piece(piece) {}
  std::size_t Read(void* buffer, std::size_t n) override {
    // The subtraction is unsigned, so m_position must not pass the end of m_bytes. With 56 bytes
    // and pieces of 7, eight reads return 7 each and the next returns 0.
    const std::size_t count = std::min({n, m_piece, m_bytes.size() - m_position});
    m_bytes.copy(static_cast<char*>(buffer), count, m_position);
    m_position += count;
    return count;
  }
  void Seek(std::uint64_t position) override { m_position = static_cast<std::size_t>(position); }

 private:
  const std::string m_bytes;
  const std::size_t m_piece;
  std::size_t m_position = 0;
};

// SHA-256 of the contents, as FIPS 180-2 gives it for its examples, however they are fed in.
TEST(ContentDigestTest, IsTheSha256OfTheBytesFedInAnyPieces) {
  EXPECT_EQ(Hex(ContentDigest::Of(std::string())), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(ContentDigest::Of(std::string("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding byte and the 8-byte length make 65, one more than a 64-byte block holds,
  // so a second block is needed.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  EXPECT_EQ(Hex(ContentDigest::Of(twoBlocks)), expected);
  PiecewiseSource source(twoBlocks, 7);
  EXPECT_EQ(Hex(ContentDigest::Of(source)), expected);

  ContentDigest digest;
  // Split as 10 and 46 bytes, so the first part must be kept until the second arrives.
  digest.Add(twoBlocks.data(), 10);
  digest.Add(twoBlocks.data() + 10, twoBlocks.size() - 10);
  EXPECT_EQ(Hex(digest.Finish()), expected);
  // Finished, it starts again, empty.
  digest.Add("abc", 3);
  EXPECT_EQ(Hex(digest.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace Common
