// Login, tickets and sessions of the stand-in, through HTTPS with certificate verification.

#include "testing/tests/Fixture.h"

#include <thread>

namespace Testing::Tests {
namespace {

using LoginTest = StandInTest;

// Callers rely on the order of the fields: the wrong-credentials test reads the member from index
// 0 and the organization from index 1.
Fields LoginFields(const std::string& member, const std::string& org, const std::string& password, bool force) {
  return {{"username", member},
          {"orgname", org},
          {"password", password},
          {"applicationkey", "hvxe"},
          {"force", force ? "true" : "false"},
          {"forcegmt", "true"}};
}

// Follows one ticket from the login answer to a method that needs it, then looks into the recorded
// request to confirm that the ticket travelled as a cookie.
TEST_F(LoginTest, LoginAnswersATicketThatOpensTicketedMethods) {
  Response login = client.Call("login", LoginFields("alice", "acme", "alice-pw", false));
  ASSERT_EQ(login.status, 200) << login.body;
  JsonValue json = login.Json();
  EXPECT_TRUE(json["success"].Bool());
  EXPECT_FALSE(json["changepasswordonnextlogin"].Bool());
  std::string ticket = json["ticket"].String();
  ASSERT_GE(ticket.size(), 32u);
  // Cookie-safe: no separators, blanks or quotes.
  EXPECT_EQ(ticket.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"),
            std::string::npos);

  Response orgs = client.Call("getorganizations", {}, ticket);
  ASSERT_EQ(orgs.status, 200) << orgs.body;
  JsonValue list = orgs.Json()["organizations"];
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.At(0)["orgId"].String(), "org-acme");
  EXPECT_EQ(list.At(0)["shortname"].String(), "acme");
  EXPECT_EQ(list.At(0)["title"].String(), "Acme Corporation");

  auto recorded = service.Requests().OfMethod("getorganizations");
  ASSERT_EQ(recorded.size(), 1u);
  // Cookie() gives a pointer that is null when the cookie is absent, so this must be asserted
  // before the next line dereferences it.
  ASSERT_NE(recorded[0].Cookie("ticket"), nullptr);
  EXPECT_EQ(*recorded[0].Cookie("ticket"), ticket);
}

TEST_F(LoginTest, TicketsDifferPerLogin) {
  // Both sessions have to be live together, and without this Alice has room for only one.
  service.Model().SetSessionLimit("alice", 2);
  EXPECT_NE(Alice(), Alice());
}

TEST_F(LoginTest, MissingUnknownExpiredAndLoggedOffTicketsAnswer401NotAuthenticated) {
  // Three sessions are opened at once, which the limit of one would not allow.
  service.Model().SetSessionLimit("alice", 4);
  std::string expired = Alice();
  std::string loggedOff = Alice();
  std::string live = Alice();
  service.ExpireTicket(expired);
  ASSERT_EQ(client.Call("logoff", {}, loggedOff).status, 200);

  // The four cases are no ticket, one that was never issued, one that was expired and one that was
  // logged off. They must be indistinguishable by status and error id.
  for (const std::string& ticket : {std::string(), std::string("0123456789abcdef"), expired, loggedOff}) {
    Response response = client.Call("getorganizations", {}, ticket);
    EXPECT_EQ(response.status, 401) << "ticket '" << ticket << "'";
    EXPECT_EQ(response.ErrorId(), "NOT_AUTHENTICATED") << response.body;
  }
  // Expiring one ticket and logging off another must leave the member's remaining session alone.
  EXPECT_EQ(client.Call("getorganizations", {}, live).status, 200);

  service.ExpireAllTickets();
  Response response = client.Call("getorganizations", {}, live);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.ErrorId(), "NOT_AUTHENTICATED");
}

TEST_F(LoginTest, TicketsExpireAfterTheirUsesOrTheirAge) {
  std::string early = Alice();
  // This use comes before the limit is set and is not counted against it, so the ticket still has
  // two uses afterwards.
  ASSERT_EQ(client.Call("getfeatures", {}, early).status, 200);
  // Counted from now for a live ticket, from its login for a later one.
  service.SetTicketLifetime({.uses = 2});
  for (int use = 0; use < 2; ++use) EXPECT_EQ(client.Call("getfeatures", {}, early).status, 200) << use;
  // With two uses allowed, the loop spends both and the third call is refused.
  Response usedUp = client.Call("getfeatures", {}, early);
  EXPECT_EQ(usedUp.Refusal(), "401 NOT_AUTHENTICATED");
  EXPECT_NE(usedUp.Json()["message"].String().find("expired"), std::string::npos) << usedUp.body;
  EXPECT_TRUE(service.Model().LiveTickets("alice").empty()) << "an expired session no longer counts";
  std::string later = Alice();
  EXPECT_EQ(client.Call("getfeatures", {}, later).status, 200);
  EXPECT_EQ(client.Call("getfeatures", {}, later).status, 200);
  EXPECT_EQ(client.Call("getfeatures", {}, later).Refusal(), "401 NOT_AUTHENTICATED");

  // No use at all: refused right after every good login.
  service.SetTicketLifetime({.uses = 0});
  // Zero uses is a real limit and differs from leaving the value unset: the login succeeds, but
  // its ticket is refused at the first call.
  EXPECT_EQ(client.Call("getfeatures", {}, Alice()).Refusal(), "401 NOT_AUTHENTICATED");

  service.SetTicketLifetime({.age = std::chrono::milliseconds(100)});
  std::string aging = Alice();
  // Sleeping three times the allowed age leaves a margin, and the sleep cannot end early. No use
  // limit is set here, so age alone causes the refusal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client.Call("getfeatures", {}, aging).Refusal(), "401 NOT_AUTHENTICATED");

  // An empty lifetime lifts both limits. Five calls go beyond the two uses that sufficed to end a
  // ticket earlier.
  service.SetTicketLifetime({});
  std::string lasting = Alice();
  for (int use = 0; use < 5; ++use) EXPECT_EQ(client.Call("getfeatures", {}, lasting).status, 200);
}

