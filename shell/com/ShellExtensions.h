#pragma once
// The interfaces by which a shell asks its extensions: the icon overlay identifiers (does this item carry
// your overlay, and which image is it) and the context-menu handlers (initialized with the selection, then
// asked for their items, their help texts and to run a command).

#include <cstdint>

#include "shell/com/DataTransfer.h"
#include "shell/com/IdList.h"
#include "shell/com/MenuModel.h"
#include "shell/com/Unknown.h"

namespace Com {

// GetOverlayInfo's flags: the file and the index it gave are valid.
inline constexpr DWORD ISIOI_ICONFILE = 0x1;
inline constexpr DWORD ISIOI_ICONINDEX = 0x2;

struct IShellIconOverlayIdentifier : IUnknown {
  static constexpr IID kIid = GuidLiteral("{0C6C4200-C589-11D0-999A-00C04FD655E1}");
  using Base = IUnknown;

  // S_OK when the item at `path` carries the overlay, S_FALSE when not.
  virtual HRESULT IsMemberOf(const wchar_t* path, DWORD attributes) = 0;
  // The overlay's image: a file of icons (into `file`, at most `size` characters) and the icon's index in it.
  virtual HRESULT GetOverlayInfo(wchar_t* file, int size, int* index, DWORD* flags) = 0;
  // 0 (highest) to 100; among the identifiers that answer yes the shell draws the one of highest priority.
  virtual HRESULT GetPriority(int* priority) = 0;

 protected:
  ~IShellIconOverlayIdentifier() = default;
};

struct IShellExtInit : IUnknown {
  static constexpr IID kIid = GuidLiteral("{000214E8-0000-0000-C000-000000000046}");
  using Base = IUnknown;

  // The selection: `folder` the folder shown (null for a selection of items), `selection` its items as
  // CF_HDROP, `programKey` the file type's key (unused here).
  virtual HRESULT Initialize(const ItemIdList* folder, IDataObject* selection, const void* programKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

// QueryContextMenu's flags.
inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
inline constexpr UINT CMF_VERBSONLY = 0x2;
inline constexpr UINT CMF_EXPLORE = 0x4;

// GetCommandString's types.
inline constexpr UINT GCS_VERBA = 0x0;
inline constexpr UINT GCS_HELPTEXTA = 0x1;
inline constexpr UINT GCS_VALIDATEA = 0x2;
inline constexpr UINT GCS_VERBW = 0x4;
inline constexpr UINT GCS_HELPTEXTW = 0x5;
inline constexpr UINT GCS_VALIDATEW = 0x6;
inline constexpr UINT GCS_UNICODE = 0x4;

struct CMINVOKECOMMANDINFO {
  DWORD size = sizeof(CMINVOKECOMMANDINFO);
  DWORD mask = 0;
  const void* window = nullptr;
  // A verb's text, or a command offset in the low word (MAKEINTRESOURCE) when the high bits are zero.
  const char* verb = nullptr;
  const char* parameters = nullptr;
  const char* directory = nullptr;
  int show = 0;
};

// The verb pointer that carries command offset `offset`.
inline const char* CommandOffsetVerb(UINT offset) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(offset & 0xFFFFu));
}
// True when `verb` carries a command offset rather than a text.
inline bool IsCommandOffset(const char* verb) { return (reinterpret_cast<std::uintptr_t>(verb) >> 16) == 0; }

struct IContextMenu : IUnknown {
  static constexpr IID kIid = GuidLiteral("{000214E4-0000-0000-C000-000000000046}");
  using Base = IUnknown;

  // Adds the handler's items to `menu` at `position`, with command ids from `firstCommand` on. A success
  // code whose low word is the number of command ids used.
  virtual HRESULT QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT lastCommand, UINT flags) = 0;
  virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* command) = 0;
  // The text of `type` for command offset `command` into `buffer` of `size` characters: wchar_t with
  // GCS_UNICODE, else char (UTF-8).
  virtual HRESULT GetCommandString(std::uintptr_t command, UINT type, UINT* reserved, void* buffer, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

}  // namespace Com
