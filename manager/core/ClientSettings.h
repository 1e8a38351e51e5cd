#pragma once
// The web API client's configuration, built from the manager's settings record.
//
// Every build reads the settings afresh from the store. Only the request log lasts from one build to the
// next: the client writes it through a shared writer, and a build reopens it only when asked and when
// the path in the settings has changed.

#include <memory>
#include <mutex>
#include <string>

#include "common/LogText.h"
#include "common/SecretStore.h"
#include "manager/core/Settings.h"
#include "webapi/transport/Settings.h"

// The request log currently open: its path and its writer, both empty until a path is given. Every
// client configuration built holds a copy of the writer, so a log that is replaced stays usable by the
// clients that have it until they let it go. Any thread.
class ClientRequestLog {
 public:
  struct Current {
    std::wstring path;                         // empty: no request log
    std::shared_ptr<Common::ILogText> writer;  // null: no request log
  };

  // The process's request log, shared by every build.
  static ClientRequestLog& Process();

  // Opens a new request log at `path` when it differs from the current path (exactly, case included;
  // the same path opens nothing new). An empty path closes the log: the writer is released. Opening does
  // not fail: a file that cannot be opened now is tried again at each write.
  void Reopen(const std::wstring& path);
  Current Get() const;

 private:
  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  Current m_current;
};

// Fills a new client configuration from `settings` as it is (Load it first): time-outs, speed limits,
// hidden entries, the proxy (host and port only for the manual proxy; user name and password only in
// authentication mode 3; the password from the settings store, else the one `secrets` keeps under
// ProxySecretName), the request log (after reopening it at the record's path when
// `reopenRequestLog`), the client type ("hvxq" in the record's server edition, else "hvxe") and the
// program's version.
HVXClient::Settings BuildClientSettings(const Settings& settings, ClientRequestLog& requestLog, bool reopenRequestLog,
                                        Common::SecretStore* secrets = nullptr);

// The name the proxy password is remembered under: it goes with the proxy's user name.
Common::SecretName ProxySecretName(const std::wstring& userName);

// The remembered secrets the manager's own builds read the proxy password from; null (the start) reads
// none. Any thread.
void SetProxySecretStore(std::shared_ptr<Common::SecretStore> secrets);

// The manager's form: a record of its own loaded from the process's store (so a build never disturbs
// the settings pages' record), the process's request log and proxy secrets, the running edition.
HVXClient::Settings BuildClientSettings(bool reopenRequestLog);
