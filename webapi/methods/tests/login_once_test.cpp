// The client's one shared login and the automatic re-login, against the web stand-in over HTTPS: calls
// that wait for one login, expired tickets, failed and aborted logins, and a service that refuses every
// fresh ticket.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/transport/AutoAuth.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using HVXClient::Client;
using Testing::Fault;
using namespace std::chrono_literals;

using MemberImpl = API<wchar_t>::GetMemberImpl;
using MemberCall = HVXClient::APIMethod<MemberImpl, Client::kTicketAndRelogin>;
using MemberCallWithoutRelogin = HVXClient::APIMethod<MemberImpl, Client::kTicket>;

class LoginOnceTest : public EngineTest {
 protected:
  LoginOnceTest() { client = std::make_unique<Client>(service.RootUrl(), settings); }
  ~LoginOnceTest() override {
    calls.clear();
    client.reset();
  }

  static HVXClient::LoginCredentials Alice() { return {L"alice", L"acme", L"alice-pw", L"hvxe", false}; }

  // Logs the client in and waits for the login's end.
  void LogInNow() {
    auto waiter = HVXClient::StartLogin(*client, Alice());
    Common::RunSync(*waiter);
  }

  // Begins `count` calls of "getmember" that all report to `done`.
  template <class Call = MemberCall>
  void BeginCalls(int count) {
    for (int i = 0; i < count; ++i) {
      auto call = std::make_shared<Call>(client.get(), MemberImpl::Params{});
      calls.push_back(call);
      call->Begin(done);
    }
  }

  std::vector<std::string> Outcomes() const {
    std::vector<std::string> outcomes;
    for (const Delivery& delivery : done->Deliveries()) outcomes.push_back(delivery.outcome);
    return outcomes;
  }

  // The ticket cookies of the recorded requests of `method`, in arrival order.
  std::vector<std::string> TicketsOf(const std::string& method) {
    std::vector<std::string> tickets;
    for (const auto& request : service.Requests().OfMethod(method)) {
      const std::string* cookie = request.Cookie("ticket");
      tickets.push_back(cookie ? *cookie : std::string());
    }
    return tickets;
  }

  std::unique_ptr<Client> client;
  std::shared_ptr<RecordingCompletion> done = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<Common::Operation>> calls;
};

TEST_F(LoginOnceTest, CallsBegunWhileTheLoginRunsWaitForItAndShareItsTicket) {
  service.HoldAnswers();
  auto login = HVXClient::StartLogin(*client, Alice());
  auto loginDone = std::make_shared<RecordingCompletion>();
  login->Begin(loginDone);
  ASSERT_TRUE(service.WaitForHeldAnswers(1, 60s));
  BeginCalls(10);
  EXPECT_EQ(service.Requests().Count("getmember"), 0u);  // nobody sends before the login has ended
  service.ReleaseAnswers();
  ASSERT_TRUE(done->WaitFor(10));
  ASSERT_TRUE(loginDone->WaitFor(1));
  EXPECT_EQ(Outcomes(), std::vector<std::string>(10, "ok"));
  EXPECT_EQ(loginDone->Deliveries()[0].outcome, "ok");
  EXPECT_EQ(service.Requests().Count("login"), 1u);
  const std::vector<std::string> tickets = TicketsOf("getmember");
  ASSERT_EQ(tickets.size(), 10u);
  EXPECT_EQ(std::set<std::string>(tickets.begin(), tickets.end()).size(), 1u);
  EXPECT_EQ(Common::FromUtf8(tickets[0]), client->GetLogin()->GetTicket());
  EXPECT_FALSE(tickets[0].empty());
}

TEST_F(LoginOnceTest, ExpiredTicketsLeadToOneReloginAndEveryCallIsSentAgain) {
  LogInNow();
  const std::wstring oldTicket = client->GetLogin()->GetTicket();
  service.ExpireAllTickets();
  service.Requests().Clear();
  // Every call sends with the old ticket before any answer comes back.
  service.HoldAnswers();
  BeginCalls(10);
  ASSERT_TRUE(service.WaitForHeldAnswers(10, 60s));
  service.ReleaseAnswers();
  ASSERT_TRUE(done->WaitFor(10));
  EXPECT_EQ(Outcomes(), std::vector<std::string>(10, "ok"));
  EXPECT_EQ(service.Requests().Count("login"), 1u);
  const std::wstring newTicket = client->GetLogin()->GetTicket();
  EXPECT_NE(newTicket, oldTicket);
  std::multiset<std::string> tickets;
  for (const std::string& ticket : TicketsOf("getmember")) tickets.insert(ticket);
  EXPECT_EQ(tickets.count(Common::ToUtf8(oldTicket)), 10u);
  EXPECT_EQ(tickets.count(Common::ToUtf8(newTicket)), 10u);
  EXPECT_EQ(tickets.size(), 20u);
}

TEST_F(LoginOnceTest, NotAuthenticatedWithStatus200IsTheCallersFailureWithoutRelogin) {
  LogInNow();
  service.Requests().Clear();
  service.Faults().Add("getmember", Fault::Of(Fault::Kind::NotAuthenticated200), 1);
  MemberCall call(client.get(), {});
  try {
    Common::RunSync(call);
    FAIL() << "the call succeeded";
  } catch (const HVXClient::ExAPIFailure& failure) {
    EXPECT_EQ(failure.GetErrorId(), "NOT_AUTHENTICATED");
    EXPECT_EQ(failure.GetStatusCode(), 200);
  }
  EXPECT_EQ(service.Requests().Count("login"), 0u);
  EXPECT_EQ(service.Requests().Count("getmember"), 1u);
}

