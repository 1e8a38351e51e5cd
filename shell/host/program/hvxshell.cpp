#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/StopSignals.h"
#include "platform/Terminal.h"
#include "shell/com/ShellRegistry.h"
#include "shell/host/BrowseCommand.h"
#include "shell/host/HostCommands.h"
#include "shell/host/ShellExtensionCommands.h"
#include "shell/host/WatchCommand.h"

int main(int argc, char** argv) {
  Com::ShellRegistry registry = Com::ShellRegistry::Default();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // An address alone, as the launcher passes a link on: a session that starts there.
  if (arguments.size() == 1 && arguments[0].find("://") != std::string::npos) {
    arguments.insert(arguments.begin(), "browse");
  }
  if (!arguments.empty() && arguments[0] == "watch") {
    return Host::RunWatchCommand(arguments, registry, std::cin, std::cout, std::cerr);
  }
  if (!arguments.empty() && arguments[0] == "browse") {
    // Ctrl-C (and the other signals that ask a program to end) cancels what the session's command started,
    // in the manager too, rather than ending the process in the middle of it.
    Host::SessionInterrupt interrupt;
    std::unique_ptr<Platform::StopSignals> signals;
    try {
      signals = std::make_unique<Platform::StopSignals>([&interrupt] { interrupt.Raise(); });
    } catch (const std::system_error&) {
      // No thread or pipe for the watcher: a signal ends the process as it would any program.
    }
    // Long transfers show their progress where a person reads the output as it comes.
    return Host::RunBrowseCommand(
        arguments, registry, std::cin, std::cout, std::cerr, Platform::StandardInputIsTerminal(),
        Platform::StandardOutputIsTerminal() ? std::optional(Platform::StandardOutputColumns()) : std::nullopt,
        &interrupt);
  }
  if (!arguments.empty() && arguments[0] == "overlays") {
    return Host::RunOverlaysCommand(arguments, registry, std::cout, std::cerr);
  }
  if (!arguments.empty() && arguments[0] == "ctx") {
    return Host::RunContextMenuCommand(arguments, registry, std::cout, std::cerr);
  }
  return Host::RunHostCommand(arguments, registry, std::cout, std::cerr);
}
