#pragma once
// Mouse buttons on a window: lParam the point in the window's client pixels, x in the low 16 bits and y
// in the next 16.

#include <cstdint>

namespace HVXUi {

inline constexpr unsigned kLeftButtonDownMessage = 0x0201;
inline constexpr unsigned kLeftButtonUpMessage = 0x0202;
constexpr std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(x & 0xFFFF));
}

}  // namespace HVXUi
