#include "common/HashString.h"

#include <algorithm>

#include "common/Text.h"

namespace Common {
namespace {

void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

// Up to four units added into one word, each at the place of its byte.
std::uint32_t Gather(const char16_t* units, std::size_t count, unsigned firstShift) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word += static_cast<std::uint32_t>(units[i]) << (firstShift + 8 * i);
  }
  return word;
}

}  // namespace

std::uint32_t HashString(const std::wstring& text) {
  const std::u16string units = ToUtf16(text);
  const char16_t* k = units.data();
  std::size_t left = units.size();
  std::uint32_t a = 0x9E3779B9;
  std::uint32_t b = 0x9E3779B9;
  std::uint32_t c = 0;  // the initial value
  while (left >= 12) {
    a += Gather(k, 4, 0);
    b += Gather(k + 4, 4, 0);
    c += Gather(k + 8, 4, 0);
    Mix(a, b, c);
    k += 12;
    left -= 12;
  }
  c += static_cast<std::uint32_t>(units.size());
  // The tail: the third word's low byte holds the length, so its units start one byte up.
  a += Gather(k, std::min<std::size_t>(left, 4), 0);
  if (left > 4) b += Gather(k + 4, std::min<std::size_t>(left - 4, 4), 0);
  if (left > 8) c += Gather(k + 8, left - 8, 8);
  Mix(a, b, c);
  return c;
}

}  // namespace Common
