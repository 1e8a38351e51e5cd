/*
 * Builds a fixed set of dialogs, menus and icons in code and hands it to the kit as one Resources
 * object. Small helpers fill in the parts that repeat, such as styles, static texts and push
 * buttons, and SampleResources joins the three lists with the caller's string loader. Nothing is
 * shared between calls, since each call builds the lists anew. Tests reach controls and commands
 * by these ids, so changing one here breaks a test that names it.
 */
#include "ui/testing/SampleResources.h"

#include "ui/kit/Styles.h"

namespace UiKitTesting {

namespace {

using namespace UiKit;
using namespace UiKit::Style;

constexpr unsigned kProductNameString = 2001;

// Without the close box the system menu style is left out, and ScriptedUser::Close then refuses
// the dialog, as with 1122.
constexpr unsigned DialogStyle(bool closeBox) { return kPopup | kCaption | kModalFrame | (closeBox ? kSystemMenu : 0); }

ControlTemplate Text(int id, std::wstring text, DialogRect rect) {
  return {id, ControlKind::kStatic, std::move(text), 0, rect};
}

// Each button gets a tab stop; isDefault adds the default-button style, which each dialog below
// gives to exactly one button.
ControlTemplate PushButton(int id, std::wstring text, DialogRect rect, bool isDefault = false) {
  return {id, ControlKind::kPushButton, std::move(text), kTabStop | (isDefault ? kDefaultPushButton : 0u), rect};
}

// Rectangles read as left, top, width and height, with a margin of 7 inside the dialog's size. In
// 1011, which is 260 by 90, Cancel ends at 193 + 60 = 253 and 69 + 14 = 83.
std::vector<DialogTemplate> Dialogs() {
  return {
      {1011,
       L"",
       DialogStyle(true),
       0,
       260,
       90,
       L"MS Shell Dlg",
       8,
       {
           {kNoControlId, ControlKind::kIcon, L"", 0, {7, 7, 21, 20}, 1015},
           Text(12305, L"", {36, 7, 217, 10}),
           Text(12304, L"", {36, 20, 217, 10}),
           {1012, ControlKind::kProgressBar, L"", kSmooth, {36, 36, 217, 10}},
           Text(12306, L"", {36, 50, 217, 10}),
           PushButton(2, L"Cancel", {193, 69, 60, 14}, true),
       }},
      {1071,
       L"Confirm removing synchronization",
       DialogStyle(true),
       0,
       221,
       63,
       L"MS Shell Dlg",
       8,
       {
           Text(201,
                L"Removing synchronization will not delete any files/folders in HVX or your local computer. It only "
                L"ends the connection between the local paired folder and HVX.",
                {7, 7, 207, 28}),
           PushButton(1, L"Remove Synchronization", {38, 42, 100, 14}, true),
           PushButton(2, L"Cancel", {144, 42, 70, 14}),
       }},
      {1122,
       L"Restricted permissions",
       DialogStyle(false) | kCentered,
       0,
       316,
       73,
       L"MS Shell Dlg",
       8,
       {
           Text(kNoControlId,
                L"You are trying to create 2 way synchronization with a folder for which you have VIEWER "
                L"permissions only. Do you still want to make 2 way sinchronization? ",
                {7, 7, 302, 34}),
           PushButton(1139, L"Yes, create 2 way sync", {62, 50, 110, 16}),
           PushButton(1138, L"No, create 1 way sync", {180, 50, 110, 16}, true),
       }},
  };
}

std::vector<MenuTemplate> Menus() {
  return {
      {1070,
       {MenuItem::Popup(
           L"Tray", {MenuItem::Command(32808, L"Status..."), MenuItem::Command(32814, L"Synchronized folders..."),
                     MenuItem::Command(32809, L"Settings..."), MenuItem::Command(32802, L"View log"),
                     MenuItem::Command(32810, L"&About..."), MenuItem::Separator(), MenuItem::Command(32811, L"Login"),
                     MenuItem::Command(32812, L"Exit")})}},
  };
}

// The name follows from the id, so 1015 becomes "hvx-1015". The defaults, frame 0 of 1, make a
// still icon.
IconRecipe Icon(int id, std::uint32_t colour, IconSign sign, int frame = 0, int frames = 1) {
  return {id, L"hvx-" + std::to_wstring(id), colour, sign, frame, frames};
}

std::vector<IconRecipe> Icons() {
  std::vector<IconRecipe> icons{
      Icon(1015, 0x1E6FD9, IconSign::kBoth),
      Icon(1030, 0x1E6FD9, IconSign::kProduct),
      Icon(1068, 0x7A7F87, IconSign::kOff),
      Icon(1082, 0xC62828, IconSign::kError),
      Icon(kSystemWarningIcon, 0xE0A100, IconSign::kWarning),
  };
  // The ids are listed because they do not run on: frame 3 is 1078, not 1023. The loop bound and
  // the frame count passed to Icon must match this array's length.
  const int frames[] = {1020, 1021, 1022, 1078};
  for (int frame = 0; frame < 4; ++frame) {
    icons.push_back(Icon(frames[frame], 0x1E6FD9, IconSign::kUpload, frame, 4));
  }
  return icons;
}

}  // namespace

Resources SampleResources(Resources::StringLoader strings) {
  return Resources(std::move(strings), kProductNameString, Dialogs(), Menus(), Icons());
}

}  // namespace UiKitTesting
