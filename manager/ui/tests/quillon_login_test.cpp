// The server edition's login: the server ID rule, the service login dialog and what it saves, the
// organization administrator's dialog that creates an unknown server ID with its answers to each
// failure, and the login loop of the main form with each of its ends.

#include "manager/ui/QuillonLogin.h"

#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/tests/LoginFixture.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUiTests {
namespace {

using HVXUi::CHVXOrgLoginDialog;
using HVXUi::QuillonSvcLoginDialog;

// The sync service as the login sees it: scripted answers, every call recorded.
class FakeLoginService final : public HVXUi::IQuillonLoginService {
 public:
  void SetLogged(bool logged) { m_logged = logged; }
  // An empty `serverId` stands for a service without a login: GetLoginState then returns false.
  // That is also the state of a fresh fake.
  void SetLoginState(std::wstring serverId, std::wstring organization) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = {std::move(serverId), std::move(organization)};
  }
  // The next Login (or CreateServerId) throws what `raise` throws.
  void FailNextLogin(std::function<void()> raise) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_loginFailures.push_back(std::move(raise));
  }
  // Each queued entry is used up by one CreateServerId call, in the order queued. Once the queue
  // is empty the creation succeeds again, which lets a second, forced attempt get through after a
  // single failure.
  void FailNextCreation(std::function<void()> raise) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_creationFailures.push_back(std::move(raise));
  }
  // Hands out a copy made under the lock, as the user-interface thread may still be recording
  // while the test compares.
  std::vector<std::wstring> Calls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }

  // The answer is fixed; the tests see this call through its "Start" entry alone.
  bool StartIfStopped() override {
    Record(L"Start");
    return false;
  }
  bool IsLogged() override {
    Record(L"IsLogged");
    return m_logged;
  }
  bool GetLoginState(std::wstring& serverId, std::wstring& organization) override {
    // Record locks m_lock itself and a std::mutex cannot be locked twice by one thread, so the
    // call is recorded before the lock is taken here.
    Record(L"GetLoginState");
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state.first.empty()) {
      return false;
    }
    serverId = m_state.first;
    organization = m_state.second;
    return true;
  }
  void Logoff() override { Record(L"Logoff"); }
  void Login() override {
    // Recorded before the failure is raised, so a failed attempt shows up in Calls as well.
    // CreateServerId keeps the same order.
    Record(L"Login");
    RaiseNext(m_loginFailures);
  }
  void CreateServerId(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                      const std::wstring& serverId, bool force) override {
    // All the arguments go into one entry, such as "Create admin acme pw srv-1 force", so a single
    // comparison checks the call, its arguments and its place in the order. The suffix appears
    // only when `force` is set.
    Record(L"Create " + memberId + L" " + organization + L" " + password + L" " + serverId + (force ? L" force" : L""));
    RaiseNext(m_creationFailures);
  }

 private:
  void Record(std::wstring call) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  // Takes the oldest failure out of the queue under the lock and throws it after the lock is
  // released. An empty queue means success. The exception leaves through Login or CreateServerId,
  // just as a failure of the service would reach the login code.
  void RaiseNext(std::deque<std::function<void()>>& failures) {
    std::function<void()> raise;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (failures.empty()) {
        return;
      }
      raise = std::move(failures.front());
      failures.pop_front();
    }
    raise();
  }

  // Atomic because IsLogged reads it on the thread of the login code without taking m_lock, while
  // a test may set it from its own.
  std::atomic<bool> m_logged{false};
  mutable std::mutex m_lock;
  // Guarded by m_lock.
  std::pair<std::wstring, std::wstring> m_state;
  // Closures rather than stored exceptions: each one throws its concrete type, so the login code
  // can tell the failures apart by the type it catches.
  std::deque<std::function<void()>> m_loginFailures;
  std::deque<std::function<void()>> m_creationFailures;
  std::vector<std::wstring> m_calls;
};

// Joins the login code to the fake service and plays the person in front of it. A login step
// blocks until its dialog is closed, so it runs on the user-interface thread while the test thread
// types and clicks; the step's future tells when it has ended and with what result.
class QuillonLoginTest : public LoginFixture {
 protected:
  QuillonLoginTest() {
    context.registry = manager.Registry();
    // The context shares the fixture's own fake, so failures queued and calls read through
    // `service` concern the very object the login code uses.
    context.service = service;
    context.serviceAddress = kServiceAddress;
    context.openNetworkSettings = [this] { ++networkSettingsOpened; };
    context.openUrl = [](const std::wstring&) {};
  }

