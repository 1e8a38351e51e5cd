// The account and organization methods: the requests they form, their answer readers on scripted
// answers, and a round on the wire against the web stand-in.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/methods/tests/DefinitionTest.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using HVXClient::Client;
using Api = API<wchar_t>;

using AccountMethodsTest = DefinitionTest;

// Each pair sets the text Form makes from a definition's parameters beside the text expected: the
// method name, two numbers, then name=value pairs in order. The getmember rows show an optional
// parameter that disappears when it is not given, and the login rows a forcegmt=true that no
// parameter sets.
TEST_F(AccountMethodsTest, EachDefinitionFormsItsRequest) {
  // A type given as text wins over the number. byType has no text, so kCalendar is turned into
  // "calendar"; byText sends "wiki", and its 99 is neither sent nor refused.
  Api::GetResourceACLLevelImpl::Params byType{L"r1", std::nullopt, Api::GetResourceACLLevelImpl::kCalendar};
  Api::GetResourceACLLevelImpl::Params byText{L"r1", L"wiki", 99};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Form<Api::LoginImpl>({L"alice", L"acme", L"pw", L"hvxe", false}),
       "login 2 1: username=alice orgname=acme password=pw applicationkey=hvxe force=false forcegmt=true"},
      {Form<Api::LoginImpl>({L"alice", L"acme", L"pw", L"quillon", true}),
       "login 2 1: username=alice orgname=acme password=pw applicationkey=quillon force=true forcegmt=true"},
      {Form<Api::LogoffImpl>({}), "logoff 2 1:"},
      {Form<Api::GetOrganizationImpl>({L"o-1"}), "getorganization 2 1: orgid=o-1"},
      {Form<Api::GetOrganizationsImpl>({}), "getorganizations 2 1:"},
      {Form<Api::GetMemberImpl>({}), "getmember 2 1:"},
      {Form<Api::GetMemberImpl>({L"bob"}), "getmember 2 1: memberid=bob"},
      {Form<Api::GetFeaturesImpl>({}), "getfeatures 2 1:"},
      {Form<Api::GetApplicationInformationImpl>({L"hvxexplorer"}), "getapplicationinformation 0 1: name=hvxexplorer"},
      {Form<Api::ValidateAccessImpl>({L"fs", L"/a b", L"DEPOSITOR"}),
       "validateaccess 2 1: filespaceid=fs path=/a b accesslevel=DEPOSITOR"},
      {Form<Api::GetResourceACLLevelImpl>(byType), "getresourceacllevel 2 1: resourceid=r1 resourcetype=calendar"},
      {Form<Api::GetResourceACLLevelImpl>(byText), "getresourceacllevel 2 1: resourceid=r1 resourcetype=wiki"},
      {Form<Api::DeleteFileSpaceImpl>({L"fs"}), "deletefilespace 2 1: filespaceid=fs"},
  };
  for (const auto& [formed, expected] : cases) EXPECT_EQ(formed, expected);
  // Without a text the number has to name a known type. Here -1 and 5 throw, while the 99 of
  // byText above passes because its text is used instead.
  for (int bad : {-1, 5}) {
    EXPECT_THROW(Form<Api::GetResourceACLLevelImpl>({L"r1", std::nullopt, bad}), std::invalid_argument) << bad;
  }
}

