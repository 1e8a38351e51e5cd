// A host process that loads both shell libraries as hvxshell does and then says what they left behind:
// a browse session over the commands of a file, then the overlays and the folder menu of the
// local paths on its command line, all in this one process. Afterwards it prints "threads left: N" (threads
// running beside those at its start) and "still loaded: LIB" for each library given with --library that
// is still mapped. Its exit status is 1 when one of the commands failed.
//
// usage: host_lifetime COMMANDS [--library LIB...] [-- PATH...]

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/com/ShellRegistry.h"
#include "shell/host/BrowseCommand.h"
#include "shell/host/ShellExtensionCommands.h"
#include "testing/support/LoadedCode.h"

using TestSupport::IsMapped;
using TestSupport::ThreadCount;

int main(int argc, char** argv) {
  std::vector<std::string> libraries;
  std::vector<std::string> paths;
  bool inPaths = false;
  if (argc < 2) {
    std::cerr << "usage: host_lifetime COMMANDS [--library LIB...] [-- PATH...]\n";
    return 2;
  }
  std::ifstream commands(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (inPaths) {
      paths.push_back(argument);
    } else if (argument == "--") {
      inPaths = true;
    } else if (argument == "--library" && i + 1 < argc) {
      libraries.emplace_back(argv[++i]);
    } else {
      std::cerr << "usage: host_lifetime COMMANDS [--library LIB...] [-- PATH...]\n";
      return 2;
    }
  }
  // A sanitizer's runtime starts a thread of its own with the first thread: not one the libraries left.
  std::thread([] {}).join();
  const std::size_t threadsBefore = ThreadCount();

  bool failed = false;
  {
    Com::ShellRegistry registry = Com::ShellRegistry::Default();
    failed |= Host::RunBrowseCommand({"browse"}, registry, commands, std::cout, std::cerr, false) != 0;
    if (!paths.empty()) {
      std::vector<std::string> overlays{"overlays"};
      overlays.insert(overlays.end(), paths.begin(), paths.end());
      failed |= Host::RunOverlaysCommand(overlays, registry, std::cout, std::cerr) != 0;
      std::vector<std::string> menu{"ctx"};
      menu.insert(menu.end(), paths.begin(), paths.end());
      failed |= Host::RunContextMenuCommand(menu, registry, std::cout, std::cerr) != 0;
    }
  }

  std::cout << "threads left: " << static_cast<long>(ThreadCount()) - static_cast<long>(threadsBefore) << "\n";
  for (const std::string& library : libraries) {
    if (IsMapped(library)) {
      std::cout << "still loaded: " << library << "\n";
    }
  }
  return failed ? 1 : 0;
}