  // Runs `step` on the user-interface thread; returns its future once it runs.
  std::future<bool> RunStep(std::function<bool()> step) {
    // The promise is shared because std::promise cannot be copied and has to outlive this method,
    // which returns while the step may still be waiting in a dialog.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> future = result->get_future();
    ui.Run([step, result] { result->set_value(step()); });
    return future;
  }
  bool Result(std::future<bool>& future) {
    EXPECT_EQ(future.wait_for(kLoginPatience), std::future_status::ready);
    // get() uses the future up, so a future is passed here once; a further step needs a new one,
    // as in `offered = Offer()`.
    return future.valid() && future.get();
  }
  std::future<bool> Ask() {
    return RunStep([this] { return HVXUi::AskQuillonSvcLogin(desktop, context); });
  }
  std::future<bool> Offer() {
    // The step begins with a yes/no question in a box, and the administrator's dialog follows only
    // on Yes. The tests therefore queue that answer before calling this.
    return RunStep(
        [this] { return HVXUi::OfferServerIdCreation(desktop, UiKit::kNoWindowId, context, L"srv-1", L"acme"); });
  }
  // Fills the service login dialog once it shows and presses OK.
  void AnswerServiceLogin(const std::wstring& serverId, const std::wstring& organization) {
    // Dialogs are found by template number: 1088 is the service login, 1089 the administrator's
    // dialog and 1111 the notice about a password to change.
    const auto dialog = WaitForDialog(1088);
    // A failed ASSERT leaves this helper only; the calling test goes on and fails at its own later
    // checks.
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kServerIdId, serverId));
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kOrganizationId, organization));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));  // OK follows the texts
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    // Waits for the dialog's end, so that a following wait for 1088 finds the next dialog and not
    // this one. That fits accepted server IDs only, as a refused one leaves the dialog open.
    EXPECT_TRUE(TestSupport::Eventually([&] { return dialog->IsDestroyed(); }, kLoginPatience));
  }
  void CancelDialog(int templateId) {
    const auto dialog = WaitForDialog(templateId);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  }
  // Types the administrator's credentials into the shown dialog 1089 and presses OK.
  std::shared_ptr<UiKit::Dialog> AnswerAdministrator(const std::wstring& member, const std::wstring& password) {
    const auto dialog = WaitForDialog(1089);
    // EXPECT with an explicit null check, since ASSERT can be used only in functions returning
    // void.
    EXPECT_TRUE(dialog);
    if (!dialog) {
      return nullptr;
    }
    EXPECT_TRUE(user.Type(desktop, dialog->GetId(), CHVXOrgLoginDialog::kMemberIdId, member));
    EXPECT_TRUE(user.Type(desktop, dialog->GetId(), CHVXOrgLoginDialog::kPasswordId, password));
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));  // OK follows the texts
    EXPECT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    // Once the user interface is idle the creation has been tried and its outcome shown, so
    // callers can read the boxes straight away.
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    return dialog;
  }

  std::shared_ptr<FakeLoginService> service = std::make_shared<FakeLoginService>();
  HVXUi::QuillonLoginContext context;
  // Counted up on the user-interface thread and read by the test, hence atomic.
  std::atomic<int> networkSettingsOpened{0};
};

// Both limits are tried from either side: 1 and 33 characters are refused, 2 and 32 accepted. An
// underscore, a space and a letter outside ASCII are refused, while a hyphen may even come first,
// as in "-9".
TEST_F(QuillonLoginTest, AServerIdHasTwoToThirtyTwoAsciiLettersDigitsOrHyphens) {
  const struct {
    std::wstring serverId;
    bool valid;
  } cases[] = {
      {L"a", false},    {std::wstring(33, L'a'), false},
      {L"ab_c", false}, {L"srv-1", true},
      {L"ab", true},    {std::wstring(32, L'Z'), true},
      {L"", false},     {L"sé", false},
      {L"ab c", false}, {L"-9", true},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(QuillonSvcLoginDialog::IsServerIdValid(item.serverId), item.valid) << Common::ToUtf8(item.serverId);
  }
}

