#include "shell/explorer/ExplorerResources.h"

#include <cstdint>

#include "ipc/Edition.h"

namespace Explorer {

namespace {

// A square of `color` with a lighter frame, at each size.
Com::IconGroup Square(std::uint32_t color) {
  Com::IconGroup group;
  for (int size : {48, 32, 16}) {
    Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, color)};
    for (int i = 0; i < size; ++i) {
      for (int at : {i, (size - 1) * size + i, i * size, i * size + size - 1}) {
        image.pixels[static_cast<std::size_t>(at)] = 0xFFFFFFFFu;
      }
    }
    group.images.push_back(std::move(image));
  }
  return group;
}

// A mark of `color` in the lower left quarter, transparent elsewhere: an overlay over a file's icon.
Com::IconGroup OverlayMark(std::uint32_t color) {
  Com::IconGroup group;
  for (int size : {48, 32, 16}) {
    Com::IconImage image{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
    for (int y = size / 2; y < size; ++y) {
      for (int x = 0; x < size / 2; ++x) {
        image.pixels[static_cast<std::size_t>(y) * size + x] = color;
      }
    }
    group.images.push_back(std::move(image));
  }
  return group;
}

Com::ResourceTable MakeResources() {
  Com::ResourceTable table;
  table.Icons(kOtherOrgIcon, Square(0xFF546E7Au))
      .Icons(kFilespaceIcon, Square(0xFF0277BDu))
      .Icons(kCurrentOrgIcon, Square(0xFF2E7D32u))
      .Icons(kPublicIcon, Square(0xFFF9A825u))
      .Icons(kCheckedOutOverlayIcon, OverlayMark(0xFFD32F2Fu))
      .Icons(kWorkingCopyOverlayIcon, OverlayMark(0xFF1976D2u));
  // The right-button drop's menu; each item's text is the string of its command's id.
  table.String(32779, L"&Copy here").String(32780, L"&Move here").String(2, L"Cancel");
  table.MenuResource(
      kRightDragMenu,
      Com::Menu{{Com::MenuItem{0,
                               0,
                               false,
                               {Com::MenuItem{32779, 32779, false, {}}, Com::MenuItem{32780, 32780, false, {}},
                                Com::MenuItem{}, Com::MenuItem{2, 2, false, {}}}}}});
  return table;
}

}  // namespace

const Com::ResourceTable& ExplorerResources() {
  static const Com::ResourceTable table = MakeResources();
  return table;
}

std::wstring LoadExplorerString(unsigned id) { return ExplorerResources().LoadString(id, IsQuillonEdition()); }

}  // namespace Explorer
