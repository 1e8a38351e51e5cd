#pragma once
// The order of texts that peers of the system sort by: UTF-16 code unit by code unit. Wide strings hold
// code points here, and code-point order differs from UTF-16 order above U+FFFF: a character beyond the
// BMP is written as a surrogate pair (0xD800..0xDBFF first), which sorts before U+E000..U+FFFF. Sorted
// sets and maps of texts that travel (the aspect set of a listing entry, the metadata map) use this
// order, so their elements come out in the order the peers expect.

#include <cstddef>
#include <string>
#include <string_view>

namespace HVXClient::Records {

struct Utf16Less {
  using is_transparent = void;

  bool operator()(std::wstring_view left, std::wstring_view right) const {
    std::size_t i = 0, j = 0;
    unsigned leftTrail = 0, rightTrail = 0;  // a pending low surrogate of the character just compared
    while (true) {
      const bool leftEnd = leftTrail == 0 && i == left.size();
      const bool rightEnd = rightTrail == 0 && j == right.size();
      if (leftEnd || rightEnd) return leftEnd && !rightEnd;
      const unsigned a = NextUnit(left, i, leftTrail);
      const unsigned b = NextUnit(right, j, rightTrail);
      if (a != b) return a < b;
    }
  }

 private:
  // The next UTF-16 code unit of `text`: a pending low surrogate first, else the unit(s) of text[index].
  // A value above U+10FFFF counts as U+FFFD, as its UTF-16 form would.
  static unsigned NextUnit(std::wstring_view text, std::size_t& index, unsigned& trail) {
    if (trail != 0) {
      const unsigned unit = trail;
      trail = 0;
      return unit;
    }
    unsigned c = static_cast<unsigned>(text[index++]);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x10000) return c;
    c -= 0x10000;
    trail = 0xDC00 + (c & 0x3FF);
    return 0xD800 + (c >> 10);
  }
};

}  // namespace HVXClient::Records
