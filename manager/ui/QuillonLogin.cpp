/*
 * Runs the login as a loop of dialogs around a service that does the real work. The loop first
 * tries to take over a login the service already has; failing that, it asks for a server ID and
 * organization, saves them in the settings store, reads them back from there and tries again. An
 * unknown server ID leads to the second dialog, which has the service create it. The dialogs and
 * the loop see the service through an interface, and most failures come back as a false result or
 * a cleared flag that sends the person round again.
 */
#include "manager/ui/QuillonLogin.h"

#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/HVXManager.h"
#include "manager/core/QuillonExtension.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "manager/core/ServiceController.h"
#include "manager/ui/LoginDialog.h"
#include "platform/Terminal.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/Resources.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUi {

namespace {

enum : unsigned {
  kStrShortnameRule = 1073,
  kStrCreateServerId = 1240,
  kStrForceLogin = 1258,
};

constexpr int kQuillonLoginDialog = 1088;
constexpr int kOrgLoginDialog = 1089;
constexpr wchar_t kServerIdValue[] = L"UserData10";
constexpr wchar_t kOrganizationValue[] = L"UserData11";
// Details of a refused creation that CHVXOrgLoginDialog::CreateServerId answers with a question or
// a notice instead of an error box.
constexpr char kMaxLoginsExceeded[] = "MAX_LOGINS_EXCEEDS";
constexpr char kShouldChangePassword[] = "SHOULD_CHANGE_PASSWORD";
// ExLoginFailed's code when the service does not know the server ID.
constexpr std::int32_t kUnknownServerId = 5;
constexpr unsigned kBoxIconError = 0x10;

void ShowErrorBox(UiKit::Desktop& desktop, UiKit::WindowId owner, const std::wstring& text) {
  UiKit::MessageBox(desktop, owner, text, desktop.GetResources().ApplicationTitle(), UiKit::kBoxOk | kBoxIconError);
}

// A result other than Yes counts as a refusal, however the box was closed.
bool Confirm(UiKit::Desktop& desktop, UiKit::WindowId owner, const std::wstring& text) {
  return UiKit::MessageBox(desktop, owner, text, desktop.GetResources().ApplicationTitle(),
                           UiKit::kBoxYesNo | UiKit::kBoxIconQuestion) == UiKit::kResultYes;
}

bool IsEditChange(const UiKit::Message& message) {
  return message.message == UiKit::kCommandMessage && UiKit::CommandNotification(message.wParam) == UiKit::kEditChanged;
}

void EnableOk(UiKit::Dialog& dialog, bool enabled) {
  if (const std::shared_ptr<UiKit::Window> ok = dialog.GetChild(UiKit::kResultOk)) {
    ok->Enable(enabled);
  }
}

// A missing control reads as empty text, which keeps OK disabled in both dialogs.
std::wstring ChildText(const UiKit::Dialog& dialog, int id) {
  const std::shared_ptr<UiKit::Window> control = dialog.GetChild(id);
  return control ? control->GetText() : std::wstring();
}

bool IsAsciiLetterOrDigitOrHyphen(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
}

// The service of the installation.
class ServiceOfInstallation final : public IQuillonLoginService {
 public:
  ServiceOfInstallation(IHVXManager& manager, std::shared_ptr<CQuillonSvcClientManager> client,
                        std::shared_ptr<QuillonServiceStarter> starter)
      : m_manager(manager), m_client(std::move(client)), m_starter(std::move(starter)) {}

