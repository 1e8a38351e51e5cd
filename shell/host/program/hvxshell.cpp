#include <iostream>
#include <string>
#include <vector>

#include "shell/com/ShellRegistry.h"
#include "shell/host/HostCommands.h"

int main(int argc, char** argv) {
  Com::ShellRegistry registry = Com::ShellRegistry::Default();
  return Host::RunHostCommand(std::vector<std::string>(argv + 1, argv + argc), registry, std::cout, std::cerr);
}
