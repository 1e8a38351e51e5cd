// hvx_web_standin: serves the web service stand-in by hand, for trying the client against it.
// Loads a seed (or the state an earlier run kept), prints the root URL and the CA file, then serves until
// SIGINT or SIGTERM, optionally printing every request as it is answered. See testing/README.md.

#include "common/VisibleText.h"
#include "testing/FaultFile.h"
#include "testing/Seed.h"
#include "testing/WebStandIn.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void Usage() {
  std::cerr << "usage: hvx_web_standin [--seed FILE] [--state DIR] [--log] [--faults FILE] [--port N] [--address A]\n"
               "                       [--http] [--lenient]\n"
               "  --seed FILE   members, organizations, filespaces and a starting tree (JSON; see\n"
               "                testing/README.md); without it a small example is served\n"
               "  --state DIR   keep the state in DIR (an existing folder) from one run to the next: a\n"
               "                state kept there is served in place of the seed, and the state is kept\n"
               "                there when the server starts and when it stops\n"
               "  --log         print every request when it has been answered\n"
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

// One line per answered request: when it arrived, the method, the path it names (for a file transfer also
// the bytes that came in), and the answer's status and error. What the client sent may hold any bytes: they
// show in their visible forms, so a line stays one line and acts on no terminal.
void PrintRequest(const Testing::RecordedRequest& request) {
  const auto sinceEpoch = request.arrival.time_since_epoch();
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  std::string line = Testing::FormatStamp(stamp).substr(11) + "  " + Common::VisibleText(request.method);
  for (const char* name : {"path", "path1"}) {
    const std::string path = request.Parameter(name);
    if (!path.empty()) {
      line += " " + Common::VisibleText(path);
      break;
    }
  }
  if (request.method == "putfile") line += " (" + std::to_string(request.bodySize) + " bytes)";
  line += " -> " + std::to_string(request.status);
  if (!request.errorId.empty()) line += " " + request.errorId;
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Testing::WebStandIn::Options options;
  std::string seedFile;
  std::string faultFile;
  std::string stateFolder;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seedFile = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      stateFolder = argv[++i];
    } else if (arg == "--log") {
      log = true;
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
  // Beside the kept state, the scratch folder shares its file system: contents move between them as links.
  if (!stateFolder.empty()) options.scratchParent = stateFolder;
  try {
    const bool keptState = !stateFolder.empty() && std::filesystem::exists(stateFolder + "/state.json");
    std::string seed = seedFile.empty() ? Testing::kExampleSeed : ReadFile(seedFile);
    std::string faults = faultFile.empty() ? "[]" : ReadFile(faultFile);
    Testing::WebStandIn service(options);
    if (keptState) {
      service.Model().LoadState(stateFolder);
    } else {
      Testing::LoadSeed(service.Model(), seed);
      if (!stateFolder.empty()) service.Model().SaveState(stateFolder);
    }
    int faultRules = Testing::LoadFaults(service.Faults(), faults);
    std::cout << "root URL: " << service.RootUrl() << "\n";
    if (!service.CaFile().empty()) std::cout << "CA file:  " << service.CaFile() << "\n";
    if (keptState) {
      std::cout << "state:    kept in " << stateFolder << "\n";
    } else {
      std::cout << (seedFile.empty() ? "seed:     the example (alice / acme / alice-pw, bob / acme / bob-pw)"
                                     : "seed:     " + seedFile)
                << "\n";
      if (!stateFolder.empty()) std::cout << "state:    kept in " << stateFolder << " from now on\n";
    }
    if (!faultFile.empty()) std::cout << "faults:   " << faultRules << " from " << faultFile << "\n";
    std::cout << std::flush;
    if (log) service.Requests().SetListener([](const Testing::RecordedRequest& request) { PrintRequest(request); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "stopping" << std::endl;
    service.Stop();
    service.Requests().SetListener({});
    if (!stateFolder.empty()) {
      service.Model().SaveState(stateFolder);
      std::cout << "state kept in " << stateFolder << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "hvx_web_standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
