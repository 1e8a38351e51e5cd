#include "ui/kit/ManagerResources.h"

#include "ui/kit/Styles.h"

namespace UiKit {

namespace {

using namespace Style;

constexpr unsigned kProductNameString = 2001;

// A modal dialog with a caption; `closeBox` adds the system menu and its close box.
constexpr unsigned DialogStyle(bool closeBox) {
  return kPopup | kCaption | kModalFrame | (closeBox ? kSystemMenu : 0);
}

ControlTemplate Text(int id, std::wstring text, DialogRect rect) {
  return {id, ControlKind::kStatic, std::move(text), 0, rect};
}

ControlTemplate PushButton(int id, std::wstring text, DialogRect rect, bool isDefault = false) {
  return {id, ControlKind::kPushButton, std::move(text), kTabStop | (isDefault ? kDefaultPushButton : 0u), rect};
}

ControlTemplate IconPlace(int id, int icon, DialogRect rect) {
  return {id, ControlKind::kIcon, L"", 0, rect, icon};
}

std::vector<DialogTemplate> Dialogs() {
  std::vector<DialogTemplate> dialogs;
  // Replace confirmations: the header and the two files' data are filled in at run time.
  dialogs.push_back({1009, L"Confirm file replacing", DialogStyle(true), 0, 280, 150, L"MS Shell Dlg", 8,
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
  dialogs.push_back({1010, L"Confirm folder replacing", DialogStyle(true), 0, 275, 85, L"MS Shell Dlg", 8,
                     {
                         IconPlace(kNoControlId, 1015, {7, 7, 21, 20}),
                         Text(12291, L"", {36, 7, 232, 44}),
                         PushButton(6, L"&Yes", {7, 64, 60, 14}, true),
                         PushButton(4, L"Yes - to &all", {73, 64, 60, 14}),
                         PushButton(7, L"&No", {139, 64, 60, 14}),
                         PushButton(2, L"Cancel", {208, 64, 60, 14}),
                     }});
  // The progress of one job: its creator sets the caption.
  dialogs.push_back({1011, L"", DialogStyle(true), 0, 260, 90, L"MS Shell Dlg", 8,
                     {
                         IconPlace(kNoControlId, 1015, {7, 7, 21, 20}),
                         Text(12305, L"", {36, 7, 217, 10}),
                         Text(12304, L"", {36, 20, 217, 10}),
                         {1012, ControlKind::kProgressBar, L"", kSmooth, {36, 36, 217, 10}},
                         Text(12306, L"", {36, 50, 217, 10}),
                         PushButton(2, L"Cancel", {193, 69, 60, 14}, true),
                     }});
  dialogs.push_back(
      {1048, L"Confirm transfer cancelling", DialogStyle(true), 0, 237, 62, L"MS Shell Dlg", 8,
       {
           IconPlace(1016, 0, {7, 7, 21, 20}),
           {1015, ControlKind::kLink,
            L"There are still <a>transfers</a> in progress.\n\nDo you wish to cancel transfers and finish them later?",
            kTabStop, {36, 7, 194, 30}},
           PushButton(6, L"Yes", {116, 41, 55, 14}, true),
           PushButton(7, L"No", {175, 41, 55, 14}),
       }});
  dialogs.push_back(
      {1071, L"Confirm removing synchronization", DialogStyle(true), 0, 221, 63, L"MS Shell Dlg", 8,
       {
           Text(201,
                L"Removing synchronization will not delete any files/folders in HVX or your local computer. It only "
                L"ends the connection between the local paired folder and HVX.",
                {7, 7, 207, 28}),
           PushButton(1, L"Remove Synchronization", {38, 42, 100, 14}, true),
           PushButton(2, L"Cancel", {144, 42, 70, 14}),
       }});
  // The page that creates a filespace opens in the person's browser; the dialog waits for them to be done.
  // Its code puts the product's name before the caption.
  dialogs.push_back({1084, L"New Filespace", DialogStyle(true), 0, 260, 62, L"MS Shell Dlg", 8,
                     {
                         Text(1140,
                              L"The New Filespace page is open in your web browser. Create the filespace there, "
                              L"then click Done.",
                              {7, 7, 246, 28}),
                         PushButton(1, L"Done", {196, 41, 57, 14}, true),
                     }});
  // The transfer status window: modeless, resizable, hidden until the manager shows it. The status list
  // (control 1003) is no template control: the window makes it at run time.
  dialogs.push_back({1005, L"Transfer Status", kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow, 349, 202, L"MS Shell Dlg", 8,
                     {
                         PushButton(1006, L"View Log", {7, 181, 60, 14}),
                         Text(12291, L"Logged in as:", {7, 151, 270, 26}),
                         PushButton(2, L"Close", {282, 181, 60, 14}, true),
                     }});
  dialogs.push_back(
      {1122, L"Restricted permissions", DialogStyle(false) | kCentered, 0, 316, 73, L"MS Shell Dlg", 8,
       {
           Text(kNoControlId,
                L"You are trying to create 2 way synchronization with a folder for which you have VIEWER "
                L"permissions only. Do you still want to make 2 way sinchronization? ",
                {7, 7, 302, 34}),
           PushButton(1139, L"Yes, create 2 way sync", {62, 50, 110, 16}),
           PushButton(1138, L"No, create 1 way sync", {180, 50, 110, 16}, true),
       }});
  // The deleted folders and files of a folder: modeless, resizable; its list (1055) is made at run time.
  dialogs.push_back({1085, L"Deleted files", kPopup | kCaption | kSystemMenu | kSizingFrame | kMinimizeBox | kMaximizeBox,
                     kAppWindow, 400, 220, L"MS Shell Dlg", 8,
                     {
                         PushButton(1060, L"Undelete Selected", {253, 199, 80, 14}),
                         PushButton(8, L"Close", {339, 199, 54, 14}, true),
                     }});
  return dialogs;
}

std::vector<MenuTemplate> Menus() {
  return {
      {1070,
       {MenuItem::Popup(L"Tray", {MenuItem::Command(32808, L"Status..."),
                                  MenuItem::Command(32814, L"Synchronized folders..."),
                                  MenuItem::Command(32809, L"Settings..."), MenuItem::Command(32802, L"View log"),
                                  MenuItem::Command(32810, L"&About..."), MenuItem::Separator(),
                                  MenuItem::Command(32811, L"Login"), MenuItem::Command(32812, L"Exit")})}},
      {1086, {MenuItem::Popup(L"DeletedFiles", {MenuItem::Command(32815, L"&Undelete selected")})}},
      {1087,
       {MenuItem::Popup(L"File Versions",
                        {MenuItem::Command(32816, L"&Open"), MenuItem::Command(32817, L"&Download selected")})}},
      {1088,
       {MenuItem::Popup(L"Folder",
                        {MenuItem::Command(1057, L"Create new folder"), MenuItem::Command(32819, L"Rename folder")})}},
  };
}

constexpr std::uint32_t kBlue = 0x1E6FD9;
constexpr std::uint32_t kTeal = 0x14867A;
constexpr std::uint32_t kGrey = 0x7A7F87;
constexpr std::uint32_t kRed = 0xC62828;
constexpr std::uint32_t kAmber = 0xE0A100;
constexpr std::uint32_t kGreen = 0x2E8B3A;

// The frames of one animation, icon ids in frame order.
void AddFrames(std::vector<IconRecipe>& icons, std::initializer_list<int> ids, std::uint32_t colour, IconSign sign) {
  int frame = 0;
  for (const int id : ids) {
    icons.push_back({id, L"hvx-" + std::to_wstring(id), colour, sign, frame++, static_cast<int>(ids.size())});
  }
}

void AddIcon(std::vector<IconRecipe>& icons, int id, std::uint32_t colour, IconSign sign) {
  icons.push_back({id, L"hvx-" + std::to_wstring(id), colour, sign, 0, 1});
}

std::vector<IconRecipe> Icons() {
  std::vector<IconRecipe> icons;
  // The program, in each edition.
  AddIcon(icons, 1004, kBlue, IconSign::kProduct);
  AddIcon(icons, 1111, kTeal, IconSign::kProduct);
  // The transfer dialogs.
  AddIcon(icons, 1015, kBlue, IconSign::kBoth);
  // The tray: logged in, logged off, error, and the activities (desktop edition).
  AddIcon(icons, 1030, kBlue, IconSign::kProduct);
  AddIcon(icons, 1068, kGrey, IconSign::kOff);
  AddIcon(icons, 1082, kRed, IconSign::kError);
  AddFrames(icons, {1020, 1021, 1022, 1078}, kBlue, IconSign::kUpload);
  AddFrames(icons, {1023, 1024, 1025, 1077}, kBlue, IconSign::kDownload);
  AddFrames(icons, {1026, 1027, 1028, 1079, 1080, 1081}, kBlue, IconSign::kBoth);
  // The tray of the server edition: its activity alternates two frames.
  AddIcon(icons, 1113, kTeal, IconSign::kProduct);
  AddIcon(icons, 1112, kGrey, IconSign::kOff);
  AddIcon(icons, 1118, kRed, IconSign::kError);
  AddFrames(icons, {1114, 1115}, kTeal, IconSign::kBoth);
  // The rows of the synchronized folders: two-way, one-way from the service, and the third mode.
  AddFrames(icons, {1101, 1102, 1103, 1104, 1105, 1106}, kGreen, IconSign::kBoth);
  AddFrames(icons, {1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127}, kGreen, IconSign::kDownload);
  AddFrames(icons, {1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137}, kGreen, IconSign::kRing);
  // The records of the synchronization log: error, warning, other.
  AddIcon(icons, 7000, kRed, IconSign::kError);
  AddIcon(icons, 7001, kAmber, IconSign::kWarning);
  AddIcon(icons, 7002, kBlue, IconSign::kInfo);
  // The loading animation of the list windows: the eight frames of its strip.
  AddFrames(icons, {11160, 11161, 11162, 11163, 11164, 11165, 11166, 11167}, kBlue, IconSign::kRing);
  // The system's warning icon, which message boxes and question dialogs show.
  AddIcon(icons, kSystemWarningIcon, kAmber, IconSign::kWarning);
  return icons;
}

}  // namespace

Resources MakeManagerResources(Resources::StringLoader strings) {
  return Resources(std::move(strings), kProductNameString, Dialogs(), Menus(), Icons());
}

}  // namespace UiKit
