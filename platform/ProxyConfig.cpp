#include "platform/ProxyConfig.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/DhcpLeases.h"
#include "platform/Launch.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

std::wstring UserProxyConfig::FixedProxyFor(const std::string& scheme) const {
  const auto found = fixedProxyByScheme.find(scheme);
  return found != fixedProxyByScheme.end() && !found->second.empty() ? found->second : fixedProxyForAll;
}

namespace {

constexpr DWORD kGsettingsLimitMilliseconds = 3000;
constexpr std::size_t kGsettingsOutputLimit = 256 * 1024;

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A variable in lower case, else in upper case; empty when neither is set to something.
std::string Environment(const std::string& lowerName) {
  std::string upperName = lowerName;
  for (char& c : upperName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {lowerName, upperName}) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && !Trim(value).empty()) return Trim(value);
  }
  return std::string();
}

// A proxy variable's value as a fixed proxy text: an address's path says nothing about the proxy.
std::wstring ProxyFromEnvironment(const std::string& lowerName) {
  std::string value = Environment(lowerName);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return DecodeUtf8Lenient(value);
}

// Host lists separated by commas or blanks.
void AppendHostList(const std::string& text, std::vector<std::wstring>& hosts) {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t\r\n", position), text.size());
    if (end > position) hosts.push_back(DecodeUtf8Lenient(text.substr(position, end - position)));
    position = end + 1;
  }
}

// Reads one GVariant text value as gsettings prints it: a string ('...' or "..." with backslash escapes),
// an array of strings, a number or a boolean. Returns the strings of a string or an array, or the word of
// anything else as it stands.
std::vector<std::string> ReadVariant(const std::string& text) {
  std::vector<std::string> values;
  std::size_t position = 0;
  const bool array = !text.empty() && text[0] == '[';
  if (!array) {
    if (text.empty() || (text[0] != '\'' && text[0] != '"')) return {text};
  } else {
    position = 1;
  }
  while (position < text.size()) {
    const char quote = text[position];
    if (quote != '\'' && quote != '"') {
      ++position;  // separators and the closing bracket
      continue;
    }
    std::string value;
    ++position;
    while (position < text.size() && text[position] != quote) {
      if (text[position] == '\\' && position + 1 < text.size()) ++position;
      value += text[position++];
    }
    ++position;
    values.push_back(std::move(value));
    if (!array) break;
  }
  return values;
}

// The desktop's proxy settings: (group, key) -> values, from "schema key value" lines.
using DesktopSettings = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

std::optional<DesktopSettings> ReadDesktopSettings(const std::string& program) {
  static const std::string kSchema = "org.gnome.system.proxy";
  // Killed past the limits: a desktop that does not answer must not hold up the web client.
  const ProgramRun run =
      RunProgram(program, {"list-recursively", kSchema}, RunLimits{kGsettingsLimitMilliseconds, kGsettingsOutputLimit});
  if (!run.Succeeded()) return std::nullopt;
  const std::string& output = run.output;
  DesktopSettings settings;
  std::size_t position = 0;
  while (position < output.size()) {
    std::size_t end = output.find('\n', position);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(position, end - position);
    position = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.compare(0, kSchema.size(), kSchema) != 0) continue;
    std::string group = line.substr(kSchema.size(), first - kSchema.size());
    if (!group.empty() && group[0] == '.') group.erase(0, 1);
    const std::string key = line.substr(first + 1, second - first - 1);
    // The proxy's password is none of our business.
    if (key == "authentication-password") continue;
    settings[{group, key}] = ReadVariant(Trim(line.substr(second + 1)));
  }
  return settings;
}

std::string Single(const DesktopSettings& settings, const std::string& group, const std::string& key) {
  const auto found = settings.find({group, key});
  return found == settings.end() || found->second.empty() ? std::string() : found->second.front();
}

// "host:port" of a group of the manual mode; empty without a host or a port.
std::wstring DesktopProxy(const DesktopSettings& settings, const std::string& group) {
  const std::string host = Single(settings, group, "host");
  const int port = std::atoi(Single(settings, group, "port").c_str());
  if (host.empty() || port <= 0) return std::wstring();
  return DecodeUtf8Lenient(host + ":" + std::to_string(port));
}

