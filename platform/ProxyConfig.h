#pragma once
// The user's proxy configuration, the stand-in for WinHTTP's reading of the Internet options of the
// current user (WinHttpGetIEProxyConfigForCurrentUser) and for the computer's DNS name
// (GetComputerNameExW with ComputerNameDnsFullyQualified).
//
// On Linux the configuration comes from the environment when it names a proxy (`http_proxy`,
// `https_proxy`, `all_proxy`, lower case first, then upper case), else from the desktop's settings where
// present (GNOME's org.gnome.system.proxy, read by running `gsettings`, without a shell): mode "manual"
// gives the fixed proxies of its http and https groups (https falls back on http while use-same-proxy is
// on), mode "auto" a script address, or automatic detection when the address is empty. The hosts that
// always go direct are those of `no_proxy` (both cases), and the desktop's ignore-hosts when its settings
// are used.
//
// Unlike Windows, the fixed proxy depends on the scheme of the address asked for: `FixedProxyFor`.
//
// The code above calls CurrentProxyConfigSource(): the Linux source unless a test installed another with
// ScopedProxyConfigSourceForTest. Any thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Platform {

struct UserProxyConfig {
  // Look for a proxy script on the network (WPAD).
  bool autoDetect = false;
  // The address of the proxy script; empty: none.
  std::wstring autoConfigUrl;
  // Fixed proxy texts ("host:port", "http://host:port") by URL scheme ("http", "https"), and the one for
  // every other scheme (or a scheme without its own).
  std::map<std::string, std::wstring> fixedProxyByScheme;
  std::wstring fixedProxyForAll;
  // Hosts that always go direct: names ("example.com", ".example.com", "*.example.com" also cover the
  // names below), addresses, address blocks ("10.0.0.0/8"), or "*" for every host.
  std::vector<std::wstring> bypass;

  // The fixed proxy for an address of `scheme` (lower case); empty: none.
  std::wstring FixedProxyFor(const std::string& scheme) const;
};

class ProxyConfigSource {
 public:
  virtual ~ProxyConfigSource() = default;
  // Fills `config` and returns 0, or returns the Win32 error why the configuration cannot be read.
  virtual DWORD ReadUserProxyConfig(UserProxyConfig& config) = 0;
  // The computer's fully qualified DNS name ("host.example.com"); false when it cannot be told.
  virtual bool GetFullyQualifiedComputerName(std::wstring& name) = 0;
  // The proxy script addresses the network's DHCP servers offer (option 252, "wpad"), in the order of the
  // interfaces; empty when none offers one or the leases cannot be read (see DhcpLeases.h). Only "http"
  // and "https" addresses are given.
  virtual std::vector<std::string> GetDhcpProxyScriptUrls() { return {}; }
};

// The Linux source. `gsettingsProgram` is run (looked up on PATH) to read the desktop's settings; a missing
// program or schema means no desktop settings. What the desktop says is read again after
// `desktopLifetimeMilliseconds` at the earliest (0: at every read), so a request does not start a process.
std::unique_ptr<ProxyConfigSource> MakeLinuxProxyConfigSource(const std::string& gsettingsProgram = "gsettings",
                                                              unsigned desktopLifetimeMilliseconds = 5000);

// The source in use now.
ProxyConfigSource& CurrentProxyConfigSource();

// Makes `source` the current source until the object is destroyed. The source must outlive the override.
// For tests.
class ScopedProxyConfigSourceForTest {
 public:
  explicit ScopedProxyConfigSourceForTest(ProxyConfigSource& source);
  ~ScopedProxyConfigSourceForTest();
  ScopedProxyConfigSourceForTest(const ScopedProxyConfigSourceForTest&) = delete;
  ScopedProxyConfigSourceForTest& operator=(const ScopedProxyConfigSourceForTest&) = delete;

 private:
  ProxyConfigSource* m_previous;
};

}  // namespace Platform
