/*
 * Builds the manager's dialogs, menus and icons as plain tables and packs them into one
 * UiKit::Resources object. MakeManagerResources is the way in: it calls Dialogs, Menus and Icons,
 * each of which returns a fresh vector, and hands the results to the kit together with the string
 * loader. The small builders at the top and the lambdas for the settings pages turn repeated
 * shapes into templates. The functions share no state, so they can run in any order. What ties the
 * tables to the rest of the program is the numbers: window code finds dialogs, controls, menu
 * commands and icons by id, so an id changed here must change there too.
 */
#include "manager/ui/ManagerResources.h"

#include "ipc/AppInfo.h"
#include "manager/ui/MainForm.h"
#include "manager/ui/TrayIcon.h"
#include "ui/kit/Styles.h"

namespace HVXUi {

namespace {

using namespace UiKit;
using namespace UiKit::Style;

// Only the id is fixed here. The text comes from the loader that MakeManagerResources receives, so
// the product name can differ without a change to these tables.
constexpr unsigned kProductNameString = 2001;

// A modal dialog with a caption; `closeBox` adds the system menu and its close box.
constexpr unsigned DialogStyle(bool closeBox) { return kPopup | kCaption | kModalFrame | (closeBox ? kSystemMenu : 0); }

// The style is 0, so a label takes no tab stop. Labels that code fills in or changes need a real
// id; fixed ones can pass kNoControlId. Because the text is taken by value and moved on, a literal
// makes only one string.
ControlTemplate Text(int id, std::wstring text, DialogRect rect) {
  return {id, ControlKind::kStatic, std::move(text), 0, rect};
}

// Each button made here takes a tab stop. isDefault marks the button that Enter presses, so give
// it to one button of a dialog at most. A button that must start hidden cannot be made with this
// helper and is written out in full, as Cancel is in dialog 1087.
ControlTemplate PushButton(int id, std::wstring text, DialogRect rect, bool isDefault = false) {
  return {id, ControlKind::kPushButton, std::move(text), kTabStop | (isDefault ? kDefaultPushButton : 0u), rect};
}

// Both leading arguments are ints, so swapping them still compiles: the control id comes first,
// the icon second. An icon of 0 names no picture here, and the places that pass 0 all have a
// control id by which code can reach them. IconPlace(kNoControlId, 1015, ...) is the opposite
// case: icon 1015 from Icons(), with no id to change it by.
ControlTemplate IconPlace(int id, int icon, DialogRect rect) { return {id, ControlKind::kIcon, L"", 0, rect, icon}; }

// Control ids count only within their own dialog. 1072, for example, is "Reset to defaults" on the
// Proxy page, "Refresh" in the folder chooser and "Check for updates" in the About box, and it is
// also the id of the chooser dialog itself. Look up the dialog first, then the control.
std::vector<DialogTemplate> Dialogs() {
  // The fields of an entry are id, caption, style, extended style, width, height, font, font size
  // and controls. A rectangle is left, top, width, height. In dialog 1009 the Yes button {7, 129,
  // 60, 14} ends at 143 of 150, which leaves the same margin of 7 below it as at its left, so a
  // change of the dialog's height means moving the button row too.
  std::vector<DialogTemplate> dialogs;
  // Replace confirmations: the header and the two files' data are filled in at run time.
  dialogs.push_back({1009,
                     L"Confirm file replacing",
                     DialogStyle(true),
                     0,
                     280,
                     150,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(kNoControlId, 1015, {7, 7, 21, 20}),
                         Text(12291, L"", {36, 7, 237, 20}),
                         Text(kNoControlId, L"Replace existing file", {36, 32, 237, 8}),
                         IconPlace(12300, 0, {36, 44, 21, 20}),
                         Text(12302, L"(date and size are unknown)", {64, 44, 209, 20}),
                         Text(kNoControlId, L"with the next file?", {36, 72, 237, 8}),
                         IconPlace(12301, 0, {36, 84, 21, 20}),
                         Text(12303, L"(date and size are unknown)", {64, 84, 209, 20}),
                         PushButton(6, L"&Yes", {7, 129, 60, 14}, true),
                         PushButton(4, L"Yes - to &all", {75, 129, 60, 14}),
                         PushButton(7, L"&No", {143, 129, 60, 14}),
                         PushButton(2, L"Cancel", {213, 129, 60, 14}),
                     }});
  // The buttons have the same ids as in the file dialog 1009: 6, 4, 7 and 2. The answers to both
  // questions can therefore be read the same way, and an id changed in one should change in the
  // other. There is no file data here, so control 12291 is tall enough for the whole question.
  dialogs.push_back({1010,
                     L"Confirm folder replacing",
                     DialogStyle(true),
                     0,
                     275,
                     85,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(kNoControlId, 1015, {7, 7, 21, 20}),
                         Text(12291, L"", {36, 7, 232, 44}),
                         PushButton(6, L"&Yes", {7, 64, 60, 14}, true),
                         PushButton(4, L"Yes - to &all", {73, 64, 60, 14}),
                         PushButton(7, L"&No", {139, 64, 60, 14}),
                         PushButton(2, L"Cancel", {208, 64, 60, 14}),
                     }});
  // The progress of one job: its creator sets the caption.
  dialogs.push_back({1011,
                     L"",
                     DialogStyle(true),
                     0,
                     260,
                     90,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(kNoControlId, 1015, {7, 7, 21, 20}),
                         Text(12305, L"", {36, 7, 217, 10}),
                         Text(12304, L"", {36, 20, 217, 10}),
                         {1012, ControlKind::kProgressBar, L"", kSmooth, {36, 36, 217, 10}},
                         Text(12306, L"", {36, 50, 217, 10}),
                         PushButton(2, L"Cancel", {193, 69, 60, 14}, true),
                     }});
  // Yes is the default, so Enter agrees to cancel the transfers. The words between <a> and </a>
  // are the clickable part, and the tab stop lets the keyboard reach them. The link's control id
  // 1015 has nothing to do with icon 1015, and the icon place 1016 names no picture of its own.
  dialogs.push_back(
      {1048,
       L"Confirm transfer cancelling",
       DialogStyle(true),
       0,
       237,
       62,
       L"MS Shell Dlg",
       8,
       {
           IconPlace(1016, 0, {7, 7, 21, 20}),
           {1015,
            ControlKind::kLink,
            L"There are still <a>transfers</a> in progress.\n\nDo you wish to cancel transfers and finish them later?",
            kTabStop,
            {36, 7, 194, 30}},
           PushButton(6, L"Yes", {116, 41, 55, 14}, true),
           PushButton(7, L"No", {175, 41, 55, 14}),
       }});
  // The buttons use 1 and 2, the usual OK and Cancel ids, under other labels. Enter presses Remove
  // Synchronization. The text is two literals that the compiler joins, so the space at the end of
  // the first one has to stay.
  dialogs.push_back(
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
       }});
  // The page that creates a filespace, shown in the dialog: the page fills the dialog as it is sized. Its
  // code puts the product's name before the caption.
  dialogs.push_back({1084,
                     L"New Filespace",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     401,
                     247,
                     L"MS Shell Dlg",
                     8,
                     {
                         {1137, ControlKind::kWebPage, L"", kTabStop, {0, 0, 401, 246}},
                     }});
  // Where the desktop cannot show a page in a window, the page opens in the person's browser and this
  // dialog waits for them to be done.
  dialogs.push_back({1184,
                     L"New Filespace",
                     DialogStyle(true),
                     0,
                     260,
                     62,
                     L"MS Shell Dlg",
                     8,
                     {
                         Text(1140,
                              L"The New Filespace page is open in your web browser. Create the filespace there, "
                              L"then click Done.",
                              {7, 7, 246, 28}),
                         PushButton(1, L"Done", {196, 41, 57, 14}, true),
                     }});
  // The transfer status window: modeless, resizable, hidden until the manager shows it. The status list
  // (control 1003) is no template control: the window makes it at run time.
  dialogs.push_back({1005,
                     L"Transfer Status",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     349,
                     202,
                     L"MS Shell Dlg",
                     8,
                     {
                         PushButton(1006, L"View Log", {7, 181, 60, 14}),
                         Text(12291, L"Logged in as:", {7, 151, 270, 26}),
                         PushButton(2, L"Close", {282, 181, 60, 14}, true),
                     }});
  // DialogStyle(false) leaves out the system menu and with it the close box, and no button has the
  // Cancel id 2. The template thus offers just two ways out, 1139 and 1138. The one-way answer is
  // the default, so a hasty Enter does not choose the two-way synchronization that the text warns
  // about.
  dialogs.push_back({1122,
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
                     }});
  // The settings sheet's pages: General, Network and Proxy. The sheet's code fills the combo boxes.
  {
    // kChild makes a page live inside a parent window, while the other dialogs here are popups.
    // All three pages share one size, so their controls must end within 260 by 226: the reset
    // button {173, 206, 80, 14} ends at 253 and 220.
    const auto page = [](int id, std::wstring caption, std::vector<ControlTemplate> controls) {
      return DialogTemplate{id, std::move(caption), kChild | kCaption, 0, 260, 226, L"MS Shell Dlg",
                            8,  std::move(controls)};
    };
    // A group box is only a frame with a title. The controls drawn inside it are its neighbours in
    // the list and use the page's coordinates, so moving or resizing a group does not take them
    // along.
    const auto group = [](int id, std::wstring text, DialogRect rect) {
      return ControlTemplate{id, ControlKind::kGroupBox, std::move(text), 0, rect};
    };
    // kAutoCheckBox makes the box flip its own mark when clicked. Code should read the state after
    // a click and not toggle it again.
    const auto check = [](int id, std::wstring text, DialogRect rect) {
      return ControlTemplate{id, ControlKind::kCheckBox, std::move(text), kAutoCheckBox | kTabStop, rect};
    };
    // Pass first for the button that opens a set. kGroup starts a new group there, and an
    // automatic radio button clears the others of its group when chosen. On the Proxy page 1077
    // and 1111 are first, which gives one choice out of two and another out of four; without the
    // mark on 1111 all six would exclude one another.
    const auto radio = [](int id, std::wstring text, DialogRect rect, bool first = false) {
      return ControlTemplate{id, ControlKind::kRadioButton, std::move(text),
                             kAutoRadioButton | kTabStop | (first ? kGroup : 0u), rect};
    };
    // Horizontal scrolling lets a value be longer than the field is wide. The extra style adds
    // kDigitsOnly or kPassword. kDigitsOnly limits what can be typed, not its range, so the code
    // that reads such a field still has to deal with an empty or very large number.
    const auto edit = [](int id, DialogRect rect, unsigned style = 0) {
      return ControlTemplate{id, ControlKind::kEdit, L"", kTabStop | kAutoHorizontalScroll | style, rect};
    };
    // The list can be picked from but not typed into, so a reader gets one of the entries that
    // were filled in, or no selection. The template itself brings no entries.
    const auto dropList = [](int id, DialogRect rect) {
      return ControlTemplate{id, ControlKind::kComboBox, L"", kDropDownList | kTabStop, rect};
    };
    // Works on its own copy and adds kDisabled to the styles the control already has, so a wrapped
    // edit keeps its tab stop and scrolling for when it is enabled. It can wrap the result of any
    // of the builders.
    const auto off = [](ControlTemplate control) {
      control.style |= kDisabled;
      return control;
    };
    // For each of the two logs the label, path field and Browse button start disabled, while the
    // check box below them does not, so it can be used first; enabling the row is left to code.
    // Labels sit 2 units lower than the field beside them, 121 against 119, to line up the text.
    // Check box 1052 has the same id and wording as the one in login dialog 1008.
    dialogs.push_back(page(1110, L"General",
                           {
                               group(kNoControlId, L"Settings", {7, 7, 246, 40}),
                               check(1128, L"Show hidden files and folders", {14, 19, 230, 10}),
                               check(1052, L"Start HVX Dazozuvi when you log in", {14, 32, 230, 10}),
                               group(kNoControlId, L"Automatic Update", {7, 52, 246, 50}),
                               Text(kNoControlId, L"Mode:", {14, 66, 50, 8}),
                               dropList(1126, {70, 64, 176, 14}),
                               Text(kNoControlId, L"Channel:", {14, 84, 50, 8}),
                               dropList(1127, {70, 82, 176, 14}),
                               group(kNoControlId, L"Enhanced Logging", {7, 107, 246, 96}),
                               off(Text(1131, L"HTTP log:", {14, 121, 50, 8})),
                               off(edit(1120, {70, 119, 122, 12})),
                               off(PushButton(1121, L"Browse", {196, 118, 50, 14})),
                               check(1122, L"HTTP log enabled", {70, 135, 176, 10}),
                               off(Text(1132, L"Detector logs:", {14, 159, 54, 8})),
                               off(edit(1123, {70, 157, 122, 12})),
                               off(PushButton(1124, L"Browse", {196, 156, 50, 14})),
                               check(1125, L"Detector logs enabled", {70, 173, 176, 10}),
                           }));
    // One row of the Network page: label, number field, unit and a check box for the default. y is
    // the top of the field, and the others are shifted to line up with it: for y = 20 the label
    // and unit are at 22 and the check box at 21. The check box has no text because the "Use
    // default" heading explains the column. Take care with the order of the four ids, as all are
    // ints and a swap compiles.
    const auto numberRow = [&](int label, std::wstring text, int field, int unit, std::wstring unitText, int byDefault,
                               int y) {
      return std::vector<ControlTemplate>{
          Text(label, std::move(text), {14, y + 2, 84, 8}),
          edit(field, {100, y, 95, 12}, kDigitsOnly),
          Text(unit, std::move(unitText), {199, y + 2, 32, 8}),
          check(byDefault, L"", {236, y + 1, 12, 10}),
      };
    };
    // Starts with the heading above the check boxes, which stand at x = 236. The page is put
    // together step by step because each row is a vector of its own and cannot be spliced into a
    // braced list.
    std::vector<ControlTemplate> network{Text(1097, L"Use default", {212, 7, 44, 8})};
    // Appends the row's controls in their order. It holds a reference to network, so it must not
    // be used once network has been moved into the page.
    const auto add = [&network](std::vector<ControlTemplate> row) {
      network.insert(network.end(), row.begin(), row.end());
    };
    // The ids follow no pattern from row to row. Here the label is 1037, the field 1036, the unit
    // 1038 and the check box 1099, while the send speed row has 1031, 1023, 1029 and 1102. Read
    // them from the call and do not work them out from a neighbour.
    add(numberRow(1037, L"API timeout:", 1036, 1038, L"seconds", 1099, 20));
    add(numberRow(1040, L"DIR call timeout:", 1039, 1041, L"seconds", 1100, 40));
    // This row is laid out by hand because it has a list where numberRow has a number field, and
    // no unit. It keeps the same offsets from its top at 60: the label at 62 and the check box at
    // 61.
    add({Text(1043, L"Sync with HVX every:", {14, 62, 84, 8}), dropList(1081, {100, 60, 95, 14}),
         check(1101, L"", {236, 61, 12, 10})});
    // The frame runs from y = 80 to 198 and holds the four rows below. The last of them starts at
    // 176 and its field ends at 188, so another row would need a taller frame and a lower reset
    // button.
    network.push_back(group(kNoControlId, L"File Transfer", {7, 80, 246, 118}));
    add(numberRow(1031, L"Max send speed:", 1023, 1029, L"KB/s", 1102, 94));
    // The note stands 18 units below the top of its row, 94 + 18 = 112, which is why the next row
    // begins at 124 and not 20 units on, as in the rows without a note. It also states a rule for
    // the code behind the field: 0 is a valid entry and means no limit.
    network.push_back(Text(1033, L"0 is unlimited", {100, 112, 95, 8}));
    add(numberRow(1032, L"Max receive speed:", 1024, 1030, L"KB/s", 1103, 124));
    // The same offset as for the send speed: 124 + 18 = 142. A row moved without its note would
    // leave the note under the wrong field.
    network.push_back(Text(1034, L"0 is unlimited", {100, 142, 95, 8}));
    add(numberRow(1025, L"Timeout time:", 1021, 1027, L"seconds", 1104, 156));
    add(numberRow(1026, L"Timeout speed:", 1022, 1028, L"KB/s", 1105, 176));
    // The Proxy page has a button with the same label and place, but its id there is 1072. Each
    // page resets through its own id.
    network.push_back(PushButton(1035, L"Reset to defaults", {173, 206, 80, 14}));
    // Comes after the last row has been added, since the move leaves network without contents to
    // rely on.
    dialogs.push_back(page(107, L"Network", std::move(network)));
    // The fields that belong to a radio button are indented under it, at x = 24 against 14.
    // Nothing on this page starts disabled, so greying out the fields of an unchosen option is a
    // matter for code. The authentication buttons are not listed in id order: 1111 stands before
    // 1110, so go by id and not by position. kPassword only masks what is shown; the field still
    // holds the plain text.
    dialogs.push_back(page(1091, L"Proxy",
                           {
                               group(1116, L"Proxy Host", {7, 7, 246, 82}),
                               radio(1077, L"Use system settings", {14, 19, 230, 10}, true),
                               radio(1078, L"Manual configuration:", {14, 32, 230, 10}),
                               Text(1079, L"Host (address):", {24, 50, 56, 8}),
                               edit(1070, {82, 48, 164, 12}),
                               Text(1080, L"Port:", {24, 68, 56, 8}),
                               edit(1071, {82, 66, 95, 12}, kDigitsOnly),
                               group(1117, L"Proxy Authentication", {7, 94, 246, 106}),
                               radio(1111, L"Autodetect", {14, 106, 230, 10}, true),
                               radio(1110, L"None", {14, 119, 230, 10}),
                               radio(1112, L"Use my login credentials (Kerberos, NTLM)", {14, 132, 230, 10}),
                               radio(1113, L"Use this username and password:", {14, 145, 230, 10}),
                               Text(1114, L"Username:", {24, 162, 56, 8}),
                               edit(1073, {82, 160, 164, 12}),
                               Text(1115, L"Password:", {24, 180, 56, 8}),
                               edit(1074, {82, 178, 164, 12}, kPassword),
                               PushButton(1072, L"Reset to defaults", {173, 206, 80, 14}),
                           }));
  }
  // The login dialogs. The desktop edition's: its code fills in the version text and shows the note
  // under the remember box only when the desktop has no keyring to keep the password in.
  dialogs.push_back(
      {1008,
       L"Login to Quorlane",
       DialogStyle(true),
       kAppWindow,
       230,
       168,
       L"MS Shell Dlg",
       8,
       {
           Text(kNoControlId, L"Member ID:", {7, 9, 60, 8}),
           {1000, ControlKind::kEdit, L"", kTabStop, {70, 7, 153, 12}},
           Text(kNoControlId, L"Organization:", {7, 25, 60, 8}),
           {1001, ControlKind::kEdit, L"", kTabStop, {70, 23, 153, 12}},
           Text(kNoControlId, L"Password:", {7, 41, 60, 8}),
           {1002, ControlKind::kEdit, L"", kTabStop | kPassword, {70, 39, 153, 12}},
           {1049, ControlKind::kCheckBox, L" Remember password", kTabStop | kAutoCheckBox, {70, 56, 153, 10}},
           {1053,
            ControlKind::kStatic,
            L"No keyring is available: the password will not be remembered.",
            0,
            {70, 68, 153, 16},
            0,
            true},
           {1052,
            ControlKind::kCheckBox,
            L"Start HVX Dazozuvi when you log in",
            kTabStop | kAutoCheckBox,
            {70, 86, 153, 10}},
           Text(12291, L"", {7, 104, 216, 30}),
           PushButton(1, L"OK", {112, 147, 53, 14}, true),
           PushButton(2, L"Cancel", {170, 147, 53, 14}),
       }});
  // The server edition's: the server ID and organization the sync service logs in with.
  dialogs.push_back(
      {1088,
       L"HVX Quillon Login",
       DialogStyle(true),
       kAppWindow,
       230,
       110,
       L"MS Shell Dlg",
       8,
       {
           Text(kNoControlId, L"Server ID:", {7, 9, 60, 8}),
           {1000, ControlKind::kEdit, L"", kTabStop, {70, 7, 153, 12}},
           Text(kNoControlId, L"Organization:", {7, 25, 60, 8}),
           {1001, ControlKind::kEdit, L"", kTabStop, {70, 23, 153, 12}},
           Text(kNoControlId, L"Quillon cannot detect proxy settings; if required, please configure", {7, 45, 150, 18}),
           PushButton(1069, L"Proxy settings...", {160, 45, 63, 14}),
           PushButton(1, L"OK", {112, 89, 53, 14}, true),
           PushButton(2, L"Cancel", {170, 89, 53, 14}),
       }});
  // An organization administrator creates the server ID.
  dialogs.push_back({1089,
                     L"Enter Org Admin Credentials",
                     DialogStyle(true),
                     kAppWindow,
                     230,
                     140,
                     L"MS Shell Dlg",
                     8,
                     {
                         {kNoControlId, ControlKind::kGroupBox, L"Organization Admin ID", 0, {7, 7, 216, 64}},
                         Text(kNoControlId, L"Member ID:", {14, 21, 55, 8}),
                         {1000, ControlKind::kEdit, L"", kTabStop, {72, 19, 144, 12}},
                         Text(kNoControlId, L"Organization:", {14, 37, 55, 8}),
                         {1001, ControlKind::kEdit, L"", kTabStop | kDisabled, {72, 35, 144, 12}},
                         Text(kNoControlId, L"Password:", {14, 53, 55, 8}),
                         {1002, ControlKind::kEdit, L"", kTabStop | kPassword, {72, 51, 144, 12}},
                         {kNoControlId, ControlKind::kGroupBox, L"Server ID", 0, {7, 76, 216, 32}},
                         {1003, ControlKind::kEdit, L"", kTabStop | kDisabled, {14, 89, 202, 12}},
                         PushButton(1, L"OK", {112, 119, 53, 14}, true),
                         PushButton(2, L"Cancel", {170, 119, 53, 14}),
                     }});
  // The service wants a new password.
  dialogs.push_back({1111,
                     L"Login failed",
                     DialogStyle(true),
                     kAppWindow,
                     230,
                     62,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(1016, 0, {7, 7, 21, 20}),
                         {1141,
                          ControlKind::kLink,
                          L"Your password needs to be changed. <a>Please change your password</a>.",
                          kTabStop,
                          {36, 10, 187, 20}},
                         PushButton(1140, L"OK", {170, 41, 53, 14}, true),
                     }});
  // The chooser of the filespace folder to synchronize with. The tree (1045) is no template control: the
  // dialog makes it at run time, between the label and "Location:".
  dialogs.push_back(
      {1072,
       L"Select Filespace and Folder",
       DialogStyle(true),
       0,
       262,
       290,
       L"MS Shell Dlg",
       8,
       {
           Text(1043, L"Choose destination folder:", {7, 7, 180, 10}),
           PushButton(1072, L"Refresh", {195, 4, 60, 14}),
           Text(1046, L"Location:", {7, 224, 40, 8}),
           {1061, ControlKind::kEdit, L"", kTabStop | kAutoHorizontalScroll, {50, 222, 205, 12}},
           {1051, ControlKind::kCheckBox, L"Exclude Public Filespaces", kTabStop | kAutoCheckBox, {7, 240, 120, 10}},
           {1083, ControlKind::kCheckBox, L"Auto sync", kTabStop | kAutoCheckBox, {135, 240, 120, 10}},
           PushButton(1057, L"New Folder", {7, 269, 60, 14}),
           PushButton(1, L"Sync to Filespace", {115, 269, 80, 14}, true),
           PushButton(2, L"Cancel", {200, 269, 55, 14}),
       }});
  // The Synchronized Folders window: modeless, resizable, shown in the taskbar; its code puts the product's
  // name before the caption and makes the folders list (control 1020) at run time.
  dialogs.push_back({1053,
                     L"Synchronized Folders",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     519,
                     201,
                     L"MS Shell Dlg",
                     8,
                     {
                         PushButton(1019, L"View Log", {7, 180, 60, 14}),
                         PushButton(1018, L"Transfer Status", {72, 180, 70, 14}),
                         PushButton(2, L"Close", {452, 180, 60, 14}, true),
                     }});
  // The Synchronization Log window: the same kind of window; the log list (control 1074) is made at run time.
  dialogs.push_back({1069,
                     L"Synchronization Log",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     420,
                     260,
                     L"MS Shell Dlg",
                     8,
                     {
                         {1039, ControlKind::kEdit, L"", kTabStop | kAutoHorizontalScroll, {7, 7, 150, 14}},
                         PushButton(1040, L"Find", {162, 7, 50, 14}, true),
                         {1076, ControlKind::kComboBox, L"", kTabStop | kDropDownList, {293, 7, 120, 14}},
                         PushButton(1060, L"Copy Log", {7, 240, 60, 14}),
                         PushButton(1062, L"Clear log", {72, 240, 60, 14}),
                         {1075, ControlKind::kComboBox, L"", kTabStop | kDropDownList, {137, 240, 110, 14}},
                         PushButton(2, L"Close", {353, 240, 60, 14}),
                     }});
  // The deleted folders and files of a folder: modeless, resizable; its list (1055) is made at run time.
  dialogs.push_back({1085,
                     L"Deleted files",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     400,
                     220,
                     L"MS Shell Dlg",
                     8,
                     {
                         PushButton(1060, L"Undelete Selected", {253, 199, 80, 14}),
                         PushButton(8, L"Close", {339, 199, 54, 14}, true),
                     }});
  // The offer of a newer release and its download; the progress bar and Cancel show while it downloads.
  dialogs.push_back({1087,
                     L"Upgrade",
                     DialogStyle(true),
                     0,
                     250,
                     120,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(1135, 0, {7, 7, 21, 20}),
                         Text(1119, L"An update is now available for download and install.", {36, 7, 207, 18}),
                         Text(kNoControlId, L"Current version:", {36, 30, 60, 8}),
                         Text(1064, L"current", {100, 30, 143, 8}),
                         Text(kNoControlId, L"New version:", {36, 42, 60, 8}),
                         Text(1065, L"new", {100, 42, 143, 8}),
                         {1067, ControlKind::kLink, L"", kTabStop, {36, 54, 207, 8}},
                         {1059, ControlKind::kProgressBar, L"", kSmooth, {36, 68, 207, 10}, 0, true},
                         Text(1073, L"", {36, 80, 207, 8}),
                         PushButton(1, L"Upgrade", {36, 99, 60, 14}, true),
                         PushButton(2, L"Continue without upgrading", {103, 99, 110, 14}),
                         {7, ControlKind::kPushButton, L"Cancel", kTabStop, {183, 99, 60, 14}, 0, true},
                     }});
  // The About box; "Check for updates" turns into "Install <version>" when the check finds one.
  dialogs.push_back({1007,
                     L"About",
                     DialogStyle(true),
                     0,
                     235,
                     110,
                     L"MS Shell Dlg",
                     8,
                     {
                         IconPlace(1135, 0, {7, 7, 21, 20}),
                         Text(1047, L"name", {36, 7, 192, 8}),
                         Text(12291, L"version", {36, 19, 192, 8}),
                         Text(1017, L"", {36, 31, 192, 8}),
                         {1055, ControlKind::kLink, L"", kTabStop, {36, 45, 192, 8}},
                         {1054, ControlKind::kLink, L"", kTabStop, {36, 57, 192, 8}},
                         PushButton(1072, L"Check for updates", {36, 89, 110, 14}),
                         PushButton(1, L"OK", {168, 89, 60, 14}, true),
                     }});
  // The versions of a file: modeless, resizable; its list (1055) is made at run time. No default button:
  // Enter opens the focused version.
  dialogs.push_back({1086,
                     L"File versions",
                     kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow,
                     400,
                     220,
                     L"MS Shell Dlg",
                     8,
                     {
                         PushButton(1060, L"Download Selected", {253, 199, 80, 14}),
                         PushButton(8, L"Close", {339, 199, 54, 14}),
                     }});
  // No dialog id occurs twice in the table. Keep it that way when adding an entry, because a
  // template is asked for by its id.
  return dialogs;
}

