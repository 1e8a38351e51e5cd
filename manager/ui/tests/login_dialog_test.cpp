// The desktop edition's login dialog: what it proposes at the first start and after a saved login, what
// OK remembers (the password only in the keyring), the answers to each kind of refused login, Cancel
// and destruction releasing the login's waiters, and the notice that the password must be changed.

#include "manager/ui/LoginDialog.h"

#include <optional>

#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "manager/ui/tests/LoginFixture.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUiTests {
namespace {

using HVXUi::CHVXDlgNeedChangePassword;
using HVXUi::CLoginDialog;

// Shared steps for the login tests. A modal dialog blocks the thread that runs it, so a test
// creates it on the UI thread, starts it with ShowLogin, acts on it as a user from the test
// thread, and learns its result through the future. A test that shows a dialog modal has to end
// it, by a login or by Cancel, before it finishes.
class LoginDialogTest : public LoginFixture {
 protected:
  // Runs the login dialog modal as the main form does (its window is gone afterwards).
  std::future<int> ShowLogin(const std::shared_ptr<CLoginDialog>& dialog) {
    // The callback is handed the base Dialog; the cast holds because the object passed in is a
    // CLoginDialog.
    return ShowModal(dialog, [](UiKit::Dialog& shown) { return static_cast<CLoginDialog&>(shown).DoModal(); });
  }
  std::shared_ptr<CLoginDialog> MakeDialog() {
    // Created on the UI thread, the one its modal loop later runs on. Saved names and password are
    // read here already, before the dialog is shown.
    return ui.Call([&] { return desktop.Create<CLoginDialog>(nullptr, 0, host, Stores()); });
  }
  // Types the credentials into a shown dialog.
  void Fill(const CLoginDialog& dialog, const std::wstring& member, const std::wstring& organization,
            const std::wstring& password) {
    // An ASSERT in a helper leaves only the helper: the test goes on after a failed step here,
    // with the failure recorded.
    ASSERT_TRUE(user.Type(desktop, dialog.GetId(), CLoginDialog::kMemberIdId, member));
    ASSERT_TRUE(user.Type(desktop, dialog.GetId(), CLoginDialog::kOrganizationId, organization));
    ASSERT_TRUE(user.Type(desktop, dialog.GetId(), CLoginDialog::kPasswordId, password));
  }
  void ExpectStillOpen(const CLoginDialog& dialog, std::future<int>& answer) {
    // Waiting for idle comes first: only when the click has been worked off does an unfinished
    // future show that the dialog chose to stay open, and not that it had no time to close.
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(dialog.ReadSnapshot()->visible);
  }
  void Cancel(const CLoginDialog& dialog, std::future<int>& answer) {
    ASSERT_TRUE(user.Click(desktop, dialog.GetId(), UiKit::kResultCancel));
    // Takes the future's value, so it can be called once per shown dialog.
    EXPECT_EQ(Answer(answer), UiKit::kResultCancel);
  }
};

TEST_F(LoginDialogTest, AtTheFirstStartTheFieldsAreEmptyAndBothBoxesChecked) {
  const auto dialog = MakeDialog();
  // The proposals are in place before the dialog is shown, which the start-up relies on when it
  // reads a dialog it may never show.
  EXPECT_TRUE(dialog->IsRememberPassword());
  EXPECT_TRUE(dialog->IsAutoStart());
  std::future<int> answer = ShowLogin(dialog);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kMemberIdId)->text, L"");
  EXPECT_EQ(Control(*dialog, CLoginDialog::kOrganizationId)->text, L"");
  EXPECT_EQ(Control(*dialog, CLoginDialog::kPasswordId)->text, L"");
  EXPECT_EQ(Control(*dialog, CLoginDialog::kRememberId)->check, 1);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kAutoStartId)->check, 1);
  EXPECT_TRUE(Control(*dialog, CLoginDialog::kAutoStartId)->enabled);
  EXPECT_FALSE(Control(*dialog, CLoginDialog::kNoKeyringNoteId)->visible);
  EXPECT_EQ(dialog->ReadSnapshot()->text, L"Login to Quorlane");
  const std::wstring version = Control(*dialog, CLoginDialog::kVersionTextId)->text;
  // The leading line break and trailing blanks pin the version to the start of its own line within
  // a longer text.
  EXPECT_NE(version.find(L"\n" + FormatAppString(1072, {GetVersionText()}) + L"   "), std::wstring::npos) << version;
  Cancel(*dialog, answer);
}

