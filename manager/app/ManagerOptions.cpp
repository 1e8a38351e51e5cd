/*
 * Turns the words of the command line into one ManagerOptions value in a single pass, and supplies
 * the help text. The first wrong word ends the pass with a message in `error` and no options, so a
 * caller does not get a half-read command line.
 */
#include "manager/app/ManagerOptions.h"

std::optional<ManagerOptions> ParseManagerOptions(const std::vector<std::string>& arguments, std::string& error) {
  ManagerOptions options;
  bool chosen = false;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      // The pass goes on, so a wrong word after --help is still a usage error.
      options.help = true;
    } else if (argument == "--windows" || argument == "--terminal") {
      const ManagerInterfaceChoice choice =
          argument == "--windows" ? ManagerInterfaceChoice::kWindows : ManagerInterfaceChoice::kTerminal;
      // `chosen` keeps the first choice from clashing with the kAutomatic default: "--windows
      // --windows" passes, "--windows --terminal" is refused.
      if (chosen && choice != options.ui) {
        error = "--windows and --terminal exclude each other";
        return std::nullopt;
      }
      options.ui = choice;
      chosen = true;
    } else {
      error = "unknown argument: " + argument;
      return std::nullopt;
    }
  }
  return options;
}

std::string ManagerUsageText() {
  return "Usage: hvxmanager [--windows | --terminal]\n"
         "Runs the manager of the user who starts it (one per user: a second start brings up the running\n"
         "manager's Synchronized Folders window and ends).\n"
         "  --windows   show the windows and the tray icon; ends with status 3 when no display can be opened\n"
         "  --terminal  ask and tell on the terminal, even on a desktop\n"
         "  --help      show this text\n"
         "Without an option the manager shows its windows when a display can be opened, else it uses the\n"
         "terminal.\n";
}
