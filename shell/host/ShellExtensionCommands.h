#pragma once
// What a file manager asks the shell extensions, as hvxshell commands:
//
//   overlays PATH...
//     One line per path: "PATH: KEY, icon INDEX of FILE" for the overlay the shell would draw, or
//     "PATH: none". The identifiers are those registered under the overlay identifiers key, taken in key
//     order (at most kMaxOverlayIdentifiers of them, as a shell has room for); an identifier is asked only
//     when its class loads and names its image. Among the identifiers that claim a path the one of highest
//     priority (lowest number) wins, and among equals the first in key order.
//
//   ctx PATH... [--default-only] [--invoke N]
//     The context menu of the selection: the handlers registered for folders (every path a folder) or for
//     files, each initialized with the selection and asked for its items with command ids from 1 on
//     (handlers after the first get the ids after the previous one's). Prints the menu, then each command's
//     help text ("help N: TEXT"), or "(no items)". --default-only asks for the default item only, as a
//     double click does. --invoke N runs command N ("InvokeCommand N: HRESULT") and waits until every
//     library may unload (its workers ended) before the host ends.
//
// Exit codes: 0 success; 1 the invoked command failed or the libraries stayed busy; 2 a usage error or a
// path that does not exist.

#include <ostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"

namespace Host {

// Where the overlay identifiers are registered (HKEY_LOCAL_MACHINE), and how many a shell loads.
inline constexpr wchar_t kOverlayIdentifiersKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\ShellIconOverlayIdentifiers";
inline constexpr std::size_t kMaxOverlayIdentifiers = 15;

// `arguments` starts with "overlays".
int RunOverlaysCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                       std::ostream& err);
// `arguments` starts with "ctx".
int RunContextMenuCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::ostream& out,
                          std::ostream& err);

}  // namespace Host
