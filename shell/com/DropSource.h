#pragma once
// The source of a drag: it decides when the drag drops or is given up (the mouse button released, Escape)
// and may change the cursor. The shell (the host's drag) asks it just before the drop, so a source learns
// that its data is about to land while the target has not read it yet.

#include "shell/com/DataTransfer.h"
#include "shell/com/DropTarget.h"

namespace Com {

inline constexpr IID IID_IDropSource = GuidLiteral("{00000121-0000-0000-C000-000000000046}");

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

struct IDropSource : IUnknown {
  static constexpr IID kIid = IID_IDropSource;
  using Base = IUnknown;
  // S_OK: the drag goes on; DRAGDROP_S_DROP: it drops now; DRAGDROP_S_CANCEL: it is given up.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keys) = 0;
  // DRAGDROP_S_USEDEFAULTCURSORS, or S_OK when the source set the cursor itself.
  virtual HRESULT GiveFeedback(DWORD effect) = 0;

 protected:
  ~IDropSource() = default;
};

// The buttons of a drag's key state released, as the source is asked when the user lets go: true when the
// source of `object` (the object itself, when it is one) lets the drop go on. An object without a source
// of its own always drops.
bool SourceLetsDrop(IDataObject* object, DWORD keys);

}  // namespace Com