  bool StartIfStopped() override { return m_starter->StartIfStopped(); }
  bool IsLogged() override {
    // A failure to ask is answered as "not logged in", so the login loop goes on to ask the person
    // instead of ending with an exception.
    try {
      return m_client->IsLogged();
    } catch (const std::exception&) {
      return false;
    }
  }
  bool GetLoginState(std::wstring& serverId, std::wstring& organization) override {
    return m_client->GetLoginState(serverId, organization);
  }
  void Logoff() override { m_client->Logoff(); }
  void Login() override {
    std::shared_ptr<IQuillonExtension> extension;
    m_manager.GetQuillonExtension(extension);
    // Without an extension the login fails like any other: LoginThroughService turns the exception
    // into false, ServerLogin shows it.
    if (!extension) {
      throw std::runtime_error("The manager has no server-edition login");
    }
    extension->Login();
  }
  void CreateServerId(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                      const std::wstring& serverId, bool force) override {
    m_client->CreateServerId(memberId, organization, password, serverId, force);
  }

 private:
  IHVXManager& m_manager;
  const std::shared_ptr<CQuillonSvcClientManager> m_client;
  const std::shared_ptr<QuillonServiceStarter> m_starter;
};

}  // namespace

std::shared_ptr<IQuillonLoginService> MakeQuillonLoginService(IHVXManager& manager) {
  return MakeQuillonLoginService(manager, CQuillonSvcClientManager::Instance(),
                                 std::make_shared<QuillonServiceStarter>());
}

std::shared_ptr<IQuillonLoginService> MakeQuillonLoginService(IHVXManager& manager,
                                                              std::shared_ptr<CQuillonSvcClientManager> client,
                                                              std::shared_ptr<QuillonServiceStarter> starter) {
  return std::make_shared<ServiceOfInstallation>(manager, std::move(client), std::move(starter));
}

// ---- remembered values ----

void SaveQuillonSvcLogin(IRegistryAccessor& registry, const std::wstring& serverId, const std::wstring& organization) {
  registry.WriteUserString(kServerIdValue, serverId);
  registry.WriteUserString(kOrganizationValue, organization);
}

std::wstring LoadQuillonSvcServerId(IRegistryAccessor& registry) { return registry.ReadUserString(kServerIdValue); }

std::wstring LoadQuillonSvcOrganization(IRegistryAccessor& registry) {
  return registry.ReadUserString(kOrganizationValue);
}

// ---- the service's login ----

QuillonSvcLoginDialog::QuillonSvcLoginDialog(std::wstring serverId, std::wstring organization,
                                             std::function<void()> openNetworkSettings)
    : UiKit::Dialog(kQuillonLoginDialog, L"Dialog"),
      m_serverId(std::move(serverId)),
      m_organization(std::move(organization)),
      m_openNetworkSettings(std::move(openNetworkSettings)) {}

// "ab" and "srv-01" pass; "a" is too short and "srv_01" fails on the underscore. Letters outside
// ASCII are refused too, which is why the ranges are spelled out in the helper.
bool QuillonSvcLoginDialog::IsServerIdValid(const std::wstring& serverId) {
  if (serverId.size() < 2 || serverId.size() > 32) {
    return false;
  }
  for (const wchar_t c : serverId) {
    if (!IsAsciiLetterOrDigitOrHyphen(c)) {
      return false;
    }
  }
  return true;
}

bool QuillonSvcLoginDialog::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  // The button's state is taken from the controls' text, so this follows the base class's
  // initialization. If either remembered value was missing, OK starts disabled.
  UpdateOkButton();
  SetIcon(GetApplicationIconId());
  return true;
}

void QuillonSvcLoginDialog::DoDataExchange(UiKit::DataExchange& exchange) {
  exchange.Text(kServerIdId, m_serverId);
  exchange.Text(kOrganizationId, m_organization);
}

void QuillonSvcLoginDialog::UpdateOkButton() {
  // Only emptiness is judged while typing; the length and the characters of the server ID are
  // checked in OnOK.
  EnableOk(*this, !ChildText(*this, kServerIdId).empty() && !ChildText(*this, kOrganizationId).empty());
}

void QuillonSvcLoginDialog::OnOK() {
  if (!UpdateData(true)) {
    return;
  }
  // The members hold the typed text from UpdateData on. A server ID that breaks the rule returns
  // before EndDialog, so the dialog stays open with what was typed and can be corrected.
  if (!IsServerIdValid(m_serverId)) {
    UiKit::MessageBox(GetDesktop(), GetId(), LoadAppString(kStrShortnameRule),
                      GetDesktop().GetResources().ApplicationTitle(), UiKit::kBoxOk);
    return;
  }
  EndDialog(UiKit::kResultOk);
}

