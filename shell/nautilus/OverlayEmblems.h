#pragma once
// The overlays of hvxshlext as emblems of GNOME Files. Each of the overlay identifiers of the library
// names one emblem; a path gets the emblem of the first identifier that claims it, in the order a shell
// asks them (lowest priority number first, then the identifiers' key names), so a file manager shows what
// the desktop shell would draw.
//
// Threads: EmblemOf asks the manager (through the client's path-state cache) and may wait for it: it runs
// on the extension's worker only, never on the file manager's thread.

#include <string>
#include <vector>

#include "shell/com/ComRef.h"
#include "shell/com/Guid.h"
#include "shell/com/ShellExtensions.h"

namespace NautilusExt {

struct OverlayEmblem {
  std::wstring key;    // the identifier's key name under the shell's overlay identifiers
  Com::CLSID clsid;    // its class in hvxshlext
  std::string emblem;  // the icon name GNOME Files shows
};

// The identifiers and their emblems, one per row of the overlay table (ipc/messages/OverlayStates.h).
const std::vector<OverlayEmblem>& OverlayEmblemTable();

class OverlayEmblems {
 public:
  // Creates the identifiers through hvxshlext's class factories; one that cannot be created is left out.
  OverlayEmblems();

  // The emblem of the first identifier that claims `path`; empty when none does (also when the manager
  // does not answer). Always asks the manager once: the client's cached state of the path is dropped.
  std::string EmblemOf(const std::wstring& path) const;

 private:
  struct Identifier {
    Com::ComRef<Com::IShellIconOverlayIdentifier> object;
    std::string emblem;
  };
  std::vector<Identifier> m_identifiers;  // in the order they are asked
};

}  // namespace NautilusExt