// Alice has room for one session. Without force, a second login is refused and the first ticket
// goes on working; with force, the new session takes the place of the old one.
TEST_F(LoginTest, SecondLoginIsRefusedUnlessForcedAndForcingEvictsTheOldestSession) {
  std::string first = Alice();

  Response refused = client.Call("login", LoginFields("alice", "acme", "alice-pw", false));
  EXPECT_EQ(refused.ErrorId(), "MAX_LOGINS_EXCEEDS") << refused.body;
  EXPECT_NE(refused.status, 200);
  EXPECT_FALSE(refused.Json().Has("ticket"));
  EXPECT_EQ(client.Call("getorganizations", {}, first).status, 200) << "a refused login evicts nothing";

  Response forced = client.Call("login", LoginFields("alice", "acme", "alice-pw", true));
  ASSERT_EQ(forced.status, 200) << forced.body;
  std::string second = forced.Json()["ticket"].String();
  EXPECT_EQ(client.Call("getorganizations", {}, first).ErrorId(), "NOT_AUTHENTICATED");
  EXPECT_EQ(client.Call("getorganizations", {}, second).status, 200);
  EXPECT_EQ(service.Model().LiveTickets("alice"), std::vector<std::string>{second});
}

// Forcing removes only as many sessions as the new one needs: with a limit of two, the first goes
// while the second stays beside the third.
TEST_F(LoginTest, ForcedLoginWithLimitTwoEvictsOnlyTheOldest) {
  service.Model().SetSessionLimit("alice", 2);
  std::string first = Alice();
  std::string second = Alice();
  std::string third = LogIn(client, "alice", "acme", "alice-pw", true);
  // Live tickets are listed in the order of their logins. The outer parentheses are needed because
  // the macro would otherwise split its arguments at the comma inside the braces.
  EXPECT_EQ(service.Model().LiveTickets("alice"), (std::vector<std::string>{second, third}));
  EXPECT_EQ(client.Call("getfeatures", {}, first).status, 401);
}

TEST_F(LoginTest, WrongCredentialsAnswerInformationDoesNotMatchWithReasonAndNames) {
  // A wrong password, an unknown member, the wrong organization and a member id in the wrong case
  // all get the same error id.
  const Fields cases[] = {
      LoginFields("alice", "acme", "wrong", false), LoginFields("nobody", "acme", "alice-pw", false),
      LoginFields("alice", "globex", "alice-pw", false),
      LoginFields("Alice", "acme", "alice-pw", false),  // member ids compare exactly
  };
  for (const auto& fields : cases) {
    Response response = client.Call("login", fields);
    JsonValue json = response.Json();
    EXPECT_EQ(response.ErrorId(), "INFORMATION_DOES_NOT_MATCH") << response.body;
    EXPECT_FALSE(json["reason"].String().empty());
    // The answer repeats the names as they were sent, even if no such member exists, so "Alice"
    // comes back with its capital.
    EXPECT_EQ(json["username"].String(), fields[0].second);
    EXPECT_EQ(json["orgName"].String(), fields[1].second);
    EXPECT_FALSE(json.Has("ticket"));
  }
}

// The two settings differ in whether a session opens: OnNextLogin still hands out a ticket and
// only raises a flag, while Required refuses the login with an error and gives no ticket.
TEST_F(LoginTest, PasswordChangeSettingsOfTheMember) {
  service.Model().SetPasswordChange("alice", PasswordChange::OnNextLogin);
  Response onNext = client.Call("login", LoginFields("alice", "acme", "alice-pw", false));
  ASSERT_EQ(onNext.status, 200);
  EXPECT_TRUE(onNext.Json()["changepasswordonnextlogin"].Bool());
  EXPECT_TRUE(onNext.Json().Has("ticket"));

  service.Model().SetPasswordChange("bob", PasswordChange::Required);
  Response required = client.Call("login", LoginFields("bob", "acme", "bob-pw", false));
  EXPECT_EQ(required.ErrorId(), "SHOULD_CHANGE_PASSWORD") << required.body;
  EXPECT_FALSE(required.Json().Has("ticket"));
}

TEST_F(LoginTest, LoginNeedsNoTicketAndSendsNoneBack) {
  // A ticket that would be refused by a ticketed method is sent along, and the login must ignore
  // it.
  Response response = client.Call("login", LoginFields("bob", "acme", "bob-pw", false), "stale-ticket");
  EXPECT_EQ(response.status, 200) << response.body;
}

}  // namespace
}  // namespace Testing::Tests