// Each menu is a single popup whose items are the real choices. Menu ids are separate from dialog
// ids, and the numbers mislead: menu 1086 is for deleted files, but dialog 1086 shows file
// versions, whose menu is 1087. The tray items use the main form's command constants, so the tray
// and the form share one set of ids. "Create new folder" has the id 1057, the same as the New
// Folder button of the folder chooser.
std::vector<MenuTemplate> Menus() {
  return {
      {CHVXTrayIcon::kMenuId,
       {MenuItem::Popup(L"Tray", {MenuItem::Command(CHVXMainForm::kCommandStatus, L"Status..."),
                                  MenuItem::Command(CHVXMainForm::kCommandSyncFolders, L"Synchronized folders..."),
                                  MenuItem::Command(CHVXMainForm::kCommandSettings, L"Settings..."),
                                  MenuItem::Command(CHVXMainForm::kCommandViewLog, L"View log"),
                                  MenuItem::Command(CHVXMainForm::kCommandAbout, L"&About..."), MenuItem::Separator(),
                                  MenuItem::Command(CHVXMainForm::kCommandToggleLogin, L"Login"),
                                  MenuItem::Command(CHVXMainForm::kCommandExit, L"Exit")})}},
      {1086, {MenuItem::Popup(L"DeletedFiles", {MenuItem::Command(32815, L"&Undelete selected")})}},
      {1087,
       {MenuItem::Popup(L"File Versions",
                        {MenuItem::Command(32816, L"&Open"), MenuItem::Command(32817, L"&Download selected")})}},
      {1088,
       {MenuItem::Popup(L"Folder",
                        {MenuItem::Command(1057, L"Create new folder"), MenuItem::Command(32819, L"Rename folder")})}},
  };
}

