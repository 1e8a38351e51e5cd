#pragma once
// What the X server shows of a window beside its pixels, as a person sees it: the icon its title bar shows
// (the _NET_WM_ICON property a window manager draws it from) and the mouse cursor shown at the pointer now
// (XFixes). A test program that includes this header links libXfixes.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace GtkTests {

// The first image of a window's title-bar icon: its size and its pixels (0xAARRGGBB, row by row).
struct TitleBarIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The icon the window's title bar shows; nothing when the window names none (the desktop then shows its
// own, a stranger's).
inline std::optional<TitleBarIcon> TitleBarIconOf(unsigned long window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  std::optional<TitleBarIcon> icon;
  const char name[] = "_NET_WM_ICON";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 20),
        nullptr);
    if (property && property->format == 32) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
      const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(property)) / 4;
      if (count >= 2 && count >= 2 + static_cast<std::size_t>(values[0]) * values[1] && values[0] > 0) {
        TitleBarIcon found;
        found.width = static_cast<int>(values[0]);
        found.height = static_cast<int>(values[1]);
        found.pixels.assign(values + 2, values + 2 + static_cast<std::size_t>(values[0]) * values[1]);
        icon = std::move(found);
      }
    }
    std::free(property);
  }
  std::free(atom);
  xcb_disconnect(connection);
  return icon;
}

// The name of the cursor the screen shows at the pointer now, as the cursor theme names it ("pointer",
// "hand2", "left_ptr" ...); empty for a cursor made without a name (the X server's own arrow).
inline std::string ShownCursorName() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    return "(no display)";
  }
  std::string name;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    name = image->name ? image->name : "";
    XFree(image);
  }
  XCloseDisplay(display);
  return name;
}

// Whether the cursor shown is the hand a link shows.
inline bool IsHandCursor(const std::string& name) { return name == "pointer" || name == "hand2" || name == "hand1"; }

}  // namespace GtkTests
