/*
 * Decides which proxy a request takes and turns its host name into an address that accepts
 * connections. ChooseRequestProxy is the entry for a request: it takes either the system's choice
 * or the manual proxy and passes the result through ResolveProxyHost. Scripts, the WPAD search and
 * tested addresses each sit in a Once cache, which lets one thread compute an answer while others
 * asking for the same key wait. Downloads and probes go through the fetcher, whose transport has
 * the system proxy switched off, so computing an answer does not lead back into these caches.
 */
#include "webapi/transport/ProxyDiscovery.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/ConnectionTester.h"
#include "common/DateTime.h"
#include "common/DisplayText.h"
#include "common/LogIssuer.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "common/VisibleText.h"
#include "platform/Clock.h"
#include "platform/ProxyConfig.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClient {
namespace {

// Collects an answer's body up to a limit; a longer one fails the request.
class CappedWriter final : public Common::IWrite {
 public:
  explicit CappedWriter(std::size_t limit) : m_limit(limit) {}
  void Write(const void* buffer, std::size_t n) override {
    // The bytes held never exceed the limit, so the subtraction cannot wrap, whereas adding n to
    // the size could. With a limit of 10 and 8 bytes held, a write of 2 is kept and a write of 3
    // throws before anything is appended.
    if (n > m_limit - m_bytes.size()) throw std::length_error("the answer is longer than a proxy script may be");
    m_bytes.append(static_cast<const char*>(buffer), n);
  }
  void Finish() override {}
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(m_bytes.size()); }
  const std::string& Bytes() const { return m_bytes; }

 private:
  const std::size_t m_limit;
  std::string m_bytes;
};

class DirectFetcher final : public ProxyScriptFetcher {
 public:
  DirectFetcher(std::chrono::milliseconds limit, std::size_t maxBytes) : m_limit(limit), m_maxBytes(maxBytes) {}

  // Any status counts, so a server that answers 404 is reachable here although Fetch gets no
  // script from it.
  bool IsUrlReachable(const std::string& url) override { return Get(url).has_value(); }

  std::optional<std::string> Fetch(const std::string& url) override {
    std::optional<std::pair<int, std::string>> answer = Get(url);
    if (!answer || answer->first != 200) return std::nullopt;
    return std::move(answer->second);
  }

