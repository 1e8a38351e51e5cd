/*
 * Keeps a frame counter that passed time drives, and derives the shown icon from it both for
 * painting and for telling the owner whether a redraw is due.
 */
#include "manager/ui/IconAnimation.h"

#include <algorithm>

namespace HVXUi {

CIconAnimation::CIconAnimation(std::vector<int> frames, std::chrono::milliseconds interval)
    : m_frames(std::move(frames)), m_interval(std::max(interval, std::chrono::milliseconds(1))) {}

bool CIconAnimation::Advance(std::chrono::milliseconds elapsed) {
  const int before = CurrentFrame();
  m_elapsed += elapsed;
  // At 100 ms a frame, 250 ms move the counter on by 2, and the remaining 50 ms count towards the
  // next frame.
  m_counter += static_cast<std::uint64_t>(m_elapsed / m_interval);
  m_elapsed %= m_interval;
  return CurrentFrame() != before;
}

int CIconAnimation::CurrentFrame() const {
  if (m_frames.empty()) {
    return 0;
  }
  return m_animate ? m_frames[m_counter % m_frames.size()] : m_frames.front();
}

void CIconAnimation::Paint(UiKit::Surface& surface, const UiKit::PixelRect& rect) const {
  surface.Fill(rect, m_back);
  if (const int frame = CurrentFrame(); frame != 0) {
    surface.Image(rect, frame);
  }
}

}  // namespace HVXUi
