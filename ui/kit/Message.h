#pragma once
// The messages of the window kit: what a thread's queue carries to a window or to the thread itself.
//
// The numbers are those the manager and other processes already rely on; a window's own private messages
// start at kUserMessage or kAppMessage, and messages registered by name (Desktop::RegisterMessage) lie
// from kFirstRegisteredMessage to kLastRegisteredMessage.

#include <cstdint>

namespace UiKit {

// A window of a desktop, by an id that is never 0 and never reused within the desktop.
using WindowId = std::int64_t;
inline constexpr WindowId kNoWindowId = 0;

struct Message {
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;

  friend bool operator==(const Message&, const Message&) = default;
};

enum MessageNumber : unsigned {
  kDestroyMessage = 0x0002,  // the window is being destroyed: its last message
  // The person sized a top-level window that has a sizing frame: wParam the kind (SizeKind), lParam the client
  // size in logical pixels (MakeSizeParam).
  kSizeMessage = 0x0005,
  kCloseMessage = 0x0010,   // the user closes the window (close box, Escape)
  kQuitMessage = 0x0012,    // ends every loop of the thread and then the thread; never reaches a window
  kNotifyMessage = 0x004E,  // a control tells its parent: wParam the control id, lParam a Notification*
  // The person asked for a context menu: wParam the window asked on, lParam MakePointParam of the point in
  // that window's client area, or (-1, -1) when asked from the keyboard. A control passes it to its parent.
  kContextMenuMessage = 0x007B,
  kKeyDownMessage = 0x0100,     // input: the person pressed the key wParam (kKeyReturn, kKeyEscape) in the window
  kCommandMessage = 0x0111,     // a command: low word of wParam the id, high word the notification; lParam the control
  kTimerMessage = 0x0113,       // wParam the timer id
  kClickInput = 0x00F5,         // input: the person clicked the control (a link: wParam the link item)
  kTypeInput = 0x0390,          // input: the person typed the posted text into the control (Window::PostText)
  kPickInput = 0x0391,          // input: the person picked item wParam of the control's list
  kPageClosedInput = 0x0392,    // input: the page a web page control shows closed its window (its script)
  kSetEnabledMessage = 0x03C0,  // sent by another thread: the window is enabled (wParam 1) or disabled (0)
  kUserMessage = 0x0400,
  kAppMessage = 0x8000,
  kFirstRegisteredMessage = 0xC000,
  kLastRegisteredMessage = 0xFFFF,
};

enum SizeKind : std::uintptr_t {
  kSizeRestored = 0,
  kSizeMinimized = 1,
  kSizeMaximized = 2,
  kSizeMaxShow = 3,  // another window was restored: nothing to arrange
  kSizeMaxHide = 4,  // another window was maximized: nothing to arrange
};
// The lParam of kSizeMessage: the width in the low 16 bits, the height in the next 16.
constexpr std::intptr_t MakeSizeParam(int width, int height) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(height & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(width & 0xFFFF));
}
constexpr int SizeParamWidth(std::intptr_t size) { return static_cast<int>(static_cast<std::uint32_t>(size) & 0xFFFF); }
constexpr int SizeParamHeight(std::intptr_t size) {
  return static_cast<int>((static_cast<std::uint32_t>(size) >> 16) & 0xFFFF);
}

// Notification of a command from a button that was clicked.
inline constexpr std::uint16_t kButtonClicked = 0;
// Notification of a command from a combo box whose selection the person changed.
inline constexpr std::uint16_t kComboSelectionChanged = 1;
// Notification of a command from an edit whose text the person changed.
inline constexpr std::uint16_t kEditChanged = 0x0300;

// The keys a dialog handles itself.
inline constexpr std::uintptr_t kKeyReturn = 0x0D;
inline constexpr std::uintptr_t kKeyEscape = 0x1B;
// The keys a list moves by.
inline constexpr std::uintptr_t kKeySpace = 0x20;
inline constexpr std::uintptr_t kKeyPageUp = 0x21;
inline constexpr std::uintptr_t kKeyPageDown = 0x22;
inline constexpr std::uintptr_t kKeyEnd = 0x23;
inline constexpr std::uintptr_t kKeyHome = 0x24;
inline constexpr std::uintptr_t kKeyUp = 0x26;
inline constexpr std::uintptr_t kKeyDown = 0x28;
// The keys held with a key (the lParam of a key's input).
inline constexpr std::intptr_t kKeyWithShift = 0x1;
inline constexpr std::intptr_t kKeyWithControl = 0x2;

// What a control tells its parent (kNotifyMessage); the pointer is valid during the send only.
struct Notification {
  WindowId from = 0;
  int controlId = 0;
  int code = 0;
};
inline constexpr int kNotifyClick = -2;
// A web page control's page closed its window.
inline constexpr int kNotifyPageClosed = -263;

// A message box's buttons (the low four bits of its style) and icon.
enum MessageBoxStyle : unsigned {
  kBoxOk = 0x00,
  kBoxOkCancel = 0x01,
  kBoxYesNoCancel = 0x03,
  kBoxYesNo = 0x04,
  kBoxButtons = 0x0F,
  kBoxIconQuestion = 0x20,
  kBoxIconExclamation = 0x30,
};

// What a modal dialog or a message box returns.
enum DialogResult : int {
  kNoResult = 0,  // a message box that the thread's quit ended
  kResultOk = 1,
  kResultCancel = 2,
  kResultYesToAll = 4,
  kResultYes = 6,
  kResultNo = 7,
};

// The wParam of a command: the id in the low word, the notification in the high word.
constexpr std::uintptr_t MakeCommandParam(std::uint16_t id, std::uint16_t notification) {
  return static_cast<std::uintptr_t>(id) | (static_cast<std::uintptr_t>(notification) << 16);
}
constexpr std::uint16_t CommandId(std::uintptr_t wParam) { return static_cast<std::uint16_t>(wParam & 0xFFFF); }
constexpr std::uint16_t CommandNotification(std::uintptr_t wParam) {
  return static_cast<std::uint16_t>((wParam >> 16) & 0xFFFF);
}

// A point for kContextMenuMessage: x in the low 16 bits, y in the next 16, each signed.
constexpr std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>(static_cast<std::int32_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                                              static_cast<std::uint32_t>(x & 0xFFFF)));
}
constexpr int PointParamX(std::intptr_t point) { return static_cast<std::int16_t>(point & 0xFFFF); }
constexpr int PointParamY(std::intptr_t point) { return static_cast<std::int16_t>((point >> 16) & 0xFFFF); }

}  // namespace UiKit
