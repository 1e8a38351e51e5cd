#pragma once
// hvxexplorer as a server library: its one registered class (the root folder), its names, and what
// registering it writes.
//
// Registering (DllRegisterServer), in this order:
//   1. the class as an in-process server with its program id "Quorlane.RootFolder" (HKCR\Quorlane.RootFolder
//      and its CLSID key, the class key with ProgID and InProcServer32 = the library's path); its result
//      is the result of the call: SELFREG_E_CLASS when a write fails (a machine hive this user may not
//      write), else S_OK;
//   2. the namespace where the root's two registration entries say it shows: the "HVX" link scheme and
//      the Computer folder (shell/nsekit/Registrar.h); a failure there skips the rest of that entry and
//      changes nothing in the result.
// Unregistering undoes step 2, then step 1, whose result is the result.
//
// Nothing is registered with the system and no thread starts when the library loads; the client of the
// manager is made when a node first needs it.

#include "shell/com/Guid.h"
#include "shell/com/Module.h"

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

// The library's module, made on first use (the first call of an entry point). Making it lets the library's
// questions and error boxes reach the shell's user (shell/com/ShellDesktopServices.h).
Com::ComModule& ExplorerModule();

Com::HRESULT RegisterExplorer();
Com::HRESULT UnregisterExplorer();

}  // namespace Explorer
