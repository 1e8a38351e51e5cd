#pragma once
// hvxshlext as a server library: its module (the seven classes, their registration scripts, the string
// table, the icon groups, the type library) and what registering it writes besides the scripts: the
// approved-extensions values of the folder menu and five of the overlay identifiers.

#include <string>
#include <vector>

#include "shell/com/Guid.h"
#include "shell/com/Module.h"

namespace Shlext {

inline constexpr Com::CLSID kPlusShlExtClsid = Com::GuidLiteral("{63F226FD-9070-4026-AB30-3BDA40ECD1CC}");
inline constexpr Com::CLSID kSyncedClsid = Com::GuidLiteral("{47FB7A37-6250-4e2f-B7BC-0D818534055A}");
inline constexpr Com::CLSID kSyncingClsid = Com::GuidLiteral("{CC155816-1940-4C16-ACB0-E5E2EA6E3196}");
inline constexpr Com::CLSID kErrorClsid = Com::GuidLiteral("{D53904FC-00A6-4f7a-84AD-54035C283741}");
inline constexpr Com::CLSID kWarningClsid = Com::GuidLiteral("{54A6BD95-DD72-4e43-8A98-FF4380527CDB}");
inline constexpr Com::CLSID kCheckedOutClsid = Com::GuidLiteral("{5FE0E9E0-ADA8-4175-9B63-C79FE60E3E9C}");
inline constexpr Com::CLSID kRootClsid = Com::GuidLiteral("{C58BC501-07F1-4F78-A321-2F3473B310C2}");

// The library's module, made on first use.
Com::ComModule& ShlextModule();

// The class id texts written as approved extensions, in the order they are written (the root overlay's
// is not among them).
const std::vector<std::wstring>& ApprovedClassIds();

// DllRegisterServer: the approved values (E_ACCESSDENIED when the approved key cannot be opened or
// written, before any class is registered), the scripts and the type library, then a notice that file
// associations changed.
Com::HRESULT RegisterShlext();
// DllUnregisterServer: removes the approved values (failures ignored) and everything the scripts wrote.
Com::HRESULT UnregisterShlext();

}  // namespace Shlext
