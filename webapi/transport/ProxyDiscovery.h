#pragma once
// System proxy discovery: which proxy a request to a URL uses when the client settings select the system
// proxy, and the reachable address that replaces a proxy's host name.
//
// GetSystemHTTPProxies(url), in this order:
// 1. a loopback host ("localhost", 127.0.0.0/8, ::1) goes direct, before anything is read;
// 2. the user's proxy configuration (Platform::CurrentProxyConfigSource); a failure to read it throws
//    ExGetSystemHTTPProxies with the error;
// 3. a host of the bypass list (no_proxy, the desktop's ignore-hosts) goes direct;
// 4. the proxy script at the configured address: downloaded (kept for a while) and run for the URL; a
//    script that cannot be downloaded counts as no answer, one that throws or runs too long as the answer
//    "direct" (with a log line); an answer that names no way to go (IsUsableProxyScriptAnswer: nothing but
//    unknown or malformed entries) throws ExProxyScriptAnswer (with a log line): the request cannot follow
//    the settings, and the user is told so rather than some failure of the connection it would meet;
// 5. when step 4 gave no answer and automatic detection is on: the WPAD script, looked for once per
//    process at the address the network's DHCP server offers, then under the computer's DNS name (see
//    WpadCandidates), its answer kept and used for every URL;
// 6. when neither gave an answer: the fixed proxy for the URL's scheme (GetStaticIEProxies).
// An answer "direct" from a script is final: it does not fall through to the fixed proxy.
//
// ResolveProxyHost(host:port) tests a TCP connection to every IPv4 address of the host at once and
// answers "address:port" with the first address, in lookup order, that accepted; the text unchanged when
// none did or the name does not resolve. Each text is answered once per process; callers that ask for the
// same text meanwhile wait for that answer, others are not held up.
//
// Threads: any; the caches have locks of their own, held only to look up or to store, never across
// network work. The work runs on the calling thread (the one that begins a request): downloads and probes
// are bounded by the probe limit, scripts by the script limit, connection tests by the connect limit.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/LogText.h"
#include "platform/HostLookup.h"
#include "webapi/transport/PacScript.h"
#include "webapi/transport/ProxyRules.h"
#include "webapi/transport/Settings.h"

namespace HVXClient {

// The user's proxy configuration could not be read; carries the error of the failed call.
class ExGetSystemHTTPProxies final : public Common::ExceptionImpl<ExGetSystemHTTPProxies, Common::Exception> {
 public:
  explicit ExGetSystemHTTPProxies(int error) : m_error(error) {}
  int GetError() const { return m_error; }
  const char* what() const noexcept override { return "ExGetSystemHTTPProxies"; }

 private:
  int m_error;
};

// A proxy script (the one the settings name, or the one the detection found) answered something that names
// no way to go (IsUsableProxyScriptAnswer). Carries the script's address and its answer (UTF-8, as the script
// gave it).
class ExProxyScriptAnswer final : public Common::ExceptionImpl<ExProxyScriptAnswer, Common::Exception> {
 public:
  ExProxyScriptAnswer(std::string scriptUrl, std::string answer)
      : m_scriptUrl(std::move(scriptUrl)), m_answer(std::move(answer)) {}
  const std::string& GetScriptUrl() const { return m_scriptUrl; }
  const std::string& GetAnswer() const { return m_answer; }
  const char* what() const noexcept override { return "ExProxyScriptAnswer"; }

 private:
  std::string m_scriptUrl;
  std::string m_answer;
};

// How the discovery reaches the network: direct requests on a short-lived transport of its own, so that
// a probe never asks the discovery again. Tests put their own in its place.
class ProxyScriptFetcher {
 public:
  virtual ~ProxyScriptFetcher() = default;
  // True when a request to `url` ends without a transport failure, whatever its HTTP status.
  virtual bool IsUrlReachable(const std::string& url) = 0;
  // The body of `url` when it answers 200; nothing otherwise.
  virtual std::optional<std::string> Fetch(const std::string& url) = 0;
};

struct ProxyDiscoveryTiming {
  std::chrono::milliseconds probeLimit{10000};  // one probe or script download
  PacLimits script;                             // one run of a script
  int connectLimitMilliseconds = 10000;         // one connection test of a proxy address
  // How long a downloaded script (or the failure to download it) is used again.
  std::chrono::milliseconds scriptLifetime{300000};
  std::chrono::milliseconds failedScriptLifetime{30000};
};

// The fetcher of the product: a direct transport per call, bounded by `probeLimit`; a script longer than
// `maxScriptBytes` is refused.
std::shared_ptr<ProxyScriptFetcher> MakeDirectProxyScriptFetcher(std::chrono::milliseconds probeLimit,
                                                                 std::size_t maxScriptBytes = 1024 * 1024);

class ProxyDiscovery {
 public:
  using HostLookup = std::function<std::vector<Platform::IPv4Address>(const std::string& host)>;

