/*
 * Keeps a dialog's size and its controls' places in pixels and lays the controls out again
 * whenever the size changes. OnInitDialog records the starting rectangles, AddAnchor then ties
 * controls to the client size of that moment, and each size message goes through OnSize to
 * ArrangeLayout, which applies the anchors one by one. Pixels are the working unit; results are
 * converted to dialog units when handed to the windows. Anchors therefore have to be added after
 * initialization.
 */
#include "manager/ui/ResizableDialog.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/Desktop.h"
#include "ui/kit/Styles.h"

namespace HVXUi {

namespace {

// Distance of a placed window from the work area's lower right corner.
constexpr int kCornerMargin = 8;

UiKit::PixelRect Offset(const UiKit::PixelRect& rect, int dx, int dy) {
  return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

}  // namespace

CResizableDialog::CResizableDialog(int templateId, std::wstring className)
    : UiKit::Dialog(templateId, std::move(className)) {}

bool CResizableDialog::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  const UiKit::PixelRect window = DialogToPixels(GetRect());
  m_x = window.left;
  m_y = window.top;
  m_width = window.Width();
  m_height = window.Height();
  for (const std::shared_ptr<UiKit::Window>& child : GetChildren()) {
    if (child->GetControlId() != UiKit::kNoControlId) {
      m_controls[child->GetControlId()] = DialogToPixels(child->GetRect());
    }
  }
  SetStyle(GetStyle() | UiKit::Style::kSizingFrame);
  // Until this is set ArrangeLayout does nothing, so no layout runs before the rectangles above
  // are recorded.
  m_hasGrip = true;
  ArrangeLayout();
  return result;
}

std::intptr_t CResizableDialog::WindowProc(const UiKit::Message& message) {
  if (message.message == kSizeMessage) {
    // The width is in the low 16 bits and the height in the next 16: 0x01E00280 means 640 by 480.
    const auto size = static_cast<std::uint32_t>(message.lParam);
    OnSize(message.wParam, static_cast<int>(size & 0xFFFF), static_cast<int>((size >> 16) & 0xFFFF));
    return 0;
  }
  return UiKit::Dialog::WindowProc(message);
}

void CResizableDialog::AddAnchor(int controlId, unsigned flags) {
  CheckOwner("AddAnchor");
  const auto control = m_controls.find(controlId);
  if (flags < 1 || control == m_controls.end() || !GetChild(controlId)) {
    return;
  }
  // Stores the control's rectangle and the client size as they are now; later changes are measured
  // from them.
  m_anchors.push_back({controlId, control->second, GetClientRect(), flags});
}

void CResizableDialog::SaveMinimumSize() {
  CheckOwner("SaveMinimumSize");
  if (m_width > 0 && m_height > 0) {
    m_minimumWidth = m_width;
    m_minimumHeight = m_height;
    const UiKit::DialogRect minimum = PixelsToDialog({0, 0, m_width, m_height});
    SetMinimumSize(minimum.cx, minimum.cy);
  }
}

UiKit::PixelRect CResizableDialog::GetWindowRect() const { return {m_x, m_y, m_x + m_width, m_y + m_height}; }

void CResizableDialog::MoveWindow(int x, int y) {
  CheckOwner("MoveWindow");
  m_x = x;
  m_y = y;
  SetRect(PixelsToDialog(GetWindowRect()));
}

std::optional<UiKit::PixelRect> CResizableDialog::GetControlRect(int controlId) const {
  const auto control = m_controls.find(controlId);
  if (control == m_controls.end()) {
    return std::nullopt;
  }
  return control->second;
}

void CResizableDialog::SetControlRect(int controlId, const UiKit::PixelRect& rect) {
  CheckOwner("SetControlRect");
  // For a control that only stretches, the next layout keeps the place given here but computes the
  // size from the one at anchoring.
  m_controls[controlId] = rect;
  if (const std::shared_ptr<UiKit::Window> child = GetChild(controlId)) {
    child->SetRect(PixelsToDialog(rect));
  }
}

UiKit::PixelRect CResizableDialog::GetGripRect() const {
  return {m_width - kGripSize, m_height - kGripSize, m_width, m_height};
}

void CResizableDialog::Restore() {
  CheckOwner("Restore");
  // Tested first because minimizing leaves m_maximized set: a window minimized while maximized
  // returns to the size it had before it was maximized.
  if (m_maximized) {
    OnSize(kSizeRestored, m_restoredWidth, m_restoredHeight);
  } else if (m_minimized) {
    OnSize(kSizeRestored, m_width, m_height);
  }
}

void CResizableDialog::OnSize(std::uintptr_t kind, int width, int height) {
  if (kind == kSizeMaxShow || kind == kSizeMaxHide) {
    return;
  }
  if (kind == kSizeMinimized) {
    // A minimized window keeps its client size here, so that nothing moves while it is an icon.
    m_minimized = true;
  } else {
    // Taken only on the change to maximized; a second such message would otherwise overwrite the
    // restored size with the maximized one.
    if (kind == kSizeMaximized && !m_maximized) {
      m_restoredWidth = m_width;
      m_restoredHeight = m_height;
    }
    m_minimized = false;
    m_maximized = kind == kSizeMaximized;
    SetClientSize(std::max(width, m_minimumWidth), std::max(height, m_minimumHeight));
  }
  ArrangeLayout();
}

void CResizableDialog::SetClientSize(int width, int height) {
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  SetRect(PixelsToDialog(GetWindowRect()));
}

void CResizableDialog::ArrangeLayout() {
  if (!m_hasGrip) {
    return;
  }
  m_gripShown = !m_maximized;
  m_gripEnabled = !m_maximized;
  for (AnchoredChild& child : m_anchors) {
    Apply(child);
  }
}

void CResizableDialog::Apply(AnchoredChild& child) {
  const bool follows = (child.flags & (kAnchorFollowRight | kAnchorFollowBottom)) != 0;
  const bool stretches = (child.flags & (kAnchorStretchWidth | kAnchorStretchHeight)) != 0;
  // A control that both follows and stretches waits while the dialog is minimized, hidden or
  // disabled. Its reference is not updated, so the next layout that runs applies the whole change
  // at once.
  if (follows && stretches && (m_minimized || !IsVisible() || !IsEnabled())) {
    return;
  }
  const UiKit::PixelRect client = GetClientRect();
  UiKit::PixelRect& current = m_controls[child.controlId];
  UiKit::PixelRect placed = current;
  if (follows) {
    const int widthChange = client.Width() - child.reference.Width();
    const int heightChange = client.Height() - child.reference.Height();
    const int dx = (child.flags & kAnchorFollowRight) ? widthChange : 0;
    const int dy = (child.flags & kAnchorFollowBottom) ? heightChange : 0;
    const int dw = (child.flags & kAnchorStretchWidth) ? widthChange : 0;
    const int dh = (child.flags & kAnchorStretchHeight) ? heightChange : 0;
    // Following works in steps from the last layout. If the client widens from 400 to 450, a
    // control at 300 moves to 350; a further change to 460 must add 10, not 60, hence the new
    // reference.
    child.reference = client;
    placed = Offset(current, dx, dy);
    placed.right = std::max(placed.left, placed.right + dw);
    placed.bottom = std::max(placed.top, placed.bottom + dh);
  } else {
    // A control that only stretches keeps its place and takes its size from the size at anchoring, so
    // that its size never drifts however often the window is sized.
    const int dw = (child.flags & kAnchorStretchWidth) ? client.Width() - child.reference.Width() : 0;
    const int dh = (child.flags & kAnchorStretchHeight) ? client.Height() - child.reference.Height() : 0;
    // A control 100 wide, anchored at a client width of 400, becomes 150 wide at 450 and 100 again
    // at 400. The reference stays unchanged here, and the size stops at zero.
    placed.right = placed.left + std::max(child.rect.Width() + dw, 0);
    placed.bottom = placed.top + std::max(child.rect.Height() + dh, 0);
  }
  current = placed;
  if (const std::shared_ptr<UiKit::Window> control = GetChild(child.controlId)) {
    control->SetRect(PixelsToDialog(placed));
  }
}

void PlaceAtWorkAreaCorner(CResizableDialog& window) {
  const std::optional<UiKit::PixelRect> area = window.GetDesktop().GetWorkArea();
  if (!area) {
    return;
  }
  const UiKit::PixelRect rect = window.GetWindowRect();
  // With a work area ending at 1920 and a window 300 wide, the left edge lands at 1920 - 8 - 300 =
  // 1612.
  window.MoveWindow(area->right - kCornerMargin - rect.Width(), area->bottom - kCornerMargin - rect.Height());
}

void BringWindowToFront(UiKit::Window& window) {
  // A minimized resizable dialog gets its size and layout back before it is shown; other windows
  // are just shown and activated.
  if (auto* resizable = dynamic_cast<CResizableDialog*>(&window); resizable && resizable->IsMinimized()) {
    resizable->Restore();
  }
  window.Show(true);
  window.Activate();
}

}  // namespace HVXUi
