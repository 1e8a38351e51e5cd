#pragma once
// The configuration of one web API client: transfer, time and speed limits, the proxy choice and its
// credentials, the client type and version sent with every request, the CA bundle that TLS trusts, and
// the request log. The manager fills one record when it creates a client; the client's transport keeps
// its own copy, which many threads read.
//
// Threads: the text fields and the request log are read and written only through the accessors, which
// hold the record's mutex and copy the value, so any thread may use them at any time. The numbers and
// flags have plain accessors without a lock: set them before the record is handed on (a transport's
// copy never changes them).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/LogText.h"

namespace HVXClient {

class Settings {
 public:
  Settings() = default;
  // Copies every field but the mutex; each copy has a mutex of its own.
  Settings(const Settings& other);
  Settings& operator=(const Settings& other);

  // Further queued requests start while at most this many transfers are active (so one more can run).
  int GetActiveTransferLimit() const { return m_activeTransferLimit; }
  void SetActiveTransferLimit(int value) { m_activeTransferLimit = value; }
  // The connection cache of the transport.
  int GetMaxConnections() const { return m_maxConnections; }
  void SetMaxConnections(int value) { m_maxConnections = value; }
  // Longest wait of the transport thread for socket activity, in milliseconds.
  int GetSocketWaitMs() const { return m_socketWaitMs; }
  void SetSocketWaitMs(int value) { m_socketWaitMs = value; }
  // true: the system's proxy discovery decides; false: the manual proxy (host and port) is used.
  bool GetUseSystemProxy() const { return m_useSystemProxy; }
  void SetUseSystemProxy(bool value) { m_useSystemProxy = value; }
  // Seconds a transfer may stay below the low-speed limit (KB per second) before it is aborted.
  int GetLowSpeedTime() const { return m_lowSpeedTime; }
  void SetLowSpeedTime(int value) { m_lowSpeedTime = value; }
  std::int64_t GetLowSpeedLimit() const { return m_lowSpeedLimit; }
  void SetLowSpeedLimit(std::int64_t value) { m_lowSpeedLimit = value; }
  // Speed caps in KB per second for transfers without a total time limit; 0 = none.
  std::int64_t GetMaxSendSpeed() const { return m_maxSendSpeed; }
  void SetMaxSendSpeed(std::int64_t value) { m_maxSendSpeed = value; }
  std::int64_t GetMaxReceiveSpeed() const { return m_maxReceiveSpeed; }
  void SetMaxReceiveSpeed(std::int64_t value) { m_maxReceiveSpeed = value; }
  // Total time limits in seconds of normal and long API requests; 0 = none.
  std::int64_t GetApiTimeout() const { return m_apiTimeout; }
  void SetApiTimeout(std::int64_t value) { m_apiTimeout = value; }
  std::int64_t GetApiLongTimeout() const { return m_apiLongTimeout; }
  void SetApiLongTimeout(std::int64_t value) { m_apiLongTimeout = value; }
  // Listings ask for hidden entries too.
  bool GetWantHidden() const { return m_wantHidden; }
  void SetWantHidden(bool value) { m_wantHidden = value; }
  // The manual proxy's port; the manual proxy is used only with a host and a port above 0.
  int GetProxyPort() const { return m_proxyPort; }
  void SetProxyPort(int value) { m_proxyPort = value; }
  // 0 none, 1 automatic detection, 2 NTLM, 3 user name and password.
  int GetProxyAuthMode() const { return m_proxyAuthMode; }
  void SetProxyAuthMode(int value) { m_proxyAuthMode = value; }

  // The path of the request log, kept for display; the writer below does the logging.
  std::wstring GetRequestLogPath() const;
  void SetRequestLogPath(const std::wstring& value);
  // Sent with every request as "clienttype" and "clientversion".
  std::wstring GetClientType() const;
  void SetClientType(const std::wstring& value);
  std::wstring GetClientVersion() const;
  void SetClientVersion(const std::wstring& value);
  std::wstring GetProxyHost() const;
  void SetProxyHost(const std::wstring& value);
  // Used with proxy authentication mode 3.
  std::wstring GetProxyUserName() const;
  void SetProxyUserName(const std::wstring& value);
  std::wstring GetProxyPassword() const;
  void SetProxyPassword(const std::wstring& value);
  // The file of CA certificates that TLS verification trusts; empty = the system's store. Verification
  // itself is always on.
  std::wstring GetCaFile() const;
  void SetCaFile(const std::wstring& value);
  // Where request log records go; null = no request log.
  std::shared_ptr<Common::ILogText> GetRequestLog() const;
  void SetRequestLog(const std::shared_ptr<Common::ILogText>& value);

 private:
  void CopyFrom(const Settings& other);

  int m_activeTransferLimit = 20;
  int m_maxConnections = 40;
  int m_socketWaitMs = 1000;
  bool m_useSystemProxy = true;
  int m_lowSpeedTime = 0;
  std::int64_t m_lowSpeedLimit = 0;
  std::int64_t m_maxSendSpeed = 0;
  std::int64_t m_maxReceiveSpeed = 0;
  std::int64_t m_apiTimeout = 0;
  std::int64_t m_apiLongTimeout = 0;
  bool m_wantHidden = false;
  int m_proxyPort = 0;
  int m_proxyAuthMode = 0;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  std::wstring m_requestLogPath;
  std::wstring m_clientType;
  std::wstring m_clientVersion;
  std::wstring m_proxyHost;
  std::wstring m_proxyUserName;
  std::wstring m_proxyPassword;
  std::wstring m_caFile;
  std::shared_ptr<Common::ILogText> m_requestLog;
};

}  // namespace HVXClient
