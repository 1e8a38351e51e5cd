#pragma once
// The context menu the shell asks a folder for, for some of its items or for the folder's background: the
// folder adds its items to a menu of the shell's, and carries out the one chosen, by its position among
// them or by its verb.

#include <optional>
#include <string>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/MenuModel.h"
#include "shell/com/Unknown.h"

namespace Com {

inline constexpr IID IID_IContextMenu = GuidLiteral("{000214E4-0000-0000-C000-000000000046}");

// QueryContextMenu flags.
inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
// GetCommandString kinds.
inline constexpr UINT GCS_VERBW = 0x0004;
inline constexpr UINT GCS_HELPTEXTW = 0x0005;

// What InvokeCommand carries out: the item at `offset` among those the menu added, or, without one, the
// item whose verb is `verb`.
struct CMINVOKECOMMANDINFO {
  const void* owner = nullptr;
  std::optional<UINT> offset;
  std::wstring verb;
  int x = 0, y = 0;
};

// The success code of QueryContextMenu: how many command ids the menu used.
constexpr HRESULT CommandCount(UINT count) { return static_cast<HRESULT>(count & 0xFFFF); }

struct IContextMenu : IUnknown {
  static constexpr IID kIid = IID_IContextMenu;
  using Base = IUnknown;
  // Inserts the items at `index` of `menu`, with command ids from `first` to `last`; answers CommandCount
  // of the ids used (the highest used - first + 1).
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& info) = 0;
  // The verb or the help text of the item at `offset`.
  virtual HRESULT GetCommandString(UINT offset, UINT kind, std::wstring* text) = 0;

 protected:
  ~IContextMenu() = default;
};

}  // namespace Com
