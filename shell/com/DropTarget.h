#pragma once
// A target of drag and drop: a folder's view, a folder item, the host's local folder. The shell (the
// host's drag) tells it where a data object enters, moves, leaves or drops, with the key state (MK_*) and the effects
// the source allows; the target answers the effect it would carry out (DROPEFFECT_*), and on a drop the one it carried
// out.

#include "shell/com/DataTransfer.h"

namespace Com {

// Key states of a drag.
inline constexpr DWORD MK_LBUTTON = 0x0001;
inline constexpr DWORD MK_RBUTTON = 0x0002;
inline constexpr DWORD MK_SHIFT = 0x0004;
inline constexpr DWORD MK_CONTROL = 0x0008;
inline constexpr DWORD MK_ALT = 0x0020;

inline constexpr IID IID_IDropTarget = GuidLiteral("{00000122-0000-0000-C000-000000000046}");

struct POINTL {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct IDropTarget : IUnknown {
  static constexpr IID kIid = IID_IDropTarget;
  using Base = IUnknown;
  // `effect`: the effects the source allows on the way in, the one the target would carry out on the way out.
  virtual HRESULT DragEnter(IDataObject* object, DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  // `effect`: what was carried out (DROPEFFECT_NONE: nothing).
  virtual HRESULT Drop(IDataObject* object, DWORD keys, POINTL point, DWORD* effect) = 0;

 protected:
  ~IDropTarget() = default;
};

}  // namespace Com