TEST_F(LoginOnceTest, AFailedLoginIsTriedAgainByTheNextCall) {
  service.Faults().Add("login", Fault::WithStatus(503), 1);
  auto login = HVXClient::StartLogin(*client, Alice());
  EXPECT_THROW(Common::RunSync(*login), HVXClient::ExAPIFailure);
  // A waiter joining the ended, failed login would get its failure: the next call logs in again.
  MemberCall call(client.get(), {});
  Common::RunSync(call);
  EXPECT_EQ(call.GetResult().memberId, L"alice");
  EXPECT_EQ(service.Requests().Count("login"), 2u);
  EXPECT_EQ(service.Requests().Count("getmember"), 1u);
}

// A caller drops its call as soon as the call has ended, while the refused login under it may still be
// finishing its delivery on the transport's thread: neither may wait there for the other.
TEST_F(LoginOnceTest, ACallWhoseNewLoginIsRefusedCanBeDroppedAsSoonAsItEnds) {
  LogInNow();
  const std::string refusal =
      R"({"errorid":"INFORMATION_DOES_NOT_MATCH","message":"member ID, organization or password is wrong"})";
  // The two ends race; a few rounds meet the narrow order.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    service.ExpireAllTickets();
    service.Faults().Add("login", Fault::WithStatus(403, refusal), 1);
    auto call = std::make_unique<MemberCall>(client.get(), MemberImpl::Params{});
    EXPECT_THROW(Common::RunSync(*call), HVXClient::ExLoginFailed);
    call.reset();
  }
  // The transport serves on: the next call logs in.
  MemberCall next(client.get(), {});
  Common::RunSync(next);
  EXPECT_EQ(next.GetResult().memberId, L"alice");
}

TEST_F(LoginOnceTest, AbortingOneOfTwoWaitersLeavesTheLoginToTheOther) {
  service.HoldAnswers();
  HVXClient::StartLogin(*client, Alice());  // its waiter is dropped unbegun: only the calls wait
  ASSERT_TRUE(service.WaitForHeldAnswers(1, 60s));
  BeginCalls(2);
  calls[0]->Abort();
  service.ReleaseAnswers();
  ASSERT_TRUE(done->WaitFor(2));
  std::vector<std::string> byCall;
  for (const auto& call : calls) {
    for (const Delivery& delivery : done->Deliveries()) {
      if (delivery.operation == call.get()) byCall.push_back(delivery.outcome);
    }
  }
  EXPECT_EQ(byCall, (std::vector<std::string>{"abort", "ok"}));
  EXPECT_EQ(service.Requests().Count("login"), 1u);
  EXPECT_EQ(service.Requests().Count("getmember"), 1u);
}

TEST_F(LoginOnceTest, AbortingEveryWaiterAbortsTheLoginAndTheNextCallLogsInAgain) {
  service.HoldAnswers();
  HVXClient::StartLogin(*client, Alice());
  ASSERT_TRUE(service.WaitForHeldAnswers(1, 60s));
  BeginCalls(2);
  for (const auto& call : calls) call->Abort();
  // Both end while the login's answer is still held: the login itself was aborted.
  ASSERT_TRUE(done->WaitFor(2));
  EXPECT_EQ(Outcomes(), (std::vector<std::string>{"abort", "abort"}));
  service.ReleaseAnswers();

  MemberCall next(client.get(), {});
  Common::RunSync(next);
  EXPECT_EQ(service.Requests().Count("login"), 2u);
  EXPECT_EQ(service.Requests().Count("getmember"), 1u);
}

TEST_F(LoginOnceTest, AServiceRefusingEveryFreshTicketEndsTheCallAfterTheBound) {
  LogInNow();
  service.SetTicketLifetime({.uses = 0});
  service.Requests().Clear();
  MemberCall call(client.get(), {});
  EXPECT_THROW(Common::RunSync(call), HVXClient::ExTicketExpired);
  const auto cycles = static_cast<std::size_t>(Client::AutoAuth::kMaxRenewals);
  EXPECT_EQ(service.Requests().Count("login"), cycles);
  EXPECT_EQ(service.Requests().Count("getmember"), cycles + 1);
}

TEST_F(LoginOnceTest, ACallWithoutReloginFailsAtOnceAndTheNextCallHasANewTicket) {
  LogInNow();
  const std::wstring oldTicket = client->GetLogin()->GetTicket();
  service.ExpireAllTickets();
  service.Requests().Clear();
  MemberCallWithoutRelogin first(client.get(), {});
  EXPECT_THROW(Common::RunSync(first), HVXClient::ExTicketExpired);
  MemberCall next(client.get(), {});
  Common::RunSync(next);
  EXPECT_EQ(service.Requests().Count("login"), 1u);
  const std::vector<std::string> tickets = TicketsOf("getmember");
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0], Common::ToUtf8(oldTicket));
  EXPECT_NE(tickets[1], tickets[0]);
  EXPECT_EQ(Common::FromUtf8(tickets[1]), client->GetLogin()->GetTicket());
}

TEST_F(LoginOnceTest, ACallOfAClientWithoutLoginIsRefused) {
  try {
    MemberCall call(client.get(), {});
    FAIL() << "a call was made";
  } catch (const HVXClient::ExClient& failure) {
    EXPECT_EQ(failure.GetReason(), HVXClient::ExClient::kNeedsLogin);
  }
  EXPECT_EQ(service.Requests().Count("login"), 0u);
}

}  // namespace
}  // namespace HVXClientTest
