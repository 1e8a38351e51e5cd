#pragma once
// The desktop's top-level windows of every program, the stand-in for EnumWindows with
// GetWindowThreadProcessId and GetWindowText as far as the system report lists them.
//
// Under X11 the list comes from the window manager's client list (_NET_CLIENT_LIST on the root window);
// where no window manager keeps one, from the root window's mapped children. A window is listed with its
// title (_NET_WM_NAME, else WM_NAME) and its process (_NET_WM_PID); a window without either is left out.
// A Wayland compositor gives one
// program no list of the others' windows: there only the programs that run through XWayland are seen, and
// without any X display the call fails.

#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

struct DesktopWindow {
  long processId = 0;
  std::wstring title;
};

// The top-level windows in the window manager's order (the order of stacking or mapping), each window
// once. Returns 0, or 2 (file not found) when no X display can be reached ($DISPLAY unset or refused).
// Any thread; it opens and closes a connection of its own, so it never waits on another thread's display.
DWORD ListDesktopWindows(std::vector<DesktopWindow>& windows);

}  // namespace Platform
