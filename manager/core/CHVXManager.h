#pragma once
// The process's one manager. It owns the edition's manager object and forwards every operation of the
// manager interface to it, so that callers (the pipe dispatcher, the user interface, the notify handlers)
// never hold the edition object themselves. No lock of its own: the edition object guards itself.
//
// It is also what the folder chooser works with (IFolderChooserService): the listings and folder changes go
// to the server edition's extension when there is one, else to the desktop edition's.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Singleton.h"
#include "manager/core/FolderChooserService.h"
#include "manager/core/HVXManager.h"

class CHVXManager : public SingletonManualCreate<CHVXManager>, public IFolderChooserService {
 public:
  // Builds the manager object of one edition.
  using EditionFactory = std::function<std::shared_ptr<IHVXManager>()>;
  struct Editions {
    EditionFactory desktop;
    EditionFactory server;
  };

  // Builds the server edition's manager in the server edition (IsQuillonEdition), else the desktop
  // edition's; then reads the sync interval setting. `ui` asks the user's confirmations. What the
  // factory throws passes on.
  CHVXManager(const Editions& editions, std::shared_ptr<HVXUi::IUserInterface> ui);
  ~CHVXManager() override;

  void Stop();

  void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension);
  void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension);
  bool Login();
  bool Logoff(bool silent);
  bool IsLogged();
  bool IsLoggedNoWait() override;
  // Whether anyone can be asked for a login (the user interface has a display or a terminal to ask on).
  bool CanAskForLogin();
  void RequestLogin(bool flag);
  void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member);
  bool AbortLogin(bool silent);
  void ReleaseLoginWaiters();
  std::unique_ptr<CHVXResCanSync> CanSync(const std::wstring& path);
  void GetSyncStateSummary(SyncStateSummary& summary);
  void BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror);
  void RemoveMirror(const std::wstring& path);
  void AddMirror(const std::wstring& path, int mode);
  void IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path);
  void GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors);
  int GetMaxSyncFolders();
  void LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event);
  std::shared_ptr<LogManager> GetLog();
  void AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe);
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification);
  // The same for a notification the caller made and hands over.
  void NotifyClients(std::unique_ptr<CHVXRequestBase> notification);
  void CancelTransfer(int operationId);
  std::shared_ptr<HVXUi::IMainForm> GetMainForm();
  std::shared_ptr<HVXUi::IMainThread> GetMainThread();
  void Shutdown();
  HVXClient::Settings GetClientSettings();
  bool ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath);
  void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers);
  bool IsCurrentOrganizationReadOnly();
  bool HasFeature(const std::wstring& name);

  // Called by the settings pages after a save: 0 when the sync interval is as it was; otherwise the new
  // interval is kept and the user is asked to log in again when mirrors exist: 1 for Yes, else 2.
  int CheckSyncIntervalChanged();

  // IFolderChooserService. Without a login, or in an edition without the operation (the server edition
  // has no asynchronous listings), the calls raise Common::ExAbort.
  bool IsServerEdition() override;
  std::wstring GetMemberOrganizationId() override;
  std::shared_ptr<FilespacesListing> CreateGetFileSpaces(bool showAnonymous) override;
  std::shared_ptr<FolderListing> CreateDir(const std::wstring& filespaceId, const std::wstring& path) override;
  HVXClient::Records::FilespaceList GetFileSpaces(bool showAnonymous) override;
  HVXClient::Records::DirEntryList Dir(const std::wstring& filespaceId, const std::wstring& path) override;
  void MkDir(const std::wstring& filespaceId, const std::wstring& path) override;
  void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) override;

  // The edition object, for the notify handlers' locator.
  const std::shared_ptr<IHVXManager>& GetEdition() const { return m_manager; }

 private:
  std::shared_ptr<IQuillonExtension> QuillonExtension();
  // The desktop edition's extension; Common::ExAbort when the edition has none.
  std::shared_ptr<IHVXZavidaziExtension> DesktopExtension();

  const std::shared_ptr<HVXUi::IUserInterface> m_ui;
  const std::shared_ptr<IHVXManager> m_manager;
  int m_cachedSyncInterval;
};