 private:
  // The status and body of a GET of `url`, on a transport that never asks for a proxy; nothing on any
  // failure or when the limit passes.
  std::optional<std::pair<int, std::string>> Get(const std::string& url) const {
    try {
      Settings settings;
      // Must stay off: a transport that asked the discovery from inside a WPAD search would wait
      // for an answer that this same thread has yet to set.
      settings.SetUseSystemProxy(false);
      Curl transport(settings);
      const std::shared_ptr<Curl::RequestCurl> request = transport.CreateRequest(url);
      const auto body = std::make_shared<CappedWriter>(m_maxBytes);
      request->SetResponseWriter(body, false);
      Common::RunSyncWithTimeout(*request, static_cast<DWORD>(m_limit.count()));
      const std::vector<unsigned char>& errorBody = request->GetBody();
      return std::make_pair(request->GetStatusCode(), request->GetStatusCode() == 200
                                                          ? body->Bytes()
                                                          : std::string(errorBody.begin(), errorBody.end()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  const std::chrono::milliseconds m_limit;
  const std::size_t m_maxBytes;
};

}  // namespace

// The lock covers only the choice between joining an existing answer and becoming the one who
// computes. The future is stored before the work starts, so a second caller for the key finds it
// and waits in the last line, while callers for other keys pass freely.
template <class Value>
Value ProxyDiscovery::Once<Value>::Get(const std::string& key, const std::function<Value()>& compute,
                                       const std::function<bool(const Value&)>& reusable) {
  std::promise<Value> promise;
  std::shared_future<Value> answer;
  bool mine = false;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_answers.find(key);
    if (found != m_answers.end()) {
      // A zero wait only asks whether the answer is there. Calling get() on an unfinished one
      // would block with the mutex held and stop callers of every key. An unfinished answer is
      // joined without asking `reusable`, which needs a value to judge.
      if (found->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        answer = found->second;
      } else {
        try {
          const Value& value = found->second.get();
          if (!reusable || reusable(value)) answer = found->second;
        } catch (...) {
          // It failed: computed again.
        }
      }
    }
    // Still invalid when the key is new, when the last computation threw, or when `reusable`
    // refused the value. Replacing the map entry does not disturb threads still holding the old
    // future, as they share its state.
    if (!answer.valid()) {
      answer = m_answers[key] = promise.get_future().share();
      mine = true;
    }
  }
  if (mine) {
    try {
      promise.set_value(compute());
    } catch (...) {
      // Hands the failure to the waiting callers as well as to this one, through get() below.
      // Without it they would see only a broken promise.
      promise.set_exception(std::current_exception());
    }
  }
  return answer.get();
}

ProxyDiscovery::ProxyDiscovery(std::shared_ptr<ProxyScriptFetcher> fetcher, HostLookup lookup,
                               ProxyDiscoveryTiming timing)
    : m_fetcher(std::move(fetcher)), m_lookup(std::move(lookup)), m_timing(timing) {}

void ProxyDiscovery::SetLog(std::shared_ptr<Common::ILogText> log) {
  std::lock_guard lock(m_logMutex);
  m_log = std::move(log);
}

void ProxyDiscovery::Log(const std::wstring& issuerInformation, const std::wstring& text) {
  const std::wstring line = L"[" + Common::ToWString(Common::DateTime::LocalNow()) + L"] [" +
                            Common::LogLevelToText(Common::kLogLevelWarning) + L"] [ProxyDiscovery] [" +
                            issuerInformation + L"] " + text;
  // Held through the write, so lines from several threads do not mix and SetLog cannot swap the
  // log midway.
  std::lock_guard lock(m_logMutex);
  if (m_log) {
    m_log->Write(line);
  } else {
    std::fprintf(stderr, "%s\n", Common::ToUtf8(line).c_str());
  }
}

ProxyList ProxyDiscovery::GetSystemHTTPProxies(const std::string& url) {
  const UrlParts parts = SplitUrl(url);
  if (IsLoopbackHost(parts.host)) return {};
  Platform::UserProxyConfig config;
  const DWORD error = Platform::CurrentProxyConfigSource().ReadUserProxyConfig(config);
  if (error != 0) throw ExGetSystemHTTPProxies(static_cast<int>(error));
  if (IsBypassed(parts.host, config.bypass)) return {};
  ProxyList list;
  std::optional<UnusableAnswer> unusable;
  // True means a script has decided, even with an empty list, which stands for direct. The
  // detection therefore runs only when the configured script gave no decision, and the fixed proxy
  // is used only when both gave none.
  if (GetProxyForUrl(url, config.autoConfigUrl, list, unusable) ||
      (config.autoDetect && GetCachedWpadProxies(url, list, unusable))) {
    // Thrown here rather than inside the WPAD search, because Once would treat an exception as a
    // failure and search again for each request. Kept as a value, the answer is found once and
    // still fails every request that meets it.
    if (unusable) throw ExProxyScriptAnswer(unusable->scriptUrl, unusable->answer);
    return list;
  }
  return GetStaticIEProxies(config.FixedProxyFor(parts.scheme));
}

bool ProxyDiscovery::GetProxyForUrl(const std::string& url, const std::wstring& pacUrl, ProxyList& list,
                                    std::optional<UnusableAnswer>& unusable) {
  // Detection alone finds no script here: the WPAD step looks for one.
  if (pacUrl.empty()) return false;
  const std::optional<std::string> script = Script(Common::ToUtf8(pacUrl));
  if (!script) return false;
  const UrlParts parts = SplitUrl(url);
  const PacRun run = RunPacScript(*script, parts.scriptUrl, parts.host, m_timing.script);
  if (run.outcome != PacRun::kAnswered) {
    Log(pacUrl, run.outcome == PacRun::kTimedOut
                    ? L"The proxy script ran longer than " + Common::ToWString(m_timing.script.time.count()) +
                          L" ms and was stopped; the request goes direct."
                    : L"The proxy script failed (" + Common::FromUtf8(run.error) + L"); the request goes direct.");
    // An empty list with true makes a failed script mean direct; returning false would let
    // detection or the fixed proxy take over.
    list.clear();
    return true;
  }
  if (!IsUsableProxyScriptAnswer(run.answer)) {
    Log(pacUrl, L"The proxy script answered \"" +
                    Common::VisibleText(ShortenMiddle(Common::FromUtf8(run.answer), 200)) +
                    L"\", which names no proxy; the request cannot follow the proxy setting and fails.");
    unusable = UnusableAnswer{Common::ToUtf8(pacUrl), run.answer};
    list.clear();
    return true;
  }
  list = ParseProxyList(ProxyScriptAnswerToList(run.answer));
  return true;
}

// A failed download is stored as a value without text, not as an exception, so it too is reused
// for its own, separately set lifetime. With the default timing, a script fetched at tick 1000 is
// used until tick 300999 and downloaded again from 301000; a failure at tick 1000 is retried from
// 31000.
std::optional<std::string> ProxyDiscovery::Script(const std::string& pacUrl) {
  const FetchedScript fetched = m_scripts.Get(
      pacUrl,
      [&] {
        FetchedScript script;
        script.text = m_fetcher->Fetch(pacUrl);
        // Read after the download, so the time it took does not shorten the script's lifetime.
        script.fetchedAt = Platform::GetTickCount64();
        return script;
      },
      [&](const FetchedScript& script) {
        const auto lifetime = script.text ? m_timing.scriptLifetime : m_timing.failedScriptLifetime;
        return Platform::GetTickCount64() - script.fetchedAt < static_cast<std::uint64_t>(lifetime.count());
      });
  return fetched.text;
}

// No reuse test is passed, so a search that found nothing is also kept for the life of this
// object. Only a search that threw is repeated.
bool ProxyDiscovery::GetCachedWpadProxies(const std::string& url, ProxyList& list,
                                          std::optional<UnusableAnswer>& unusable) {
  // Looked for once per process; the answer found for the first URL serves every later one.
  const WpadAnswer answer = m_wpad.Get(std::string(), [&] {
    WpadAnswer found;
    found.found = FindWpadProxies(url, found.list, found.unusable);
    return found;
  });
  list = answer.list;
  unusable = answer.unusable;
  return answer.found;
}

bool ProxyDiscovery::FindWpadProxies(const std::string& url, ProxyList& list, std::optional<UnusableAnswer>& unusable) {
  // As WinHTTP's detection: the address a DHCP server offers first, then the names under the computer's.
  for (const std::string& offered : Platform::CurrentProxyConfigSource().GetDhcpProxyScriptUrls()) {
    // Being reachable is not enough: when the download then gives no script, GetProxyForUrl
    // returns false and the next address is tried. The first script obtained ends the search, even
    // if it fails or its answer is unusable.
    if (m_fetcher->IsUrlReachable(offered) && GetProxyForUrl(url, Common::FromUtf8(offered), list, unusable)) {
      return true;
    }
  }
  std::wstring name;
  if (!Platform::CurrentProxyConfigSource().GetFullyQualifiedComputerName(name)) return false;
  for (const std::string& candidate : WpadCandidates(Common::ToUtf8(name))) {
    if (m_fetcher->IsUrlReachable(candidate) && GetProxyForUrl(url, Common::FromUtf8(candidate), list, unusable)) {
      return true;
    }
  }
  return false;
}

std::string ProxyDiscovery::ResolveProxyHost(const std::string& text) {
  return m_addresses.Get(text, [&] { return FindReachableProxyAddress(text); });
}

std::string ProxyDiscovery::FindReachableProxyAddress(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  const std::string portText = text.substr(colon + 1);
  const std::vector<Platform::IPv4Address> addresses = m_lookup(text.substr(0, colon));
  if (addresses.empty()) return text;
  try {
    const std::vector<std::shared_ptr<Common::ConnectionTester>> tests =
        Common::ConnectionTester::TestHost(addresses, std::atoi(portText.c_str()), m_timing.connectLimitMilliseconds);
    std::string answer = text;
    for (const std::shared_ptr<Common::ConnectionTester>& test : tests) {
      test->Join();
      // While `answer` equals `text`, no address has been chosen. The tests are taken in list
      // order and all joined, so an earlier address wins even when a later one connected sooner.
      if (answer == text && test->IsConnected()) answer = test->GetAddress() + ":" + portText;
    }
    return answer;
  } catch (const std::exception&) {
    return text;  // no thread for the tests: libcurl resolves the name itself
  }
}

std::shared_ptr<ProxyScriptFetcher> MakeDirectProxyScriptFetcher(std::chrono::milliseconds probeLimit,
                                                                 std::size_t maxScriptBytes) {
  return std::make_shared<DirectFetcher>(probeLimit, maxScriptBytes);
}

ProxyDiscovery& ProcessProxyDiscovery() {
  // Built on the first call, which the language makes safe between threads; its caches then serve
  // the whole process.
  static ProxyDiscovery discovery(MakeDirectProxyScriptFetcher(ProxyDiscoveryTiming().probeLimit), Platform::LookupIPv4,
                                  ProxyDiscoveryTiming());
  return discovery;
}

ProxyList GetSystemHTTPProxies(const std::string& url) { return ProcessProxyDiscovery().GetSystemHTTPProxies(url); }

std::string ResolveProxyHost(const std::string& text) { return ProcessProxyDiscovery().ResolveProxyHost(text); }

std::string ChooseRequestProxy(const Settings& settings, const std::string& url) {
  if (settings.GetUseSystemProxy()) {
    ProxyList proxies;
    try {
      // Only a configuration that cannot be read is turned into direct; ExProxyScriptAnswer passes
      // through to the caller.
      proxies = GetSystemHTTPProxies(url);
    } catch (const ExGetSystemHTTPProxies&) {
      // The configuration cannot be read: no proxy.
    }
    // Only the first proxy of the list is used; the later entries are not tried if it accepts no
    // connection.
    return proxies.empty() ? std::string() : ResolveProxyHost(proxies.front());
  }
  const std::wstring host = settings.GetProxyHost();
  if (host.empty() || settings.GetProxyPort() <= 0) return std::string();
  return ResolveProxyHost(Common::ToUtf8(host) + ":" + std::to_string(settings.GetProxyPort()));
}

}  // namespace HVXClient
