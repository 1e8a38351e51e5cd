#pragma once
// The manager's record of the settings the user can change: web API time-outs and speed limits, the sync
// interval, the proxy and its authentication, the two diagnostic log paths, hidden entries, starting at
// login and how updates are offered.
//
// The record lives in the settings store (IRegistryAccessor): in the desktop edition every value is the
// user's own (with one machine value, "ResetNetworkSettings"); in the server edition every value lies in
// the service's key, shared by all its users. Nothing reaches the store before Save; Load replaces the
// whole record with what the store holds. Starting at login is not a stored value but the start-up
// shortcut of the desktop edition (the server edition has none).
//
// Stored values (names exactly as written; the seven numbers are deleted instead of written while they
// are defaults, and take 0..9999999 at Save):
//   number   "ApiTimeout" 28800, "ApiLongTimeout" 28800 (seconds), "SyncInternal" 5 (minutes),
//            "MaxSendSpeed" 0, "MaxReceiveSpeed" 0 (KB/s, 0 = no cap), "TimeoutTime" 600 (seconds),
//            "TimeoutSpeed" 1 (KB/s)
//   number   "ProxySystem" (0 = the manual proxy below, anything else or missing = the system's proxy),
//            "ProxyPort" 0, "ProxyAuthMode" 0 (0 autodetect, 1 none, 2 the session's credentials,
//            3 the user name and password below; anything else loads as 0)
//   text     "ProxyHost", "ProxyUserName", "ProxyPassword", "RequestLogPath", "DetectorLogPath" (empty),
//            "showhidden" "yes"/"no", "upgradetype" "prompt"/"manual"/"disabled",
//            "channel" "currentversion"/"developerversion" (texts compared without regard to case)
//
// "ProxyPassword" is a secret: this record never logs it and no exception carries it; it is written only
// in authentication mode 3 and deleted otherwise or when it is empty, and it lies only in the store of the
// edition (the user's private hive in the desktop edition). The settings sheet keeps it with the
// remembered secrets instead and leaves it empty here; a value an older version wrote is still read.
//
// Threads: every operation may be called from any thread at any time (the settings pages and the login
// both use the shared record). Getters return copies.

#include <memory>
#include <mutex>
#include <string>

#include "common/Exception.h"

class IRegistryAccessor;

// A value outside the range a setting takes; carries the text shown to the user (string 1239, which
// names no field).
class ExValueException final : public Common::ExceptionImpl<ExValueException, Common::Exception> {
 public:
  explicit ExValueException(std::wstring userText) : m_userText(std::move(userText)) {}

  const std::wstring& GetUserText() const { return m_userText; }
  const char* what() const noexcept override { return "ExValueException"; }

 private:
  std::wstring m_userText;
};

// One numeric setting: its value and whether that value is the default (no stored value).
struct SettingValue {
  int value = -1;          // -1 until loaded
  bool isDefault = false;  // false until loaded
  int defaultValue = -1;

  // Stores a value chosen by the user; it is written at Save even when it equals the default.
  void Set(int newValue) {
    value = newValue;
    isDefault = false;
  }
  // Goes back to the default; the stored value is deleted at Save.
  void SetToDefault() {
    value = defaultValue;
    isDefault = true;
  }
};

class Settings {
 public:
  enum class Edition { Desktop, Server };

  // The seven numeric settings, in the order Save writes them.
  enum class Numeric {
    ApiTimeout,
    ApiLongTimeout,
    SyncInternal,
    MaxSendSpeed,
    MaxReceiveSpeed,
    TimeoutTime,
    TimeoutSpeed
  };

  enum UpgradeType { UpgradePrompt = 0, UpgradeManual = 1, UpgradeDisabled = 2 };
  enum Channel { ChannelCurrentVersion = 0, ChannelDeveloperVersion = 1 };

  // The process's one record, created on first use with the defaults and not loaded.
  static std::shared_ptr<Settings> Instance();

  // On the process's settings store (CRegistryAccessor) and edition.
  Settings();
  // On `registry` for `edition` (tests, and the server edition's tools).
  Settings(std::shared_ptr<IRegistryAccessor> registry, Edition edition);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  Edition GetEdition() const { return m_edition; }