TEST_F(LoginDialogTest, ASavedLoginIsReadBackAndThePasswordOnlyFromTheKeyringWhenRememberIsOn) {
  const struct {
    DWORD remember;
    // With remember at 0 the password stays empty, although Remembered is given the same secret in
    // both cases.
    std::wstring expectedPassword;
  } cases[] = {{1, L"s3cret"}, {0, L""}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.remember);
    Remembered(L"ann", L"acme", item.remember, L"s3cret");
    // An old enciphered password in the settings is never read.
    manager.Registry()->WriteUserString(L"UserData4", L"00FF00FF00FF00FF");
    const auto dialog = MakeDialog();
    EXPECT_EQ(dialog->IsRememberPassword(), item.remember == 1);
    EXPECT_EQ(dialog->GetMemberId(), L"ann");
    EXPECT_EQ(dialog->GetOrganization(), L"acme");
    EXPECT_EQ(dialog->GetPassword(), item.expectedPassword);
    // This dialog was never shown, so no modal loop ends it; it is destroyed by hand on its own
    // thread before the next case makes another.
    ui.Call([&] { dialog->Destroy(); });
  }
}

TEST_F(LoginDialogTest, OkRemembersTheNamesInTheSettingsAndThePasswordOnlyInTheKeyring) {
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  Fill(*dialog, L"ann", L"acme", L"pässwörd-1");
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_EQ(Answer(answer), UiKit::kResultOk);
  EXPECT_EQ(dialog->GetResult(), CLoginDialog::kLoggedIn);
  // The last value is the force flag: an ordinary OK does not force the login.
  EXPECT_EQ(host.Attempts(), (std::vector<ScriptedLoginHost::Attempt>{{L"ann", L"acme", L"pässwörd-1", false}}));

  // UserData1 and UserData2 hold the member and the organization, UserData3 the remember flag.
  // UserData4 is the place of the old enciphered password and has to stay empty.
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData1"), L"ann");
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData2"), L"acme");
  EXPECT_EQ(manager.Registry()->ReadUserDword(L"UserData3"), 1u);
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData4"), L"");
  // Comparing the whole map shows that exactly one secret exists, filed under this member and
  // organization.
  EXPECT_EQ(secrets->Secrets(),
            (std::map<Common::SecretName, std::wstring>{{LoginSecret(L"ann", L"acme"), L"pässwörd-1"}}));
  // Looks through the files under the test's folder, so a password leaking into some other file
  // than the expected settings would be noticed as well.
  EXPECT_FALSE(AnyFileHolds(folder.path(), L"pässwörd-1"));
  // The start with the desktop session was proposed and is now in place.
  EXPECT_TRUE(Settings(manager.Registry(), Settings::Edition::Desktop).LoadAutoStart());
  EXPECT_TRUE(dialog->IsDestroyed());

  // The next dialog has it all back.
  const auto next = MakeDialog();
  // Only a new dialog shows that what was stored can be found again under the same names.
  EXPECT_TRUE(next->IsRememberPassword());
  EXPECT_EQ(next->GetPassword(), L"pässwörd-1");
  ui.Call([&] { next->Destroy(); });
}