TEST_F(QuillonLoginTest, TheServiceLoginRefusesABadServerIdWithTheRuleAndSavesAGoodOne) {
  // Written before the dialog opens, which fills its fields from these two values: UserData10
  // holds the server ID and UserData11 the organization.
  manager.Registry()->WriteUserString(L"UserData10", L"old-id");
  manager.Registry()->WriteUserString(L"UserData11", L"acme");
  std::future<bool> asked = Ask();
  const auto dialog = WaitForDialog(1088);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->ReadSnapshot()->text, L"HVX Quillon Login");
  EXPECT_EQ(Control(*dialog, QuillonSvcLoginDialog::kServerIdId)->text, L"old-id");
  EXPECT_EQ(Control(*dialog, QuillonSvcLoginDialog::kOrganizationId)->text, L"acme");
  EXPECT_TRUE(Control(*dialog, UiKit::kResultOk)->enabled);

  // OK is there only while both fields hold something.
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kOrganizationId, L""));
  // The OK button changes when the dialog has handled the typed text on its own thread, so its
  // state is read after that has settled.
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_FALSE(Control(*dialog, UiKit::kResultOk)->enabled);
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kOrganizationId, L"beta"));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_TRUE(Control(*dialog, UiKit::kResultOk)->enabled);

  // One ID for each reason to refuse: too short, too long by one, and a character outside the
  // rule.
  for (const std::wstring& bad : std::vector<std::wstring>{L"a", std::wstring(33, L'x'), L"ab_c"}) {
    // The refusal is shown in a box while the click is being handled, so its answer is queued
    // before OK is pressed.
    user.QueueAnswer(UiKit::kResultOk);
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kServerIdId, bad));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    // A wait of zero just polls: the step is still running, so the dialog stayed open and the next
    // ID goes into the same one.
    EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(user.Boxes().back()->GetText(),
              L"Shortname should contain only alphanumeric and '-' characters and have length between 2 and 32.");
  }
  // No refused ID reached the registry; the value from before is still there.
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData10"), L"old-id");

  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kServerIdId, L"srv-1"));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_TRUE(Result(asked));
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData10"), L"srv-1");
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData11"), L"beta");
  // Three refusals gave three boxes; saving the good ID added none.
  EXPECT_EQ(user.Boxes().size(), 3u);
}

TEST_F(QuillonLoginTest, TheServiceLoginStartsEmptyWithNothingSavedAndCancelSavesNothing) {
  std::future<bool> asked = Ask();
  const auto dialog = WaitForDialog(1088);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Control(*dialog, QuillonSvcLoginDialog::kServerIdId)->text, L"");
  EXPECT_FALSE(Control(*dialog, UiKit::kResultOk)->enabled);
  // The button calls the context's openNetworkSettings and leaves the dialog open, as the typing
  // after it shows.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), QuillonSvcLoginDialog::kProxySettingsId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_EQ(networkSettingsOpened.load(), 1);
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), QuillonSvcLoginDialog::kServerIdId, L"srv-1"));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
  EXPECT_FALSE(Result(asked));
  std::wstring saved;
  // The value must not exist at all: the "srv-1" typed before Cancel is dropped.
  EXPECT_FALSE(manager.Registry()->TryReadUserString(L"UserData10", saved));
}

TEST_F(QuillonLoginTest, CreatingAServerIdIsOfferedAndNoneIsCreatedWhenThePersonDeclines) {
  user.QueueAnswer(UiKit::kResultNo);
  std::future<bool> offered = Offer();
  EXPECT_FALSE(Result(offered));
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetText(),
            L"The server ID \"srv-1\" either does not exist or is not associated with this server.\n\nDo you wish to "
            L"create this server ID and associate it with this server?");
  // After No the service is not even started.
  EXPECT_TRUE(service->Calls().empty());
}

