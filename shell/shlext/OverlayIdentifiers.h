#pragma once
// The six icon overlay identifiers: synchronized, syncing, error, warning, checked out, and root of a
// synchronized folder. The shell asks each, for every item it shows, whether the item carries its overlay;
// each answers from the client of the manager (its path-state cache) and names one icon of this library.
// They keep no state and never start the manager: without one, no item carries any overlay. A manager that
// runs but gives no answer (in time) makes IsMemberOf fail (E_TIMEOUT, or E_FAIL), which a shell shows as no
// overlay and its caller can report.

#include <string>

#include "shell/com/Module.h"
#include "shell/com/ShellExtensions.h"
#include "shell/com/Unknown.h"
#include "shell/shlext/ShellExtClientManager.h"

namespace Shlext {

// The icon group of each overlay, and of the folder menu's popup. The overlays' groups are the six lowest
// ids of the library, in this order, so that a group's position among them is the overlay's icon index.
enum IconGroupId : unsigned {
  kSyncedIcon = 208,
  kSyncingIcon = 210,
  kErrorIcon = 211,
  kWarningIcon = 212,
  kCheckedOutIcon = 213,
  kRootIcon = 214,
  kServerMenuIcon = 216,
  kMenuIcon = 1004,
};

// The dual interfaces of the identifiers; they add no methods of their own.
struct IHVXPlusSynced : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{F4C6060E-3209-4B8A-991D-0103500D8BFE}");
  using Base = Com::IDispatch;
};
struct IHVXPlusSyncing : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{1EC2D611-4F4E-4FAB-B911-896E73CA8F68}");
  using Base = Com::IDispatch;
};
struct IHVXPlusError : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{34834E54-DCEA-4F7D-9889-404766535479}");
  using Base = Com::IDispatch;
};
struct IHVXPlusWarning : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{E55175A3-8AA7-43DA-8D6E-59BAA2EBC116}");
  using Base = Com::IDispatch;
};
struct IHVXPlusCheckedOut : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{644EB756-86E6-4166-8D75-3519278FF033}");
  using Base = Com::IDispatch;
};
struct IHVXPlusRoot : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{F25ED296-66BD-4CAE-88D5-D6D891C2D7E4}");
  using Base = Com::IDispatch;
};

// An identifier whose overlay is icon `IconIndex` of this library and whose items are those whose state
// passes `Test`.
template <class Derived, class DualInterface, int IconIndex, bool (*Test)(const CHVXResIsPathInMirror&)>
class CHVXOverlayIcon
    : public Com::ComClass<Derived, Com::DispatchStub<DualInterface>, Com::IShellIconOverlayIdentifier> {
 public:
  Com::HRESULT IsMemberOf(const wchar_t* path, Com::DWORD attributes) override {
    static_cast<void>(attributes);  // files and folders alike: the manager's answer decides
    if (path == nullptr) {
      return Com::E_INVALIDARG;
    }
    return Com::Guarded([&] {
      Com::HRESULT failure = Com::E_FAIL;
      const std::optional<CHVXResIsPathInMirror> state =
          CHVXShellExtClientManager::Instance()->AskPathState(path, &failure);
      if (!state) {
        return failure;
      }
      return Test(*state) ? Com::S_OK : Com::S_FALSE;
    });
  }

  // This library's file and the overlay's icon index in it.
  Com::HRESULT GetOverlayInfo(wchar_t* file, int size, int* index, Com::DWORD* flags) override {
    if (file != nullptr && size > 0) {
      Com::CopyModuleFileName(file, static_cast<Com::DWORD>(size));
    }
    if (index != nullptr) {
      *index = GetIconIndex();
    }
    if (flags != nullptr) {
      *flags = Com::ISIOI_ICONFILE | Com::ISIOI_ICONINDEX;
    }
    return Com::S_OK;
  }

  Com::HRESULT GetPriority(int* priority) override {
    if (priority != nullptr) {
      *priority = 0;
    }
    return Com::S_OK;
  }

  static int GetIconIndex() { return IconIndex; }
};

class CHVXPlusSynced final
    : public CHVXOverlayIcon<CHVXPlusSynced, IHVXPlusSynced, 0, &CHVXShellExtClientManager::IsSynced> {};
class CHVXPlusSyncing final
    : public CHVXOverlayIcon<CHVXPlusSyncing, IHVXPlusSyncing, 1, &CHVXShellExtClientManager::IsSyncing> {};
class CHVXPlusError final
    : public CHVXOverlayIcon<CHVXPlusError, IHVXPlusError, 2, &CHVXShellExtClientManager::IsError> {};
class CHVXPlusWarning final
    : public CHVXOverlayIcon<CHVXPlusWarning, IHVXPlusWarning, 3, &CHVXShellExtClientManager::IsWarning> {};
class CHVXPlusCheckedOut final
    : public CHVXOverlayIcon<CHVXPlusCheckedOut, IHVXPlusCheckedOut, 4, &CHVXShellExtClientManager::IsCheckedOut> {};
class CHVXPlusRoot final
    : public CHVXOverlayIcon<CHVXPlusRoot, IHVXPlusRoot, 5, &CHVXShellExtClientManager::IsSyncRoot> {};

}  // namespace Shlext
