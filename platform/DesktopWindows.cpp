/*
 * Builds the window list over one short-lived X connection. The atoms are resolved first, then the
 * candidates come from the root window's client list or else from its viewable children, and
 * finally each candidate's process id and title are read. Each request waits for its reply before
 * the next is sent, so a window can vanish between two steps; its reply is then null and the
 * window is left out, while the rest of the list still succeeds.
 */
#include "platform/DesktopWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

namespace {

// XCB reports a failed request in its own reply instead of through a process-wide error handler, so a
// window that goes away while it is read only drops that window, and a toolkit's own X connection in
// the same process never sees our errors.
struct FreeReply {
  // XCB allocates replies with malloc and leaves them to the caller, so they need free rather than
  // delete.
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

struct Connection {
  xcb_connection_t* handle = nullptr;
  // xcb_connect returns an object even when connecting fails, and that object must be disconnected
  // too; the destructor covers the early returns.
  ~Connection() {
    if (handle != nullptr) {
      xcb_disconnect(handle);
    }
  }
};

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name) {
  // The 1 asks for existing atoms only. A name nobody has interned yields XCB_ATOM_NONE, and
  // ReadProperty then returns nothing without asking the server.
  const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's value, or nothing when the window has none of that type (or is gone).
std::optional<std::string> ReadProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                        xcb_atom_t type) {
  if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // Titles and lists of a few thousand windows: 1 MB of 32-bit units is far beyond any real value.
  const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 1u << 18), nullptr));
  // An absent property is answered with type NONE, and one of another type with its real type and
  // no data, so comparing types catches both.
  if (!reply || reply->type != type) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return std::string(bytes, bytes + (length > 0 ? length : 0));
}

std::vector<xcb_window_t> WindowsOf(const std::string& value) {
  // Whole ids only: a value of 10 bytes gives 2 windows and the last 2 bytes are ignored.
  std::vector<xcb_window_t> windows(value.size() / sizeof(xcb_window_t));
  std::copy(value.data(), value.data() + windows.size() * sizeof(xcb_window_t),
            reinterpret_cast<char*>(windows.data()));
  return windows;
}

std::vector<xcb_window_t> MappedChildrenOf(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<xcb_window_t> mapped;
  const ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) {
    return mapped;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr));
    // Viewable means that the window and all its ancestors are mapped. A null reply means the
    // child was destroyed after the tree was read.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      mapped.push_back(children[i]);
    }
  }
  return mapped;
}

}  // namespace

DWORD ListDesktopWindows(std::vector<DesktopWindow>& windows) {
  windows.clear();
  Connection connection;
  int screenNumber = 0;
  connection.handle = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection.handle) != 0) {
    return kErrorFileNotFound;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.handle));
  // The display name selects the screen: ":0.1" sets screenNumber to 1, so the iterator advances
  // once. Running out of screens leaves rem at 0.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    return kErrorFileNotFound;
  }
  const xcb_window_t root = screens.data->root;
  xcb_connection_t* const c = connection.handle;
  const xcb_atom_t clientList = InternAtom(c, "_NET_CLIENT_LIST");
  const xcb_atom_t wmName = InternAtom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8String = InternAtom(c, "UTF8_STRING");
  const xcb_atom_t wmPid = InternAtom(c, "_NET_WM_PID");

  std::vector<xcb_window_t> candidates;
  // A client list that exists but is empty still counts as the answer; the children are searched
  // only when the property cannot be read.
  if (const std::optional<std::string> list = ReadProperty(c, root, clientList, XCB_ATOM_WINDOW)) {
    candidates = WindowsOf(*list);
  } else {
    candidates = MappedChildrenOf(c, root);
  }
  for (const xcb_window_t window : candidates) {
    const std::optional<std::string> pid = ReadProperty(c, window, wmPid, XCB_ATOM_CARDINAL);
    // The copy below takes four bytes, so a shorter value must be turned away first.
    if (!pid || pid->size() < sizeof(uint32_t)) {
      continue;
    }
    uint32_t processId = 0;
    std::copy(pid->data(), pid->data() + sizeof processId, reinterpret_cast<char*>(&processId));
    std::optional<std::string> title = ReadProperty(c, window, wmName, utf8String);
    std::wstring text;
    if (title) {
      text = DecodeUtf8Lenient(*title);
    } else if ((title = ReadProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))) {
      // WM_NAME of type STRING is Latin-1.
      text.assign(title->begin(), title->end());
      for (wchar_t& character : text) {
        // Going through unsigned char prevents sign extension where char is signed: byte 0xE9
        // becomes U+00E9 instead of a negative value.
        character = static_cast<wchar_t>(static_cast<unsigned char>(character));
      }
    }
    if (text.empty() || processId == 0) {
      continue;
    }
    windows.push_back(DesktopWindow{static_cast<long>(processId), std::move(text)});
  }
  return kErrorSuccess;
}

}  // namespace Platform
