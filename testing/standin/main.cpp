// hvx_web_standin: serves the web service stand-in by hand, for trying the client against it.
// Prints the root URL and the CA file, then serves until SIGINT or SIGTERM. See testing/README.md.

#include "testing/WebStandIn.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void Usage()
{
    std::cerr << "usage: hvx_web_standin [--port N] [--address A] [--http] [--lenient]\n"
                 "  --port N      listen on port N (default: an ephemeral port)\n"
                 "  --address A   listen on A (default 127.0.0.1; ::1 works too)\n"
                 "  --http        plain HTTP instead of HTTPS with a generated test CA\n"
                 "  --lenient     accept parameters in any order and either request form\n";
}

// Two members of one organization and a filespace with a few folders and files.
void SeedExample(Testing::ServiceModel& model)
{
    Testing::OrganizationSeed acme;
    acme.shortname = "acme";
    acme.title = "Acme Corporation";
    model.AddOrganization(acme);

    Testing::MemberSeed alice;
    alice.memberId = "alice";
    alice.orgShortname = "acme";
    alice.password = "alice-pw";
    alice.firstName = "Alice";
    alice.lastName = "Smith";
    alice.email = "alice@example.test";
    alice.sessionLimit = 2;
    model.AddMember(alice);
    Testing::MemberSeed bob = alice;
    bob.memberId = "bob";
    bob.password = "bob-pw";
    bob.firstName = "Bob";
    bob.lastName = "Jones";
    bob.email = "bob@example.test";
    model.AddMember(bob);

    Testing::FilespaceSeed projects;
    projects.fileSpaceId = "11111111-1111-1111-1111-111111111111";
    projects.orgShortname = "acme";
    projects.shortname = "projects";
    projects.title = "Projects";
    projects.description = "Shared projects";
    projects.access = {{"alice", Testing::AccessLevel::Owner}, {"bob", Testing::AccessLevel::Viewer}};
    std::string id = model.AddFilespace(projects);
    Testing::FilespaceSeed open;
    open.fileSpaceId = "22222222-2222-2222-2222-222222222222";
    open.orgShortname = "acme";
    open.shortname = "public";
    open.title = "Public";
    open.isPublic = true;
    model.AddFilespace(open);

    model.SeedFolder(id, "/docs");
    model.SeedFile(id, "/docs/readme.txt", "Hello from the stand-in.\n");
    model.SeedFile(id, "/docs/plan.txt", "1. sync\n2. ship\n");
    model.SeedFolder(id, "/archive/2023");
}

}  // namespace

int main(int argc, char** argv)
{
    Testing::WebStandIn::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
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
        Testing::WebStandIn service(options);
        SeedExample(service.Model());
        std::cout << "root URL: " << service.RootUrl() << "\n";
        if (!service.CaFile().empty())
            std::cout << "CA file:  " << service.CaFile() << "\n";
        std::cout << "members:  alice / acme / alice-pw, bob / acme / bob-pw" << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "stopping" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "hvx_web_standin: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