TEST_F(LoginDialogTest, UncheckingRememberClearsAndDisablesTheStartBoxAndOkForgetsThePasswordAndTheStart) {
  Remembered(L"ann", L"acme", 1, L"old-secret");
  // Switched on beforehand, so that finding it off at the end proves OK removed it.
  settings->ApplyAutoStart(true);
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kPasswordId)->text, L"old-secret");
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), CLoginDialog::kRememberId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_EQ(Control(*dialog, CLoginDialog::kRememberId)->check, 0);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kAutoStartId)->check, 0);
  EXPECT_FALSE(Control(*dialog, CLoginDialog::kAutoStartId)->enabled);
  // Checking it again checks the start box too.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), CLoginDialog::kRememberId));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
  EXPECT_EQ(Control(*dialog, CLoginDialog::kAutoStartId)->check, 1);
  EXPECT_TRUE(Control(*dialog, CLoginDialog::kAutoStartId)->enabled);
  // The third click leaves the box unchecked again (off, on, off), which is the state OK acts on.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), CLoginDialog::kRememberId));

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_EQ(Answer(answer), UiKit::kResultOk);
  EXPECT_EQ(manager.Registry()->ReadUserDword(L"UserData3"), 0u);
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData4"), L"");
  // The secret seeded at the start is gone: logging in without remember deletes the stored
  // password and does not just skip storing the new one.
  EXPECT_TRUE(secrets->Secrets().empty());
  EXPECT_FALSE(Settings(manager.Registry(), Settings::Edition::Desktop).LoadAutoStart());
  EXPECT_EQ(host.Attempts().size(), 1u);
}

TEST_F(LoginDialogTest, ALoginUnderOtherNamesForgetsThePasswordOfTheOldOnes) {
  Remembered(L"ann", L"acme", 1, L"old-secret");
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  // Typing replaces the proposed text: the member becomes "bob", not "annbob".
  Fill(*dialog, L"bob", L"acme", L"new-secret");
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_EQ(Answer(answer), UiKit::kResultOk);
  // One entry is left. Secrets are filed by member and organization, so storing bob's alone would
  // leave ann's behind; the old entry has to be removed separately.
  EXPECT_EQ(secrets->Secrets(),
            (std::map<Common::SecretName, std::wstring>{{LoginSecret(L"bob", L"acme"), L"new-secret"}}));
}

TEST_F(LoginDialogTest, AnEmptyPasswordIsRefusedWithoutALoginOrAnythingRemembered) {
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  Fill(*dialog, L"ann", L"acme", L"");
  // Queued before the click, because the message box opens while OK is still being handled.
  user.QueueAnswer(UiKit::kResultOk);
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  ExpectStillOpen(*dialog, answer);
  EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{L"Please enter a password"}));
  EXPECT_TRUE(host.Attempts().empty());
  std::wstring member;
  // TryReadUserString tells a value never written from one written empty, so this shows that the
  // refusal came before anything was saved.
  EXPECT_FALSE(manager.Registry()->TryReadUserString(L"UserData1", member));
  Cancel(*dialog, answer);
}

