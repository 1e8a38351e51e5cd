#pragma once
// The context menu a folder of the namespace kit gives for some of its items or for its background: the
// folder adds its items to a menu of the host's, and carries out the one chosen, by its position among them
// or by its verb. The host asks the kit's folders for it by its own interface id; the shell's own context
// menu of extension handlers (IContextMenu, ShellExtensions.h) is the one the folder menu of hvxshlext gives.

#include <optional>
#include <string>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/MenuModel.h"
#include "shell/com/ShellExtensions.h"
#include "shell/com/Unknown.h"

namespace Com {

inline constexpr IID IID_IFolderMenu = GuidLiteral("{6B0F9C2E-5D41-4C7A-9E83-2F1A7C4D8B90}");

// What InvokeCommand carries out: the item at `offset` among those the menu added, or, without one, the
// item whose verb is `verb`.
struct FolderMenuCommand {
  const void* owner = nullptr;
  std::optional<UINT> offset;
  std::wstring verb;
  int x = 0, y = 0;
};

// The success code of QueryContextMenu: how many command ids the menu used.
constexpr HRESULT CommandCount(UINT count) { return static_cast<HRESULT>(count & 0xFFFF); }

struct IFolderMenu : IUnknown {
  static constexpr IID kIid = IID_IFolderMenu;
  using Base = IUnknown;
  // Inserts the items at `index` of `menu`, with command ids from `first` to `last`; answers CommandCount
  // of the ids used (the highest used - first + 1).
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT InvokeCommand(const FolderMenuCommand& info) = 0;
  // The verb or the help text of the item at `offset`.
  virtual HRESULT GetCommandString(UINT offset, UINT kind, std::wstring* text) = 0;

 protected:
  ~IFolderMenu() = default;
};

}  // namespace Com
