#pragma once
// hvxshlext as a server library: its module (the folder menu's class and one class per overlay, their registration
// scripts, the string table, the icon groups, the type library) and what registering it writes besides the scripts: the
// approved-extensions values of the folder menu and of the overlay identifiers whose rows say so.

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ipc/messages/OverlayStates.h"
#include "shell/com/Guid.h"
#include "shell/com/Module.h"

namespace Shlext {

inline constexpr Com::CLSID kPlusShlExtClsid = Com::GuidLiteral("{63F226FD-9070-4026-AB30-3BDA40ECD1CC}");
// The class of the overlay identifier of a row of the overlay table (ipc/messages/OverlayStates.h).
template <std::size_t Row>
inline constexpr Com::CLSID kOverlayClsid = Com::GuidLiteral(PathStates::kOverlayStates[Row].clsid);
inline constexpr Com::CLSID kSyncedClsid = kOverlayClsid<PathStates::kSyncedOverlay>;
inline constexpr Com::CLSID kSyncingClsid = kOverlayClsid<PathStates::kSyncingOverlay>;
inline constexpr Com::CLSID kErrorClsid = kOverlayClsid<PathStates::kErrorOverlay>;
inline constexpr Com::CLSID kWarningClsid = kOverlayClsid<PathStates::kWarningOverlay>;
inline constexpr Com::CLSID kCheckedOutClsid = kOverlayClsid<PathStates::kCheckedOutOverlay>;
inline constexpr Com::CLSID kRootClsid = kOverlayClsid<PathStates::kRootOverlay>;
// Every row's, in the order of the rows.
template <std::size_t... Row>
consteval std::array<Com::CLSID, sizeof...(Row)> OverlayClsids(std::index_sequence<Row...>) {
  return {kOverlayClsid<Row>...};
}
inline constexpr auto kOverlayClsids = OverlayClsids(std::make_index_sequence<PathStates::kOverlayStates.size()>());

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