// How a login answer ends: the ticket, or the failure's class and texts.
TEST_F(AccountMethodsTest, TheLoginAnswerGivesTheTicketOrItsFailure) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {200, R"({"success": true, "ticket": "T1", "changepasswordonnextlogin": false})", "ticket T1"},
      {200, R"({"success": true, "ticket": "T1", "changepasswordonnextlogin": true})", "ExShouldChangePassword"},
      {200, R"({"success": false})", "ExLoginFailed [] [] []"},
      {200, R"({"success": false, "reason": "Locked \u00e4"})", "ExLoginFailed [Locked \u00e4] [] []"},
      {403, R"({"errorid": "INFORMATION_DOES_NOT_MATCH", "reason": "wrong", "username": "al", "orgName": "ac"})",
       "ExLoginFailed [wrong] [al] [ac]"},
      {403, R"({"errorid": "MAX_LOGINS_EXCEEDS", "reason": "too many"})", "ExAPIFailure MAX_LOGINS_EXCEEDS"},
      {403, R"({"errorid": "SHOULD_CHANGE_PASSWORD"})", "ExAPIFailure SHOULD_CHANGE_PASSWORD"},
      {200, R"({"success": true, "changepasswordonnextlogin": false})", "ExJsonPairNotFound"},
      {503, "<html>busy</html>", "ExAPIFailure "},
  };
  // Ticket and failure are both flattened to one text, so a single comparison covers the class and
  // its fields. The first matching handler wins, hence the general Common::Exception stands last.
  for (const Case& c : cases) {
    std::string outcome;
    try {
      outcome = "ticket " + Common::ToUtf8(Read<Api::LoginImpl>({}, c.status, c.body));
    } catch (const HVXClient::ExLoginFailed& e) {
      outcome = "ExLoginFailed [" + Common::ToUtf8(e.GetReasonText()) + "] [" + e.GetUserName() + "] [" +
                e.GetOrganization() + "]";
    } catch (const HVXClient::ExAPIFailure& e) {
      outcome = "ExAPIFailure " + e.GetErrorId();
    } catch (const Common::ExJsonPairNotFound&) {
      outcome = "ExJsonPairNotFound";
    } catch (const Common::Exception& e) {
      // ExShouldChangePassword has no handler of its own and ends here, so its what() has to be
      // exactly the class name.
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

TEST_F(AccountMethodsTest, ReadersOfTheOtherAnswers) {
  // getfeatures never fails: what it read before a fault is the list.
  EXPECT_EQ(Read<Api::GetFeaturesImpl>({}, 200, R"({"features": ["A", "B"]})").features,
            (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_TRUE(Read<Api::GetFeaturesImpl>({}, 500, R"({"errorid": "SOME_ERROR_NO_MESSAGE"})").features.empty());
  EXPECT_TRUE(Read<Api::GetFeaturesImpl>({}, 200, R"({"success": true})").features.empty());
  EXPECT_TRUE(Read<Api::GetFeaturesImpl>({}, 503, "<html>").features.empty());
  // Reading stops at the 7, which is not a string: "A" is kept and the "B" behind it is never
  // reached.
  EXPECT_EQ(Read<Api::GetFeaturesImpl>({}, 200, R"({"features": ["A", 7, "B"]})").features,
            (std::vector<std::wstring>{L"A"}));

  // The access level is matched exactly.
  const Api::GetResourceACLLevelImpl::Params resource{L"r1", std::nullopt, 1};
  EXPECT_EQ(Read<Api::GetResourceACLLevelImpl>(resource, 200, R"({"ACLEntryLevel": "DEPOSITOR"})"), 3);
  EXPECT_EQ(Read<Api::GetResourceACLLevelImpl>(resource, 200, R"({"ACLEntryLevel": "NONE"})"), 0);
  // Wrong case, a trailing blank and an empty level must all be refused rather than mapped to some
  // number. The raw literal below ends with the opening quote of the value, so "depositor" gives
  // {"ACLEntryLevel": "depositor"}.
  for (const char* level : {"depositor", "OWNER ", ""}) {
    try {
      Read<Api::GetResourceACLLevelImpl>(resource, 200, std::string(R"({"ACLEntryLevel": ")") + level + "\"}");
      ADD_FAILURE() << level;
    } catch (const HVXClient::ExClient& e) {
      EXPECT_EQ(e.GetReason(), HVXClient::ExClient::kUnusableAnswer);
    }
  }

  EXPECT_TRUE(Read<Api::ValidateAccessImpl>({}, 200, R"({"success": true})").empty());

  const std::string current = R"({"version": "2.1", "buildTime": "b", "releaseNotesUrl": "r", "installUrl": "i"})";
  const auto information =
      Read<Api::GetApplicationInformationImpl>({L"hvxexplorer"}, 200, R"({"currentversion": )" + current + "}");
  EXPECT_EQ(information.currentVersion.version, L"2.1");
  // A developer version absent from the answer leaves the default value, whereas a missing
  // currentversion throws, as checked next.
  EXPECT_EQ(information.developerVersion, Api::VersionInformation());
  EXPECT_THROW(Read<Api::GetApplicationInformationImpl>({L"hvxexplorer"}, 200, R"({"success": true})"),
               Common::ExJsonPairNotFound);

  EXPECT_NO_THROW(Read<Api::LogoffImpl>({}, 200, R"({"success": true})"));
  EXPECT_THROW(Read<Api::DeleteFileSpaceImpl>({L"fs"}, 403, R"({"errorid": "USER_HAS_NO_AUTHORITY_TO_RESOURCE"})"),
               HVXClient::ExAPIFailure);
}

// The methods against the stand-in, after the client's own login.
TEST_F(AccountMethodsTest, OnTheWire) {
  service.Model().SetFeatures({"BatchDeletion"});
  // The login comes first because calls that need one are refused on a client without it. The
  // operation StartLogin returns is held by a temporary, which lives until RunSync has returned.
  Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));

  // With no member id the answer describes the user who is logged in.
  const auto member = HVXClient::CallSync<Api::GetMemberImpl>(client.get(), {});
  EXPECT_EQ(member.memberId, L"alice");
  const auto organizations = HVXClient::CallSync<Api::GetOrganizationsImpl>(client.get(), {});
  // An ASSERT, since the lines below read entry 0 and take its orgId for the next call.
  ASSERT_FALSE(organizations.organizations.empty());
  EXPECT_EQ(organizations.organizations[0].shortname, L"acme");
  const auto organization =
      HVXClient::CallSync<Api::GetOrganizationImpl>(client.get(), {organizations.organizations[0].orgId});
  EXPECT_EQ(organization.shortname, L"acme");
  EXPECT_EQ(HVXClient::CallSync<Api::GetFeaturesImpl>(client.get(), {}).features,
            (std::vector<std::wstring>{L"BatchDeletion"}));
  const std::wstring filespace = Common::FromUtf8(kFilespace);
  EXPECT_EQ(HVXClient::CallSync<Api::GetResourceACLLevelImpl>(client.get(), {filespace, std::nullopt, 1}), 5);
  EXPECT_TRUE(HVXClient::CallSync<Api::ValidateAccessImpl>(client.get(), {filespace, L"/", L"DEPOSITOR"}).empty());
  HVXClient::CallSync<Api::LogoffImpl>(client.get(), {});

  // The client has just logged off, so this login is sent without authentication. The call is a
  // named object because its description is still read after the failure.
  HVXClient::APIMethod<Api::LoginImpl, Client::kNoAuthentication> refused(
      client.get(), {L"alice", L"acme", L"wrong", L"hvxe", false});
  try {
    Common::RunSync(refused);
    FAIL() << "a wrong password was taken";
  } catch (const HVXClient::ExLoginFailed& e) {
    EXPECT_FALSE(e.GetReasonText().empty());
    EXPECT_EQ(e.GetUserName(), "alice");
    EXPECT_EQ(e.GetOrganization(), "acme");
  }
  // The password must not show in the description, which can reach the logs. "wrong" occurs in
  // none of the other parameters, so finding it could only mean the password leaked.
  EXPECT_EQ(refused.GetDescription().find(L"wrong"), std::wstring::npos);
}

}  // namespace
}  // namespace HVXClientTest