TEST_F(QuillonLoginTest, TheAdministratorsDialogCreatesTheServerIdWithTheCredentialsTyped) {
  user.QueueAnswer(UiKit::kResultYes);
  std::future<bool> offered = Offer();
  const auto dialog = WaitForDialog(1089);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->ReadSnapshot()->text, L"Enter Org Admin Credentials");
  EXPECT_EQ(Control(*dialog, CHVXOrgLoginDialog::kOrganizationId)->text, L"acme");
  // Organization and server ID come from the offer and are locked; the administrator supplies just
  // the member and the password, and OK needs both.
  EXPECT_FALSE(Control(*dialog, CHVXOrgLoginDialog::kOrganizationId)->enabled);
  EXPECT_EQ(Control(*dialog, CHVXOrgLoginDialog::kServerIdId)->text, L"srv-1");
  EXPECT_FALSE(Control(*dialog, CHVXOrgLoginDialog::kServerIdId)->enabled);
  EXPECT_FALSE(Control(*dialog, UiKit::kResultOk)->enabled);
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), CHVXOrgLoginDialog::kMemberIdId, L"admin"));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_FALSE(Control(*dialog, UiKit::kResultOk)->enabled);
  AnswerAdministrator(L"admin", L"adm-pw");
  EXPECT_TRUE(Result(offered));
  // A single creation without force. Start and Login are absent because they belong to the login
  // loop, not to the offer.
  EXPECT_EQ(service->Calls(), std::vector<std::wstring>{L"Create admin acme adm-pw srv-1"});
}

TEST_F(QuillonLoginTest, AFailedCreationIsExplainedAndTheDialogComesBackUntilCancelled) {
  // Each exception is built once and used twice, thrown by the fake and turned into the expected
  // text, so the comparison follows the text functions instead of repeating their wording.
  const ExPipe pipeFailure(ExPipe::kOpen, 2);
  const ExErrorResponse refused(L"Not an administrator", "NOT_ADMIN");
  const std::runtime_error other("broken");
  const struct {
    std::string name;
    std::function<void()> raise;
    std::wstring text;
  } cases[] = {
      {"no answer from the service", [pipeFailure] { throw pipeFailure; }, PipeErrorToText(pipeFailure)},
      {"the service refused", [refused] { throw refused; }, ErrorResponseToText(refused)},
      {"anything else", [other] { throw other; }, ExceptionToUserText(other)},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    user.QueueAnswer(UiKit::kResultYes);
    std::future<bool> offered = Offer();
    // Queuing this after the offer has begun is early enough, since the creation starts only when
    // the administrator presses OK.
    service->FailNextCreation(item.raise);
    user.QueueAnswer(UiKit::kResultOk);
    AnswerAdministrator(L"admin", L"pw");
    EXPECT_EQ(user.Boxes().back()->GetText(), item.text);
    // Shown again, with what was typed.
    const auto again = WaitForDialog(1089);
    ASSERT_TRUE(again);
    EXPECT_EQ(Control(*again, CHVXOrgLoginDialog::kMemberIdId)->text, L"admin");
    // Ends the round, as the offer would otherwise keep the user-interface thread busy and the
    // next case could not start.
    CancelDialog(1089);
    EXPECT_FALSE(Result(offered));
  }
}

TEST_F(QuillonLoginTest, TooManyLoginsAtTheCreationAsksToForceAndAPasswordToChangeShowsTheNotice) {
  user.QueueAnswer(UiKit::kResultYes);
  std::future<bool> offered = Offer();
  // The choice is made by the code "MAX_LOGINS_EXCEEDS"; the text "too many" is not what the
  // person sees.
  service->FailNextCreation([] { throw ExErrorResponse(L"too many", "MAX_LOGINS_EXCEEDS"); });
  user.QueueAnswer(UiKit::kResultYes);
  AnswerAdministrator(L"admin", L"pw");
  EXPECT_TRUE(Result(offered));
  EXPECT_EQ(user.Boxes().back()->GetText(), L"Maximum logins exceeds. Are you sure you want to force login?");
  // The retry repeats the typed credentials and adds force. Just one failure was queued, so it
  // succeeds and the offer returns true.
  EXPECT_EQ(service->Calls(),
            (std::vector<std::wstring>{L"Create admin acme pw srv-1", L"Create admin acme pw srv-1 force"}));

  user.QueueAnswer(UiKit::kResultYes);
  offered = Offer();
  // This code opens a dialog of its own instead of a box, so no answer is queued for it. After the
  // notice the administrator's dialog is back and has to be cancelled.
  service->FailNextCreation([] { throw ExErrorResponse(L"change it", "SHOULD_CHANGE_PASSWORD"); });
  AnswerAdministrator(L"admin", L"pw");
  const auto notice = WaitForDialog(1111);
  ASSERT_TRUE(notice);
  ASSERT_TRUE(user.Click(desktop, notice->GetId(), HVXUi::CHVXDlgNeedChangePassword::kOkId));
  CancelDialog(1089);
  EXPECT_FALSE(Result(offered));
}

