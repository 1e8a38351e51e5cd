#include <iostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"
#include "shell/host/HostCommands.h"
#include "shell/host/WatchCommand.h"

int main(int argc, char** argv) {
  Com::ShellRegistry registry = Com::ShellRegistry::Default();
  if (argc > 1 && std::string(argv[1]) == "watch") {
    return Host::RunWatchCommand(std::vector<std::string>(argv + 1, argv + argc), registry, std::cin, std::cout,
                                 std::cerr);
  }
  return Host::RunHostCommand(std::vector<std::string>(argv + 1, argv + argc), registry, std::cout, std::cerr);
}