// Colours are written as 0xRRGGBB: this one is 1E red, 6F green and D9 blue. A Windows COLORREF
// has red and blue the other way round, so the value cannot be passed on as one unchanged.
constexpr std::uint32_t kBlue = 0x1E6FD9;
// Sets the server edition's program and tray icons apart from the blue ones of the desktop
// edition. The organization in the folder chooser uses it as well.
constexpr std::uint32_t kTeal = 0x14867A;
constexpr std::uint32_t kGrey = 0x7A7F87;
constexpr std::uint32_t kRed = 0xC62828;
constexpr std::uint32_t kAmber = 0xE0A100;
constexpr std::uint32_t kGreen = 0x2E8B3A;

// The frames of one animation, icon ids in frame order.
void AddFrames(std::vector<IconRecipe>& icons, std::initializer_list<int> ids, std::uint32_t colour, IconSign sign) {
  // The frame number comes from the place in the list, not from the id. {1020, 1021, 1022, 1078}
  // gives frames 0 to 3 of 4, with 1078 as frame 3, so reordering the ids reorders the animation.
  int frame = 0;
  for (const int id : ids) {
    // The name is derived from the id, so icon 1020 is "hvx-1020". Every frame also carries the
    // length of its animation. The cast is there because braces do not allow a narrowing
    // conversion from size_t.
    icons.push_back({id, L"hvx-" + std::to_wstring(id), colour, sign, frame++, static_cast<int>(ids.size())});
  }
}

