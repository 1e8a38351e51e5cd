#pragma once
// The resources a library carries: its string table, registration scripts, icon groups and menus, each
// under a numeric id. Each library builds one table from its own definitions; nothing is shared between
// libraries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Com {

// The ids of the product names in every string table: in the server edition the desktop product's name
// (string 2001) is replaced, wherever it appears in a text, by the server edition's (string 2031).
inline constexpr unsigned kProductNameString = 2001;
inline constexpr unsigned kServerProductNameString = 2031;

// One image of an icon: 32 bits per pixel, rows from the top, each pixel 0xAARRGGBB.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height
};

// Icon images of one picture at several sizes, largest first.
struct IconGroup {
  std::vector<IconImage> images;
};

struct MenuItem {
  unsigned command = 0;     // 0 for a separator or a popup
  unsigned textString = 0;  // string table id of the text; 0 for a separator
  bool grayed = false;
  std::vector<MenuItem> popup;  // items of a popup; empty for a command
};

struct Menu {
  std::vector<MenuItem> items;
};

class ResourceTable {
 public:
  ResourceTable& String(unsigned id, std::wstring text);
  ResourceTable& Script(unsigned id, std::wstring text);
  ResourceTable& Icons(unsigned id, IconGroup group);
  ResourceTable& MenuResource(unsigned id, Menu menu);

  // The text of string `id` (empty when the table has none); with `serverEdition`, every occurrence of
  // string 2001's text is replaced by string 2031's.
  std::wstring LoadString(unsigned id, bool serverEdition) const;
  // The registration script `id`, or nothing.
  std::optional<std::wstring> LoadScript(unsigned id) const;
  // The image of group `id` of exactly `size` pixels square; without one, the smallest larger image, else
  // the largest. Nothing when the group is missing or empty.
  const IconImage* LoadIcon(unsigned id, int size) const;
  // The index by which the shell names group `id` in the library's file: its position among the
  // library's icon groups in ascending id order. -1 for a group the library does not have.
  int IconIndex(unsigned id) const;
  const Menu* LoadMenu(unsigned id) const;

 private:
  std::map<unsigned, std::wstring> m_strings;
  std::map<unsigned, std::wstring> m_scripts;
  std::map<unsigned, IconGroup> m_icons;  // ordered by id: the order is the icon index
  std::map<unsigned, Menu> m_menus;
};

}  // namespace Com
