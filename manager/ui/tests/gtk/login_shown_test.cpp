// The login with the desktop's keyring and on the screen: a remembered login keeps its password in
// gnome-keyring (on a private session bus), the next start logs in from there without a dialog, and no
// file the manager wrote holds the password; without a Secret Service the login still works and nothing
// is remembered. Under the test run's X display a person fills the dialog with the keyboard (xdotool) and
// the manager gets what was typed.

#include <libsecret/secret.h>

#include "ipc/AppStrings.h"
#include "manager/ui/LoginDialog.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/tests/LoginFixture.h"
#include "ui/gtk/KeyringSecretStore.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/gtk/tests/KeyringSession.h"

namespace HVXUiTests {
namespace {

using HVXUi::CLoginDialog;

// The login password filed for the member, asked of the Secret Service directly under the schema's name.
std::optional<std::string> KeyringPassword(const std::string& member, const std::string& organization) {
  // Static, so one schema serves each call. With SECRET_SCHEMA_NONE the schema's name takes part
  // in the match, so an item filed under another name is not found. The entry with the null name
  // ends the attribute list.
  static const SecretSchema schema = {UiGtk::KeyringSecretStore::kSchemaName,
                                      SECRET_SCHEMA_NONE,
                                      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"organization", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"member", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  // The attributes go in as name and value pairs closed by a null pointer, and an item has to
  // match all four. A null result with no error set means that nothing matched.
  gchar* found =
      secret_password_lookup_sync(&schema, nullptr, &error, "purpose", "login", "server", "https://quorlane.test/",
                                  "organization", organization.c_str(), "member", member.c_str(), nullptr);
  // A failed lookup marks the test as failed here; the result is null then too, so the caller
  // still gets an empty optional.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  // Copied before the release, since the string belongs to libsecret and has to go back through
  // its own free function. The null check has to come first: a std::string cannot be built from a
  // null pointer.
  std::string password = found;
  secret_password_free(found);
  return password;
}

// Runs two starts of the manager in one test. Both go through StartManagerWindows and share the
// manager, the login host and the keyring store, so the second start finds whatever the first one
// left behind. FirstStart has to come first, as it expects the host's count of attempts to end at
// one.
class KeyringLoginTest : public LoginFixture {
 protected:
  // The manager's user-interface thread with the real login dialog over the desktop's keyring.
  std::shared_ptr<HVXUi::CHVXMainThread> StartManagerWindows() {
    HVXUi::CHVXMainThread::Options options;
    // The factory captures the fixture, so the thread has to end before the fixture does; both
    // starts reset it before they return.
    options.parts.makeLoginDialog = [this](HVXUi::ILoginHost& loginHost) -> std::shared_ptr<HVXUi::ILoginDialog> {
      HVXUi::LoginStores stores = Stores();
      // Only the secret store is replaced; the other stores stay as the fixture makes them.
      stores.secrets = keyring;
      return desktop.Create<CLoginDialog>(nullptr, 0, loginHost, stores);
    };
    return HVXUi::CHVXMainThread::Start(desktop, manager, host, std::move(options));
  }
  // The first start: nothing is remembered, so the dialog asks; the person logs in with remember on.
  void FirstStart(const std::wstring& password) {
    auto thread = StartManagerWindows();
    const auto dialog = WaitForDialog(HVXUi::kLoginDialog);
    ASSERT_TRUE(dialog);
    // Remember is already checked when the dialog opens, so nothing below clicks it.
    EXPECT_EQ(Control(*dialog, CLoginDialog::kRememberId)->check, 1);
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), CLoginDialog::kMemberIdId, L"ann"));
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), CLoginDialog::kOrganizationId, L"acme"));
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), CLoginDialog::kPasswordId, password));
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    EXPECT_TRUE(TestSupport::Eventually([&] { return dialog->IsDestroyed(); }, kLoginPatience));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    EXPECT_EQ(host.Attempts().size(), 1u);
    EXPECT_EQ(manager.GetLoginState(), HVXUiTesting::FakeManager::LoginState::LoggedIn);
    thread.reset();
  }
  // A later start: whether it logged in by itself, without showing the dialog.
  bool NextStartLogsInAlone() {
    // The manager outlives the first thread and is still logged in from it, so it is put back to
    // logged off for the new start to have a login to do.
    manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedOff);
    // Counted before the thread starts, so that an attempt made early is still seen as new: after
    // FirstStart this is 1, and a count of 2 ends the wait.
    const std::size_t attempts = host.Attempts().size();
    auto thread = StartManagerWindows();
    bool dialogShown = false;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          for (const auto& window : desktop.TopLevelWindows()) {
            auto dialog = std::dynamic_pointer_cast<UiKit::Dialog>(window);
            // A dialog that exists but is not visible does not count as asking.
            if (dialog && dialog->GetTemplateId() == HVXUi::kLoginDialog && dialog->ReadSnapshot()->visible) {
              dialogShown = true;
            }
          }
          return dialogShown || host.Attempts().size() > attempts;
        },
        kLoginPatience));
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    // The dialog is cancelled to close it before the thread is ended; no credentials are entered,
    // so this start adds no attempt of its own.
    if (dialogShown) {
      const auto dialog = WaitForDialog(HVXUi::kLoginDialog);
      EXPECT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
      EXPECT_TRUE(user.WaitUntilIdle(desktop, kLoginPatience));
    }
    thread.reset();
    return !dialogShown;
  }

  // One store for both starts. As a base class member it is built before the session of the
  // derived fixtures.
  std::shared_ptr<Common::SecretStore> keyring = std::make_shared<UiGtk::KeyringSecretStore>();
};

