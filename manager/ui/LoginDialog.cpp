/*
 * Asks for the login and performs it while the dialog is on screen. The constructor fills the
 * members from the registry, the settings and the keyring; OnOK reads the controls, saves the
 * entries through Remember and then calls TryLogin, which logs in through the host and shows the
 * failures the person can act on. m_result records how the dialog ended, and WindowProc relies on
 * it to tell an answered dialog from one that simply disappeared. A second small dialog tells the
 * member to change the password and opens the service's page.
 */
#include "manager/ui/LoginDialog.h"

#include "common/DisplayText.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/ServiceAddress.h"
#include "manager/core/Settings.h"
#include "platform/Terminal.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Icons.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrLoginMismatch = 1040,
  kStrVersion = 1072,
  kStrEnterPassword = 1245,
  kStrForceLogin = 1258,
};

constexpr wchar_t kMemberIdValue[] = L"UserData1";
constexpr wchar_t kOrganizationValue[] = L"UserData2";
constexpr wchar_t kRememberValue[] = L"UserData3";
constexpr wchar_t kPasswordValue[] = L"UserData4";
// "UserData3" of a login that was never saved: remember and start with the session are proposed.
constexpr DWORD kNeverSaved = 2;

constexpr wchar_t kLoginPurpose[] = L"login";
constexpr char kMaxLoginsExceeded[] = "MAX_LOGINS_EXCEEDS";
constexpr char kShouldChangePassword[] = "SHOULD_CHANGE_PASSWORD";
constexpr unsigned kBoxIconError = 0x10;

// A failure to get the address becomes an empty one, so DefaultLoginStores can still be built;
// remembered passwords are then filed under the empty address.
std::wstring ServiceAddressOrEmpty() {
  try {
    return GetServiceUrl();
  } catch (const std::exception&) {
    return {};
  }
}

// A command message carries both the control's id and its notification in wParam. Both are
// compared, so another notification from the same control is not taken for a click.
bool IsClick(const UiKit::Message& message, int id) {
  return message.message == UiKit::kCommandMessage && UiKit::CommandId(message.wParam) == id &&
         UiKit::CommandNotification(message.wParam) == UiKit::kButtonClicked;
}

}  // namespace

LoginStores DefaultLoginStores(std::shared_ptr<Common::SecretStore> secrets) {
  return {CRegistryAccessor::instance(), std::move(secrets), Settings::Instance(), ServiceAddressOrEmpty(), &OpenUrl};
}

// ---- the login dialog ----

CLoginDialog::CLoginDialog(ILoginHost& host, LoginStores stores)
    : UiKit::Dialog(kLoginDialog, L"Dialog"), m_host(host), m_stores(std::move(stores)) {
  ReadRemembered();
}

CLoginDialog::~CLoginDialog() { WipePassword(); }

void CLoginDialog::ReadRemembered() {
  IRegistryAccessor& registry = *m_stores.registry;
  m_memberId = registry.ReadUserString(kMemberIdValue, L"");
  m_organization = registry.ReadUserString(kOrganizationValue, L"");
  // The flag has three cases: 0 clears the remember box; 1 ticks it and has the password looked up
  // below; 2, also used when nothing is stored, ticks both boxes but looks up no password.
  const DWORD remember = registry.ReadUserDword(kRememberValue, kNeverSaved);
  m_remember = remember != 0 ? 1 : 0;
  bool autoStart = false;
  try {
    autoStart = m_stores.settings && m_stores.settings->LoadAutoStart();
  } catch (const std::exception&) {
    // Not known: the box starts cleared.
  }
  m_autoStart = (autoStart || remember == kNeverSaved) ? 1 : 0;
  // The data exchange later overwrites m_memberId and m_organization with what is typed. These
  // copies still name the old keyring entry, which Remember and ForgetRememberedPassword need in
  // order to remove it.
  m_rememberedMemberId = m_memberId;
  m_rememberedOrganization = m_organization;
  if (remember == 1 && m_stores.secrets) {
    if (std::optional<std::wstring> password = m_stores.secrets->Lookup(PasswordName(m_memberId, m_organization))) {
      m_password = std::move(*password);
      Platform::WipeSecret(*password);
    }
  }
}

Common::SecretName CLoginDialog::PasswordName(const std::wstring& memberId, const std::wstring& organization) const {
  return {kLoginPurpose, m_stores.serviceAddress, organization, memberId};
}

void CLoginDialog::WipePassword() { Platform::WipeSecret(m_password); }

bool CLoginDialog::HasWindow() const { return !IsDestroyed() && GetDesktop().Find(GetId()) != nullptr; }

int CLoginDialog::DoModal() {
  const int result = UiKit::Dialog::DoModal();
  // The window may already have been destroyed while the modal loop ran, so it is destroyed here
  // only if it still exists.
  if (!IsDestroyed()) {
    Destroy();
  }
  return result;
}

