// hvxlaunch: starts the shell (hvxshell beside it) with the arguments it is given.
#include <string>
#include <vector>

#include "tools/launch/ShellLauncher.h"

int main(int argc, char** argv) { return Launch::RunLauncher(std::vector<std::string>(argv + 1, argv + argc)); }
