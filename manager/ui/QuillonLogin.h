#pragma once
// The server edition's login. The manager does not log in itself: it tells the sync service which server
// ID and organization to use (dialog 1088), and when the service does not know the server ID it offers to
// create it on an organization administrator's authority (dialog 1089). RunServerLoginLoop is the main
// form's login of this edition: it asks until the service is logged in or the person gives up.
//
// Everything here runs modal on the manager's user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "manager/core/UserInterface.h"
#include "ui/kit/Dialog.h"

class CQuillonSvcClientManager;
class IHVXManager;
class IRegistryAccessor;
class QuillonServiceStarter;

namespace HVXUi {

// What the login asks of the sync service.
class IQuillonLoginService {
 public:
  virtual ~IQuillonLoginService() = default;
  // Starts the service when it is installed and stopped, without waiting; true when it started it. Never
  // throws.
  virtual bool StartIfStopped() = 0;
  // Whether the service says it is logged in; false when it cannot be asked.
  virtual bool IsLogged() = 0;
  // The server ID and organization the service is logged in with; false when it is not. Throws when the
  // service cannot be asked.
  virtual bool GetLoginState(std::wstring& serverId, std::wstring& organization) = 0;
  // Throws when the service cannot be asked.
  virtual void Logoff() = 0;
  // The manager takes over the service's login; throws HVXClient::ExLoginFailed (code 5: the service does
  // not know the server ID) or the failure of a later step.
  virtual void Login() = 0;
  // Has the service create `serverId` with an organization administrator's credentials. Throws ExPipe
  // when the service does not answer and ExErrorResponse when it refused.
  virtual void CreateServerId(const std::wstring& memberId, const std::wstring& organization,
                              const std::wstring& password, const std::wstring& serverId, bool force) = 0;
};

// The service of the installation, reached over its pipe, started through the system's service manager;
// the login goes through `manager`'s server-edition extension. `manager` must outlive it.
std::shared_ptr<IQuillonLoginService> MakeQuillonLoginService(IHVXManager& manager);
// The same with the service's client and its starter given.
std::shared_ptr<IQuillonLoginService> MakeQuillonLoginService(IHVXManager& manager,
                                                              std::shared_ptr<CQuillonSvcClientManager> client,
                                                              std::shared_ptr<QuillonServiceStarter> starter);

// What the server edition's dialogs work with.
struct QuillonLoginContext {
  std::shared_ptr<IRegistryAccessor> registry;  // "UserData10" and "UserData11"
  std::shared_ptr<IQuillonLoginService> service;
  // "Proxy settings...": opens the settings sheet on its Network page. Empty: the button does nothing.
  std::function<void()> openNetworkSettings;
  // Opens an address in the browser (the service's pages when a password must be changed).
  std::function<void(const std::wstring&)> openUrl;
  std::wstring serviceAddress;
};

// The server ID and organization the service is told, in the settings store. The loads throw the
// store's ExRegistryError when the value is missing.
void SaveQuillonSvcLogin(IRegistryAccessor& registry, const std::wstring& serverId, const std::wstring& organization);
std::wstring LoadQuillonSvcServerId(IRegistryAccessor& registry);
std::wstring LoadQuillonSvcOrganization(IRegistryAccessor& registry);

// Dialog 1088: the server ID and organization the service logs in with.
class QuillonSvcLoginDialog final : public UiKit::Dialog {
 public:
  static constexpr int kServerIdId = 1000;
  static constexpr int kOrganizationId = 1001;
  static constexpr int kProxySettingsId = 1069;

  QuillonSvcLoginDialog(std::wstring serverId, std::wstring organization, std::function<void()> openNetworkSettings);

  // 2 to 32 characters, each an ASCII letter, an ASCII digit or '-'.
  static bool IsServerIdValid(const std::wstring& serverId);
  const std::wstring& GetServerId() const { return m_serverId; }
  const std::wstring& GetOrganization() const { return m_organization; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  void OnOK() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void UpdateOkButton();

  std::wstring m_serverId;
  std::wstring m_organization;
  const std::function<void()> m_openNetworkSettings;
};

// Dialog 1089: an organization administrator's credentials that create the server ID.
class CHVXOrgLoginDialog final : public UiKit::Dialog {
 public:
  static constexpr int kMemberIdId = 1000;
  static constexpr int kOrganizationId = 1001;
  static constexpr int kPasswordId = 1002;
  static constexpr int kServerIdId = 1003;

  CHVXOrgLoginDialog(const QuillonLoginContext& context, std::wstring organization, std::wstring serverId);
  ~CHVXOrgLoginDialog() override;

  bool IsServerIdCreated() const { return m_serverIdCreated; }
  // Asks the service to create the server ID; failures are shown and leave the flag cleared.
  void CreateServerId(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
                      bool force);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  void OnOK() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  void UpdateOkButton();
  void ShowError(const std::wstring& text);

  const QuillonLoginContext& m_context;
  std::wstring m_memberId;
  std::wstring m_organization;
  std::wstring m_password;
  std::wstring m_serverId;
  bool m_serverIdCreated = false;
};

// Shows dialog 1088 (owned by the desktop) filled with the remembered values and saves them on OK. False when the
// person did not confirm or the values could not be saved (the failure is shown).
bool AskQuillonSvcLogin(UiKit::Desktop& desktop, const QuillonLoginContext& context);
// Asks whether to create the unknown server ID, then shows dialog 1089 until the ID is created (true) or
// the person gives up (false).
bool OfferServerIdCreation(UiKit::Desktop& desktop, UiKit::WindowId parent, const QuillonLoginContext& context,
                           const std::wstring& serverId, const std::wstring& organization);

// The main form's login of the server edition, run with the form's modal step set. `form` owns the error
// boxes; `assumeLoggedIn` (at start-up) tries the service's login before asking anything.
void RunServerLoginLoop(UiKit::Desktop& desktop, UiKit::WindowId form, ILoginHost& host,
                        const QuillonLoginContext& context, bool assumeLoggedIn);

}  // namespace HVXUi
