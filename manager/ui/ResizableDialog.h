#pragma once
// The base of the manager's resizable windows, and the free functions that place windows on the screen.
//
// CResizableDialog keeps chosen controls glued to the right and bottom edges of its client area or
// stretched with it (AddAnchor), never lets the window become smaller than the size it saved
// (SaveMinimumSize) and shows a size grip in the lower right corner while it is not maximized.
//
// Geometry is in logical pixels. The window keeps the pixel places of its controls itself, so that many
// resizes never add up rounding; each control's place in dialog units (what the presenter shows) follows
// from them. A top-level window's client size is its window size here: the desktop's frame is the
// presenter's business.
//
// The desktop reports a size change with kSizeMessage (the requested client size); the window takes it at
// least as large as its minimum, as a window manager does with the minimum size a window asks for.
//
// Everything here runs on the window's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Dialog.h"
#include "ui/kit/DialogUnits.h"
#include "ui/kit/Drawing.h"

namespace HVXUi {

// What an anchor does with its control; the flags add up (3 stretches both ways, 12 follows both edges).
enum AnchorFlag : unsigned {
  kAnchorStretchWidth = 1,
  kAnchorStretchHeight = 2,
  kAnchorFollowRight = 4,
  kAnchorFollowBottom = 8,
};

// The size of a window changed (the desktop's kSizeMessage): wParam the kind, lParam the client size.
using UiKit::kSizeMaxHide;
using UiKit::kSizeMaximized;
using UiKit::kSizeMaxShow;
using UiKit::kSizeMessage;
using UiKit::kSizeMinimized;
using UiKit::kSizeRestored;
using UiKit::MakeSizeParam;
using UiKit::SizeKind;

// Dialog units and logical pixels (ui/kit/DialogUnits.h).
using UiKit::DialogToPixels;
using UiKit::PixelsToDialog;

class CResizableDialog : public UiKit::Dialog {
 public:
  // The size grip's side in pixels: the width of a vertical scroll bar.
  static constexpr int kGripSize = 17;

  explicit CResizableDialog(int templateId, std::wstring className = L"Dialog");

  // Anchors control `controlId` with `flags` (AnchorFlag). Flags below 1, or a control the dialog does not
  // have, do nothing. The control's place and the client area now are what later sizes are measured from.
  void AddAnchor(int controlId, unsigned flags);
  // The window's size now becomes its minimum, when neither side is 0.
  void SaveMinimumSize();
  // 0 by 0 until saved.
  UiKit::PixelRect GetMinimumSize() const { return {0, 0, m_minimumWidth, m_minimumHeight}; }

  // The window's place on the screen.
  UiKit::PixelRect GetWindowRect() const;
  // The client area: (0, 0) to its size.
  UiKit::PixelRect GetClientRect() const { return {0, 0, m_width, m_height}; }
  // Moves the window without resizing it.
  void MoveWindow(int x, int y);
  // A control's place in the client area; nothing for a control the dialog does not have.
  std::optional<UiKit::PixelRect> GetControlRect(int controlId) const;
  // Places a control, one the dialog made at run time for example.
  void SetControlRect(int controlId, const UiKit::PixelRect& rect);

  bool IsMinimized() const { return m_minimized; }
  bool IsMaximized() const { return m_maximized; }
  // The size grip: shown and usable unless the window is maximized. Its place in the client area.
  bool IsGripShown() const { return m_gripShown; }
  bool IsGripEnabled() const { return m_gripEnabled; }
  UiKit::PixelRect GetGripRect() const;
  // Restores a minimized or maximized window to the size it had before.
  void Restore();

 protected:
  // Base initialisation, then the size grip and the sizing border. Derived dialogs call it first.
  bool OnInitDialog() override;
  // kSizeMessage, then the base's handling.
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  struct AnchoredChild {
    int controlId = 0;
    UiKit::PixelRect rect;       // at anchoring; updated by the moves of followers
    UiKit::PixelRect reference;  // the client area at anchoring or at the last move
    unsigned flags = 0;
  };

  void OnSize(std::uintptr_t kind, int width, int height);
  void ArrangeLayout();
  void Apply(AnchoredChild& child);
  void SetClientSize(int width, int height);

  int m_x = 0;
  int m_y = 0;
  int m_width = 0;
  int m_height = 0;
  int m_minimumWidth = 0;
  int m_minimumHeight = 0;
  // The size before the window was maximized, for Restore.
  int m_restoredWidth = 0;
  int m_restoredHeight = 0;
  bool m_minimized = false;
  bool m_maximized = false;
  bool m_hasGrip = false;
  bool m_gripShown = false;
  bool m_gripEnabled = false;
  std::map<int, UiKit::PixelRect> m_controls;  // by control id, in client pixels
  std::vector<AnchoredChild> m_anchors;        // in anchoring order
};

// Moves `window`, without resizing it, so that its lower right corner lies 8 pixels left of and above
// the lower right corner of the desktop's work area; nothing while the work area is not known.
void PlaceAtWorkAreaCorner(CResizableDialog& window);

// Brings a top-level window to the front: a minimized resizable window is restored, the window is shown
// and asks the desktop to activate it (a request the window manager may refuse; no setting of the desktop
// is changed for it). The window's thread.
void BringWindowToFront(UiKit::Window& window);

}  // namespace HVXUi
