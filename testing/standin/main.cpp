// hvx_web_standin: serves the web service stand-in by hand, for trying the client against it.
// Loads a seed, prints the root URL and the CA file, then serves until SIGINT or SIGTERM. See
// testing/README.md.

#include "testing/FaultFile.h"
#include "testing/Seed.h"
#include "testing/WebStandIn.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void Usage() {
  std::cerr << "usage: hvx_web_standin [--seed FILE] [--faults FILE] [--port N] [--address A] [--http] [--lenient]\n"
               "  --seed FILE   members, organizations, filespaces and a starting tree (JSON; see\n"
               "                testing/README.md); without it a small example is served\n"
               "  --faults FILE faults to meet requests with (a JSON list; see testing/README.md)\n"
               "  --port N      listen on port N (default: an ephemeral port)\n"
               "  --address A   listen on A (default 127.0.0.1; ::1 works too)\n"
               "  --http        plain HTTP instead of HTTPS with a generated test CA\n"
               "  --lenient     accept parameters in any order and either request form\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  Testing::WebStandIn::Options options;
  std::string seedFile;
  std::string faultFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seedFile = argv[++i];
    } else if (arg == "--faults" && i + 1 < argc) {
      faultFile = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--address" && i + 1 < argc) {
      options.address = argv[++i];
    } else if (arg == "--http") {
      options.https = false;
    } else if (arg == "--lenient") {
      options.strict = false;
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    std::string seed = seedFile.empty() ? Testing::kExampleSeed : ReadFile(seedFile);
    std::string faults = faultFile.empty() ? "[]" : ReadFile(faultFile);
    Testing::WebStandIn service(options);
    Testing::LoadSeed(service.Model(), seed);
    int faultRules = Testing::LoadFaults(service.Faults(), faults);
    std::cout << "root URL: " << service.RootUrl() << "\n";
    if (!service.CaFile().empty()) std::cout << "CA file:  " << service.CaFile() << "\n";
    std::cout << (seedFile.empty() ? "seed:     the example (alice / acme / alice-pw, bob / acme / bob-pw)"
                                   : "seed:     " + seedFile)
              << "\n";
    if (!faultFile.empty()) std::cout << "faults:   " << faultRules << " from " << faultFile << "\n";
    std::cout << std::flush;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "stopping" << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "hvx_web_standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