// A still picture is stored as frame 0 of 1, the same as an animation with a single frame, so both
// kinds fit in one table.
void AddIcon(std::vector<IconRecipe>& icons, int id, std::uint32_t colour, IconSign sign) {
  icons.push_back({id, L"hvx-" + std::to_wstring(id), colour, sign, 0, 1});
}

// Icon ids are a third set of numbers beside the dialog and control ids, and each occurs once.
// 1135 shows the difference: here it is a frame of a row animation, while in the Upgrade and About
// dialogs it is the control where an icon stands.
std::vector<IconRecipe> Icons() {
  std::vector<IconRecipe> icons;
  // The program, in each edition.
  AddIcon(icons, 1004, kBlue, IconSign::kProduct);
  // The icons of both editions go into the table whichever one is running. MakeManagerResources
  // then names the one that stands for the application.
  AddIcon(icons, 1111, kTeal, IconSign::kProduct);
  // The transfer dialogs.
  AddIcon(icons, 1015, kBlue, IconSign::kBoth);
  // The tray: logged in, logged off, error, and the activities (desktop edition).
  AddIcon(icons, 1030, kBlue, IconSign::kProduct);
  // Logged off and error differ from the normal icon in their sign as well as their colour, so the
  // state does not depend on telling colours apart.
  AddIcon(icons, 1068, kGrey, IconSign::kOff);
  AddIcon(icons, 1082, kRed, IconSign::kError);
  // The last frame's id lies away from the others, so a frame's id cannot be had by adding to the
  // first: 1020 + 3 is 1023, which is the first download frame.
  AddFrames(icons, {1020, 1021, 1022, 1078}, kBlue, IconSign::kUpload);
  AddFrames(icons, {1023, 1024, 1025, 1077}, kBlue, IconSign::kDownload);
  // Here too the ids jump after the third frame: 1026 + 3 would be 1029, an id that no icon in
  // this table has.
  AddFrames(icons, {1026, 1027, 1028, 1079, 1080, 1081}, kBlue, IconSign::kBoth);
  // The tray of the server edition: its activity alternates two frames.
  AddIcon(icons, 1113, kTeal, IconSign::kProduct);
  AddIcon(icons, 1112, kGrey, IconSign::kOff);
  AddIcon(icons, 1118, kRed, IconSign::kError);
  // One animation covers both directions here, while the desktop edition has separate ones for
  // upload, download and both at once.
  AddFrames(icons, {1114, 1115}, kTeal, IconSign::kBoth);
  // The picture of a synchronized folder's row, and the animations of its rows: two-way, one-way from the
  // service, and the third mode.
  icons.push_back({1090, L"hvx-1090", kGreen, IconSign::kFolder, 0, 1, false});
  // The ids of the row animations have no gaps, so first id plus frame number works for them.
  // Their lengths differ, though: this one has six frames and the next two have eight, so a frame
  // counter must wrap at the length of its own animation.
  AddFrames(icons, {1101, 1102, 1103, 1104, 1105, 1106}, kGreen, IconSign::kBoth);
  AddFrames(icons, {1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127}, kGreen, IconSign::kDownload);
  AddFrames(icons, {1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137}, kGreen, IconSign::kRing);
  // The records of the synchronization log: error, warning, other.
  AddIcon(icons, 7000, kRed, IconSign::kError);
  AddIcon(icons, 7001, kAmber, IconSign::kWarning);
  AddIcon(icons, 7002, kBlue, IconSign::kInfo);
  // The folder chooser's tree (bitmap 1074 as icons 10740 + image): folder, selected folder, the eight
  // frames of the loading animation, organization, filespace.
  AddIcon(icons, 10740, kAmber, IconSign::kFolder);
  // This is image 1, 10740 + 1. Images 2 and 3 have no icon in this table, and the next one is
  // image 4.
  AddIcon(icons, 10741, kAmber, IconSign::kOpenFolder);
  // Images 4 to 11 are frames 0 to 7, so frame 5 is image 9, icon 10749. The organization and
  // filespace after them are images 12 and 13. The tree's code counts in these image numbers, so a
  // new icon must not shift them.
  AddFrames(icons, {10744, 10745, 10746, 10747, 10748, 10749, 10750, 10751}, kGrey, IconSign::kRing);
  AddIcon(icons, 10752, kTeal, IconSign::kOrganization);
  AddIcon(icons, 10753, kBlue, IconSign::kFilespace);
  // The loading animation of the list windows: the eight frames of its strip.
  AddFrames(icons, {11160, 11161, 11162, 11163, 11164, 11165, 11166, 11167}, kBlue, IconSign::kRing);
  // The system's warning icon, which message boxes and question dialogs show.
  AddIcon(icons, kSystemWarningIcon, kAmber, IconSign::kWarning);
  return icons;
}

}  // namespace

// Each call builds all the tables anew and returns them by value, so the caller owns the result.
UiKit::Resources MakeManagerResources(UiKit::Resources::StringLoader strings) {
  // The order in which the three table functions run is not fixed inside an argument list. That
  // does no harm, as none of them uses what another makes. The loader is moved in and must not be
  // used below this line.
  UiKit::Resources resources(std::move(strings), kProductNameString, Dialogs(), Menus(), Icons());
  // Set on the finished object, because the icon is not part of the constructor's arguments. The
  // id refers to the icon table, where Icons() lists the program icons 1004 and 1111.
  resources.SetApplicationIcon(GetApplicationIconId());
  return resources;
}

}  // namespace HVXUi
