#pragma once
// The states of a path that file managers show as overlays, in one table that every side reads: the sync
// engine gives a path one of the numbers below (sync/IMirror.h), the manager passes it on in its answer to
// the shell libraries (CHVXResIsPathInMirror), and hvxshlext's overlay identifiers (shell/shlext) and the
// GNOME Files extension's emblems (shell/nautilus) are made from the rows of kOverlayStates. Adding an
// overlay state is adding its number and its row here; the rows' tests hold the identifiers to them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace PathStates {

// A path's state. The numbers travel between processes: never renumber one.
enum PathState : int {
  kNone = 0,        // a mirror's answer: not a path of this mirror; the shell's: no manager answered
  kInNoMirror = 1,  // the manager's answer for a path of no mirror
  kSynchronized = 2,
  kUploading = 3,
  kDownloading = 5,
  kTransferWaiting = 6,  // a transfer is queued for the path, or for something below the folder
  kError = 7,
  kWarning = 8,  // needs attention: in error, a conflict copy, or the remote folder is gone
  kCheckedOut = 9,
};
// The states of a path that is being transferred.
inline constexpr int kFirstTransferState = kUploading;
inline constexpr int kLastTransferState = kTransferWaiting;

// Which paths of the manager's answer an overlay marks.
enum class Scope {
  kItems,         // a path below an automatically synchronized folder whose state is in the row's range
  kItemsAndRoot,  // the same, the folder itself included
  kRoot,          // the synchronized folder itself, in whatever state (the range is not looked at)
};

// One overlay: the states it marks and its identity in the shell libraries.
struct OverlayState {
  const char* name;  // "Synced": the class "HVXPlus<name>" of hvxshlext and its interface "IHVXPlus<name>"
  int firstState;    // the range of states it marks
  int lastState;
  Scope scope;
  const char* clsid;             // the identifier's class, as the registration writes it (some groups in lower case)
  const char* iid;               // its dual interface
  const wchar_t* key;            // its key name under the shell's overlay identifiers (the order a shell asks them)
  unsigned script;               // the registration script's resource id
  unsigned iconGroup;            // the icon group's resource id: the overlays' groups are the lowest of the library, in
                                 // the order of the rows, so that a row's position is its icon index
  std::uint32_t iconColour;      // ARGB of the drawn icon
  std::array<int, 4> iconSizes;  // pixel sizes of the group's icons; 0 ends the list
  const char* emblem;            // the icon name GNOME Files shows: the theme's where one fits, else ours
  bool approved;                 // written among the approved extensions when hvxshlext is registered
};

// The overlays, in the order of their icon indexes.
enum OverlayRow : std::size_t {
  kSyncedOverlay,
  kSyncingOverlay,
  kErrorOverlay,
  kWarningOverlay,
  kCheckedOutOverlay,
  kRootOverlay,
};

inline constexpr std::array<OverlayState, 6> kOverlayStates{{
    {"Synced",
     kSynchronized,
     kSynchronized,
     Scope::kItems,
     "{47FB7A37-6250-4e2f-B7BC-0D818534055A}",
     "{F4C6060E-3209-4B8A-991D-0103500D8BFE}",
     L"000HVXShlExtIconSynced",
     203,
     208,
     0xFF2E7D32u,
     {256, 48, 24, 16},
     "emblem-default",
     true},
    {"Syncing",
     kFirstTransferState,
     kLastTransferState,
     Scope::kItemsAndRoot,
     "{CC155816-1940-4C16-ACB0-E5E2EA6E3196}",
     "{1EC2D611-4F4E-4FAB-B911-896E73CA8F68}",
     L"000HVXShlExtIconSyncing",
     204,
     210,
     0xFF1565C0u,
     {256, 48, 24, 16},
     "emblem-synchronizing",
     true},
    {"Error",
     kError,
     kError,
     Scope::kItems,
     "{D53904FC-00A6-4f7a-84AD-54035C283741}",
     "{34834E54-DCEA-4F7D-9889-404766535479}",
     L"000HVXShlExtIconError",
     205,
     211,
     0xFFC62828u,
     {256, 48, 24, 16},
     "emblem-important",
     true},
    {"Warning",
     kWarning,
     kWarning,
     Scope::kItems,
     "{54A6BD95-DD72-4e43-8A98-FF4380527CDB}",
     "{E55175A3-8AA7-43DA-8D6E-59BAA2EBC116}",
     L"000HVXShlExtIconWarning",
     206,
     212,
     0xFFF9A825u,
     {256, 48, 24, 16},
     "hvx-emblem-warning",
     true},
    {"CheckedOut",
     kCheckedOut,
     kCheckedOut,
     Scope::kItems,
     "{5FE0E9E0-ADA8-4175-9B63-C79FE60E3E9C}",
     "{644EB756-86E6-4166-8D75-3519278FF033}",
     L"000HVXShlExtIconCheckOut",
     207,
     213,
     0xFF6A1B9Au,
     {256, 48, 24, 16},
     "emblem-readonly",
     true},
    {"Root",
     kNone,
     kNone,
     Scope::kRoot,
     "{C58BC501-07F1-4F78-A321-2F3473B310C2}",
     "{F25ED296-66BD-4CAE-88D5-D6D891C2D7E4}",
     L"000HVXShlExtIconRoot",
     215,
     214,
     0xFF00838Fu,
     {128, 0, 0, 0},
     "hvx-emblem-root",
     false},
}};

// Whether the overlay marks a path the manager answered with `state`, `isRoot` (the synchronized folder
// itself) and `automaticSync` (that folder synchronizes by itself).
constexpr bool Marks(const OverlayState& overlay, int state, bool isRoot, bool automaticSync) {
  switch (overlay.scope) {
    case Scope::kRoot: return isRoot && state != kNone;
    case Scope::kItems:
      if (isRoot) return false;
      break;
    case Scope::kItemsAndRoot: break;
  }
  return automaticSync && state >= overlay.firstState && state <= overlay.lastState;
}

}  // namespace PathStates