// Each case fails once and then succeeds with the same dialog and the same typed text, so a
// refusal must neither close the dialog nor clear what the second try needs.
TEST_F(LoginDialogTest, ARefusedLoginIsExplainedAndTheDialogStaysForAnotherTry) {
  const HVXClient::ExAPIFailure otherFailure(HVXClient::ExAPIFailure::kErrorId, 200, "ACCOUNT_LOCKED",
                                             "The account is locked");
  // A password the service calls wrong is not kept for the next start; one refused for another reason is.
  const struct {
    std::string name;
    std::function<void()> raise;
    std::wstring text;
    // What the keyring holds right after the refusal; no value means that there is no entry.
    std::optional<std::wstring> keptPassword;
  } cases[] = {
      {"wrong credentials", [] { throw HVXClient::ExLoginFailed(L"no", "ann", "acme"); },
       L"The information provided does not match our records.", std::nullopt},
      {"another refusal", [otherFailure] { throw otherFailure; }, APIFailureToText(otherFailure), L"pw"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto dialog = MakeDialog();
    std::future<int> answer = ShowLogin(dialog);
    Fill(*dialog, L"ann", L"acme", L"pw");
    // Affects the next attempt alone, which lets the second click on OK below go through.
    host.FailNext(item.raise);
    // The list of boxes grows over both cases, so the count is taken anew for each one.
    const std::size_t boxesBefore = user.Boxes().size();
    user.QueueAnswer(UiKit::kResultOk);
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    ExpectStillOpen(*dialog, answer);
    ASSERT_EQ(user.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(user.Boxes().back()->GetText(), item.text);
    // A refused login is not a result: the dialog has neither logged in nor been cancelled.
    EXPECT_EQ(dialog->GetResult(), CLoginDialog::kNoResult);
    // In the second case the keyring already holds "pw" from the first case's successful try, so
    // this check shows that another kind of refusal does not erase it.
    EXPECT_EQ(secrets->Lookup(LoginSecret(L"ann", L"acme")), item.keptPassword);
    // The second try logs in.
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    EXPECT_EQ(Answer(answer), UiKit::kResultOk);
    EXPECT_EQ(secrets->Lookup(LoginSecret(L"ann", L"acme")), std::optional<std::wstring>(L"pw"));
  }
}

// The start-up's login with the remembered password was refused: the keyring forgets it, and the dialog
// shown next asks for one.
TEST_F(LoginDialogTest, ARememberedPasswordTheServiceRefusedIsForgottenAndTheFieldEmpty) {
  Remembered(L"ann", L"acme", 1, L"old-pw");
  // A second person's secret shows that forgetting removes the one entry and does not empty the
  // keyring.
  secrets->Store(LoginSecret(L"bob", L"acme"), L"bobs-pw");
  const auto dialog = MakeDialog();
  // Without this the empty password below would prove nothing, as it might never have been read.
  ASSERT_EQ(dialog->GetPassword(), L"old-pw");
  // Clears both places: the dialog's own copy, which would otherwise fill the field, and the
  // keyring's entry, which the next start would try again.
  dialog->ForgetRememberedPassword();
  EXPECT_EQ(dialog->GetPassword(), L"");
  EXPECT_EQ(secrets->Secrets(),
            (std::map<Common::SecretName, std::wstring>{{LoginSecret(L"bob", L"acme"), L"bobs-pw"}}));
  std::future<int> answer = ShowLogin(dialog);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kPasswordId)->text, L"");
  EXPECT_EQ(Control(*dialog, CLoginDialog::kMemberIdId)->text, L"ann");
  Cancel(*dialog, answer);
}

// Yes repeats the login within the same click on OK, so one click makes two attempts, first
// without force and then with it. No makes no second attempt and leaves the dialog open.
TEST_F(LoginDialogTest, TooManyLoginsAsksToForceOneAndYesLogsInAgainWithForce) {
  const struct {
    int button;
    std::vector<bool> forces;
  } cases[] = {{UiKit::kResultYes, {false, true}}, {UiKit::kResultNo, {false}}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.button);
    // The host keeps its attempts over both cases. In the second case counting starts at 2, past
    // the two attempts of the first.
    const std::size_t attemptsBefore = host.Attempts().size();
    const auto dialog = MakeDialog();
    std::future<int> answer = ShowLogin(dialog);
    Fill(*dialog, L"ann", L"acme", L"pw");
    host.FailNext([] { throw HVXClient::ExAPIFailure(HVXClient::ExAPIFailure::kErrorId, 200, "MAX_LOGINS_EXCEEDS"); });
    user.QueueAnswer(item.button);
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    // After Yes the dialog ends by itself; after No it has to be still open and is cancelled at
    // the end of the case.
    if (item.button == UiKit::kResultYes) {
      EXPECT_EQ(Answer(answer), UiKit::kResultOk);
    } else {
      ExpectStillOpen(*dialog, answer);
    }
    EXPECT_EQ(user.Boxes().back()->GetText(), L"Maximum logins exceeds. Are you sure you want to force login?");
    const auto attempts = host.Attempts();
    std::vector<bool> forces;
    for (std::size_t i = attemptsBefore; i < attempts.size(); ++i) {
      forces.push_back(attempts[i].force);
    }
    EXPECT_EQ(forces, item.forces);
    if (item.button == UiKit::kResultNo) {
      Cancel(*dialog, answer);
    }
  }
}