std::intptr_t QuillonSvcLoginDialog::WindowProc(const UiKit::Message& message) {
  if (message.message == UiKit::kCommandMessage) {
    const int id = UiKit::CommandId(message.wParam);
    // The notification is checked along with the ID, since other commands arrive through the same
    // message. What is not handled here, OK included, goes on to the base class.
    if (IsEditChange(message) && (id == kServerIdId || id == kOrganizationId)) {
      UpdateOkButton();
      return 0;
    }
    if (id == kProxySettingsId && UiKit::CommandNotification(message.wParam) == UiKit::kButtonClicked) {
      if (m_openNetworkSettings) {
        m_openNetworkSettings();
      }
      return 0;
    }
  }
  return UiKit::Dialog::WindowProc(message);
}

// ---- the organization administrator ----

CHVXOrgLoginDialog::CHVXOrgLoginDialog(const QuillonLoginContext& context, std::wstring organization,
                                       std::wstring serverId)
    : UiKit::Dialog(kOrgLoginDialog, L"Dialog"),
      m_context(context),
      m_organization(std::move(organization)),
      m_serverId(std::move(serverId)) {}

// The password lives as long as the dialog object, because OfferServerIdCreation shows the same
// object again after a failed attempt; it is wiped when the object goes.
CHVXOrgLoginDialog::~CHVXOrgLoginDialog() { Platform::WipeSecret(m_password); }

bool CHVXOrgLoginDialog::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  UpdateOkButton();
  return result;
}

void CHVXOrgLoginDialog::DoDataExchange(UiKit::DataExchange& exchange) {
  exchange.Text(kMemberIdId, m_memberId);
  exchange.Text(kOrganizationId, m_organization);
  exchange.Text(kPasswordId, m_password);
  exchange.Text(kServerIdId, m_serverId);
}

void CHVXOrgLoginDialog::UpdateOkButton() {
  // The server ID does not count here: it comes filled in from the first dialog.
  EnableOk(*this, !ChildText(*this, kMemberIdId).empty() && !ChildText(*this, kOrganizationId).empty() &&
                      !ChildText(*this, kPasswordId).empty());
}

void CHVXOrgLoginDialog::OnOK() {
  if (!UpdateData(true)) {
    return;
  }
  CreateServerId(m_memberId, m_organization, m_password, false);
  // The dialog ends with OK whether or not the ID was created. The caller must ask
  // IsServerIdCreated to tell the two apart.
  EndDialog(UiKit::kResultOk);
}

void CHVXOrgLoginDialog::CreateServerId(const std::wstring& memberId, const std::wstring& organization,
                                        const std::wstring& password, bool force) {
  // Cleared before each attempt, so that the flag speaks of the latest call and every path through
  // the handlers below leaves it false unless a forced retry succeeds.
  m_serverIdCreated = false;
  try {
    // The credentials come from the parameters, but the server ID is the member, so a retry
    // creates the same ID.
    m_context.service->CreateServerId(memberId, organization, password, m_serverId, force);
    m_serverIdCreated = true;
  } catch (const ExPipe& e) {
    ShowError(PipeErrorToText(e));
  } catch (const ExErrorResponse& e) {
    if (e.GetDetail() == kMaxLoginsExceeded) {
      // The first call comes with force false. On "yes" the method calls itself with the same
      // credentials and force true, and that inner call sets the flag and shows its own failures.
      // On "no" nothing more is shown and the flag stays false.
      if (Confirm(GetDesktop(), GetId(), LoadAppString(kStrForceLogin))) {
        CreateServerId(memberId, organization, password, true);
      }
    } else if (e.GetDetail() == kShouldChangePassword) {
      // The notice does not change the password itself and nothing is retried here. The flag stays
      // false, so the credentials dialog comes back for another attempt.
      auto notice =
          GetDesktop().Create<CHVXDlgNeedChangePassword>(nullptr, 0, m_context.serviceAddress, m_context.openUrl);
      notice->DoModal();
      notice->Destroy();
    } else {
      ShowError(ErrorResponseToText(e));
    }
  } catch (const std::exception& e) {
    ShowError(ExceptionToUserText(e));
  }
}