// Closing a dialog that was never shown, as after a successful remembered login, does not abort
// that login: WindowProc tests m_shown before it calls the host.
void CLoginDialog::Close() {
  WipePassword();
  if (!IsDestroyed()) {
    Destroy();
  }
}

void CLoginDialog::ForgetRememberedPassword() {
  if (m_stores.secrets) {
    // The entry is found by the names it was filed under, not by those now in the dialog, which
    // may have been edited since.
    m_stores.secrets->Forget(PasswordName(m_rememberedMemberId, m_rememberedOrganization));
  }
  WipePassword();
  m_password.clear();
}

void CLoginDialog::ShowModeless() {
  m_modeless = true;
  CreateModeless();
  Show(true);
  Activate();
  FocusPassword();
}

bool CLoginDialog::OnInitDialog() {
  // From here on, destroying the window without an answer counts as a cancelled login in
  // WindowProc.
  m_shown = true;
  UiKit::Dialog::OnInitDialog();
  SetIcon(GetApplicationIconId());
  if (const std::shared_ptr<UiKit::Window> version = GetChild(kVersionTextId)) {
    version->SetText(GetProductNameText() + L"\n" + FormatAppString(kStrVersion, {GetVersionText()}) + L"   " +
                     GetBuildDateText());
  }
  if (const std::shared_ptr<UiKit::Window> autoStart = GetChild(kAutoStartId)) {
    autoStart->Enable(m_remember != 0);
  }
  if (const std::shared_ptr<UiKit::Window> note = GetChild(kNoKeyringNoteId)) {
    note->Show(!m_stores.secrets || !m_stores.secrets->IsAvailable());
  }
  // Without both names the focus goes where the dialog puts it first: the member ID.
  const bool knowsNames = !m_memberId.empty() && !m_organization.empty();
  FocusPassword();
  // False means the focus has already been placed. With a member ID but no organization,
  // FocusPassword does nothing and the result is true, so the default focus applies.
  return !knowsNames;
}

// One list serves both directions: UpdateData(true) reads the controls into the members and
// UpdateData(false) writes them back. A new field needs its line only here.
void CLoginDialog::DoDataExchange(UiKit::DataExchange& exchange) {
  exchange.Text(kMemberIdId, m_memberId);
  exchange.Text(kOrganizationId, m_organization);
  exchange.Text(kPasswordId, m_password);
  exchange.Check(kRememberId, m_remember);
  exchange.Check(kAutoStartId, m_autoStart);
}

void CLoginDialog::FocusPassword() {
  if (m_memberId.empty() || m_organization.empty()) {
    return;
  }
  if (const std::shared_ptr<UiKit::Window> password = GetChild(kPasswordId)) {
    password->SetFocus();
  }
}

void CLoginDialog::OnRememberClicked() {
  // Everything is read first, so that text typed so far survives the write back at the end. The
  // start box then follows the remember box: ticking it proposes the automatic start, clearing it
  // clears and disables that choice.
  UpdateData(true);
  m_autoStart = m_remember;
  if (const std::shared_ptr<UiKit::Window> autoStart = GetChild(kAutoStartId)) {
    autoStart->Enable(m_remember != 0);
  }
  UpdateData(false);
}

// The names and the flag are written whatever the remember box says; only the password depends on
// it. With the box cleared, the entry for the current names is removed from the keyring.
void CLoginDialog::Remember() {
  IRegistryAccessor& registry = *m_stores.registry;
  registry.WriteUserString(kMemberIdValue, m_memberId);
  registry.WriteUserString(kOrganizationValue, m_organization);
  registry.WriteUserDword(kRememberValue, m_remember != 0 ? 1 : 0);
  // The settings never hold the password; an older one left there goes.
  registry.WriteUserString(kPasswordValue, L"");

  if (!m_stores.secrets) {
    return;
  }
  const Common::SecretName name = PasswordName(m_memberId, m_organization);
  const Common::SecretName previous = PasswordName(m_rememberedMemberId, m_rememberedOrganization);
  // Logging in under other names moves the entry. If the organization changes from A to B, the
  // password filed under A is forgotten and the new one is stored under B, so no old entry is left
  // behind.
  if (previous != name) {
    m_stores.secrets->Forget(previous);
  }
  if (m_remember != 0 && !m_password.empty()) {
    m_stores.secrets->Store(name, m_password);
  } else {
    m_stores.secrets->Forget(name);
  }
  // The dialog can stay open after a failed login. A second OK with yet other names then finds the
  // entry just stored as the previous one and removes it.
  m_rememberedMemberId = m_memberId;
  m_rememberedOrganization = m_organization;
}