UserProxyConfig ConfigFromDesktop(const DesktopSettings& settings) {
  UserProxyConfig config;
  const std::string mode = Single(settings, "", "mode");
  if (mode == "manual") {
    config.fixedProxyByScheme["http"] = DesktopProxy(settings, "http");
    config.fixedProxyByScheme["https"] = DesktopProxy(settings, "https");
    if (config.fixedProxyByScheme["https"].empty() && Single(settings, "", "use-same-proxy") == "true")
      config.fixedProxyByScheme["https"] = config.fixedProxyByScheme["http"];
  } else if (mode == "auto") {
    config.autoConfigUrl = DecodeUtf8Lenient(Single(settings, "", "autoconfig-url"));
    config.autoDetect = config.autoConfigUrl.empty();
  }
  if (mode == "manual" || mode == "auto") {
    const auto ignored = settings.find({"", "ignore-hosts"});
    if (ignored != settings.end())
      for (const std::string& host : ignored->second) AppendHostList(host, config.bypass);
  }
  return config;
}

class LinuxProxyConfigSource final : public ProxyConfigSource {
 public:
  LinuxProxyConfigSource(std::string gsettingsProgram, unsigned desktopLifetimeMilliseconds)
      : m_program(std::move(gsettingsProgram)), m_lifetime(desktopLifetimeMilliseconds) {}

  DWORD ReadUserProxyConfig(UserProxyConfig& config) override {
    config = UserProxyConfig();
    const std::wstring http = ProxyFromEnvironment("http_proxy");
    const std::wstring https = ProxyFromEnvironment("https_proxy");
    const std::wstring all = ProxyFromEnvironment("all_proxy");
    if (!http.empty() || !https.empty() || !all.empty()) {
      config.fixedProxyByScheme["http"] = http;
      config.fixedProxyByScheme["https"] = https;
      config.fixedProxyForAll = all;
    } else {
      config = Desktop();
    }
    AppendHostList(Environment("no_proxy"), config.bypass);
    return kErrorSuccess;
  }

  bool GetFullyQualifiedComputerName(std::wstring& name) override {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return false;
    std::string fullName = host;
    if (fullName.find('.') == std::string::npos) {
      addrinfo hints{};
      hints.ai_flags = AI_CANONNAME;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found != nullptr && found->ai_canonname != nullptr) fullName = found->ai_canonname;
        ::freeaddrinfo(found);
      }
    }
    while (!fullName.empty() && fullName.back() == '.') fullName.pop_back();
    name = DecodeUtf8Lenient(fullName);
    return !name.empty();
  }

  std::vector<std::string> GetDhcpProxyScriptUrls() override {
    std::vector<DhcpLease> leases;
    std::vector<std::string> urls;
    if (ReadDhcpLeases(leases) != kErrorSuccess) return urls;
    for (const DhcpLease& lease : leases) {
      // The option is the server's text: an address of another kind (file:, a script in the text itself)
      // is no proxy script to fetch. NUL bytes, which some servers add at the end, are dropped.
      std::string url = lease.wpadUrl.substr(0, lease.wpadUrl.find('\0'));
      std::string lowered = url;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool web = lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0;
      if (web && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
    }
    return urls;
  }

 private:
  // What the desktop says, read again once the last reading is older than the lifetime.
  UserProxyConfig Desktop() {
    {
      std::lock_guard lock(m_mutex);
      if (m_desktop && GetTickCount64() - m_readAt < m_lifetime) return *m_desktop;
    }
    const std::optional<DesktopSettings> settings = ReadDesktopSettings(m_program);
    UserProxyConfig config = settings ? ConfigFromDesktop(*settings) : UserProxyConfig();
    std::lock_guard lock(m_mutex);
    m_desktop = config;
    m_readAt = GetTickCount64();
    return config;
  }

  const std::string m_program;
  const std::uint64_t m_lifetime;
  std::mutex m_mutex;
  std::optional<UserProxyConfig> m_desktop;  // guarded by m_mutex
  std::uint64_t m_readAt = 0;                // guarded by m_mutex
};

ProxyConfigSource& SystemSource() {
  static const std::unique_ptr<ProxyConfigSource> source = MakeLinuxProxyConfigSource();
  return *source;
}

constinit std::atomic<ProxyConfigSource*> g_override{nullptr};

}  // namespace

std::unique_ptr<ProxyConfigSource> MakeLinuxProxyConfigSource(const std::string& gsettingsProgram,
                                                              unsigned desktopLifetimeMilliseconds) {
  return std::make_unique<LinuxProxyConfigSource>(gsettingsProgram, desktopLifetimeMilliseconds);
}

ProxyConfigSource& CurrentProxyConfigSource() {
  ProxyConfigSource* source = g_override.load();
  return source != nullptr ? *source : SystemSource();
}

ScopedProxyConfigSourceForTest::ScopedProxyConfigSourceForTest(ProxyConfigSource& source)
    : m_previous(g_override.exchange(&source)) {}

ScopedProxyConfigSourceForTest::~ScopedProxyConfigSourceForTest() { g_override.store(m_previous); }

}  // namespace Platform
