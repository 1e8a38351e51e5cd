// The seed description read into the stand-in's state, and its refusals.

#include "testing/Seed.h"
#include "testing/tests/TestClient.h"

#include <gtest/gtest.h>

namespace Testing::Tests {
namespace {

// The seed goes straight into the model behind the service. The result is then read from both
// ends: over HTTP with a login and a `dir` call, and from the model directly, so a seed that loads
// but cannot be served fails here too.
TEST(Seed, ExampleSeedServesALoginAndItsTree) {
  WebStandIn service;
  LoadSeed(service.Model(), kExampleSeed);
  TestClient client(service);
  std::string ticket = LogIn(client, "alice", "acme", "alice-pw");
  Response listing = client.Call("dir",
                                 {{"wanthidden", "false"},
                                  {"filespaceid", "11111111-1111-1111-1111-111111111111"},
                                  {"path", "/docs"},
                                  {"wantaspects", "true"}},
                                 ticket);
  ASSERT_EQ(listing.status, 200) << listing.body;
  EXPECT_EQ(listing.Json()["entries"].Size(), 2u);
  EXPECT_EQ(service.Model().ReadFile("11111111-1111-1111-1111-111111111111", "/docs/plan.txt"), "1. sync\n2. ship\n");
  // The same member has a different level in each of the two filespaces, so a level belongs to the
  // pair of member and filespace and not to the member alone.
  EXPECT_EQ(service.Model().Level("bob", "11111111-1111-1111-1111-111111111111"), AccessLevel::Viewer);
  EXPECT_EQ(service.Model().Level("bob", "22222222-2222-2222-2222-222222222222"), AccessLevel::Anonymous);
}

TEST(Seed, SettingsOfMembersAndTheFeatureList) {
  WebStandIn service;  // for its scratch folder
  ServiceModel model(service.ScratchFolder());
  LoadSeed(model, R"({"organizations": [{"shortname": "o", "orgId": "org-1", "maxsyncfolders": 3, "readonly": true}],
                        "members": [{"memberId": "m", "organization": "o", "password": "p", "sessionLimit": 2,
                                     "passwordChange": "onnextlogin", "type": "guest"}],
                        "features": ["A", "B"]})");
  EXPECT_EQ(model.Organizations("m").front().maxSyncFolders, 3);
  EXPECT_TRUE(model.Organizations("m").front().readOnly);
  EXPECT_EQ(model.Member("m", "").seed.type, "guest");
  // This login opens a session that nothing ends, so the next login is the second one and uses up
  // the sessionLimit of 2.
  EXPECT_TRUE(model.Login("m", "o", "p", false).changePasswordOnNextLogin);
  EXPECT_NO_THROW(model.Login("m", "o", "p", false));  // two sessions allowed
  EXPECT_EQ(model.Features(), (std::vector<std::string>{"A", "B"}));
}

TEST(Seed, RefusesWhatItCannotRead) {
  // In order: text that is not JSON, an organization without a shortname, a shortname of the wrong
  // type, a member of the undeclared organization "x", an unknown passwordChange word, access for
  // an undeclared member, and a file path without its leading slash.
  const char* cases[] = {
      "not json",
      R"({"organizations": [{"title": "no short name"}]})",
      R"({"organizations": [{"shortname": 5}]})",
      R"({"organizations": [{"shortname": "o"}], "members": [{"memberId": "m", "organization": "x", "password": "p"}]})",
      R"({"organizations": [{"shortname": "o"}], "members": [{"memberId": "m", "organization": "o", "password": "p",
            "passwordChange": "sometimes"}]})",
      R"({"organizations": [{"shortname": "o"}], "filespaces": [{"organization": "o", "shortname": "f",
            "access": {"nobody": "OWNER"}}]})",
      R"({"organizations": [{"shortname": "o"}], "filespaces": [{"organization": "o", "shortname": "f",
            "files": {"relative.txt": "x"}}]})",
  };
  WebStandIn service;  // for its scratch folder
  for (const char* seed : cases) {
    // Several seeds declare the organization "o". A new model for each keeps what a refused seed
    // may have left behind from causing the next refusal.
    ServiceModel model(service.ScratchFolder());
    EXPECT_THROW(LoadSeed(model, seed), std::invalid_argument) << seed;
  }
}

}  // namespace
}  // namespace Testing::Tests
