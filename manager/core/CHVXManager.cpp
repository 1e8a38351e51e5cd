/*
 * Puts one edition's manager object, picked at construction, behind a single front and passes
 * calls on to it. Two things are handled here instead: the check for a changed sync interval,
 * which compares the saved setting with the value cached in this object, and the routing of the
 * folder chooser's calls. The routing asks the edition for its extensions on each call and prefers
 * the server one, falling back to the desktop one or to an abort.
 */
#include "manager/core/CHVXManager.h"

#include <stdexcept>
#include <utility>

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "manager/core/QuillonExtension.h"
#include "manager/core/Settings.h"
#include "manager/core/ZavidaziExtension.h"

namespace {

constexpr unsigned kStrSyncIntervalChanged = 1306;

// Runs while the constructor initialises m_manager. An empty factory and a factory that returns
// null end in the same exception, so a constructed CHVXManager has an edition object and the
// forwarding methods use it without a check.
std::shared_ptr<IHVXManager> BuildEdition(const CHVXManager::Editions& editions) {
  const CHVXManager::EditionFactory& factory = IsQuillonEdition() ? editions.server : editions.desktop;
  std::shared_ptr<IHVXManager> manager = factory ? factory() : nullptr;
  if (!manager) {
    throw std::logic_error("No manager for this edition");
  }
  return manager;
}

}  // namespace

// Members are initialised in the order the class declares them, so when BuildEdition throws, the
// settings are not read. The interval loaded here is the baseline for the first
// CheckSyncIntervalChanged.
CHVXManager::CHVXManager(const Editions& editions, std::shared_ptr<HVXUi::IUserInterface> ui)
    : m_ui(std::move(ui)),
      m_manager(BuildEdition(editions)),
      m_cachedSyncInterval(Settings::Instance()->LoadSyncInterval()) {}

// Calls neither Stop nor Shutdown itself; it only gives up this object's share of the edition,
// which lives on if someone copied the pointer from GetEdition.
CHVXManager::~CHVXManager() = default;

// This and the other plain forwards run on the caller's thread and catch nothing, so what the
// edition throws reaches the caller.
void CHVXManager::Stop() { m_manager->Stop(); }

void CHVXManager::GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) {
  m_manager->GetZavidaziExtension(extension);
}
void CHVXManager::GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) {
  m_manager->GetQuillonExtension(extension);
}
bool CHVXManager::Login() { return m_manager->Login(); }
bool CHVXManager::Logoff(bool silent) { return m_manager->Logoff(silent); }
bool CHVXManager::IsLogged() { return m_manager->IsLogged(); }
bool CHVXManager::IsLoggedNoWait() { return m_manager->IsLoggedNoWait(); }
// Answered by the user interface and not by the edition. With no user interface object the answer
// is true.
bool CHVXManager::CanAskForLogin() { return !m_ui || m_ui->CanAskForLogin(); }
void CHVXManager::RequestLogin(bool flag) { m_manager->RequestLogin(flag); }
void CHVXManager::GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) {
  m_manager->GetMemberInfo(member);
}
bool CHVXManager::AbortLogin(bool silent) { return m_manager->AbortLogin(silent); }
void CHVXManager::ReleaseLoginWaiters() { m_manager->ReleaseLoginWaiters(); }
std::unique_ptr<CHVXResCanSync> CHVXManager::CanSync(const std::wstring& path) { return m_manager->CanSync(path); }
void CHVXManager::GetSyncStateSummary(SyncStateSummary& summary) { m_manager->GetSyncStateSummary(summary); }
void CHVXManager::BreakSync(const std::shared_ptr<HVXSync::IMirror>& mirror) { m_manager->BreakSync(mirror); }
void CHVXManager::RemoveMirror(const std::wstring& path) { m_manager->RemoveMirror(path); }
void CHVXManager::AddMirror(const std::wstring& path, int mode) { m_manager->AddMirror(path, mode); }
void CHVXManager::IsPathInMirror(CHVXResIsPathInMirror& answer, const std::wstring& path) {
  m_manager->IsPathInMirror(answer, path);
}
void CHVXManager::GetMirrors(std::vector<std::shared_ptr<HVXSync::IMirror>>& mirrors) {
  m_manager->GetMirrors(mirrors);
}
int CHVXManager::GetMaxSyncFolders() { return m_manager->GetMaxSyncFolders(); }
void CHVXManager::LogEvent(const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
  m_manager->LogEvent(issuer, event);
}
std::shared_ptr<LogManager> CHVXManager::GetLog() { return m_manager->GetLog(); }
void CHVXManager::AddNotificationClient(std::shared_ptr<CNamedPipeRW> pipe) {
  m_manager->AddNotificationClient(std::move(pipe));
}
void CHVXManager::NotifyClients(std::shared_ptr<CHVXRequestBase> notification) {
  m_manager->NotifyClients(std::move(notification));
}
// The shared pointer takes over the notification, so both overloads reach the edition through the
// same call and the caller's pointer is left empty.
void CHVXManager::NotifyClients(std::unique_ptr<CHVXRequestBase> notification) {
  m_manager->NotifyClients(std::shared_ptr<CHVXRequestBase>(std::move(notification)));
}
void CHVXManager::CancelTransfer(int operationId) { m_manager->CancelTransfer(operationId); }
std::shared_ptr<HVXUi::IMainForm> CHVXManager::GetMainForm() { return m_manager->GetMainForm(); }
std::shared_ptr<HVXUi::IMainThread> CHVXManager::GetMainThread() { return m_manager->GetMainThread(); }
void CHVXManager::Shutdown() { m_manager->Shutdown(); }
HVXClient::Settings CHVXManager::GetClientSettings() { return m_manager->GetClientSettings(); }
bool CHVXManager::ConfirmLogPathsChange(const std::wstring& requestLogPath, const std::wstring& detectorLogPath) {
  return m_manager->ConfirmLogPathsChange(requestLogPath, detectorLogPath);
}
void CHVXManager::GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) {
  m_manager->GetProgressInfo(transfers);
}
bool CHVXManager::IsCurrentOrganizationReadOnly() { return m_manager->IsCurrentOrganizationReadOnly(); }
bool CHVXManager::HasFeature(const std::wstring& name) { return m_manager->HasFeature(name); }

