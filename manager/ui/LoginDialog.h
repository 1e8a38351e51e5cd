#pragma once
// The desktop edition's login dialog (1008): member ID, organization and password, whether to remember
// the login, and whether the manager starts with the desktop session. The dialog logs in itself while it
// is on screen, through the manager's login host, and keeps the login for the next start.
//
// What is remembered: the member ID, the organization and the remember flag in the user's settings
// ("UserData1" to "UserData3"); the password only in the desktop's keyring (Common::SecretStore), filed
// under purpose "login", the service's address, the organization and the member ID. "UserData4" is kept
// empty: no password goes to the settings, a file or a log. Without a keyring the password is not
// remembered and the dialog says so under the remember box.
//
// Also here: the notice that the service wants a new password (dialog 1111).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/SecretStore.h"
#include "manager/core/UserInterface.h"
#include "manager/ui/MainFormParts.h"
#include "ui/kit/Dialog.h"

class IRegistryAccessor;
class Settings;

namespace HVXUi {

// Where the login dialog keeps what it remembers.
struct LoginStores {
  std::shared_ptr<IRegistryAccessor> registry;   // the member ID, organization and remember flag
  std::shared_ptr<Common::SecretStore> secrets;  // the password
  std::shared_ptr<Settings> settings;            // the start with the desktop session
  std::wstring serviceAddress;                   // the service the remembered password is for
  // Opens an address in the browser (the service's pages when the password must be changed).
  std::function<void(const std::wstring&)> openUrl;
};

// The program's stores: the process's settings store and settings, the installation's service address
// (empty when it is not set), and `secrets`.
LoginStores DefaultLoginStores(std::shared_ptr<Common::SecretStore> secrets);

class CLoginDialog final : public UiKit::Dialog, public ILoginDialog {
 public:
  static constexpr int kMemberIdId = 1000;
  static constexpr int kOrganizationId = 1001;
  static constexpr int kPasswordId = 1002;
  static constexpr int kRememberId = 1049;
  static constexpr int kAutoStartId = 1052;
  static constexpr int kNoKeyringNoteId = 1053;
  static constexpr int kVersionTextId = 12291;

  // What the dialog's part of a login request came to.
  enum Result : int { kNoResult = 0, kLoggedIn = 1, kCancelled = 2 };

  // Reads what was remembered; shows nothing yet.
  CLoginDialog(ILoginHost& host, LoginStores stores);
  ~CLoginDialog() override;

  // ILoginDialog
  bool IsRememberPassword() const override { return m_remember != 0; }
  std::wstring GetMemberId() const override { return m_memberId; }
  std::wstring GetOrganization() const override { return m_organization; }
  std::wstring GetPassword() const override { return m_password; }
  // Runs modal; the window is gone afterwards.
  int DoModal() override;
  void ShowModeless() override;
  bool HasWindow() const override;
  void Close() override;
  void ForgetRememberedPassword() override;

  bool IsAutoStart() const { return m_autoStart != 0; }
  Result GetResult() const { return m_result; }
  // The focus goes to the password once member ID and organization are filled in.
  void FocusPassword();
  // One login attempt with what the dialog holds; true when logged in. Failures the person can act on
  // are shown and give false; others pass to the caller.
  bool TryLogin(bool force);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(UiKit::DataExchange& exchange) override;
  void OnOK() override;
  void OnCancel() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  Common::SecretName PasswordName(const std::wstring& memberId, const std::wstring& organization) const;
  void ReadRemembered();
  void Remember();
  void OnRememberClicked();
  void ShowError(const std::wstring& text);
  void WipePassword();

  ILoginHost& m_host;
  const LoginStores m_stores;
  std::wstring m_memberId;
  std::wstring m_organization;
  std::wstring m_password;
  int m_remember = 0;
  int m_autoStart = 0;
  // The names the remembered password was filed under when the dialog was made.
  std::wstring m_rememberedMemberId;
  std::wstring m_rememberedOrganization;
  Result m_result = kNoResult;
  bool m_modeless = false;
  bool m_shown = false;  // a login request is the dialog's to end only once it was on screen
};

// Dialog 1111: the service wants the member to change the password. The link opens the service's pages
// in the browser and ends the dialog with kChangePasswordOpened.
class CHVXDlgNeedChangePassword final : public UiKit::Dialog {
 public:
  static constexpr int kIconId = 1016;
  static constexpr int kOkId = 1140;
  static constexpr int kLinkId = 1141;
  static constexpr int kChangePasswordOpened = 11;

  // `serviceAddress` is the page the link opens, with `openUrl` (OpenUrl in the program).
  CHVXDlgNeedChangePassword(std::wstring serviceAddress, std::function<void(const std::wstring&)> openUrl);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  const std::wstring m_serviceAddress;
  const std::function<void(const std::wstring&)> m_openUrl;
};

}  // namespace HVXUi
