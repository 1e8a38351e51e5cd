/*
 * Copies settings records and generates their locked accessors. Construction and assignment both
 * go through CopyFrom, which takes the unguarded numbers and flags first and then holds both
 * records' mutexes for the text fields and the log. A macro expands to one getter and setter pair
 * per guarded member.
 */
#include "webapi/transport/Settings.h"

namespace HVXClient {

Settings::Settings(const Settings& other) { CopyFrom(other); }

Settings& Settings::operator=(const Settings& other) {
  // Self-assignment has to stop here: CopyFrom would otherwise lock the same non-recursive mutex
  // twice.
  if (this != &other) CopyFrom(other);
  return *this;
}

void Settings::CopyFrom(const Settings& other) {
  // These plain fields are copied before any lock is taken, so no other thread may be setting them
  // on either record meanwhile.
  m_activeTransferLimit = other.m_activeTransferLimit;
  m_maxConnections = other.m_maxConnections;
  m_socketWaitMs = other.m_socketWaitMs;
  m_useSystemProxy = other.m_useSystemProxy;
  m_lowSpeedTime = other.m_lowSpeedTime;
  m_lowSpeedLimit = other.m_lowSpeedLimit;
  m_maxSendSpeed = other.m_maxSendSpeed;
  m_maxReceiveSpeed = other.m_maxReceiveSpeed;
  m_apiTimeout = other.m_apiTimeout;
  m_apiLongTimeout = other.m_apiLongTimeout;
  m_wantHidden = other.m_wantHidden;
  m_proxyPort = other.m_proxyPort;
  m_proxyAuthMode = other.m_proxyAuthMode;
  // Both locks at once, without an order that two opposite assignments could deadlock on.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_requestLogPath = other.m_requestLogPath;
  m_clientType = other.m_clientType;
  m_clientVersion = other.m_clientVersion;
  m_proxyHost = other.m_proxyHost;
  m_proxyUserName = other.m_proxyUserName;
  m_proxyPassword = other.m_proxyPassword;
  m_caFile = other.m_caFile;
  // Copies only the pointer, so both records share one log object.
  m_requestLog = other.m_requestLog;
}

// A getter's return value is constructed before the guard unlocks, so a later Set call cannot
// change what the caller received.
#define HVX_LOCKED_ACCESSORS(Type, Name, member) \
  Type Settings::Get##Name() const {             \
    std::lock_guard lock(m_mutex);               \
    return member;                               \
  }                                              \
  void Settings::Set##Name(const Type& value) {  \
    std::lock_guard lock(m_mutex);               \
    member = value;                              \
  }

HVX_LOCKED_ACCESSORS(std::wstring, RequestLogPath, m_requestLogPath)
HVX_LOCKED_ACCESSORS(std::wstring, ClientType, m_clientType)
HVX_LOCKED_ACCESSORS(std::wstring, ClientVersion, m_clientVersion)
HVX_LOCKED_ACCESSORS(std::wstring, ProxyHost, m_proxyHost)
HVX_LOCKED_ACCESSORS(std::wstring, ProxyUserName, m_proxyUserName)
HVX_LOCKED_ACCESSORS(std::wstring, ProxyPassword, m_proxyPassword)
HVX_LOCKED_ACCESSORS(std::wstring, CaFile, m_caFile)
HVX_LOCKED_ACCESSORS(std::shared_ptr<Common::ILogText>, RequestLog, m_requestLog)

#undef HVX_LOCKED_ACCESSORS

}  // namespace HVXClient