// Compares the saved interval with the one seen last. With 10 cached and 15 saved, the first call
// stores 15 and returns 1 or 2; a second call finds 15 on both sides and returns 0.
int CHVXManager::CheckSyncIntervalChanged() {
  const int interval = Settings::Instance()->LoadSyncInterval();
  if (interval == m_cachedSyncInterval) {
    return 0;
  }
  // Stored before the question is put, so one change is asked about at most once, whatever the
  // answer.
  m_cachedSyncInterval = interval;
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  m_manager->GetMirrors(mirrors);
  // Without mirrors nobody is asked. The result 2 therefore covers both a change that needed no
  // question and a question not answered with Yes.
  if (mirrors.empty()) {
    return 2;
  }
  const int answer = m_ui->MessageBox(m_manager->GetMainForm()->GetWindow(), LoadAppString(kStrSyncIntervalChanged),
                                      LoadAppString(kStrProductName), HVXUi::kMbYesNo | HVXUi::kMbIconQuestion);
  return answer == HVXUi::kIdYes ? 1 : 2;
}

// --- The folder chooser.

std::shared_ptr<IQuillonExtension> CHVXManager::QuillonExtension() {
  // Starts out null, so an edition that sets nothing yields null. The methods below take that as
  // the sign to use the desktop extension.
  std::shared_ptr<IQuillonExtension> extension;
  m_manager->GetQuillonExtension(extension);
  return extension;
}

std::shared_ptr<IHVXZavidaziExtension> CHVXManager::DesktopExtension() {
  std::shared_ptr<IHVXZavidaziExtension> extension;
  m_manager->GetZavidaziExtension(extension);
  // Throwing here lets the callers use the result directly, without a null check of their own.
  if (!extension) {
    throw Common::ExAbort();
  }
  return extension;
}

// Tests for the extension and does not call IsQuillonEdition, so the answer rests on the same test
// that routes the listing and folder calls below.
bool CHVXManager::IsServerEdition() { return QuillonExtension() != nullptr; }

// Gives an empty string when the edition supplies no member information, so callers must be ready
// for an empty id.
std::wstring CHVXManager::GetMemberOrganizationId() {
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  m_manager->GetMemberInfo(member);
  return member ? member->orgId : std::wstring();
}

// Has no server branch, unlike GetFileSpaces: an edition without the desktop extension ends in
// Common::ExAbort. CreateDir works the same way.
std::shared_ptr<IFolderChooserService::FilespacesListing> CHVXManager::CreateGetFileSpaces(bool showAnonymous) {
  return DesktopExtension()->CreateGetFileSpaces(showAnonymous);
}

std::shared_ptr<IFolderChooserService::FolderListing> CHVXManager::CreateDir(const std::wstring& filespaceId,
                                                                             const std::wstring& path) {
  return DesktopExtension()->CreateDir(filespaceId, path);
}

HVXClient::Records::FilespaceList CHVXManager::GetFileSpaces(bool showAnonymous) {
  // The pointer declared in the condition keeps the extension alive for the length of the call.
  // The server extension fills a list made here, while the desktop one returns a whole list.
  if (const std::shared_ptr<IQuillonExtension> server = QuillonExtension()) {
    HVXClient::Records::FilespaceList list;
    server->GetFileSpaces(list.filespaces, showAnonymous);
    return list;
  }
  return DesktopExtension()->ListFileSpaces(showAnonymous);
}

HVXClient::Records::DirEntryList CHVXManager::Dir(const std::wstring& filespaceId, const std::wstring& path) {
  if (const std::shared_ptr<IQuillonExtension> server = QuillonExtension()) {
    HVXClient::Records::DirEntryList list;
    // Only list.entries is filled on this path; the other members of the record, if it has them,
    // keep their initial values.
    server->Dir(list.entries, filespaceId, path);
    return list;
  }
  return DesktopExtension()->ListDir(filespaceId, path);
}

void CHVXManager::MkDir(const std::wstring& filespaceId, const std::wstring& path) {
  if (const std::shared_ptr<IQuillonExtension> server = QuillonExtension()) {
    server->MkDir(filespaceId, path);
    // Returning here keeps the change from being made a second time through the desktop extension,
    // or from aborting where there is none.
    return;
  }
  DesktopExtension()->MkDir(filespaceId, path);
}

void CHVXManager::Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) {
  if (const std::shared_ptr<IQuillonExtension> server = QuillonExtension()) {
    server->Ren(filespaceId, oldPath, newPath);
    return;
  }
  // The desktop call takes two more flags than the server's, and both are passed as false.
  DesktopExtension()->Ren(filespaceId, oldPath, newPath, false, false);
}