void CLoginDialog::OnOK() {
  if (!UpdateData(true)) {
    return;
  }
  if (m_password.empty()) {
    ShowError(LoadAppString(kStrEnterPassword));
    return;
  }
  try {
    // Saving comes before the login attempt. TryLogin takes a refused password out of the keyring
    // again, whereas after another failure, such as an unreachable service, it stays stored.
    Remember();
    // This failure has a handler of its own: if the automatic start cannot be set, the person is
    // told and the login still goes ahead.
    try {
      if (m_stores.settings) {
        m_stores.settings->ApplyAutoStart(m_autoStart != 0);
      }
    } catch (const std::exception& e) {
      ShowError(ExceptionToUserText(e));
    }
    if (TryLogin(false)) {
      // Set before the window can go: the destroy message would otherwise find kNoResult and abort
      // the login that has just succeeded.
      m_result = kLoggedIn;
      EndDialog(UiKit::kResultOk);
      if (m_modeless) {
        Destroy();
      }
    }
  } catch (const std::exception& e) {
    ShowError(ExceptionToUserText(e));
  }
}

// Two failures lead to the notice at the end: ExShouldChangePassword, whose handler is empty, and
// an API failure carrying that error id. The other failures handled here return from their
// handlers, and whatever is not caught reaches OnOK, which shows it.
bool CLoginDialog::TryLogin(bool force) {
  UiKit::WaitCursor wait(shared_from_this());
  try {
    m_host.Login(m_memberId, m_organization, m_password, force);
    return true;
  } catch (const HVXClient::ExShouldChangePassword&) {
  } catch (const HVXClient::ExLoginFailed&) {
    // A password the service refused is not kept for the next start.
    if (m_stores.secrets) {
      m_stores.secrets->Forget(PasswordName(m_memberId, m_organization));
    }
    ShowError(LoadAppString(kStrLoginMismatch));
    return false;
  } catch (const HVXClient::ExAPIFailure& e) {
    if (e.GetErrorId() == kMaxLoginsExceeded) {
      const int answer =
          UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrForceLogin),
                            GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxYesNo | UiKit::kBoxIconQuestion);
      // Yes repeats the attempt with force set; no leaves the dialog open without a further
      // message.
      return answer == UiKit::kResultYes && TryLogin(true);
    }
    if (e.GetErrorId() != kShouldChangePassword) {
      ShowError(APIFailureToText(e));
      return false;
    }
  }
  // The service wants a new password first.
  auto notice = GetDesktop().Create<CHVXDlgNeedChangePassword>(nullptr, 0, m_stores.serviceAddress, m_stores.openUrl);
  // How the notice ended makes no difference. The result is false, so the login dialog stays open
  // for the new password.
  notice->DoModal();
  notice->Destroy();
  return false;
}

void CLoginDialog::OnCancel() {
  if (!m_host.AbortLogin(false)) {
    return;  // still logged in: the person kept the login and its transfers
  }
  m_result = kCancelled;
  EndDialog(UiKit::kResultCancel);
  if (m_modeless) {
    Destroy();
  }
}

std::intptr_t CLoginDialog::WindowProc(const UiKit::Message& message) {
  if (IsClick(message, kRememberId)) {
    OnRememberClicked();
    return 0;
  }
  if (message.message == UiKit::kDestroyMessage && m_result == kNoResult && m_shown) {
    // Gone without an answer (the manager ends): whoever waits for the login is released.
    m_result = kCancelled;
    m_host.AbortLogin(true);
  }
  return UiKit::Dialog::WindowProc(message);
}

void CLoginDialog::ShowError(const std::wstring& text) {
  UiKit::MessageBox(GetDesktop(), GetId(), text, GetDesktop().GetResources().ApplicationTitle(),
                    UiKit::kBoxOk | kBoxIconError);
}

// ---- the password must be changed ----

CHVXDlgNeedChangePassword::CHVXDlgNeedChangePassword(std::wstring serviceAddress,
                                                     std::function<void(const std::wstring&)> openUrl)
    : UiKit::Dialog(1111, L"Dialog"), m_serviceAddress(std::move(serviceAddress)), m_openUrl(std::move(openUrl)) {}

bool CHVXDlgNeedChangePassword::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  if (const std::shared_ptr<UiKit::Window> icon = GetChild(kIconId)) {
    icon->SetIcon(UiKit::kSystemWarningIcon);
  }
  return result;
}

std::intptr_t CHVXDlgNeedChangePassword::WindowProc(const UiKit::Message& message) {
  if (IsClick(message, kOkId)) {
    EndDialog(UiKit::kResultOk);
    return 0;
  }
  // A link click arrives as a notify message whose lParam is a pointer to the notification, so
  // zero is ruled out before the cast.
  if (message.message == UiKit::kNotifyMessage && message.lParam != 0) {
    const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
    if (notification.controlId == kLinkId && notification.code == UiKit::kNotifyClick) {
      try {
        if (m_openUrl) {
          m_openUrl(BuildQueryUrl(m_serviceAddress, {}));
        }
      } catch (const std::exception& e) {
        UiKit::MessageBox(GetDesktop(), GetId(), ExceptionToUserText(e), GetDesktop().GetResources().ApplicationTitle(),
                          UiKit::kBoxOk | kBoxIconError);
      }
      EndDialog(kChangePasswordOpened);
      return 0;
    }
  }
  return UiKit::Dialog::WindowProc(message);
}

}  // namespace HVXUi
