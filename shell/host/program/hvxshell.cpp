#include <iostream>
#include <optional>
#include <string>
#include <vector>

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
    // Long transfers show their progress where a person reads the output as it comes.
    return Host::RunBrowseCommand(
        arguments, registry, std::cin, std::cout, std::cerr, Platform::StandardInputIsTerminal(),
        Platform::StandardOutputIsTerminal() ? std::optional(Platform::StandardOutputColumns()) : std::nullopt);
  }
  if (!arguments.empty() && arguments[0] == "overlays") {
    return Host::RunOverlaysCommand(arguments, registry, std::cout, std::cerr);
  }
  if (!arguments.empty() && arguments[0] == "ctx") {
    return Host::RunContextMenuCommand(arguments, registry, std::cout, std::cerr);
  }
  return Host::RunHostCommand(arguments, registry, std::cout, std::cerr);
}