// ---- the login loop ----

class ServerLoginLoopTest : public QuillonLoginTest {
 protected:
  std::future<bool> Loop(bool assumeLoggedIn) {
    return RunStep([this, assumeLoggedIn] {
      // The `true` returned after this says merely that the loop has ended. How it ended is read
      // from the calls made on the service and on the manager.
      HVXUi::RunServerLoginLoop(desktop, UiKit::kNoWindowId, host, context, assumeLoggedIn);
      return true;
    });
  }
  // The names of the calls the manager received, without their arguments. "ReleaseLoginWaiters"
  // marks a loop that ended without a login; after a successful one the list is empty.
  std::vector<std::wstring> ManagerCalls() const {
    std::vector<std::wstring> names;
    for (const auto& call : manager.Calls()) {
      names.push_back(call.name);
    }
    return names;
  }
};

TEST_F(ServerLoginLoopTest, AtStartUpTheServicesOwnLoginIsTakenWithoutAsking) {
  std::future<bool> loop = Loop(true);
  EXPECT_TRUE(Result(loop));
  // With the login assumed, the loop skips both IsLogged and the dialog.
  EXPECT_EQ(service->Calls(), (std::vector<std::wstring>{L"Start", L"Login"}));
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(ServerLoginLoopTest, ALoggedOffServiceIsToldTheSavedServerIdAfterAnotherLoginIsDropped) {
  // "other-srv" differs from the "srv-1" typed below, which brings the Logoff and the second Start
  // before Login. With equal values, as in the next test, the Logoff is missing.
  service->SetLoginState(L"other-srv", L"acme");
  std::future<bool> loop = Loop(false);
  AnswerServiceLogin(L"srv-1", L"acme");
  EXPECT_TRUE(Result(loop));
  EXPECT_EQ(service->Calls(),
            (std::vector<std::wstring>{L"Start", L"IsLogged", L"GetLoginState", L"Logoff", L"Start", L"Login"}));
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData10"), L"srv-1");
}

TEST_F(ServerLoginLoopTest, TheSameServiceLoginIsKept) {
  service->SetLoginState(L"srv-1", L"acme");
  std::future<bool> loop = Loop(false);
  AnswerServiceLogin(L"srv-1", L"acme");
  EXPECT_TRUE(Result(loop));
  EXPECT_EQ(service->Calls(), (std::vector<std::wstring>{L"Start", L"IsLogged", L"GetLoginState", L"Start", L"Login"}));
}

TEST_F(ServerLoginLoopTest, CancellingTheServiceLoginReleasesTheWaitersAndEndsTheLoop) {
  // In a loop that assumed the login, this failure leads to the service login dialog without any
  // box. After a server ID has been typed, the same failure leads to the offer to create it.
  service->FailNextLogin([] { throw HVXClient::ExLoginFailed(L"", "", "", 5); });
  std::future<bool> loop = Loop(true);
  CancelDialog(1088);
  EXPECT_TRUE(Result(loop));
  EXPECT_EQ(ManagerCalls(), std::vector<std::wstring>{L"ReleaseLoginWaiters"});
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(ServerLoginLoopTest, ARefusedLoginIsShownAndTheServiceLoginAskedAgain) {
  const struct {
    std::string name;
    std::function<void()> raise;
    std::wstring text;
  } cases[] = {
      {"refused with a reason", [] { throw HVXClient::ExLoginFailed(L"The server is disabled", "", "", 3); },
       L"The server is disabled"},
      {"another failure", [] { throw std::runtime_error("no member"); },
       ExceptionToUserText(std::runtime_error("no member"))},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    service->FailNextLogin(item.raise);
    std::future<bool> loop = Loop(false);
    user.QueueAnswer(UiKit::kResultOk);
    AnswerServiceLogin(L"srv-1", L"acme");
    // The dialog is asked again after each refusal, so cancelling it is what ends the loop here.
    CancelDialog(1088);
    EXPECT_TRUE(Result(loop));
    EXPECT_EQ(user.Boxes().back()->GetText(), item.text);
  }
}

TEST_F(ServerLoginLoopTest, AnUnknownServerIdIsCreatedAndTheLoginTakenOver) {
  service->FailNextLogin([] { throw HVXClient::ExLoginFailed(L"", "", "", 5); });
  std::future<bool> loop = Loop(false);
  AnswerServiceLogin(L"srv-1", L"acme");
  user.QueueAnswer(UiKit::kResultYes);
  AnswerAdministrator(L"admin", L"pw");
  EXPECT_TRUE(Result(loop));
  // The first Login fails, the creation follows, and the loop then goes through Start and Login
  // again without IsLogged or a second service login dialog.
  EXPECT_EQ(service->Calls(), (std::vector<std::wstring>{L"Start", L"IsLogged", L"GetLoginState", L"Start", L"Login",
                                                         L"Create admin acme pw srv-1", L"Start", L"Login"}));
  EXPECT_TRUE(ManagerCalls().empty());
}

TEST_F(ServerLoginLoopTest, DecliningTheCreationReleasesTheWaitersAndEndsTheLoop) {
  service->FailNextLogin([] { throw HVXClient::ExLoginFailed(L"", "", "", 5); });
  std::future<bool> loop = Loop(false);
  AnswerServiceLogin(L"srv-1", L"acme");
  user.QueueAnswer(UiKit::kResultNo);
  EXPECT_TRUE(Result(loop));
  // Declining ends the loop as cancelling the service login does, so those waiting for a login are
  // let go here too.
  EXPECT_EQ(ManagerCalls(), std::vector<std::wstring>{L"ReleaseLoginWaiters"});
}

// The main form runs the loop at its start and when the manager asks for a login, with its modal step
// set: a request meanwhile is answered at once.
TEST_F(ServerLoginLoopTest, TheServerEditionsFormRunsTheLoopAtItsStartAndOnALoginRequest) {
  // Makes the login at start fail, which holds the start-up's loop open in the service login
  // dialog while the request below arrives.
  service->FailNextLogin([] { throw HVXClient::ExLoginFailed(L"", "", "", 5); });
  HVXUi::CHVXMainThread::Options options;
  options.serverEdition = true;
  // Runs the real loop on the form's own window and host, but with the fixture's context and so
  // with the fake service.
  options.parts.runServerLogin = [this](HVXUi::CHVXMainForm& form, HVXUi::ILoginHost& loginHost, bool assume) {
    HVXUi::RunServerLoginLoop(form.GetDesktop(), form.GetId(), loginHost, context, assume);
  };
  auto thread = HVXUi::CHVXMainThread::Start(desktop, manager, host, std::move(options));
  const auto dialog = WaitForDialog(1088);
  ASSERT_TRUE(dialog);
  // The start-up's loop is open: a login request gets the state as it is.
  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggingIn);
  // The state was set to LoggingIn just before, so the change to LoggedOff can come only from the
  // answer to this request, while the dialog is still open.
  ASSERT_TRUE(thread->Post({HVXUi::kShowLogin, 0, 0}));
  EXPECT_TRUE(TestSupport::Eventually(
      [&] { return manager.GetLoginState() == HVXUiTesting::FakeManager::LoginState::LoggedOff; }, kLoginPatience));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  // One release answers the request made meanwhile, the other comes from the cancelled loop.
  EXPECT_EQ(ManagerCalls(), (std::vector<std::wstring>{L"ReleaseLoginWaiters", L"ReleaseLoginWaiters"}));

  // Later requests run the loop again, without assuming the service logged in.
  ASSERT_TRUE(thread->Post({HVXUi::kShowLogin, 0, 0}));
  AnswerServiceLogin(L"srv-1", L"acme");
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  // Copied once, because the iterators below must belong to the same vector and Calls returns a
  // new one each time.
  const std::vector<std::wstring> calls = service->Calls();
  EXPECT_EQ(std::vector<std::wstring>(calls.begin(), calls.begin() + 2),
            (std::vector<std::wstring>{L"Start", L"Login"}));
  // No login state was set, so GetLoginState returns false and no Logoff comes before the second
  // Start.
  EXPECT_EQ(std::vector<std::wstring>(calls.end() - 3, calls.end()),
            (std::vector<std::wstring>{L"GetLoginState", L"Start", L"Login"}));
  // The second run begins here. IsLogged right after Start shows that it did not assume a login,
  // unlike the Start and Login of the first run.
  EXPECT_EQ(calls[2], L"Start");
  EXPECT_EQ(calls[3], L"IsLogged");
  // The form's thread holds a closure pointing to this fixture, so it is let go while the fixture
  // still exists.
  thread.reset();
}

}  // namespace
}  // namespace HVXUiTests
