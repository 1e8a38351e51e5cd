// Organizations, the member record, features, application information, access checks and filespaces.

#include "testing/tests/Fixture.h"

namespace Testing::Tests {
namespace {

// Checks what a member is told about organizations, members, features and filespaces, and how
// requests beyond the member's rights are refused. GoogleTest builds a new fixture for each test,
// so a change to the model or a deleted filespace does not reach the next one. The base class has
// seeded the model by the time the constructor logs alice in, and her ticket goes with most calls.
// Tests send requests through the client and read the JSON answers; some also change the service's
// model or look at the requests it recorded.
class AccountTest : public StandInTest {
 protected:
  AccountTest() : ticket(Alice()) {}
  std::string ticket;
};

TEST_F(AccountTest, OrganizationRecords) {
  Response own = client.Call("getorganization", {{"orgid", "org-acme"}}, ticket);
  // ASSERT stops the test here on a refusal, before the look-ups below, which throw when a member
  // is missing.
  ASSERT_EQ(own.status, 200) << own.body;
  // The value shares ownership of the parsed document, so it stays usable after the temporary
  // returned by Json() is gone.
  JsonValue data = own.Json()["data"];
  EXPECT_TRUE(own.Json()["success"].Bool());
  EXPECT_EQ(data["orgId"].String(), "org-acme");
  EXPECT_EQ(data["title"].String(), "Acme Corporation");
  EXPECT_EQ(data["shortname"].String(), "acme");
  EXPECT_EQ(data["maxsyncfolders"].Int(), 7);
  EXPECT_FALSE(data["readonly"].Bool());

  // An organization that exists but is not alice's is refused differently from an id that no
  // organization has.
  EXPECT_EQ(client.Call("getorganization", {{"orgid", "org-globex"}}, ticket).Refusal(), "500 OPERATION_NOT_PERMITTED");
  EXPECT_EQ(client.Call("getorganization", {{"orgid", "nope"}}, ticket).ErrorId(), "INVALID_VALUE");

  // An organization reached through a filespace the member may view is listed after the member's own.
  service.Model().SetAccess(kPublic, "alice", AccessLevel::Viewer);
  JsonValue list = client.Call("getorganizations", {}, ticket).Json()["organizations"];
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.At(0)["orgId"].String(), "org-acme");
  EXPECT_EQ(list.At(1)["orgId"].String(), "org-globex");
}

TEST_F(AccountTest, MemberRecordHasEveryFieldTheClientReads) {
  // Without a "memberid" the answer is about the member whose ticket is sent.
  Response self = client.Call("getmember", {}, ticket);
  ASSERT_EQ(self.status, 200) << self.body;
  EXPECT_TRUE(self.Json()["success"].Bool());
  JsonValue data = self.Json()["data"];
  for (const char* key : {"orgId",
                          "orgTitle",
                          "orgShortname",
                          "memberId",
                          "shortname",
                          "homeSite",
                          "firstName",
                          "lastName",
                          "timeZone",
                          "type",
                          "licensetype",
                          "division",
                          "emailAddress",
                          "sms",
                          "address",
                          "phoneNumbers",
                          "country",
                          "comments",
                          "bbpin",
                          "loginEnabled",
                          "authorizeAnonymousAccess",
                          "siteCreator",
                          "fileSpaceCreator",
                          "forumCreator",
                          "calendarCreator",
                          "manageGroups",
                          "pageCreator",
                          "quickShare",
                          "isOrgAdmin",
                          "isCommunityAdmin",
                          "expirationtime",
                          "createTime",
                          "createMember",
                          "modifyTime",
                          "modifyMember",
                          "timezoneOffset"})
    EXPECT_TRUE(data.Has(key)) << key;
  EXPECT_EQ(data["memberId"].String(), "alice");
  EXPECT_EQ(data["orgShortname"].String(), "acme");
  EXPECT_EQ(data["type"].String(), "user");
  // The loop above has shown that the key is there, so this means an explicit JSON null; a missing
  // key would throw instead.
  EXPECT_TRUE(data["expirationtime"].IsNull());
  // Checks the length of the time text, not its value.
  EXPECT_EQ(data["createTime"].String().size(), 23u);

  Response other = client.Call("getmember", {{"memberid", "bob"}}, ticket);
  EXPECT_EQ(other.Json()["data"]["firstName"].String(), "Bob");
  EXPECT_EQ(client.Call("getmember", {{"memberid", "nobody"}}, ticket).ErrorId(), "INVALID_VALUE");
  // The first recorded call is the one for alice herself: it carried just the two fields that Call
  // appends, so her identity came from the ticket and not from a parameter.
  EXPECT_TRUE(service.Requests().OfMethod("getmember").front().Parameters() ==
              (NameValues{{"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
}

TEST_F(AccountTest, FeaturesAreConfigurableWithBatchDeletionByDefault) {
  JsonValue features = client.Call("getfeatures", {}, ticket).Json()["features"];
  ASSERT_EQ(features.Size(), 1u);
  EXPECT_EQ(features.At(0).String(), "BatchDeletion");
  // The new list replaces the default instead of adding to it: two entries come back, not three.
  service.Model().SetFeatures({"A", "B"});
  features = client.Call("getfeatures", {}, ticket).Json()["features"];
  ASSERT_EQ(features.Size(), 2u);
  EXPECT_EQ(features.At(1).String(), "B");
}

TEST_F(AccountTest, ApplicationInformationNeedsNoTicket) {
  // No ticket is passed, so the client sends no cookie even though the fixture has logged in.
  Response response =
      client.Request("GET", "getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0");
  ASSERT_EQ(response.status, 200) << response.body;
  for (const char* record : {"currentversion", "developerversion"})
    for (const char* key : {"version", "buildTime", "releaseNotesUrl", "installUrl"})
      EXPECT_FALSE(response.Json()[record][key].String().empty()) << record << "." << key;
  // The login in the fixture was recorded too, so the request of this test is the last one.
  EXPECT_EQ(service.Requests().All().back().verb, "GET");
}

TEST_F(AccountTest, ValidateAccessComparesTheMembersLevel) {
  // No other call creates "/in"; the folder exists because of this file.
  service.Model().SeedFile(kProjects, "/in/f.txt", "x");
  std::string bob = LogIn(client, "bob", "acme", "bob-pw");
  // Asks whether the member holding the ticket `who` has at least `level` on `path` in the
  // projects filespace.
  auto validate = [&](const std::string& who, const char* level, const char* path = "/in") {
    return client.Call("validateaccess", {{"filespaceid", kProjects}, {"path", path}, {"accesslevel", level}}, who);
  };
  // Alice is an owner, which covers the lower level DEPOSITOR. For a folder the answer lists what
  // it holds.
  Response ok = validate(ticket, "DEPOSITOR");
  ASSERT_EQ(ok.status, 200) << ok.body;
  ASSERT_EQ(ok.Json()["entries"].Size(), 1u);
  EXPECT_EQ(ok.Json()["entries"].At(0)["entryName"].String(), "f.txt");
  EXPECT_EQ(validate(bob, "VIEWER").status, 200);
  // Bob is a viewer: VIEWER passed above, and the next level asked for here is refused.
  Response low = validate(bob, "DEPOSITOR");
  EXPECT_EQ(low.status, 403);
  EXPECT_EQ(low.ErrorId(), "USER_HAS_NO_AUTHORITY_TO_RESOURCE");
  // Level names are case-sensitive: the lower-case form is an invalid value, not a lack of rights.
  EXPECT_EQ(validate(ticket, "depositor").ErrorId(), "INVALID_VALUE");

  // For a file the single entry is the file itself.
  Response file = validate(ticket, "DEPOSITOR", "/in/f.txt");
  ASSERT_EQ(file.Json()["entries"].Size(), 1u) << file.body;
  EXPECT_EQ(file.Json()["entries"].At(0)["entryName"].String(), "f.txt");
  // A file about to be uploaded is not there yet: its folder's access is what counts.
  Response toUpload = validate(ticket, "DEPOSITOR", "/in/new.txt");
  ASSERT_EQ(toUpload.status, 200) << toUpload.body;
  EXPECT_TRUE(toUpload.Json()["success"].Bool());
  EXPECT_EQ(toUpload.Json()["entries"].Size(), 0u);
  // The missing file does not hide the access check: bob is refused for his level, as he was on
  // the folder.
  EXPECT_EQ(validate(bob, "DEPOSITOR", "/in/new.txt").ErrorId(), "USER_HAS_NO_AUTHORITY_TO_RESOURCE");
  // A missing folder is refused.
  EXPECT_EQ(validate(ticket, "VIEWER", "/gone/new.txt").Refusal(), "500 FOLDER_DOES_NOT_EXIST");
  // With the trailing slash the path names the missing folder itself, and the refusal is the same.
  EXPECT_EQ(validate(ticket, "VIEWER", "/gone/").Refusal(), "500 FOLDER_DOES_NOT_EXIST");
}

TEST_F(AccountTest, ResourceAclLevelOfFilespacesAndOtherResources) {
  // Alice owns the first filespace, edits the second and has no entry on the public one, which
  // gives ANONYMOUS. The type matters as well as the id: the id of the filespace she owns gives
  // NONE when asked about as a forum. NONE is an ordinary answer with status 200, even for the id
  // "x".
  struct Case {
    const char* id;
    const char* type;
    const char* level;
  } cases[] = {
      {kProjects, "filespace", "OWNER"}, {kOther, "filespace", "EDITOR"}, {kPublic, "filespace", "ANONYMOUS"},
      {kProjects, "forum", "NONE"},      {"x", "calendar", "NONE"},
  };
  for (const auto& c : cases) {
    Response response = client.Call("getresourceacllevel", {{"resourceid", c.id}, {"resourcetype", c.type}}, ticket);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.Json()["ACLEntryLevel"].String(), c.level) << c.id << " " << c.type;
  }
  // Resource types are case-sensitive too.
  EXPECT_EQ(
      client.Call("getresourceacllevel", {{"resourceid", kProjects}, {"resourcetype", "Filespace"}}, ticket).ErrorId(),
      "INVALID_VALUE");
  // An unknown id is an error for a filespace, unlike the unknown calendar above.
  EXPECT_EQ(
      client.Call("getresourceacllevel", {{"resourceid", "none"}, {"resourcetype", "filespace"}}, ticket).ErrorId(),
      "FILESPACE_DOES_NOT_EXIST");
}

TEST_F(AccountTest, FilespaceListWithAndWithoutPublicFilespaces) {
  // Without the public ones, the list holds the two filespaces where alice has an access entry, in
  // the order of the seed.
  JsonValue own = client.Call("getfilespaces", {{"ShowAnonymous", "false"}}, ticket).Json()["filespaces"];
  ASSERT_EQ(own.Size(), 2u);
  JsonValue projects = own.At(0);
  EXPECT_EQ(projects["fileSpaceId"].String(), kProjects);
  EXPECT_EQ(projects["orgId"].String(), "org-acme");
  EXPECT_EQ(projects["orgDisplayName"].String(), "Acme Corporation");
  EXPECT_EQ(projects["orgShortname"].String(), "acme");
  EXPECT_EQ(projects["shortname"].String(), "projects");
  EXPECT_EQ(projects["title"].String(), "Projects");
  EXPECT_EQ(projects["ftppath"].String(), "/acme/projects");
  EXPECT_TRUE(projects.Has("description"));
  EXPECT_EQ(projects["authority"].String(), "OWNER");
  EXPECT_EQ(projects["ACLAnonymousAccess"].Int(), 0);
  EXPECT_EQ(own.At(1)["authority"].String(), "EDITOR");

  // The public filespace takes its place in the seed's order, between the two others, so index 1
  // now means a different filespace than in the list above.
  JsonValue all = client.Call("getfilespaces", {{"ShowAnonymous", "true"}}, ticket).Json()["filespaces"];
  ASSERT_EQ(all.Size(), 3u);
  EXPECT_EQ(all.At(1)["fileSpaceId"].String(), kPublic);
  EXPECT_EQ(all.At(1)["authority"].String(), "ANONYMOUS");
  EXPECT_EQ(all.At(1)["ACLAnonymousAccess"].Int(), 1);

  // Belonging to the organization is not enough: carol has no access entry, so her list is empty
  // although two filespaces are acme's.
  std::string carol = LogIn(client, "carol", "acme", "carol-pw");
  EXPECT_EQ(client.Call("getfilespaces", {{"ShowAnonymous", "false"}}, carol).Json()["filespaces"].Size(), 0u);
}

TEST_F(AccountTest, SingleFilespaceRecord) {
  Response response = client.Call("getfilespace", {{"filespaceid", kProjects}}, ticket);
  ASSERT_EQ(response.status, 200) << response.body;
  // This record stands at the top level of the answer, and it names some fields differently from
  // the list: "orgTitle" for "orgDisplayName" and "access" for "authority".
  JsonValue fs = response.Json();
  EXPECT_EQ(fs["orgTitle"].String(), "Acme Corporation");
  EXPECT_EQ(fs["access"].String(), "OWNER");
  EXPECT_EQ(fs["shortname"].String(), "projects");
  EXPECT_FALSE(fs.Has("ACLAnonymousAccess"));

  std::string carol = LogIn(client, "carol", "acme", "carol-pw");
  // A filespace that exists but is closed to carol gives 403, and an id that does not exist gives
  // 404, so a client can tell the two apart.
  Response denied = client.Call("getfilespace", {{"filespaceid", kProjects}}, carol);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.ErrorId(), "ACCESS_TO_FILESPACE_DENIED");
  Response missing = client.Call("getfilespace", {{"filespaceid", "none"}}, ticket);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.ErrorId(), "FILESPACE_DOES_NOT_EXIST");
}

TEST_F(AccountTest, DeleteFilespaceNeedsAnOwner) {
  // Alice is an editor here, and that level does not allow the deletion.
  EXPECT_EQ(client.Call("deletefilespace", {{"filespaceid", kOther}}, ticket).Refusal(), "500 OPERATION_NOT_PERMITTED");
  ASSERT_EQ(client.Call("deletefilespace", {{"filespaceid", kProjects}}, ticket).status, 200);
  // After the deletion even its former owner gets the answer for an unknown id, not a denial.
  EXPECT_EQ(client.Call("getfilespace", {{"filespaceid", kProjects}}, ticket).ErrorId(), "FILESPACE_DOES_NOT_EXIST");
}

}  // namespace
}  // namespace Testing::Tests