class WithKeyringTest : public KeyringLoginTest {
 protected:
  GtkTests::KeyringSession session{true};
};

class WithoutSecretServiceTest : public KeyringLoginTest {
 protected:
  GtkTests::KeyringSession session{false};
};

TEST_F(WithKeyringTest, ARememberedPasswordLivesInTheKeyringAndTheNextStartLogsInWithoutADialog) {
  // The accented letter makes the UTF-8 form differ from the wide one, so the comparison below
  // also covers the conversion on the way into the keyring.
  const std::wstring password = L"kéyring-pw-7";
  FirstStart(password);
  EXPECT_EQ(KeyringPassword("ann", "acme"), Common::ToUtf8(password));
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData4"), L"");
  EXPECT_FALSE(AnyFileHolds(folder.path(), password));

  EXPECT_TRUE(NextStartLogsInAlone());
  const auto attempts = host.Attempts();
  // One attempt from the dialog and one from the second start; checked first because the next line
  // reads the second element.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[1], (ScriptedLoginHost::Attempt{L"ann", L"acme", password, false}));
  EXPECT_FALSE(AnyFileHolds(folder.path(), password));
}

TEST_F(WithoutSecretServiceTest, TheLoginWorksAndNothingIsRememberedSoTheNextStartAsks) {
  const std::wstring password = L"nowhere-pw-8";
  FirstStart(password);
  EXPECT_EQ(manager.Registry()->ReadUserString(L"UserData4"), L"");
  EXPECT_FALSE(AnyFileHolds(folder.path(), password));
  // No start-up login with the names alone: the dialog asks.
  EXPECT_FALSE(NextStartLogsInAlone());
  // Still the one attempt of the first start.
  EXPECT_EQ(host.Attempts().size(), 1u);
}

// ---- on the screen ----

class LoginShownTest : public GtkTests::GtkTest {
 protected:
  LoginShownTest() {
    resources = HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); });
  }

  // The order of these members matters: the folder comes first because the others use its path,
  // the variable is set before the manager is built, and the thread, declared last, ends before
  // the host and the manager go.
  TestSupport::TempFolder folder;
  TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  HVXUiTesting::FakeManager manager{folder.path()};
  ScriptedLoginHost host{manager};
  UiKitTesting::TaskThread ui{"login-ui"};
};

TEST_F(LoginShownTest, ThePersonTypesTheCredentialsAndEnterLogsInWithThem) {
  const auto secrets = std::make_shared<UiKitTesting::MemorySecretStore>();
  const auto settings = std::make_shared<Settings>(manager.Registry(), Settings::Edition::Desktop);
  const auto dialog = ui.Call([&] {
    return desktop->Create<CLoginDialog>(
        nullptr, 0, host,
        HVXUi::LoginStores{manager.Registry(), secrets, settings, L"https://quorlane.test/", nullptr});
  });
  // Shared with the task, so the promise stays alive if a failed assertion leaves the test while
  // the dialog is still open.
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> answer = result->get_future();
  // Run is used and not Call, because DoModal returns only when the dialog closes and this thread
  // has to go on to do the typing.
  ui.Run([dialog, result] { result->set_value(dialog->DoModal()); });
  const unsigned long window = ShownWindow(L"Login to Quorlane");
  ASSERT_NE(window, 0u);
  WaitUntilSettled(dialog->GetId());
  const struct {
    int id;
    std::string text;
  } fields[] = {{CLoginDialog::kMemberIdId, "ann"},
                {CLoginDialog::kOrganizationId, "acme-org"},
                {CLoginDialog::kPasswordId, "Typed pw-9"}};
  for (const auto& field : fields) {
    const auto control = ui.Call([&] { return dialog->GetChild(field.id); });
    ASSERT_TRUE(control);
    FocusControl(window, control->GetId());
    ASSERT_TRUE(GtkTests::Type(field.text));
    // Waits until the control holds the whole text before the focus moves, or late keys could land
    // in the next field.
    EXPECT_TRUE(TestSupport::Eventually([&] { return control->ReadSnapshot()->text == Common::FromUtf8(field.text); },
                                        GtkTests::kWait))
        << Common::ToUtf8(control->ReadSnapshot()->text);
  }
  GtkTests::Screenshot(window, "login-filled");
  ASSERT_TRUE(GtkTests::PressKey("Return"));
  // The bounded wait makes a dialog that stays open fail the test; get alone would block for good.
  ASSERT_EQ(answer.wait_for(kLoginPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), UiKit::kResultOk);
  // Comparing the whole list also proves that Return caused exactly one attempt.
  EXPECT_EQ(host.Attempts(), (std::vector<ScriptedLoginHost::Attempt>{{L"ann", L"acme-org", L"Typed pw-9", false}}));
  EXPECT_EQ(manager.GetLoginState(), HVXUiTesting::FakeManager::LoginState::LoggedIn);
}

}  // namespace
}  // namespace HVXUiTests
