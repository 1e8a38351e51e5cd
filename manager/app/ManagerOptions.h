#pragma once
// hvxmanager's command line: which user interface the manager uses.
//
//   (none)        the windows and the tray when a display can be opened, else the terminal
//   --windows     the windows and the tray; the program ends with a message when no display can be opened
//   --terminal    the terminal, even on a desktop
//   --help        what the options are
//
// Anything else is a usage error.

#include <optional>
#include <string>
#include <vector>

enum class ManagerInterfaceChoice { kAutomatic, kWindows, kTerminal };

struct ManagerOptions {
  ManagerInterfaceChoice ui = ManagerInterfaceChoice::kAutomatic;
  bool help = false;
};

// The options of `arguments` (the program name not among them); nothing and `error` set for a usage
// error.
std::optional<ManagerOptions> ParseManagerOptions(const std::vector<std::string>& arguments, std::string& error);

// The text of --help.
std::string ManagerUsageText();