std::intptr_t CHVXOrgLoginDialog::WindowProc(const UiKit::Message& message) {
  if (IsEditChange(message)) {
    const int id = UiKit::CommandId(message.wParam);
    if (id == kMemberIdId || id == kOrganizationId || id == kPasswordId) {
      UpdateOkButton();
      return 0;
    }
  }
  return UiKit::Dialog::WindowProc(message);
}

void CHVXOrgLoginDialog::ShowError(const std::wstring& text) { ShowErrorBox(GetDesktop(), GetId(), text); }

// ---- the steps ----

bool AskQuillonSvcLogin(UiKit::Desktop& desktop, const QuillonLoginContext& context) {
  std::wstring serverId;
  std::wstring organization;
  try {
    serverId = LoadQuillonSvcServerId(*context.registry);
    organization = LoadQuillonSvcOrganization(*context.registry);
  } catch (const std::exception&) {
    // Nothing remembered yet: what was read stays, the rest is empty.
  }
  auto dialog = desktop.Create<QuillonSvcLoginDialog>(nullptr, 0, serverId, organization, context.openNetworkSettings);
  const int result = dialog->DoModal();
  dialog->Destroy();
  if (result != UiKit::kResultOk) {
    return false;
  }
  try {
    // The object is still held after Destroy, so its members can be read. The store is the only
    // way these values reach ServerLogin, which loads them again; a failed save therefore returns
    // false, and the login loop ends as if the person had cancelled.
    SaveQuillonSvcLogin(*context.registry, dialog->GetServerId(), dialog->GetOrganization());
  } catch (const std::exception& e) {
    ShowErrorBox(desktop, UiKit::kNoWindowId, ExceptionToUserText(e));
    return false;
  }
  return true;
}

bool OfferServerIdCreation(UiKit::Desktop& desktop, UiKit::WindowId parent, const QuillonLoginContext& context,
                           const std::wstring& serverId, const std::wstring& organization) {
  if (!Confirm(desktop, parent, FormatAppString(kStrCreateServerId, {serverId}))) {
    return false;
  }
  // One object serves all attempts, and its members carry the entries from one showing to the
  // next.
  auto dialog = desktop.Create<CHVXOrgLoginDialog>(nullptr, 0, context, organization, serverId);
  bool created = false;
  // A failed creation was shown; the dialog comes again with what was entered.
  while (dialog->DoModal() == UiKit::kResultOk) {
    if (dialog->IsServerIdCreated()) {
      created = true;
      break;
    }
  }
  dialog->Destroy();
  return created;
}

namespace {

// One run of the server edition's login loop.
class ServerLoginLoop {
 public:
  ServerLoginLoop(UiKit::Desktop& desktop, UiKit::WindowId form, ILoginHost& host, const QuillonLoginContext& context)
      : m_desktop(desktop), m_form(form), m_host(host), m_context(context), m_service(*context.service) {}

  // Each round tries the service's present login, then asks for the values, then logs in with
  // them. The loop ends on a login, on a cancelled dialog, on values that could not be saved, or
  // when the person declines to create an unknown server ID.
  void Run(bool assumeLoggedIn) {
    m_service.StartIfStopped();
    while (true) {
      // With assumeLoggedIn set, the login is tried without asking IsLogged first. This holds for
      // the first round alone; later rounds try it only when the service reports a login.
      if ((assumeLoggedIn || m_service.IsLogged()) && LoginThroughService()) {
        return;
      }
      assumeLoggedIn = false;
      if (!AskQuillonSvcLogin(m_desktop, m_context)) {
        // The login waiters are released on the exits without a login, here and in
        // OnServerLoginFailed; a successful login returns without doing so.
        m_host.ReleaseLoginWaiters();
        return;
      }
      if (ServerLogin()) {
        return;
      }
    }
  }

