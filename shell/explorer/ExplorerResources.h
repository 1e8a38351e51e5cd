#pragma once
// hvxexplorer's names and resources: the class ids and names it registers, the clipboard formats and the
// link scheme it speaks, and the icon groups, strings and menus the folder tree shows. Its module serves
// them (ExplorerModule.h); the nodes read them here.

#include <string>

#include "shell/com/Guid.h"
#include "shell/com/Resources.h"

namespace Explorer {

// What the nodes report as their class; only the root's is registered.
inline constexpr Com::CLSID kRootClsid = Com::GuidLiteral("{EA48E794-EDCC-438C-820C-41021374C454}");
inline constexpr Com::CLSID kOrgsClsid = Com::GuidLiteral("{C2C187D1-2FAA-4C09-B8E8-FA884A322B0A}");
inline constexpr Com::CLSID kFileSpaceClsid = Com::GuidLiteral("{1166B0A2-E3A1-4B7C-8581-16F3D22BCB8F}");
inline constexpr Com::CLSID kFolderClsid = Com::GuidLiteral("{5E224701-E86E-4A4E-A4AD-803D9EA91DC4}");

inline constexpr wchar_t kRootProgId[] = L"Quorlane.RootFolder";
// The clipboard and drag formats of the tree's entries, registered by name when a data object uses them.
inline constexpr wchar_t kEntriesFormatName[] = L"HVXZAVIDAZI_ENTRIES_DATA_FORMAT";
inline constexpr wchar_t kDragIdFormatName[] = L"HVXZAVIDAZI_DRAG_DATA_ID_FORMAT";
// The link scheme, and the prefix of its links.
inline constexpr wchar_t kLinkScheme[] = L"HVX";
inline constexpr wchar_t kLinkPrefix[] = L"HVX://";

// The library's icon groups.
inline constexpr unsigned kOtherOrgIcon = 1029;
inline constexpr unsigned kFilespaceIcon = 1030;
inline constexpr unsigned kCurrentOrgIcon = 1035;
inline constexpr unsigned kPublicIcon = 1043;
// Drawn over a file's icon: checked out, a working copy.
inline constexpr unsigned kCheckedOutOverlayIcon = 1038;
inline constexpr unsigned kWorkingCopyOverlayIcon = 1039;

// The menu a right-button drop shows: a popup of "Copy here", "Move here", a separator and "Cancel".
inline constexpr unsigned kRightDragMenu = 1042;

// The icon groups, strings and menus of the library. Any thread.
const Com::ResourceTable& ExplorerResources();

// The text of string `id` as the module gives it: in the server edition the product name is replaced in
// it. Empty when there is no such string. Any thread.
std::wstring LoadExplorerString(unsigned id);

}  // namespace Explorer
