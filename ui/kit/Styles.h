#pragma once
// The style bits of windows and controls, with the values the manager's dialog templates were written in.
// A template or a control keeps them as it got them; the kit and the presenter read the bits they know.

namespace UiKit::Style {

// Every window.
inline constexpr unsigned kPopup = 0x80000000;
inline constexpr unsigned kChild = 0x40000000;
inline constexpr unsigned kVisible = 0x10000000;
inline constexpr unsigned kDisabled = 0x08000000;
inline constexpr unsigned kCaption = 0x00C00000;
inline constexpr unsigned kSystemMenu = 0x00080000;  // the close box
inline constexpr unsigned kSizingFrame = 0x00040000;
inline constexpr unsigned kMinimizeBox = 0x00020000;
inline constexpr unsigned kMaximizeBox = 0x00010000;
// Controls: the first of a group (radio buttons), and reached by Tab.
inline constexpr unsigned kGroup = 0x00020000;
inline constexpr unsigned kTabStop = 0x00010000;

// Dialogs.
inline constexpr unsigned kModalFrame = 0x00000080;
inline constexpr unsigned kCentered = 0x00000800;
inline constexpr unsigned kAppWindow = 0x00040000;  // extended style: shown in the taskbar

// Buttons (the low four bits give the kind).
inline constexpr unsigned kButtonKind = 0x0000000F;
inline constexpr unsigned kPushButton = 0x00000000;
inline constexpr unsigned kDefaultPushButton = 0x00000001;
inline constexpr unsigned kCheckBox = 0x00000002;
inline constexpr unsigned kAutoCheckBox = 0x00000003;
inline constexpr unsigned kRadioButton = 0x00000004;
inline constexpr unsigned kGroupBox = 0x00000007;
inline constexpr unsigned kAutoRadioButton = 0x00000009;
inline constexpr unsigned kLeftText = 0x00000020;

// Edits.
inline constexpr unsigned kPassword = 0x00000020;
inline constexpr unsigned kAutoHorizontalScroll = 0x00000080;
inline constexpr unsigned kReadOnly = 0x00000800;
inline constexpr unsigned kDigitsOnly = 0x00002000;

// Combo boxes.
inline constexpr unsigned kDropDownList = 0x00000003;

// Progress bars.
inline constexpr unsigned kSmooth = 0x00000001;

}  // namespace UiKit::Style
