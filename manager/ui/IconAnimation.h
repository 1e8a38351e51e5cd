#pragma once
// An icon that cycles through a list of frames: the Synchronized Folders list shows a running
// synchronization with it. Its owner draws it into its place, so that it scrolls with the row it belongs
// to and a click on it is the row's, and moves it on by the time that passed (the owner's timer).
//
// The owner's thread only.

#include <chrono>
#include <cstdint>
#include <vector>

#include "ui/kit/Drawing.h"

namespace HVXUi {

class CIconAnimation {
 public:
  // Cycles through copies of `frames` (icon resource ids), each shown for `interval`.
  CIconAnimation(std::vector<int> frames, std::chrono::milliseconds interval);

  void SetBackColor(UiKit::Colour colour) { m_back = colour; }
  // False shows the first frame still; the frames are counted on meanwhile.
  void SetAnimate(bool animate) { m_animate = animate; }
  // `elapsed` more time passed; true when another frame shows now.
  bool Advance(std::chrono::milliseconds elapsed);
  // The frame shown now (0 without frames).
  int CurrentFrame() const;
  const std::vector<int>& Frames() const { return m_frames; }
  // Its background over `rect`, and the current frame at the rectangle's upper left corner.
  void Paint(UiKit::Surface& surface, const UiKit::PixelRect& rect) const;

 private:
  std::vector<int> m_frames;
  std::chrono::milliseconds m_interval;
  UiKit::Colour m_back = 0x000000;
  std::chrono::milliseconds m_elapsed{0};  // since the current count began
  std::uint64_t m_counter = 0;
  bool m_animate = true;
};

}  // namespace HVXUi