// The need for a new password can arrive as an exception of its own or as an error id from the
// service. Both have to lead to the same notice and not to the general message box.
TEST_F(LoginDialogTest, APasswordToChangeShowsTheNoticeWhoseLinkOpensTheService) {
  const struct {
    std::string name;
    std::function<void()> raise;
  } cases[] = {
      {"the login's own refusal", [] { throw HVXClient::ExShouldChangePassword(); }},
      {"the service's error id",
       [] { throw HVXClient::ExAPIFailure(HVXClient::ExAPIFailure::kErrorId, 200, "SHOULD_CHANGE_PASSWORD"); }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t openedBefore = Opened().size();
    const auto dialog = MakeDialog();
    std::future<int> answer = ShowLogin(dialog);
    Fill(*dialog, L"ann", L"acme", L"pw");
    host.FailNext(item.raise);
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    // The notice opens while the login is being handled on the UI thread, so the test has to wait
    // for it to appear.
    const auto notice = WaitForDialog(1111);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->ReadSnapshot()->text, L"Login failed");
    EXPECT_EQ(Control(*notice, CHVXDlgNeedChangePassword::kIconId)->icon, UiKit::kSystemWarningIcon);
    // One click does two things: it opens the address and closes the notice. The login dialog
    // beneath stays for another try.
    ASSERT_TRUE(user.ClickLink(desktop, notice->GetId(), CHVXDlgNeedChangePassword::kLinkId, 0));
    ExpectStillOpen(*dialog, answer);
    EXPECT_TRUE(notice->IsDestroyed());
    ASSERT_EQ(Opened().size(), openedBefore + 1);
    // A search for the address that may match only at position 0 is a test for a prefix; what
    // follows the address is left open.
    EXPECT_EQ(Opened().back().rfind(kServiceAddress, 0), 0u) << Common::ToUtf8(Opened().back());
    Cancel(*dialog, answer);
  }
}

TEST_F(LoginDialogTest, TheNoticesOkButtonOnlyClosesIt) {
  const auto notice =
      ui.Call([&] { return desktop.Create<CHVXDlgNeedChangePassword>(nullptr, 0, kServiceAddress, nullptr); });
  // Shown directly, without a login dialog above it, so that only its own button can have caused
  // the result.
  std::future<int> answer = ShowModal(notice);
  ASSERT_TRUE(user.Click(desktop, notice->GetId(), CHVXDlgNeedChangePassword::kOkId));
  EXPECT_EQ(Answer(answer), UiKit::kResultOk);
  EXPECT_TRUE(Opened().empty());
  // Ending the modal loop does not destroy the notice object here; the test does that on the UI
  // thread.
  ui.Call([&] { notice->Destroy(); });
}

TEST_F(LoginDialogTest, CancelWhileLoggedInStaysOpenWhenThePersonKeepsTheLogin) {
  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  // The manager stands for a person who is asked about logging off and declines: Cancel then has
  // no effect on the dialog.
  manager.SetLogoffAnswer(false);
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
  ExpectStillOpen(*dialog, answer);
  EXPECT_EQ(dialog->GetResult(), CLoginDialog::kNoResult);
  manager.SetLogoffAnswer(true);
  Cancel(*dialog, answer);
  EXPECT_EQ(dialog->GetResult(), CLoginDialog::kCancelled);
  // Both clicks reached the manager, and with 0, the number of a cancel by the person. The dialog
  // asks the manager first and closes only when it agrees.
  EXPECT_EQ(CallNames(), (std::vector<std::wstring>{L"AbortLogin(0)", L"AbortLogin(0)"}));
}

