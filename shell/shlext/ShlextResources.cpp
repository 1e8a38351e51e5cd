/*
 * Holds the library's texts and pictures in one table built in code. The pictures are not loaded
 * from files: each is a coloured disc drawn pixel by pixel at its size. The table is filled on
 * first use and then only read, and text lookups pass the current edition along with the id.
 */
#include "shell/shlext/ShlextResources.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "ipc/Edition.h"
#include "shell/shlext/OverlayIdentifiers.h"

namespace Shlext {

namespace {

// A disc of `size` pixels in `color` with a white ring, transparent around it.
Com::IconImage Disc(int size, std::uint32_t color) {
  // Zero is a fully transparent pixel, so whatever the loop leaves untouched stays invisible. The
  // cast widens before multiplying, so the product is not computed in int.
  Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  const double radius = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Measured from the pixel's centre. At size 16 the radius is 8: the corner pixel lies about
      // 10.6 away and stays transparent, and the ring starts beyond 6.8.
      const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
      if (distance <= radius) {
        image.pixels[static_cast<std::size_t>(y) * size + x] = distance > radius * 0.85 ? 0xFFFFFFFFu : color;
      }
    }
  }
  return image;
}

Com::IconGroup Group(std::initializer_list<int> sizes, std::uint32_t color) {
  Com::IconGroup group;
  for (int size : sizes) {
    group.images.push_back(Disc(size, color));
  }
  return group;
}

Com::ResourceTable MakeResources() {
  Com::ResourceTable table;
  table.String(Com::kProductNameString, L"HVX Dazozuvi")
      .String(Com::kServerProductNameString, L"HVX Quillon")
      .String(kMenuTitle, L"&HVX Dazozuvi")
      .String(kTwoWayItem, L"2 way &sync: with folder and HVX filespace...")
      .String(kRemoveItem, L"&Remove sync between local folder and HVX filespace")
      .String(kAddHelp, L"Syncronize folder to HVX filespace")
      .String(kRemoveHelp, L"Remove sync between local folder and HVX filespace")
      .String(kLimitReachedSuffix, L" (limit reached)")
      .String(kNotLocalItem, L"Only local folders can be synchronized to HVX")
      .String(kReadOnlyItem, L"Read-only organizations can not use 2 way sync")
      .String(kAccessDeniedSuffix, L" (access denied)")
      .String(kOneWayItem, L"1 way sync: HVX to &local only...")
      .String(kOneWayHelp, L"Sync only remote changes to the local folder");
  // The overlays' groups are the lowest ids, in the order of the rows: a group's position is its icon index.
  for (const PathStates::OverlayState& row : PathStates::kOverlayStates) {
    Com::IconGroup group;
    for (int size : row.iconSizes) {
      // A zero ends the row's list of sizes; entries after it are not drawn.
      if (size == 0) break;
      group.images.push_back(Disc(size, row.iconColour));
    }
    table.Icons(row.iconGroup, std::move(group));
  }
  const std::initializer_list<int> menuSizes{64, 48, 32, 24, 16};
  table.Icons(kServerMenuIcon, Group(menuSizes, 0xFF37474Fu)).Icons(kMenuIcon, Group(menuSizes, 0xFF0277BDu));
  return table;
}

}  // namespace

const Com::ResourceTable& ShlextResources() {
  // A local static is initialised once even when several threads arrive together.
  static const Com::ResourceTable table = MakeResources();
  return table;
}

std::wstring LoadShlextString(unsigned id) { return ShlextResources().LoadString(id, IsQuillonEdition()); }

}  // namespace Shlext