 private:
  // The service's own login, taken over; failures here only mean that the person is asked.
  bool LoginThroughService() {
    try {
      m_service.Login();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // The saved server ID and organization: a service logged in with others is logged off first.
  bool ServerLogin() {
    std::wstring serverId;
    std::wstring organization;
    // Values that cannot be read stay empty and the login is still tried; its failure is then what
    // the person sees.
    try {
      serverId = LoadQuillonSvcServerId(*m_context.registry);
      organization = LoadQuillonSvcOrganization(*m_context.registry);
    } catch (const std::exception&) {
    }
    // This must come before the login: Login takes over whatever login the service has, so an old
    // one would win over the values just entered.
    DropOtherServiceLogin(serverId, organization);
    // The dialog may have stayed open for long since Run started the service, so it is started
    // again in case it stopped in between.
    m_service.StartIfStopped();
    try {
      m_service.Login();
      return true;
    } catch (const HVXClient::ExLoginFailed& e) {
      return OnServerLoginFailed(e, serverId, organization);
    } catch (const std::exception& e) {
      ShowErrorBox(m_desktop, m_form, ExceptionToUserText(e));
      return false;
    }
  }

  void DropOtherServiceLogin(const std::wstring& serverId, const std::wstring& organization) {
    try {
      std::wstring loggedServerId;
      std::wstring loggedOrganization;
      // With "srv-a" and "Org" logged in and "srv-b" and "Org" saved, the service is logged off;
      // with the same pair the login is kept. The comparison is exact, so a difference in case
      // alone also logs it off.
      if (m_service.GetLoginState(loggedServerId, loggedOrganization) &&
          (loggedServerId != serverId || loggedOrganization != organization)) {
        m_service.Logoff();
      }
    } catch (const std::exception&) {
      // The login below finds out whether the service can be used.
    }
  }

  // True ends the loop.
  bool OnServerLoginFailed(const HVXClient::ExLoginFailed& e, const std::wstring& serverId,
                           const std::wstring& organization) {
    // Codes other than the unknown server ID cannot be helped by creating one. The service's own
    // reason is preferred to the general text, and false brings the first dialog back.
    if (e.GetCode() != kUnknownServerId) {
      const std::wstring text = e.GetReasonText().empty() ? ExceptionToUserText(e) : e.GetReasonText();
      ShowErrorBox(m_desktop, m_form, text);
      return false;
    }
    if (!OfferServerIdCreation(m_desktop, UiKit::kNoWindowId, m_context, serverId, organization)) {
      // Declining ends the whole login, not just this round: true stops the loop although nobody
      // is logged in.
      m_host.ReleaseLoginWaiters();
      return true;
    }
    m_service.StartIfStopped();
    // The ID exists now, so the login is repeated. If it still fails, no box is shown; false
    // starts a new round, which checks the service again before asking.
    return LoginThroughService();
  }

  UiKit::Desktop& m_desktop;
  const UiKit::WindowId m_form;
  ILoginHost& m_host;
  const QuillonLoginContext& m_context;
  // Borrowed from the context's shared pointer: the context must be kept, with its service
  // unchanged, until Run returns.
  IQuillonLoginService& m_service;
};

}  // namespace

// Returns only when the loop has ended. There is no result, so a caller learns nothing here about
// whether the login succeeded.
void RunServerLoginLoop(UiKit::Desktop& desktop, UiKit::WindowId form, ILoginHost& host,
                        const QuillonLoginContext& context, bool assumeLoggedIn) {
  ServerLoginLoop(desktop, form, host, context).Run(assumeLoggedIn);
}

}  // namespace HVXUi
