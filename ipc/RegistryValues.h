#pragma once
// Every value the product keeps in its registry key, with the default its readers use when the value is
// missing (or unreadable: the default-taking reads of IRegistryAccessor give it on any failure).
//
// Scope "machine": installation data, read with the machine operations; written by the installation only.
// Scope "user": the user's settings (in the server edition shared by all users of the service).

#include "platform/Types.h"

class IRegistryAccessor;

namespace RegistryValues {

struct DwordValue {
  const wchar_t* name;
  DWORD defaultValue;
};

struct StringValue {
  const wchar_t* name;
  const wchar_t* defaultValue;
};

// Machine scope, no defaults: the service address (the API root is this plus "hvx/"; a missing value is
// an error for the caller), the installation folder, and the request to reset the network settings
// (present = reset, whatever its type).
inline constexpr const wchar_t* kUrl = L"URL";
inline constexpr const wchar_t* kInstallDir = L"Install_Dir";
inline constexpr const wchar_t* kResetNetworkSettings = L"ResetNetworkSettings";

// User scope, numbers. The seven network values are deleted instead of written while at their default,
// and take numbers in 0..9999999.
inline constexpr DwordValue kApiTimeout{L"ApiTimeout", 28800};          // seconds
inline constexpr DwordValue kApiLongTimeout{L"ApiLongTimeout", 28800};  // seconds, listing and folder calls
inline constexpr DwordValue kSyncInternal{L"SyncInternal", 5};          // minutes between synchronizations
inline constexpr DwordValue kMaxSendSpeed{L"MaxSendSpeed", 0};
inline constexpr DwordValue kMaxReceiveSpeed{L"MaxReceiveSpeed", 0};
inline constexpr DwordValue kTimeoutTime{L"TimeoutTime", 600};  // seconds below "TimeoutSpeed" before abort
inline constexpr DwordValue kTimeoutSpeed{L"TimeoutSpeed", 1};  // KB/s
inline constexpr DwordValue kNetworkValues[] = {kApiTimeout,      kApiLongTimeout, kSyncInternal, kMaxSendSpeed,
                                                kMaxReceiveSpeed, kTimeoutTime,    kTimeoutSpeed};
inline constexpr DWORD kNetworkValueMax = 9999999;

inline constexpr DwordValue kProxySystem{L"ProxySystem", 1};  // 0: manual proxy; otherwise the system's
inline constexpr DwordValue kProxyPort{L"ProxyPort", 0};
inline constexpr DwordValue kProxyAuthMode{L"ProxyAuthMode", 0};  // 0 none, 1 automatic, 2 NTLM, 3 user and password
inline constexpr DwordValue kEventsStoreCount{L"EventsStoreCount", 5000};
inline constexpr DwordValue kUserData3{L"UserData3",
                                       2};  // remember the password: 0 or 1; 2 (never saved) counts as set

// User scope, strings.
inline constexpr StringValue kProxyHost{L"ProxyHost", L""};
inline constexpr StringValue kProxyUserName{L"ProxyUserName", L""};
inline constexpr StringValue kProxyPassword{L"ProxyPassword", L""};
inline constexpr StringValue kRequestLogPath{L"RequestLogPath", L""};    // empty: no request log
inline constexpr StringValue kDetectorLogPath{L"DetectorLogPath", L""};  // empty: no change-detector log
inline constexpr StringValue kShowHidden{L"showhidden", L"no"};          // "yes" (any case) shows hidden entries
inline constexpr StringValue kUpgradeType{L"upgradetype", L"prompt"};    // "manual", "disabled" or "prompt"
inline constexpr StringValue kChannel{L"channel", L"currentversion"};    // or "developerversion"
inline constexpr StringValue kUserData1{L"UserData1", L""};              // last member ID
inline constexpr StringValue kUserData2{L"UserData2", L""};              // last organization
inline constexpr StringValue kUserData4{L"UserData4", L""};              // remembered password, enciphered
inline constexpr StringValue kRecentFileList{L"RecentFileList", L""};    // most recent files, "|"-separated
inline constexpr int kRecentFileListMaxCount = 5;

// User scope, strings without a default: the server edition's login dialog leaves its field empty when
// they are missing (last server ID, last organization).
inline constexpr const wchar_t* kUserData10 = L"UserData10";
inline constexpr const wchar_t* kUserData11 = L"UserData11";

// Done once at every start before the settings are read: when the machine value "ResetNetworkSettings"
// exists, deletes the seven network values (so their defaults apply), then the request itself. A user who
// may not write the machine key cannot delete the request; the reset then happens again at the next start.
// Returns whether a reset was requested. Never throws a registry error.
bool ApplyResetNetworkSettings(IRegistryAccessor& accessor);

}  // namespace RegistryValues
