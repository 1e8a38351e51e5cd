#pragma once
// The icon overlay identifiers, one per row of the overlay table (ipc/messages/OverlayStates.h): synchronized,
// syncing, error, warning, checked out, and root of a synchronized folder. The shell asks each, for every item it
// shows, whether the item carries its overlay; each answers from the client of the manager (its path-state cache) and
// names one icon of this library. They keep no state and never start the manager: without one, no item carries any
// overlay. A manager that runs but gives no answer (in time) makes IsMemberOf fail (E_TIMEOUT, or E_FAIL), which a
// shell shows as no overlay and its caller can report.

#include <cstddef>
#include <string>

#include "ipc/messages/OverlayStates.h"
#include "shell/com/Module.h"
#include "shell/com/ShellExtensions.h"
#include "shell/com/Unknown.h"
#include "shell/shlext/ShellExtClientManager.h"

namespace Shlext {

// The icon group of each overlay (its row's), and of the folder menu's popup.
enum IconGroupId : unsigned {
  kSyncedIcon = PathStates::kOverlayStates[PathStates::kSyncedOverlay].iconGroup,
  kSyncingIcon = PathStates::kOverlayStates[PathStates::kSyncingOverlay].iconGroup,
  kErrorIcon = PathStates::kOverlayStates[PathStates::kErrorOverlay].iconGroup,
  kWarningIcon = PathStates::kOverlayStates[PathStates::kWarningOverlay].iconGroup,
  kCheckedOutIcon = PathStates::kOverlayStates[PathStates::kCheckedOutOverlay].iconGroup,
  kRootIcon = PathStates::kOverlayStates[PathStates::kRootOverlay].iconGroup,
  kServerMenuIcon = 216,
  kMenuIcon = 1004,
};

// The dual interface of the identifier of a row; it adds no methods of its own.
template <std::size_t Row>
struct IHVXPlusOverlay : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral(PathStates::kOverlayStates[Row].iid);
  using Base = Com::IDispatch;
};
using IHVXPlusSynced = IHVXPlusOverlay<PathStates::kSyncedOverlay>;
using IHVXPlusSyncing = IHVXPlusOverlay<PathStates::kSyncingOverlay>;
using IHVXPlusError = IHVXPlusOverlay<PathStates::kErrorOverlay>;
using IHVXPlusWarning = IHVXPlusOverlay<PathStates::kWarningOverlay>;
using IHVXPlusCheckedOut = IHVXPlusOverlay<PathStates::kCheckedOutOverlay>;
using IHVXPlusRoot = IHVXPlusOverlay<PathStates::kRootOverlay>;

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

// The identifier of a row: its overlay is the row's icon, its items those the row marks.
template <std::size_t Row>
bool ShowsRow(const CHVXResIsPathInMirror& answer) {
  return CHVXShellExtClientManager::Shows(answer, static_cast<PathStates::OverlayRow>(Row));
}
template <std::size_t Row>
class CHVXOverlayIdentifier final
    : public CHVXOverlayIcon<CHVXOverlayIdentifier<Row>, IHVXPlusOverlay<Row>, static_cast<int>(Row), &ShowsRow<Row>> {
};
using CHVXPlusSynced = CHVXOverlayIdentifier<PathStates::kSyncedOverlay>;
using CHVXPlusSyncing = CHVXOverlayIdentifier<PathStates::kSyncingOverlay>;
using CHVXPlusError = CHVXOverlayIdentifier<PathStates::kErrorOverlay>;
using CHVXPlusWarning = CHVXOverlayIdentifier<PathStates::kWarningOverlay>;
using CHVXPlusCheckedOut = CHVXOverlayIdentifier<PathStates::kCheckedOutOverlay>;
using CHVXPlusRoot = CHVXOverlayIdentifier<PathStates::kRootOverlay>;

}  // namespace Shlext
