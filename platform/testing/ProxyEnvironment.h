#pragma once
// The proxy configuration a test wants the Linux source to find, whatever the machine has: while it
// lives, the proxy variables of the environment are cleared (both cases) and gsettings reads a key file
// in `folder` instead of the desktop's own settings. Tests set the variables and the key file's text.
// Restores everything it changed. Test code; not for tests that run threads reading the environment.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Testing {

class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(std::filesystem::path folder) : m_folder(std::move(folder)) {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      Unset(name);
    }
    Set("GSETTINGS_BACKEND", "keyfile");
    Set("XDG_CONFIG_HOME", m_folder.string());
    SetDesktop("");
  }
  ~ScopedProxyEnvironment() {
    for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
      if (saved->second) {
        ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
      } else {
        ::unsetenv(saved->first.c_str());
      }
    }
  }
  ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
  ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  // The key file's text, groups named by the schema's path ("[system/proxy]", "[system/proxy/http]").
  void SetDesktop(const std::string& keyFile) {
    const std::filesystem::path settings = m_folder / "glib-2.0" / "settings";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "keyfile", std::ios::trunc) << keyFile;
  }

 private:
  void Save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }

  std::filesystem::path m_folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace Platform::Testing
