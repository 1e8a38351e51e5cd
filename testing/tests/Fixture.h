#pragma once
// A started stand-in with one organization, three members and two filespaces, and a client for it.

#include "testing/tests/TestClient.h"

#include <gtest/gtest.h>

namespace Testing::Tests {

inline constexpr const char* kProjects = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kPublic = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kOther = "33333333-3333-3333-3333-333333333333";

// Alice owns one filespace and edits another, bob views the first, and carol has no access entry
// at all, which makes her the member to test refusals with.
inline void SeedStandard(ServiceModel& model) {
  OrganizationSeed acme;
  acme.orgId = "org-acme";
  acme.shortname = "acme";
  acme.title = "Acme Corporation";
  acme.maxSyncFolders = 7;
  model.AddOrganization(acme);
  OrganizationSeed globex;
  globex.orgId = "org-globex";
  globex.shortname = "globex";
  globex.title = "Globex";
  model.AddOrganization(globex);

  MemberSeed alice;
  alice.memberId = "alice";
  alice.orgShortname = "acme";
  alice.password = "alice-pw";
  alice.firstName = "Alice";
  alice.lastName = "Smith";
  model.AddMember(alice);
  MemberSeed bob = alice;
  bob.memberId = "bob";
  bob.password = "bob-pw";
  bob.firstName = "Bob";
  bob.lastName = "Jones";
  model.AddMember(bob);
  // Copied from alice, so carol keeps the organization and the last name "Smith".
  MemberSeed carol = alice;
  carol.memberId = "carol";
  carol.password = "carol-pw";
  carol.firstName = "Carol";
  model.AddMember(carol);

  FilespaceSeed projects;
  projects.fileSpaceId = kProjects;
  projects.orgShortname = "acme";
  projects.shortname = "projects";
  projects.title = "Projects";
  projects.access = {{"alice", AccessLevel::Owner}, {"bob", AccessLevel::Viewer}};
  model.AddFilespace(projects);
  FilespaceSeed open;
  open.fileSpaceId = kPublic;
  open.orgShortname = "globex";
  open.shortname = "public";
  open.title = "Public";
  open.isPublic = true;
  model.AddFilespace(open);
  FilespaceSeed other;
  other.fileSpaceId = kOther;
  other.orgShortname = "acme";
  other.shortname = "other";
  other.title = "Other";
  other.access = {{"alice", AccessLevel::Editor}};
  model.AddFilespace(other);
}

// A stand-in of its own options with the standard seed, a client, and alice logged in.
struct SeededStandIn {
  // The client is built from the service, so the service must stay declared before it. A failed
  // login throws out of this constructor.
  explicit SeededStandIn(WebStandIn::Options options = {}) : service(std::move(options)), client(service) {
    SeedStandard(service.Model());
    ticket = LogIn(client, "alice", "acme", "alice-pw");
  }
  WebStandIn service;
  TestClient client;
  std::string ticket;
};

inline WebStandIn::Options PlainHttp() {
  WebStandIn::Options options;
  options.https = false;
  return options;
}

class StandInTest : public ::testing::Test {
 protected:
  StandInTest() : client(service) { SeedStandard(service.Model()); }

  // Each call logs in anew over the client; keep the ticket it returns.
  std::string Alice() { return LogIn(client, "alice", "acme", "alice-pw"); }

  WebStandIn service;
  TestClient client;
};

}  // namespace Testing::Tests