  // Reads every setting. First, when the machine value "ResetNetworkSettings" exists, deletes the seven
  // numeric values and then that request. A value that cannot be read takes its default; never throws
  // a store error.
  void Load();
  // Writes every setting. Throws ExValueException for a numeric value outside 0..9999999 (the values
  // before it are written by then); passes on ExRegistryError of a failed write and the errors of the
  // start-up shortcut (see ApplyAutoStart).
  void Save();

  // Reads "SyncInternal" alone into the record and returns it (minutes).
  int LoadSyncInterval();

  SettingValue GetValue(Numeric which) const;
  void SetValue(Numeric which, int value);  // SettingValue::Set
  void SetValueToDefault(Numeric which);    // SettingValue::SetToDefault

  // true: proxyHost and proxyPort; false: the system's proxy. Always true in the server edition after a
  // load.
  bool GetManualProxy() const;
  void SetManualProxy(bool manual);
  std::wstring GetProxyHost() const;
  void SetProxyHost(const std::wstring& host);
  int GetProxyPort() const;
  void SetProxyPort(int port);
  int GetProxyAuthMode() const;
  void SetProxyAuthMode(int mode);
  std::wstring GetProxyUserName() const;
  void SetProxyUserName(const std::wstring& userName);
  std::wstring GetProxyPassword() const;
  void SetProxyPassword(const std::wstring& password);
  bool GetShowHidden() const;
  void SetShowHidden(bool show);
  int GetUpgradeType() const;
  void SetUpgradeType(int type);
  int GetChannel() const;
  void SetChannel(int channel);

  // The file of the web API request log and the log target of the change detectors; empty = none. The
  // Load forms read the one stored value into the record and return it.
  std::wstring LoadRequestLogPath();
  std::wstring GetRequestLogPath() const;
  void SetRequestLogPath(const std::wstring& path);
  std::wstring LoadDetectorLogPath();
  std::wstring GetDetectorLogPath() const;
  void SetDetectorLogPath(const std::wstring& path);

  int LoadUpgradeType();
  int LoadChannel();

  // Desktop edition: whether the start-up shortcut exists (any failure counts as no), kept in the record.
  // Server edition: false, and the record is left as it is.
  bool LoadAutoStart();
  // The flag alone; Save creates or deletes the shortcut.
  void SetAutoStart(bool autoStart);
  // Sets the flag and at once creates or deletes the shortcut (desktop edition only). Creating it
  // throws Common::ExFileUtils (SpecialFolder) when the user has no Startup folder and Common::ExFile
  // (Write) when the entry cannot be written; a failed delete is ignored.
  void ApplyAutoStart(bool autoStart);

 private:
  static constexpr int kNumericCount = 7;

  struct Record {
    SettingValue numbers[kNumericCount];
    bool manualProxy = false;
    std::wstring proxyHost;
    int proxyPort = 0;
    int proxyAuthMode = 0;
    std::wstring proxyUserName;
    std::wstring proxyPassword;
    std::wstring requestLogPath;
    std::wstring detectorLogPath;
    bool showHidden = false;
    bool autoStart = false;
    int upgradeType = UpgradePrompt;
    int channel = ChannelCurrentVersion;
  };

  // Read or write the store; called with m_storeMutex held, never with m_mutex.
  Record ReadStore();
  void WriteStore(const Record& record);
  void WriteNumeric(Numeric which, const SettingValue& value);
  SettingValue ReadNumeric(Numeric which);
  // Reads one value with `read` and keeps it in the record's `field`.
  template <class Value, class Read>
  Value LoadOne(Value Record::*field, const Read& read);
  std::wstring ShortcutPath() const;
  bool ShortcutExists() const;
  void WriteShortcut(bool autoStart) const;

  // Constant after construction.
  const std::shared_ptr<IRegistryAccessor> m_registry;
  const Edition m_edition;

  // Serializes the store's reads and writes, so that a Save writes one record whole and the shortcut
  // follows the last request.
  std::mutex m_storeMutex;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex.
  Record m_record;
};