// Whoever waits for a login would hang if the dialog went without a word, so each way of ending it
// has to reach AbortLogin exactly once: with 0 when the person cancels or presses Escape, with 1
// when the window is destroyed or the thread quits before an answer.
TEST_F(LoginDialogTest, ALoginRequestIsReleasedOnceByCancelOrByTheWindowGoingWithoutAnAnswer) {
  enum class End { kCancel, kEscape, kDestroyed, kQuit };
  const struct {
    End end;
    std::wstring call;
  } cases[] = {
      {End::kCancel, L"AbortLogin(0)"},
      {End::kEscape, L"AbortLogin(0)"},
      {End::kDestroyed, L"AbortLogin(1)"},
      {End::kQuit, L"AbortLogin(1)"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(static_cast<int>(item.end));
    const std::filesystem::path requestsFolder =
        folder.path() / ("requests" + std::to_string(static_cast<int>(item.end)));
    std::filesystem::create_directories(requestsFolder);
    // A manager of its own for each case, so that its list of calls starts empty and no waiter is
    // left from the case before.
    HVXUiTesting::FakeManager requests(requestsFolder);
    ScriptedLoginHost requestHost(requests);
    requests.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggingIn);
    // IsLogged blocks while the state is LoggingIn, hence a thread of its own.
    auto waiter = std::async(std::launch::async, [&] { return requests.IsLogged(); });
    // The dialog may end only once the waiter is really waiting; otherwise the release could come
    // before there was anyone to release.
    ASSERT_TRUE(requests.WaitForLoginWaiters(1, kLoginPatience));

    // A separate thread for the dialog, because the quit message of the last case ends that
    // thread's message loop and would take the shared UI thread with it.
    UiKitTesting::TaskThread thread;
    const auto dialog = thread.Call([&] { return desktop.Create<CLoginDialog>(nullptr, 0, requestHost, Stores()); });
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> answer = result->get_future();
    // The dialog and the promise are captured by value, so both stay alive until the modal loop
    // has returned, even if the test leaves early.
    thread.Run([dialog, result] { result->set_value(dialog->DoModal()); });
    ASSERT_TRUE(TestSupport::Eventually([&] { return dialog->ReadSnapshot()->visible; }, kLoginPatience));
    switch (item.end) {
      case End::kCancel: ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel)); break;
      case End::kEscape: ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId())); break;
      // Handed to the dialog's thread, whose modal loop carries it out while DoModal is still
      // running.
      case End::kDestroyed: thread.Run([dialog] { dialog->Destroy(); }); break;
      case End::kQuit: thread.Post({UiKit::kQuitMessage, 0, 0}); break;
    }
    // Just the return of DoModal is checked, not its value.
    EXPECT_EQ(answer.wait_for(kLoginPatience), std::future_status::ready);
    EXPECT_EQ(waiter.wait_for(kLoginPatience), std::future_status::ready);
    // False tells the waiter that there is no login, in contrast to a login from the dialog, which
    // answers true.
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(TestSupport::Eventually([&] { return dialog->IsDestroyed(); }, kLoginPatience));
    std::vector<std::wstring> calls;
    for (const auto& call : requests.Calls()) {
      calls.push_back(call.name + L"(" + std::to_wstring(call.number) + L")");
    }
    // Compared as a whole list: a second release, say one from Cancel and another from the
    // window's destruction, would fail here.
    EXPECT_EQ(calls, std::vector<std::wstring>{item.call});
  }
}

// The start-up logged in with what the dialog read and never showed it: the dialog goes, the password it
// read is wiped, and the login stays.
TEST_F(LoginDialogTest, ADialogTheStartUpDidNotShowGoesWithoutEndingTheLogin) {
  Remembered(L"ann", L"acme", 1, L"pw");
  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  const auto dialog = MakeDialog();
  EXPECT_EQ(dialog->GetPassword(), L"pw");
  // Close takes the path of a dialog that was never shown, which differs from a person's Cancel:
  // no result is wanted from it.
  ui.Call([&] { dialog->Close(); });
  EXPECT_TRUE(dialog->IsDestroyed());
  EXPECT_TRUE(desktop.TopLevelWindows().empty());
  EXPECT_EQ(dialog->GetPassword(), L"");
  // An AbortLogin here would end the login that the start-up has just made.
  EXPECT_TRUE(manager.Calls().empty());
  EXPECT_EQ(manager.GetLoginState(), HVXUiTesting::FakeManager::LoginState::LoggedIn);
}

