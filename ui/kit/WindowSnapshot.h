#pragma once
// What a window shows, as one immutable object: the presenter draws from it on its own thread while the
// window's thread goes on changing the window.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/Message.h"

namespace UiKit {

struct WindowSnapshot {
  WindowId id = kNoWindowId;
  WindowId parent = kNoWindowId;
  int controlId = 0;
  std::wstring className;  // "Dialog", "Button", "Static" ...
  std::wstring text;
  bool enabled = true;
  bool visible = false;
  bool destroyed = false;
  std::vector<WindowId> children;  // in the order they were made
  // Counts the window's changes; a later snapshot of the same window has a larger version.
  std::uint64_t version = 0;
};

}  // namespace UiKit
