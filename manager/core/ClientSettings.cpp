/*
 * Turns the manager's settings record into the configuration of the web API client. The short
 * overload loads a fresh record, takes the process-wide request log and the current secret store,
 * and hands all three to the long overload, which does the filling. Two things outlive a build:
 * the request log and the proxy secret store, each behind a mutex of its own. A store set after a
 * build shows only in later builds.
 */
#include "manager/core/ClientSettings.h"

#include "ipc/AppInfo.h"

ClientRequestLog& ClientRequestLog::Process() {
  static ClientRequestLog requestLog;
  return requestLog;
}

void ClientRequestLog::Reopen(const std::wstring& path) {
  std::shared_ptr<Common::ILogText> released;
  std::lock_guard lock(m_mutex);
  // An unchanged path keeps the open writer, so configurations built before and after go on
  // sharing one.
  if (path == m_current.path) return;
  // The old writer goes when its last holder lets it go; here, after the lock.
  released = std::move(m_current.writer);
  m_current.path = path;
  if (!path.empty()) {
    m_current.writer = std::make_shared<Common::LogText>(path, 0, 0);
  }
}

ClientRequestLog::Current ClientRequestLog::Get() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

namespace {

std::mutex g_proxySecretsLock;
std::shared_ptr<Common::SecretStore> g_proxySecrets;  // guarded by g_proxySecretsLock

}  // namespace

Common::SecretName ProxySecretName(const std::wstring& userName) { return {L"proxy", L"", L"", userName}; }

void SetProxySecretStore(std::shared_ptr<Common::SecretStore> secrets) {
  std::lock_guard lock(g_proxySecretsLock);
  g_proxySecrets = std::move(secrets);
}

HVXClient::Settings BuildClientSettings(const Settings& settings, ClientRequestLog& requestLog, bool reopenRequestLog,
                                        Common::SecretStore* secrets) {
  HVXClient::Settings client;
  // The 32-bit settings widen with their sign.
  client.SetApiTimeout(settings.GetValue(Settings::Numeric::ApiTimeout).value);
  client.SetApiLongTimeout(settings.GetValue(Settings::Numeric::ApiLongTimeout).value);
  client.SetMaxSendSpeed(settings.GetValue(Settings::Numeric::MaxSendSpeed).value);
  client.SetMaxReceiveSpeed(settings.GetValue(Settings::Numeric::MaxReceiveSpeed).value);
  client.SetLowSpeedTime(settings.GetValue(Settings::Numeric::TimeoutTime).value);
  client.SetLowSpeedLimit(settings.GetValue(Settings::Numeric::TimeoutSpeed).value);

  if (reopenRequestLog) {
    requestLog.Reopen(settings.GetRequestLogPath());
  }
  // Path and writer come out in one copy under the log's lock, so they belong together even if
  // another thread reopens the log meanwhile.
  const ClientRequestLog::Current current = requestLog.Get();
  client.SetRequestLogPath(current.path);
  client.SetRequestLog(current.writer);

  client.SetWantHidden(settings.GetShowHidden());
  if (settings.GetManualProxy()) {
    client.SetUseSystemProxy(false);
    client.SetProxyHost(settings.GetProxyHost());
    client.SetProxyPort(settings.GetProxyPort());
  } else {
    client.SetUseSystemProxy(true);
  }
  const int authMode = settings.GetProxyAuthMode();
  client.SetProxyAuthMode(authMode);
  if (authMode == 3) {
    client.SetProxyUserName(settings.GetProxyUserName());
    std::wstring password = settings.GetProxyPassword();
    // A password in the settings wins. The secret store is asked only when that one is empty, and
    // a name it does not know leaves the password empty.
    if (password.empty() && secrets != nullptr) {
      password = secrets->Lookup(ProxySecretName(settings.GetProxyUserName())).value_or(L"");
    }
    client.SetProxyPassword(password);
  }
  client.SetClientType(settings.GetEdition() == Settings::Edition::Server ? L"hvxq" : L"hvxe");
  client.SetClientVersion(GetVersionText());
  return client;
}

HVXClient::Settings BuildClientSettings(bool reopenRequestLog) {
  Settings settings;
  settings.Load();
  std::shared_ptr<Common::SecretStore> secrets;
  {
    // The lock covers only the copying of the pointer. The copy keeps the store alive through the
    // lookup, even if SetProxySecretStore replaces it during the build.
    std::lock_guard lock(g_proxySecretsLock);
    secrets = g_proxySecrets;
  }
  return BuildClientSettings(settings, ClientRequestLog::Process(), reopenRequestLog, secrets.get());
}
