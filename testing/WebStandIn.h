#pragma once
// A stand-in of the Quorlane web service on loopback, for tests of the HTTP client, the sync engine
// and the manager. Starting one makes a scratch folder, a test CA with a server certificate (written
// to CaFile() for clients to trust), and an HTTPS (or HTTP) server on an ephemeral port whose API root
// is RootUrl(). Tests seed its state through Model(), read what arrived through Requests() and how many
// requests ran at once through Gauge(), and turn its knobs (expired tickets, strictness, scripted faults,
// the answer barrier). This header pulls in no Boost.Beast. Test code.
//
// Typical use (testing/tests/Fixture.h seeds a standard set):
//   Testing::WebStandIn service;
//   Testing::OrganizationSeed org;  org.shortname = "acme";           service.Model().AddOrganization(org);
//   Testing::MemberSeed alice;  alice.memberId = "alice";  alice.orgShortname = "acme";  alice.password = "pw";
//   service.Model().AddMember(alice);
//   settings.rootUrl = service.RootUrl();  // and trust service.CaFile()
//   ... run the client; then service.Requests().Count("login") == 1 ...
//
// Faults and knobs (testing/README.md describes each):
//   service.Faults().Add("getfile", Testing::Fault::WithStatus(503), 2);     // the next two getfile calls
//   service.SetTicketLifetime({.uses = 3});                                  // tickets expire after 3 uses
//   service.HoldAnswers();  ... service.WaitForHeldAnswers(21, 10s) ...      // every answer waits
//   service.Gauge().Peak("getfile") == 21;  service.ReleaseAnswers();

#include "testing/Recorder.h"
#include "testing/ServiceModel.h"
#include "testing/WebMethods.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Testing {

class HttpServer;

class WebStandIn {
 public:
  struct Options {
    bool https = true;
    bool strict = true;                 // refuse wire faults with 400 INVALID_VALUE
    std::string address = "127.0.0.1";  // or "::1"
    std::uint16_t port = 0;             // 0: an ephemeral port
    std::string apiRoot = "/api/hvx/";  // path prefix of every method; ends in "hvx/"
    // Where the scratch folder (file contents, request bodies) is made; empty: $TMPDIR, else /tmp. A
    // transfer benchmark may choose a tmpfs ("/dev/shm") so the disk does not set the pace.
    std::string scratchParent;
  };

  // Starts serving. Throws std::system_error (bind) or std::runtime_error (certificates).
  WebStandIn();
  explicit WebStandIn(Options options);
  // Stops serving and removes the scratch folder.
  ~WebStandIn();
  WebStandIn(const WebStandIn&) = delete;
  WebStandIn& operator=(const WebStandIn&) = delete;

  std::uint16_t Port() const;
  // "https://127.0.0.1:<port>" (brackets around an IPv6 address).
  std::string BaseUrl() const;
  // BaseUrl() followed by the API root: the client's root URL; a method's URL appends its name.
  std::string RootUrl() const;
  // The PEM file of the test CA (empty for plain HTTP).
  const std::string& CaFile() const { return caFile_; }
  const std::string& ScratchFolder() const { return scratch_; }

  ServiceModel& Model() { return *model_; }
  Recorder& Requests() { return recorder_; }
  WebMethods& Methods() { return *methods_; }
  // Scripted faults (testing/Faults.h).
  FaultPlan& Faults() { return methods_->Faults(); }
  // The requests in progress, per method and over all, and the most at once.
  RequestGauge& Gauge() { return methods_->Gauge(); }

  void SetStrict(bool strict) { methods_->SetStrict(strict); }
  // A plain file for GETs of exactly `path` (outside the API root), such as a proxy script.
  void ServeFile(const std::string& path, const std::string& contentType, const std::string& body) {
    methods_->ServeFile(path, contentType, body);
  }
  // Knobs on the tickets: they are answered NOT_AUTHENTICATED (401) from now on.
  void ExpireTicket(const std::string& ticket) { model_->ExpireTicket(ticket); }
  void ExpireAllTickets() { model_->ExpireAllTickets(); }
  // Every ticket, live or later, expires after so many uses or so long (see ServiceModel).
  void SetTicketLifetime(TicketLifetime lifetime) { model_->SetTicketLifetime(lifetime); }

  // The answer barrier: from HoldAnswers until ReleaseAnswers (or Stop) every answer waits before it is
  // sent; the request is recorded and counts as in progress meanwhile.
  void HoldAnswers();
  void ReleaseAnswers();
  std::size_t HeldAnswers() const;
  // Waits until at least `count` answers are held; false when the time is up first.
  bool WaitForHeldAnswers(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops serving early (the destructor does it otherwise). Any thread.
  void Stop();

 private:
  Options options_;
  std::string scratch_;
  std::string caFile_;
  Recorder recorder_;
  std::unique_ptr<ServiceModel> model_;
  std::unique_ptr<WebMethods> methods_;
  std::unique_ptr<HttpServer> server_;
};

// The account the manager's tests log in with: the organization "acme" (id "org-1", title "Acme"), its
// member "alice" with `password`, and her own filespace "projects" (title "Projects") with `fileSpaceId`.
inline void SeedAliceWithProjects(ServiceModel& model, const std::string& password, const std::string& fileSpaceId) {
  OrganizationSeed acme;
  acme.orgId = "org-1";
  acme.shortname = "acme";
  acme.title = "Acme";
  model.AddOrganization(acme);
  MemberSeed alice;
  alice.memberId = "alice";
  alice.orgShortname = "acme";
  alice.password = password;
  model.AddMember(alice);
  FilespaceSeed projects;
  projects.fileSpaceId = fileSpaceId;
  projects.orgShortname = "acme";
  projects.shortname = "projects";
  projects.title = "Projects";
  projects.access = {{"alice", AccessLevel::Owner}};
  model.AddFilespace(projects);
}

}  // namespace Testing
