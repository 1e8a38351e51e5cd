#pragma once
// A small child window that cycles through a list of icons: the Synchronized Folders list shows a running
// synchronization with it. Its mouse buttons belong to its parent: a click on the animation acts on what
// lies under it (a list row, for example).
//
// The window's thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/kit/Drawing.h"
#include "ui/kit/Window.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

// Mouse buttons on a window: lParam the point in the window's client pixels, x in the low 16 bits and y
// in the next 16.
inline constexpr unsigned kLeftButtonDownMessage = 0x0201;
inline constexpr unsigned kLeftButtonUpMessage = 0x0202;
constexpr std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(x & 0xFFFF));
}

class CIconAnimationWnd final : public UiKit::Window {
 public:
  static constexpr std::uintptr_t kFrameTimer = 100;

  CIconAnimationWnd() : UiKit::Window(L"IconAnimation") {}

  // Makes the animation a shown child (control id 0) of `parent` at `rect` (the parent's client pixels)
  // with copies of `frames` (icon resource ids), and moves to the next frame every `interval`.
  static std::shared_ptr<CIconAnimationWnd> Start(UiKit::Desktop& desktop, const std::shared_ptr<UiKit::Window>& parent,
                                                  std::vector<int> frames, std::chrono::milliseconds interval,
                                                  const UiKit::PixelRect& rect);

  void SetBackColor(UiKit::Colour colour);
  // False shows the first frame still; the timer goes on.
  void SetAnimate(bool animate);
  // The frame shown now (0 without frames).
  int CurrentFrame() const;
  // What the window paints into `surface`: its background, and the current frame at its upper left corner.
  void Paint(UiKit::Surface& surface) const;

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void Repaint();

  std::vector<int> m_frames;
  UiKit::Colour m_back = 0x000000;
  std::chrono::milliseconds m_interval{0};
  UiKit::PixelRect m_rect;
  std::uint64_t m_counter = 0;
  bool m_animate = true;
};

}  // namespace HVXUi