// The main form shows the dialog modeless when the manager asks for a login later; a login from there
// wakes whoever waited for it, and the window goes so that the next request makes a new one.
TEST_F(LoginDialogTest, AModelessLoginWakesTheWaitersAndTheWindowGoes) {
  manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggingIn);
  auto waiter = std::async(std::launch::async, [&] { return manager.IsLogged(); });
  ASSERT_TRUE(manager.WaitForLoginWaiters(1, kLoginPatience));
  // Names without a password put the focus on the password field, as checked below.
  Remembered(L"ann", L"acme", 0, L"");
  const auto dialog = MakeDialog();
  // ShowModeless returns at once, so waiting for it does not block the test as DoModal would.
  ui.Call([&] { dialog->ShowModeless(); });
  EXPECT_TRUE(dialog->HasWindow());
  EXPECT_TRUE(dialog->ReadSnapshot()->visible);
  const auto focus = ui.Call([&] { return dialog->GetFocus(); });
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->GetControlId(), CLoginDialog::kPasswordId);
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), CLoginDialog::kPasswordId, L"pw"));
  // Enter does the work of OK here, with the focus in the password field.
  ASSERT_TRUE(user.PressEnter(desktop, dialog->GetId()));
  // Stops the test on a timeout, since get() below would otherwise wait without end.
  ASSERT_EQ(waiter.wait_for(kLoginPatience), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // Waited for, because the waiter may wake before the UI thread has taken the window down.
  EXPECT_TRUE(TestSupport::Eventually([&] { return !dialog->HasWindow(); }, kLoginPatience));
  EXPECT_EQ(dialog->GetResult(), CLoginDialog::kLoggedIn);
  EXPECT_EQ(host.Attempts(), (std::vector<ScriptedLoginHost::Attempt>{{L"ann", L"acme", L"pw", false}}));
  // The window went after a successful login, so its going must not count as an abort.
  EXPECT_TRUE(manager.Calls().empty());
}

TEST_F(LoginDialogTest, WithoutAKeyringTheDialogSaysSoAndTheLoginWorksWithoutRememberingThePassword) {
  // Switched off before the dialog is made, which is when it reads the saved login.
  secrets->SetAvailable(false);
  const auto dialog = MakeDialog();
  std::future<int> answer = ShowLogin(dialog);
  EXPECT_TRUE(Control(*dialog, CLoginDialog::kNoKeyringNoteId)->visible);
  EXPECT_EQ(Control(*dialog, CLoginDialog::kNoKeyringNoteId)->text,
            L"No keyring is available: the password will not be remembered.");
  Fill(*dialog, L"ann", L"acme", L"pw-nowhere");
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_EQ(Answer(answer), UiKit::kResultOk);
  EXPECT_EQ(host.Attempts().size(), 1u);
  // Available again before the look inside, so that the empty result speaks for the keyring's
  // content, and the next dialog finds a working keyring with no password in it.
  secrets->SetAvailable(true);
  EXPECT_TRUE(secrets->Secrets().empty());
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData4"), L"");
  EXPECT_FALSE(AnyFileHolds(folder.path(), L"pw-nowhere"));
  // The names and the flag are still remembered; the next start finds no password and asks.
  const auto next = MakeDialog();
  EXPECT_TRUE(next->IsRememberPassword());
  EXPECT_EQ(next->GetMemberId(), L"ann");
  EXPECT_EQ(next->GetPassword(), L"");
  ui.Call([&] { next->Destroy(); });
}

// With both names known the password is what remains to be typed. If either one is missing the
// focus goes to the member field, even when the member is known and only the organization is not.
TEST_F(LoginDialogTest, TheFocusGoesToThePasswordOnlyWhenMemberAndOrganizationAreKnown) {
  const struct {
    std::wstring member;
    std::wstring organization;
    bool onPassword;
  } cases[] = {{L"ann", L"acme", true}, {L"ann", L"", false}, {L"", L"acme", false}};
  for (const auto& item : cases) {
    SCOPED_TRACE(Common::ToUtf8(item.member + L"." + item.organization));
    Remembered(item.member, item.organization, 0, L"");
    const auto dialog = MakeDialog();
    std::future<int> answer = ShowLogin(dialog);
    // Asked on the UI thread, which owns the focus; the modal loop running there still carries out
    // such calls.
    const auto focus = ui.Call([&] { return dialog->GetFocus(); });
    ASSERT_TRUE(focus);
    // Else the first field has it.
    EXPECT_EQ(focus->GetControlId(), item.onPassword ? CLoginDialog::kPasswordId : CLoginDialog::kMemberIdId);
    Cancel(*dialog, answer);
  }
}

}  // namespace
}  // namespace HVXUiTests
