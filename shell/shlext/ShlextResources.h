#pragma once
// hvxshlext's strings (the product names, with the server edition's swap, and the folder menu's texts) and
// its icon groups (the overlays' and the menu's images), which the module serves and the folder menu shows.

#include <string>

#include "shell/com/Resources.h"

namespace Shlext {

// The menu's strings.
enum MenuString : unsigned {
  kMenuTitle = 101,
  kTwoWayItem = 102,
  kRemoveItem = 103,
  kAddHelp = 104,
  kRemoveHelp = 105,
  kLimitReachedSuffix = 106,
  kNotLocalItem = 107,
  kReadOnlyItem = 108,
  kAccessDeniedSuffix = 109,
  kOneWayItem = 2052,
  kOneWayHelp = 2054,
};

// The strings and icon groups of the library (its module adds the registration scripts). Any thread.
const Com::ResourceTable& ShlextResources();

// The text of string `id` as the module gives it: in the server edition the product name is replaced in
// it. Empty when there is no such string. Any thread.
std::wstring LoadShlextString(unsigned id);

}  // namespace Shlext
