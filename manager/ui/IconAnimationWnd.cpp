/*
 * Runs an icon cycle inside a child window. The window's own timer raises a counter, and the
 * current frame follows from the counter modulo the list length, so the counter itself is not
 * reset at the end of a cycle. Each change of frame or setting goes through one repaint step that
 * hands the current icon to the window, while mouse button messages are rewritten and sent on to
 * the parent.
 */
#include "manager/ui/IconAnimationWnd.h"

#include "manager/ui/ResizableDialog.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Styles.h"

namespace HVXUi {

std::shared_ptr<CIconAnimationWnd> CIconAnimationWnd::Start(UiKit::Desktop& desktop,
                                                            const std::shared_ptr<UiKit::Window>& parent,
                                                            std::vector<int> frames, std::chrono::milliseconds interval,
                                                            const UiKit::PixelRect& rect) {
  auto window = desktop.Create<CIconAnimationWnd>(parent, 0);
  window->m_frames = std::move(frames);
  window->m_interval = interval;
  // Kept in the parent's pixels although the window is placed in converted units: painting takes
  // its size from it and clicks their offset.
  window->m_rect = rect;
  window->SetStyle(UiKit::Style::kChild | UiKit::Style::kVisible);
  window->SetRect(PixelsToDialog(rect));
  window->Show(true);
  window->Repaint();
  window->SetTimer(kFrameTimer, interval);
  return window;
}

void CIconAnimationWnd::SetBackColor(UiKit::Colour colour) {
  CheckOwner("SetBackColor");
  m_back = colour;
  Repaint();
}

void CIconAnimationWnd::SetAnimate(bool animate) {
  CheckOwner("SetAnimate");
  m_animate = animate;
  Repaint();
}

int CIconAnimationWnd::CurrentFrame() const {
  if (m_frames.empty()) {
    return 0;
  }
  return m_animate ? m_frames[m_counter % m_frames.size()] : m_frames.front();
}

void CIconAnimationWnd::Paint(UiKit::Surface& surface) const {
  const UiKit::PixelRect client{0, 0, m_rect.Width(), m_rect.Height()};
  surface.Fill(client, m_back);
  if (const int frame = CurrentFrame(); frame != 0) {
    surface.Image(client, frame);
  }
}

void CIconAnimationWnd::Repaint() { SetIcon(CurrentFrame()); }

std::intptr_t CIconAnimationWnd::WindowProc(const UiKit::Message& message) {
  if (message.message == UiKit::kTimerMessage && message.wParam == kFrameTimer) {
    ++m_counter;
    Repaint();
    return 0;
  }
  if (message.message == kLeftButtonDownMessage || message.message == kLeftButtonUpMessage) {
    // The click is the parent's: pass it on with the point in the parent's client area.
    if (const std::shared_ptr<UiKit::Window> parent = GetParent()) {
      const auto point = static_cast<std::uint32_t>(message.lParam);
      // The signed 16-bit cast keeps points left of or above the window negative: 0xFFFF reads as
      // -1, which with a left edge of 40 becomes 39 in the parent.
      const int x = static_cast<std::int16_t>(point & 0xFFFF) + m_rect.left;
      const int y = static_cast<std::int16_t>((point >> 16) & 0xFFFF) + m_rect.top;
      return parent->Send({message.message, message.wParam, MakePointParam(x, y)});
    }
    return 0;
  }
  return UiKit::Window::WindowProc(message);
}

}  // namespace HVXUi