  // `lookup` stands for the resolver (Platform::LookupIPv4 in the product).
  ProxyDiscovery(std::shared_ptr<ProxyScriptFetcher> fetcher, HostLookup lookup, ProxyDiscoveryTiming timing);
  ProxyDiscovery(const ProxyDiscovery&) = delete;
  ProxyDiscovery& operator=(const ProxyDiscovery&) = delete;

  // The proxies for a request to `url` (UTF-8); empty: direct. Throws ExGetSystemHTTPProxies and
  // ExProxyScriptAnswer.
  ProxyList GetSystemHTTPProxies(const std::string& url);
  // The text to give libcurl for the proxy `text` ("host:port").
  std::string ResolveProxyHost(const std::string& text);

  // Where the discovery's log lines go; none: the standard error.
  void SetLog(std::shared_ptr<Common::ILogText> log);

 private:
  // A script's answer that names no way to go: the script's address and the answer.
  struct UnusableAnswer {
    std::string scriptUrl;
    std::string answer;
  };
  // The answer of the script at `pacUrl` for `url`; false when there is no script to run. An answer that
  // names no way to go leaves `list` empty and sets `unusable`.
  bool GetProxyForUrl(const std::string& url, const std::wstring& pacUrl, ProxyList& list,
                      std::optional<UnusableAnswer>& unusable);
  bool GetCachedWpadProxies(const std::string& url, ProxyList& list, std::optional<UnusableAnswer>& unusable);
  bool FindWpadProxies(const std::string& url, ProxyList& list, std::optional<UnusableAnswer>& unusable);
  std::string FindReachableProxyAddress(const std::string& text);
  std::optional<std::string> Script(const std::string& pacUrl);
  void Log(const std::wstring& issuerInformation, const std::wstring& text);

  // Answers computed once per key by the first caller, outside the lock; later callers wait for it.
  template <class Value>
  class Once {
   public:
    // `reusable` tells whether a finished answer may be given again (none: always).
    Value Get(const std::string& key, const std::function<Value()>& compute,
              const std::function<bool(const Value&)>& reusable = nullptr);

   private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_future<Value>> m_answers;  // guarded by m_mutex
  };

  struct WpadAnswer {
    bool found = false;
    ProxyList list;
    std::optional<UnusableAnswer> unusable;
  };
  struct FetchedScript {
    std::optional<std::string> text;
    std::uint64_t fetchedAt = 0;  // Platform::GetTickCount64
  };

  const std::shared_ptr<ProxyScriptFetcher> m_fetcher;
  const HostLookup m_lookup;
  const ProxyDiscoveryTiming m_timing;
  Once<WpadAnswer> m_wpad;
  Once<std::string> m_addresses;
  Once<FetchedScript> m_scripts;
  std::mutex m_logMutex;
  std::shared_ptr<Common::ILogText> m_log;  // guarded by m_logMutex
};

// The process's discovery (product timing, direct fetcher, the system's resolver).
ProxyDiscovery& ProcessProxyDiscovery();
ProxyList GetSystemHTTPProxies(const std::string& url);
std::string ResolveProxyHost(const std::string& text);

// The proxy a request to `url` goes through under `settings`, as CURLOPT_PROXY takes it; empty: direct.
// The system's choice when the settings select it (a configuration that cannot be read counts as no
// proxy; a script's answer that names no way to go throws ExProxyScriptAnswer), else the manual proxy when
// it has a host and a port; both through ResolveProxyHost.
std::string ChooseRequestProxy(const Settings& settings, const std::string& url);

}  // namespace HVXClient
